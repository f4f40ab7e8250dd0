#pragma once

// The offline host's output file: written beside its target, and put in its
// place only once every byte of it is known to be on disk.

#include "HostOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** Whether a write to the file failed. The file's stream records it, and it
    outlives the stream, which the framework's WAV writer owns and deletes. */
struct WriteOutcome
{
    bool failed = false;
};

/** A WAV writer on a temporary file beside the target, which replaces the
    target only once the whole render has been written and synced. */
class OutputFile
{
public:
    /** Throws a HostError when the file cannot be written there. */
    OutputFile (const juce::File& target, double sampleRate, int channels, int bits, juce::int64 frames);

    /** Throws a HostError when the write fails. */
    void write (const juce::AudioBuffer<float>& buffer, int frames);

    /** Completes the file and puts it in the target's place; throws a
        HostError, leaving the target as it was, when any byte of it failed. */
    void commit();

private:
    juce::TemporaryFile temporary; // removed, when not committed, after the writer has closed it
    std::shared_ptr<WriteOutcome> outcome = std::make_shared<WriteOutcome>();
    std::unique_ptr<juce::AudioFormatWriter> writer;
};
