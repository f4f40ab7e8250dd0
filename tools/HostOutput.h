#pragma once

// The offline host's output file: written beside its target, and put in its
// place only once every byte of it is known to be on disk.

#include "HostOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <string>

/** Whether a write to the file failed, and why. The file's stream records it,
    and it outlives the stream, which the framework's WAV writer owns and
    deletes. */
struct WriteOutcome
{
    bool failed = false;
    int error = 0; // the errno of the first failure; 0 where the system gave none
};

/** Which of the host's files an OutputFile writes, for its messages. */
enum class OutputRole
{
    output,  // the render
    demoCopy // --save-demo's copy of the demo input
};

/** A WAV writer for the file a user named. A regular file, or a new one, is
    written to a temporary file beside it (through every symbolic link), which
    replaces it with its permission bits and ACL only once the whole render
    has been written and synced; a character device is written in place.
    Anything else is refused before a byte is written. */
class OutputFile
{
public:
    /** Throws a HostError when the file cannot be written there. */
    OutputFile (const juce::File& target, double sampleRate, int channels, int bits, juce::int64 frames, OutputRole role = OutputRole::output);

    /** Removes the temporary file, when not committed. */
    ~OutputFile();

    OutputFile (const OutputFile&) = delete;
    OutputFile& operator= (const OutputFile&) = delete;

    /** Throws a HostError when the write fails. */
    void write (const juce::AudioBuffer<float>& buffer, int frames);

    /** Completes the file and puts it in the target's place; throws a
        HostError, leaving the target as it was, when any byte of it failed. */
    void commit();

private:
    juce::File target;
    OutputRole role;
    std::string destination; // the target with every symbolic link followed
    std::string temporary;   // empty when written in place
    int pendingSlot = -1;    // where a signal finds the temporary file
    std::shared_ptr<WriteOutcome> outcome = std::make_shared<WriteOutcome>();
    std::unique_ptr<juce::AudioFormatWriter> writer;

    void discardTemporary();
    HostError writeFailure() const;
};

/** Whether two paths name one file: the same file where both exist (through
    links of any kind), or the same new name once their links and folders are
    resolved. */
bool namesSameFile (const juce::File& a, const juce::File& b);

/** From now on every signal that would end the program without its having
    crashed (SIGINT, SIGTERM, SIGHUP, SIGQUIT, the user and timer signals,
    the real-time ones and the like) first removes the temporary files of the
    OutputFiles not yet committed, then ends the program as it would have; a
    signal that the program was started ignoring stays ignored. SIGPIPE and
    SIGXFSZ are ignored, so that a report nobody reads or a file past its size
    limit fails the write it comes from, which the host handles. */
void removeTemporaryFilesOnSignals();

/** What a temporary output file is called: a hidden name of a fixed length,
    whatever the length of the target's. */
inline constexpr const char* temporaryFilePrefix = ".flintlow-";
inline constexpr const char* temporaryFileSuffix = ".tmp";
