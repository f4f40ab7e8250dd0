/*
 * Drives a FlintlowAudioProcessor at 48 kHz in 480-frame blocks with damaged or extreme input and
 * checks the output, the learned settings and the saved state. A NaN or infinity burst must give,
 * sample for sample, the output a burst of zeros gives, whether or not the processor has learned.
 * A huge finite spike must leave only finite samples. A capture that holds a burst, or heavily
 * damaged material, must learn finite settings or record that it discarded the analysis. Learning
 * is either forced through the test access class before prepareToPlay or run for real from the
 * rendered audio.
 */
#include "ExtremeAudio.h"
#include "FlintlowProcessorTestAccess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace
{
using Access = FlintlowProcessorTestAccess;

constexpr double rate = 48000.0;
// 480 frames at 48 kHz are 10 ms, so the frame counts below fall on block boundaries.
constexpr int blockSize = 480;

juce::AudioBuffer<float> makeMaterial (double seconds) { return extreme_audio::musicLikeNoise (seconds); }

/** Replaces frames [start, start + length) of every channel: NaN, +inf and
    -inf in turn, or zeros. */
void overwriteBurst (juce::AudioBuffer<float>& audio, int start, int length, bool withZeros)
{
    // The value at a frame is bad[(i + c) % 3], so the channels differ there: at frame 96000,
    // channel 0 gets NaN and channel 1 gets +inf.
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };

    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = start; i < start + length; ++i)
            audio.setSample (c, i, withZeros ? 0.0f : bad[(i + c) % 3]);
}

void render (FlintlowAudioProcessor& processor, juce::AudioBuffer<float>& audio)
{
    juce::MidiBuffer midi;

    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const auto n = std::min (blockSize, audio.getNumSamples() - start);
        // The block wraps the caller's own channel pointers, so processing writes its result back
        // into audio in place. The last block is shorter when the length is not a multiple of 480.
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, n);
        processor.processBlock (block, midi);
    }
}

// Sets the learned settings and the learned flag directly, so the chain compresses with no capture
// or analysis. Each caller does this before prepareToPlay.
void makeLearned (FlintlowAudioProcessor& processor)
{
    auto& settings = Access::learnedSettings (processor);
    settings.transient = true;
    settings.ratio = 3.0;
    settings.maxGR = 8.0;
    Access::learned (processor) = true;
}
} // namespace

TEST (BadAudio, NonFiniteBurstActsLikeSilenceInEveryPhase)
{
    for (const bool learned : { false, true })
    {
        auto poisoned = makeMaterial (8.0);
        auto clean = poisoned;
        // Both buffers start as the same material; the burst covers frames 96000 to 100799, 2 s
        // in, for 100 ms.
        overwriteBurst (poisoned, 96000, 4800, false);
        overwriteBurst (clean, 96000, 4800, true);

        FlintlowAudioProcessor a, b;
        for (auto* p : { &a, &b })
        {
            if (learned)
                makeLearned (*p);
            p->prepareToPlay (rate, blockSize);
        }

        render (a, poisoned);
        render (b, clean);

        // Exact equality: the bad values must leave no trace anywhere, not even a small one.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < poisoned.getNumSamples(); ++i)
                ASSERT_EQ (poisoned.getSample (c, i), clean.getSample (c, i))
                    << (learned ? "learned" : "listening") << ", channel " << c << ", frame " << i;

        EXPECT_TRUE (std::isfinite (a.getDetectorLevel()));
        EXPECT_TRUE (std::isfinite (a.getGainReductionDb()));
    }
}

TEST (BadAudio, FarAboveFullScaleStaysFinite)
{
    // A finite spike far above full scale is processed, not replaced, and
    // leaves no NaN or infinity behind it.
    auto audio = makeMaterial (2.0);
    // One frame at 1 s, of opposite sign on the two channels, 120 dB above full scale.
    audio.setSample (0, 48000, 1.0e6f);
    audio.setSample (1, 48000, -1.0e6f);

    FlintlowAudioProcessor processor;
    makeLearned (processor);
    processor.prepareToPlay (rate, blockSize);
    render (processor, audio);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (audio.getSample (c, i))) << "channel " << c << ", frame " << i;
}

TEST (BadAudio, CaptureThatSawBurstLearnsFiniteSettings)
{
    auto audio = makeMaterial (12.0);
    // A 50 ms burst at 2 s into 12 s of material, so it lies inside the captured audio.
    overwriteBurst (audio, 2 * 48000, 2400, false);

    FlintlowAudioProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    render (processor, audio);

    // The analysis runs on its own thread; blocks of silence pick its result up.
    juce::AudioBuffer<float> silence (2, blockSize);
    juce::MidiBuffer midi;
    // At most 500 silent blocks with a 5 ms sleep after each, about 2.5 s of waiting, stopping as
    // soon as the result is taken over.
    for (int i = 0; i < 500 && ! processor.isLearned(); ++i)
    {
        silence.clear();
        processor.processBlock (silence, midi);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    ASSERT_TRUE (processor.isLearned());
    const auto& s = Access::learnedSettings (processor);
    for (const double value : { s.threshold, s.ratio, s.attack, s.relFast, s.relSlow, s.knee, s.maxGR,
                                s.autoGain, s.peakDb, s.rmsDb, s.drDb, s.outDrDb, s.drPct })
        EXPECT_TRUE (std::isfinite (value));
    // An RMS above -120 dB shows the analysis measured the material around the burst rather than
    // being emptied by it.
    EXPECT_GT (s.rmsDb, -120.0) << "the capture held the material, not only the burst";
}

TEST (BadAudio, ExtremeMaterialLearnsFiniteSettingsOrNoneAndNeverPutsOutNaN)
{
    for (const auto& extreme : extreme_audio::cases())
    {
        SCOPED_TRACE (extreme.name);
        const auto clean = extreme_audio::musicLikeNoise();
        auto input = clean;
        extreme.damage (input);
        auto output = input;

        // Offline, the result is taken over at a fixed block, within the render.
        FlintlowAudioProcessor processor;
        // Offline mode makes the result be taken over during the render itself, so isLearned can
        // be checked right after it.
        processor.setNonRealtime (true);
        processor.prepareToPlay (extreme_audio::rate, blockSize);
        render (processor, output);

        ASSERT_TRUE (processor.isLearned());
        EXPECT_EQ (processor.wasAnalysisDiscarded(), extreme.analysisDiscarded);
        EXPECT_EQ (extreme_audio::firstBadOutput (input, output), juce::String());

        for (auto* parameter : processor.getParameters())
            EXPECT_TRUE (std::isfinite (parameter->getValue())) << parameter->getName (64);

        juce::MemoryBlock chunk;
        processor.getStateInformation (chunk);
        // Reads the saved state back as XML so that each attribute can be checked for non-finite
        // values.
        const auto state = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), static_cast<int> (chunk.getSize()));
        ASSERT_NE (state, nullptr);
        EXPECT_EQ (extreme_audio::nonFiniteAttributes (*state).joinIntoString (" "), juce::String());
        EXPECT_EQ (state->getBoolAttribute ("analysisDiscarded"), extreme.analysisDiscarded);

        if (extreme.analysisDiscarded)
        {
            // The defaults stand in for the whole result, as for a failed run.
            const AnalysisResult defaults;
            // Exact equality with a default-constructed AnalysisResult, since the defaults are
            // taken over unchanged.
            EXPECT_EQ (processor.getRatio(), defaults.ratio);
            EXPECT_EQ (processor.getAutoGain(), defaults.autoGain);
            EXPECT_EQ (processor.getThreshold(), defaults.threshold);
            EXPECT_EQ (processor.getRmsDb(), defaults.rmsDb);
        }
    }
}
