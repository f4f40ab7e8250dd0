#pragma once

// What the offline host prints after a render.

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

/** Peak and RMS of everything that passed one point of the host, all
    channels together. */
struct LevelMeter
{
    double peak = 0.0;
    double sumOfSquares = 0.0;
    juce::int64 samples = 0;

    void add (const juce::AudioBuffer<float>& buffer, int numFrames);
    double peakDb() const;
    double rmsDb() const;
};

struct RenderSummary
{
    juce::String inputName;
    juce::File outputFile;
    int outputBits = 32;
    int channels = 0;
    double sampleRate = 0.0;
    int blockSize = 0;
    juce::int64 frames = 0;
    double processingSeconds = 0.0;
    double wallSeconds = 0.0;
    std::optional<double> learnedAtSeconds; // seen learned while rendering
    bool realtime = false;                  // blocks were paced at real-time speed
    int loopWraps = -1;                     // -1 without a host loop
    LevelMeter inputLevels, outputLevels;
};

void printReport (juce::AudioPluginInstance& instance,
                  const juce::PluginDescription& description,
                  const RenderSummary& summary);
