// What the chain does to levels: the low-level lift, the fade-in, the
// detector's rules, the compression of a settled tone, the mix and the meters.

#include "ChainTestSupport.h"

#include <gtest/gtest.h>

using namespace chain_test;

namespace
{
/** Loud, varied material: a tone under bursts that come and go. */
float burstyTone (int frame, int channel)
{
    const double t = frame / rate;
    const double burst = std::fmod (t, 0.37) < 0.05 ? 0.9 : 0.2;
    return static_cast<float> (burst * std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 + 30.0 * channel) * t));
}
} // namespace

TEST (ChainLevels, QuietMaterialIsLiftedBeforeAnythingIsLearned)
{
    struct Case
    {
        float amplitude;
        double liftDb;
    };

    // Half the distance below the default -30 dB threshold, at most 12 dB.
    const Case cases[] = { { 0.001f, 12.0 }, { 0.01f, 5.0 }, { 0.0316227766f, 0.0 }, { 0.25f, 0.0 } };

    for (const auto& c : cases)
    {
        FlintlowAudioProcessor processor;
        holdCapture (processor);
        processor.prepareToPlay (rate, blockSize);

        const auto input = square (c.amplitude);
        const auto output = process (processor, 2, 96000, input);

        // Long after the half-second fade and the envelope's 50 ms rise.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 90000; i < 96000; i += 101)
                ASSERT_NEAR (gainDb (output.getSample (ch, i), input (i, ch)), c.liftDb, 1e-3)
                    << "amplitude " << c.amplitude << ", frame " << i;
    }
}

TEST (ChainLevels, LoudOnsetAfterSilencePassesFromItsFirstSample)
{
    struct Case
    {
        float amplitude;
        bool untouched;
    };

    // The threshold's own level counts as loud; a level one float below it
    // is quiet, and the envelope rising from silence lifts it by the full 12 dB.
    const auto threshold = static_cast<float> (std::pow (10.0, -30.0 / 20.0));
    const Case cases[] = { { 0.891f, true }, { threshold, true }, { std::nextafter (threshold, 0.0f), false } };

    constexpr int onset = 48000; // a second of silence, long past the fade-in

    for (const auto& c : cases)
    {
        FlintlowAudioProcessor processor;
        holdCapture (processor);
        processor.prepareToPlay (rate, blockSize);

        const auto tone = square (c.amplitude);
        const auto input = [&] (int frame, int channel)
        { return frame < onset ? 0.0f : tone (frame - onset, channel); };
        const auto output = process (processor, 2, onset + 24000, input);

        if (c.untouched)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = onset; i < onset + 24000; ++i)
                    ASSERT_EQ (output.getSample (ch, i), input (i, ch)) << "amplitude " << c.amplitude << ", frame " << i;
        }
        else
        {
            EXPECT_NEAR (gainDb (output.getSample (0, onset), input (onset, 0)), 12.0, 1e-3);
        }
    }
}

TEST (ChainLevels, FadeInRisesOncePerBlockFromUnity)
{
    FlintlowAudioProcessor processor;
    holdCapture (processor);
    processor.prepareToPlay (rate, blockSize);

    // An envelope already settled on the input: the lift asks for its full 12 dB at once.
    Access::lowLevelEnvelope (processor) = 0.001f;
    const auto input = square (0.001f);
    const auto fullLift = static_cast<float> (std::pow (10.0, 0.6));

    for (int k = 1; k <= 52; ++k)
    {
        const int first = (k - 1) * blockSize;
        const auto output = process (processor, 1, blockSize, input, first);

        const double expected = std::min (512.0 * (k - 1) / 24000.0, 1.0);

        for (int i = 0; i < blockSize; i += 37)
        {
            const double factor = (output.getSample (0, i) / input (first + i, 0) - 1.0) / (fullLift - 1.0);
            ASSERT_NEAR (factor, expected, 1e-5) << "block " << k << ", frame " << i;
        }

        if (k == 1)
            EXPECT_EQ (output.getSample (0, 5), input (5, 0)) << "the first block passes at unity";
        if (k >= 48)
            EXPECT_EQ (output.getSample (0, 5), input (first + 5, 0) * fullLift) << "full effect from block 48";
    }

    // A fade of length 0, as learning without learned settings leaves it: no fade at all.
    FlintlowAudioProcessor unfaded;
    holdCapture (unfaded);
    unfaded.prepareToPlay (rate, blockSize);
    Access::lowLevelEnvelope (unfaded) = 0.001f;
    {
        const juce::SpinLock::ScopedLockType lock (Access::stateLock (unfaded));
        auto& pending = Access::pendingChainChanges (unfaded);
        pending.restartFade = true;
        pending.newFadeLength = 0;
    }

    const auto output = process (unfaded, 1, blockSize, input);
    EXPECT_EQ (output.getSample (0, 5), input (5, 0) * fullLift);
}

TEST (ChainLevels, FadeInAlsoHoldsBackTheCompressor)
{
    FlintlowAudioProcessor processor;
    makeLearned (processor, true, false);
    setParameter (processor, "threshold", -30.0f);
    processor.prepareToPlay (rate, blockSize);

    const auto input = square (0.5f);
    const auto first = process (processor, 1, blockSize, input);

    for (int i = 0; i < blockSize; ++i)
        ASSERT_EQ (first.getSample (0, i), input (i, 0)) << "frame " << i;

    const auto later = process (processor, 1, 48 * blockSize, input, blockSize);
    EXPECT_LT (gainDb (later.getSample (0, 48 * blockSize - 1), 0.5f), -6.0);
}

TEST (ChainLevels, DetectorFollowsTheRuleOfTheLearnedClass)
{
    // A steady level, then one last sample that stands D dB above the 400 ms RMS
    // (the RMS includes that sample).
    struct Case
    {
        bool learned, relearning, transient, sustained;
        double crestDb;
        double detectorMinusPeakDb;
    };

    const Case cases[] = {
        { false, false, true, false, 30.0, 0.0 },  // not compressing: the sample peak
        { true, false, true, false, 30.0, -26.0 }, // RMS + full 4 dB crest bonus
        { false, true, true, false, 30.0, -26.0 }, // re-learning compresses as learned
        { true, false, true, false, 12.0, -11.0 }, // RMS + 1 dB
        { true, false, true, false, 6.0, -6.0 },   // no bonus below 8 dB
        { true, false, false, true, 30.0, -2.5 },  // sustained: peak - 2.5
        { true, false, false, false, 30.0, -1.0 }, // neither: peak - 1
        { true, false, false, false, 0.0, 0.0 },   // neither, steady level: the RMS
    };

    constexpr int frames = 24000;
    constexpr double window = 19200.0;
    constexpr float level = 0.001f;

    for (const auto& c : cases)
    {
        FlintlowAudioProcessor processor;
        holdCapture (processor);
        Access::learnedSettings (processor).transient = c.transient;
        Access::learnedSettings (processor).sustained = c.sustained;
        Access::learned (processor) = c.learned;
        Access::relearning (processor) = c.relearning;
        processor.prepareToPlay (rate, blockSize);

        const double powerRatio = std::pow (10.0, c.crestDb / 10.0);
        const auto last = static_cast<float> (level * std::sqrt (powerRatio * (window - 1.0) / (window - powerRatio)));

        process (processor, 1, frames, [&] (int frame, int)
                 { return frame == frames - 1 ? last : level; });

        const double peakDb = 20.0 * std::log10 (static_cast<double> (last));
        EXPECT_NEAR (processor.getDetectorLevelDb() - peakDb, c.detectorMinusPeakDb, 1e-3)
            << "learned " << c.learned << ", relearning " << c.relearning << ", transient " << c.transient
            << ", sustained " << c.sustained << ", crest " << c.crestDb;
    }
}

TEST (ChainLevels, SettledToneIsCompressedAsTheGainComputerPredicts)
{
    // Threshold -20, ratio 4, knee 6, ceiling 10: a 0.5 sine (-9.03 dB RMS)
    // asks for 8.23 dB of reduction, a full-scale one for 12.7, capped at 10.
    for (const float amplitude : { 0.5f, 1.0f })
    {
        FlintlowAudioProcessor processor;
        makeLearned (processor, true, false);
        setParameter (processor, "threshold", -20.0f);
        setParameter (processor, "attack", 10.0f);
        processor.prepareToPlay (rate, blockSize);

        // 1 kHz repeats every 48 frames, so the 400 ms window holds whole periods.
        const auto input = sine (amplitude, 1000.0);
        const auto output = process (processor, 1, 2 * 48000, input);

        // The state is a float, so it comes to rest wherever one step towards the
        // target rounds to nothing: a little below the target when it settles by
        // attack, further above it when by release. Settle the same gain
        // computer from both sides and expect the chain in between.
        const CompressorSettings settings{ -20.0, 4.0, 10.0, 200.0 * 120.0 / 420.0, 200.0, 6.0, 10.0 };
        const auto level = static_cast<float> (amplitude / std::sqrt (2.0));
        float fromBelow = 0.0f, fromAbove = 24.0f;
        float gainFromBelow = 1.0f, gainFromAbove = 1.0f;
        for (int i = 0; i < 5 * 48000; ++i)
        {
            gainFromBelow = computeCompressorGain (level, fromBelow, settings, rate, true);
            gainFromAbove = computeCompressorGain (level, fromAbove, settings, rate, true);
        }

        EXPECT_NEAR (fromBelow, amplitude < 1.0f ? 8.2268 : 10.0, 1e-3);
        EXPECT_GE (Access::chain (processor).reductionState(), fromBelow);
        EXPECT_LE (Access::chain (processor).reductionState(), fromAbove);
        EXPECT_GE (processor.getGainReductionDb(), fromBelow - 1e-4);
        EXPECT_LE (processor.getGainReductionDb(), fromAbove + 1e-4);

        for (int i = 95000; i < 96000; ++i)
        {
            if (std::abs (input (i, 0)) > 0.1f)
            {
                const auto gain = output.getSample (0, i) / input (i, 0);
                ASSERT_GE (gain, gainFromAbove * (1.0f - 1e-6f)) << "frame " << i;
                ASSERT_LE (gain, gainFromBelow * (1.0f + 1e-6f)) << "frame " << i;
            }
        }
    }
}

TEST (ChainLevels, MixZeroPassesTheInputWhileTheMetersShowTheProcessing)
{
    FlintlowAudioProcessor processor;
    makeLearned (processor, false, true);
    setParameter (processor, "threshold", -30.0f);
    setParameter (processor, "mix", 0.0f);
    setParameter (processor, "outputGain", 6.0f);
    processor.prepareToPlay (rate, blockSize);

    const auto outputGain = static_cast<float> (std::pow (10.0, static_cast<double> (parameterValue (processor, "outputGain")) * 0.05));
    const auto output = process (processor, 2, 48000, burstyTone);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 48000; ++i)
            ASSERT_EQ (output.getSample (ch, i), burstyTone (i, ch) * outputGain) << "channel " << ch << ", frame " << i;

    EXPECT_GT (processor.getGainReductionDb(), 3.0);
    EXPECT_LT (processor.getWetPeakDb(), processor.getInputPeakDb() - 3.0);
    EXPECT_NEAR (processor.getOutputPeakDb(), processor.getInputPeakDb() + 6.0, 0.01);
    EXPECT_EQ (processor.getOutputPeakDb2(), processor.getOutputPeakDb());
}

TEST (ChainLevels, SilenceReadsTheFloorsOfMetersAndDetector)
{
    for (const bool learned : { false, true })
    {
        FlintlowAudioProcessor processor;
        holdCapture (processor);
        Access::learned (processor) = learned;
        processor.prepareToPlay (rate, blockSize);

        const auto output = process (processor, 2, 4 * blockSize, [] (int, int)
                                     { return 0.0f; });

        EXPECT_EQ (output.getMagnitude (0, 4 * blockSize), 0.0f);
        EXPECT_EQ (processor.getInputPeakDb(), -240.0);
        EXPECT_EQ (processor.getWetPeakDb(), -240.0);
        EXPECT_EQ (processor.getOutputPeakDb(), -240.0);
        EXPECT_EQ (processor.getOutputPeakDb2(), -240.0);
        EXPECT_EQ (processor.getGainReductionDb(), 0.0);
        // Not compressing, the detector follows the peak floor of 1e-12 (below the
        // query's own floor); compressing, the windows' floor of -120 dB.
        EXPECT_NEAR (processor.getDetectorLevelDb(), learned ? -120.0 : -180.0, 1e-5) << "learned " << learned;
    }
}

TEST (ChainLevels, EveryChannelFeedsTheDetectorAndGetsTheSameGain)
{
    const auto run = [] (int numChannels, const Signal& signal)
    {
        // The RMS rule at a threshold that the bursts pass without reaching the ceiling.
        FlintlowAudioProcessor processor;
        makeLearned (processor, true, false);
        setParameter (processor, "threshold", -10.0f);
        processor.prepareToPlay (rate, blockSize);
        return process (processor, numChannels, 48000, signal);
    };

    const auto left = [] (int frame, int)
    { return burstyTone (frame, 0); };
    const auto mono = run (1, left);
    const auto twin = run (2, left);
    const auto halfRight = run (2, [&] (int frame, int channel)
                                { return channel == 0 ? left (frame, 0) : 0.5f * left (frame, 0); });

    bool halfRightDiffers = false;

    for (int i = 0; i < 48000; ++i)
    {
        // The mean square divides by the channel count: two equal channels act as one.
        ASSERT_EQ (twin.getSample (0, i), mono.getSample (0, i)) << "frame " << i;
        ASSERT_EQ (twin.getSample (1, i), mono.getSample (0, i)) << "frame " << i;
        // One gain for all channels: halving a channel's input halves its output exactly.
        ASSERT_EQ (halfRight.getSample (1, i), 0.5f * halfRight.getSample (0, i)) << "frame " << i;
        halfRightDiffers = halfRightDiffers || halfRight.getSample (0, i) != mono.getSample (0, i);
    }

    EXPECT_TRUE (halfRightDiffers) << "the quieter second channel lowered the detector";
}
