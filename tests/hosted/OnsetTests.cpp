// A loud hit after a pause, through the built module: the low-level stage
// lifts quiet passages, never the onset of a loud sound.

#include "HostedTestSupport.h"
#include "SyntheticAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using namespace hosted_test;
using synthetic::noise;

namespace
{
double peakDb (const juce::AudioBuffer<float>& audio, int start, int end)
{
    float peak = 0.0f;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        peak = std::max (peak, audio.getMagnitude (c, start, end - start));
    return 20.0 * std::log10 (std::max (static_cast<double> (peak), 1e-12));
}

/** Two seconds of digital silence or of white noise at -70 dBFS RMS, then a
    noise hit with a 30 ms decay, scaled so that its peak is -1 dBFS. */
juce::AudioBuffer<float> hitAfterPause (double sampleRate, bool quietNoise, int hitStart)
{
    juce::AudioBuffer<float> audio (2, hitStart + static_cast<int> (0.3 * sampleRate));
    audio.clear();

    // Uniform noise in -a..a has an RMS of a / sqrt (3).
    const double floorAmplitude = std::sqrt (3.0) * std::pow (10.0, -70.0 / 20.0);
    if (quietNoise)
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < hitStart; ++i)
                audio.setSample (c, i, static_cast<float> (floorAmplitude * noise (i, c)));

    for (int c = 0; c < 2; ++c)
        for (int i = hitStart; i < audio.getNumSamples(); ++i)
            audio.setSample (c, i, static_cast<float> (std::exp (-(i - hitStart) / (0.03 * sampleRate)) * noise (i + 7919, c)));

    const double scale = std::pow (10.0, -1.0 / 20.0) / std::pow (10.0, peakDb (audio, hitStart, audio.getNumSamples()) / 20.0);
    for (int c = 0; c < 2; ++c)
        audio.applyGain (c, hitStart, audio.getNumSamples() - hitStart, static_cast<float> (scale));

    return audio;
}
} // namespace

TEST (HostedOnset, LoudHitAfterAPauseIsNotLifted)
{
    struct Case
    {
        bool learned;
        double sampleRate;
        int blockSize;
        bool quietNoise;
    };

    std::vector<Case> cases;
    for (const bool learned : { false, true })
        for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
            for (const int blockSize : { 64, 512 })
                for (const bool quietNoise : { false, true })
                    cases.push_back ({ learned, sampleRate, blockSize, quietNoise });

    // A learned plug-in sets its output gain to the make-up gain.
    LearnedState learnedState;
    learnedState.autoGain = 4.0;

    for (const auto& c : cases)
    {
        const auto what = juce::String (c.learned ? "learned" : "listening") + ", " + juce::String (c.sampleRate) + " Hz, blocks of " + juce::String (c.blockSize) + ", after " + (c.quietNoise ? "noise at -70 dBFS" : "silence");
        SCOPED_TRACE (what.toStdString());

        auto instance = c.learned ? loadLearned (learnedState, 2, c.sampleRate, c.blockSize)
                                  : loadOrFail (c.sampleRate, c.blockSize);
        ASSERT_NE (instance, nullptr);
        if (! c.learned)
            ASSERT_TRUE (hosted_plugin::prepare (*instance, 2, c.sampleRate, c.blockSize));

        const double outputGainDb = c.learned ? learnedState.autoGain : 0.0;
        const auto hitStart = static_cast<int> (2.0 * c.sampleRate);
        const auto input = hitAfterPause (c.sampleRate, c.quietNoise, hitStart);
        auto output = input;
        processInBlocks (*instance, output, { c.blockSize });

        const double inputPeak = peakDb (input, hitStart, input.getNumSamples());
        const double outputPeak = peakDb (output, hitStart, output.getNumSamples());
        ::testing::Test::RecordProperty (what.replaceCharacters (" ,", "__").toStdString(), juce::String (outputPeak - inputPeak, 2).toStdString());

        EXPECT_LE (outputPeak, inputPeak + outputGainDb + 0.5) << "input peak " << inputPeak << " dBFS";
    }
}
