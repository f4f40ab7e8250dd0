#pragma once

// Drives the processor block by block with generated audio, for the tests of
// the learning capture, the transport tracking and the result pick-up.

#include "FlintlowProcessorTestAccess.h"
#include "TestPlayHead.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>

namespace capture_test
{
using Access = FlintlowProcessorTestAccess;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr double twoPi = 2.0 * 3.14159265358979323846;

/** One sample of a generated signal: frame index since the render began, channel. */
using Signal = std::function<float (std::int64_t frame, int channel)>;

inline void prepare (FlintlowAudioProcessor& processor, int numChannels, double sampleRate = rate)
{
    processor.setPlayConfigDetails (numChannels, numChannels, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

/** A 1 kHz sine at 48 kHz, sampled half a step off its zero crossings, so that
    every frame lies well above the gate and every 300 ms holds whole periods. */
inline float steadyTone (std::int64_t frame, int)
{
    return 0.5f * static_cast<float> (std::sin (twoPi * 1000.0 * (static_cast<double> (frame) + 0.5) / rate));
}

/** Half of every 1 ms period at 0.5, the other half silent: a steady level
    with only half of the frames above the gate. */
inline float pulseTone (std::int64_t frame, int)
{
    return frame % 48 < 24 ? 0.5f : 0.0f;
}

/** The pulse tone switching between two levels 12 dB apart every 250 ms:
    its short-term levels spread far beyond a quarter of a decibel. */
inline float variedPulses (std::int64_t frame, int channel)
{
    const bool loud = (frame / 12000) % 2 == 0;
    return pulseTone (frame, channel) * (loud ? 1.0f : 0.25f);
}

inline float silence (std::int64_t, int) { return 0.0f; }

/** Renders a signal through a processor, keeping the position between calls. */
class Render
{
public:
    Render (FlintlowAudioProcessor& p, Signal s, int numChannels = 2)
        : buffer (numChannels, blockSize)
        , processor (p)
        , signal (std::move (s))
    {
    }

    /** One block of `frames` frames and `numChannels` channels (the render's
        own count when negative). */
    void block (int frames = blockSize, int numChannels = -1)
    {
        const int channels = numChannels < 0 ? buffer.getNumChannels() : numChannels;
        buffer.setSize (channels, frames, false, false, true);

        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                buffer.setSample (c, i, signal (position + i, c));

        position += frames;
        processor.processBlock (buffer, midi);
    }

    /** Blocks until `stop` holds after one, or `maxBlocks` have run; returns
        the number of blocks run. */
    int blocksUntil (const std::function<bool()>& stop, int maxBlocks)
    {
        for (int n = 1; n <= maxBlocks; ++n)
        {
            block();
            if (stop())
                return n;
        }

        return maxBlocks;
    }

    void seconds (double duration)
    {
        const auto blocks = static_cast<int> (std::ceil (duration * rate / blockSize));
        for (int n = 0; n < blocks; ++n)
            block();
    }

    std::int64_t position = 0;
    juce::AudioBuffer<float> buffer;

private:
    FlintlowAudioProcessor& processor;
    Signal signal;
    juce::MidiBuffer midi;
};

/** Waits for a launched analysis, so that the next block picks its result up. */
inline void finishAnalysis (FlintlowAudioProcessor& processor)
{
    if (auto& thread = Access::analysisThread (processor); thread.joinable())
        thread.join();
}
} // namespace capture_test
