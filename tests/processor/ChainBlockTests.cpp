// What the chain does once per block: the block's settings and glue glide,
// blocks without samples or channels, the material-change detector, and the
// hand-over of changes made on another thread.

#include "ChainTestSupport.h"

#include <gtest/gtest.h>

using namespace chain_test;

namespace
{
// Test signal of amplitude 0.7 whose frequency is 330 Hz on channel 0 and 50 Hz higher on each
// further channel.
float loudTone (int frame, int channel)
{
    return 0.7f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * (330.0 + 50.0 * channel) * frame / rate));
}

// Per-block glide factor of the glue amount: a 30 ms time constant counted in samples, applied
// once per block whatever its length. At 48 kHz it is exp(-1/1440), so one block towards on moves
// the glue from 0 to about 0.000694.
const float glueCoefficient = static_cast<float> (std::exp (-1.0 / (0.03 * rate)));

// A stereo buffer with zero samples: the chain still runs its once-per-block steps, such as the
// glue glide, the output-gain target and the material detector, but has no frame to process.
void processEmptyBlock (FlintlowAudioProcessor& processor)
{
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    processor.processBlock (empty, midi);
}
} // namespace

TEST (ChainBlock, SettingsBlendUserLearnedAndGlueValues)
{
    struct Case
    {
        const char* what;
        bool glue;
        double learnedRelSlow;
        CompressorSettings expected;
    };

    // Field order is threshold, ratio, attack, relFast, relSlow, knee, maxGR. With a learned fast
    // release of 120, the release of 200 × 120 / 420 gives 57.142857; without a slow release the
    // proportion 0.3 gives 60; glue at 1 replaces everything but the threshold with 2, 10, 100,
    // 300, 6 and 6.
    const Case cases[] = {
        { "learned proportion of the releases", false, 420.0, { -25.0, 4.0, 18.0, 57.142857, 200.0, 3.0, 8.0 } },
        { "glue fully on", true, 420.0, { -25.0, 2.0, 10.0, 100.0, 300.0, 6.0, 6.0 } },
        { "no slow release: proportion 0.3", false, 0.0, { -25.0, 4.0, 18.0, 60.0, 200.0, 3.0, 8.0 } },
    };

    for (const auto& c : cases)
    {
        FlintlowAudioProcessor processor;
        makeLearned (processor, false, false);
        auto& learned = Access::learnedSettings (processor);
        learned.relSlow = c.learnedRelSlow;
        learned.knee = 3.0;
        learned.maxGR = 8.0;
        learned.threshold = -10.0; // reaches the chain only through the threshold parameter
        setParameter (processor, "threshold", -25.0f);
        setParameter (processor, "release", 200.0f);
        setParameter (processor, "glueMode", c.glue ? 1.0f : 0.0f);
        // prepareToPlay comes after the glue switch and snaps the glue amount to it, so the glue
        // case starts at 1 and one block's glide towards on keeps it there.
        processor.prepareToPlay (rate, blockSize);

        process (processor, 2, blockSize, loudTone);

        const auto& s = Access::chain (processor).latestBlockSettings();
        EXPECT_NEAR (s.threshold, c.expected.threshold, 1e-5) << c.what;
        EXPECT_NEAR (s.ratio, c.expected.ratio, 1e-9) << c.what;
        EXPECT_NEAR (s.attack, c.expected.attack, 1e-5) << c.what;
        EXPECT_NEAR (s.relFast, c.expected.relFast, 1e-4) << c.what;
        EXPECT_NEAR (s.relSlow, c.expected.relSlow, 1e-5) << c.what;
        EXPECT_NEAR (s.knee, c.expected.knee, 1e-9) << c.what;
        EXPECT_NEAR (s.maxGR, c.expected.maxGR, 1e-9) << c.what;
    }
}

TEST (ChainBlock, AutomatedGlueGlidesOncePerBlock)
{
    FlintlowAudioProcessor processor;
    makeLearned (processor, false, false);
    processor.prepareToPlay (rate, blockSize);
    // Set after prepareToPlay, so the glue amount starts at off and must glide rather than snap.
    setParameter (processor, "glueMode", 1.0f);

    process (processor, 2, blockSize, loudTone);

    EXPECT_NEAR (Access::chain (processor).glue(), 0.000694, 1e-6);
    // The ratio blends from the learned 4 towards the glue value 2: (2 - 4) × g + 4.
    EXPECT_NEAR (Access::chain (processor).latestBlockSettings().ratio, 4.0 - 2.0 * Access::chain (processor).glue(), 1e-12);

    // A longer block glides no further than a short one.
    juce::AudioBuffer<float> longBlock (2, 4 * blockSize);
    // Silence keeps the check on the glide alone: four blocks' worth of samples still take exactly
    // one more step, reaching 1 - a².
    longBlock.clear();
    juce::MidiBuffer midi;
    processor.processBlock (longBlock, midi);
    EXPECT_NEAR (Access::chain (processor).glue(), 1.0 - std::pow (static_cast<double> (glueCoefficient), 2.0), 1e-6);
}

TEST (ChainBlock, EmptyBlockRunsOnlyThePerBlockAndEndOfBlockSteps)
{
    FlintlowAudioProcessor processor;
    makeLearned (processor, false, true);
    processor.prepareToPlay (rate, blockSize);
    process (processor, 2, 8 * blockSize, loudTone);

    // Kept to show that an empty block leaves the detector level as it was.
    const auto detector = processor.getDetectorLevel();
    setParameter (processor, "glueMode", 1.0f);
    setParameter (processor, "outputGain", 6.0f);

    processEmptyBlock (processor);

    // Exact equality holds because the glue was 0 before: (1 - a) × 1 + a × 0 leaves just 1 - a.
    EXPECT_EQ (Access::chain (processor).glue(), 1.0f - glueCoefficient);
    // The target follows the parameter as stored, converted from dB by 10^(dB × 0.05), even though
    // no sample is processed.
    EXPECT_EQ (Access::chain (processor).outputGain().getTargetValue(),
               static_cast<float> (std::pow (10.0, static_cast<double> (parameterValue (processor, "outputGain")) * 0.05)));
    EXPECT_EQ (Access::chain (processor).outputGain().getCurrentValue(), 1.0f) << "no sample stepped the ramp";
    // The fade position advances by the block's sample count, so zero samples leave it at the
    // eight blocks already run.
    EXPECT_EQ (Access::chain (processor).fadeSamplesDone(), 8 * blockSize);
    EXPECT_EQ (processor.getDetectorLevel(), detector);
    // With no samples the reduction meter's block maximum stays 0, and each peak meter reads the
    // -240 dB floor of a 1e-12 amplitude.
    EXPECT_EQ (processor.getGainReductionDb(), 0.0);
    EXPECT_EQ (processor.getInputPeakDb(), -240.0);
    EXPECT_EQ (processor.getWetPeakDb(), -240.0);
    EXPECT_EQ (processor.getOutputPeakDb(), -240.0);
    EXPECT_EQ (processor.getOutputPeakDb2(), -240.0);
}

TEST (ChainBlock, BufferWithoutChannelsRunsTheChainOnSilence)
{
    FlintlowAudioProcessor processor;
    makeLearned (processor, false, true);
    processor.prepareToPlay (rate, blockSize);
    process (processor, 2, 8 * blockSize, loudTone);

    // Taken before the channel-less block, to show that the per-sample steps still run, on zeros.
    const auto envelope = Access::chain (processor).envelope();
    const auto reduction = Access::chain (processor).reductionState();
    setParameter (processor, "outputGain", 6.0f);
    const auto outputTarget = static_cast<float> (std::pow (10.0, static_cast<double> (parameterValue (processor, "outputGain")) * 0.05));

    juce::AudioBuffer<float> noChannels (0, blockSize);
    juce::MidiBuffer midi;
    processor.processBlock (noChannels, midi);

    // Every frame pushes a mean square of 0, since the sum is divided by at least one channel, so
    // both windows grow by one block to nine, well short of their 400 ms and 3 s lengths.
    EXPECT_EQ (Access::chain (processor).window400ms().values.size(), 9u * blockSize);
    EXPECT_EQ (Access::chain (processor).window3s().values.size(), 9u * blockSize);
    EXPECT_LT (Access::chain (processor).envelope(), envelope);
    EXPECT_LT (Access::chain (processor).reductionState(), reduction) << "silence releases the reduction";
    // The output gain steps once per frame on a 20 ms ramp, 960 steps at 48 kHz, so after 512
    // frames it has covered 512/960 of the way from unity.
    EXPECT_NEAR (Access::chain (processor).outputGain().getCurrentValue(), 1.0f + (outputTarget - 1.0f) * 512.0f / 960.0f, 1e-4f);
    EXPECT_EQ (Access::chain (processor).fadeSamplesDone(), 9 * blockSize);
    EXPECT_GT (processor.getGainReductionDb(), 0.0) << "the smoothed gain still shows the reduction";
    // Without channels no sample reaches the peak meters, which stay at the -240 dB floor.
    EXPECT_EQ (processor.getInputPeakDb(), -240.0);
    EXPECT_EQ (processor.getWetPeakDb(), -240.0);
    EXPECT_EQ (processor.getOutputPeakDb(), -240.0);
}

TEST (ChainBlock, MaterialDetectorCountsBlocksFarFromTheReference)
{
    struct Case
    {
        const char* what;
        bool learned;
        double reference, power;
        std::uint64_t counterAfter;
    };

    // Each starts with a count of 7 and runs one block without samples, which holds the power.
    const Case cases[] = {
        { "20 dB away counts", true, 1e-2, 1e-4, 8 },
        { "3 dB away resets", true, 1e-2, 2e-2, 0 },
        { "power at the floor keeps the count", true, 1e-2, 1e-17, 7 },
        { "no reference: off", true, 0.0, 1e-4, 7 },
        { "not learned: off", false, 1e-2, 1e-4, 7 },
    };

    // A 100:1 power ratio (20 dB) adds a block to the count and a 2:1 ratio (3 dB) resets it to 0;
    // a power at 1e-17, a zero reference or an unlearned processor leaves the count alone.
    for (const auto& c : cases)
    {
        FlintlowAudioProcessor processor;
        holdCapture (processor);
        Access::learned (processor) = c.learned;
        processor.prepareToPlay (rate, blockSize);
        Access::materialReferencePower (processor) = c.reference;
        Access::materialPower (processor) = c.power;
        Access::materialCounter (processor) = 7;

        processEmptyBlock (processor);

        EXPECT_EQ (Access::chain (processor).materialBlocks(), c.counterAfter) << c.what;
        // An empty block has no input peak, so the smoothed power is held exactly.
        EXPECT_NEAR (Access::chain (processor).materialLevel(), c.power, c.power * 1e-12) << c.what;
    }

    // The block's input peak feeds the smoothed power, one step per block.
    FlintlowAudioProcessor processor;
    Access::learned (processor) = true;
    processor.prepareToPlay (rate, blockSize);
    Access::materialReferencePower (processor) = 1e-4;
    Access::materialPower (processor) = 1e-4;
    // One channel with a single 0.5 sample at frame 7: the block's power is 0.25, the square of
    // its input peak.
    process (processor, 1, blockSize, [] (int frame, int)
             { return frame == 7 ? 0.5f : 0.0f; });
    // The smoothing factor is a 30 s time constant counted in samples, yet it is applied once per
    // block.
    const double c = std::exp (-1.0 / (30.0 * rate));
    EXPECT_NEAR (Access::chain (processor).materialLevel(), (1.0 - c) * 0.25 + c * 1e-4, 1e-15);
}

TEST (ChainBlock, MaterialChangeIsRaisedOnceAfterTenTimesTheRateInBlocks)
{
    FlintlowAudioProcessor processor;
    Access::learned (processor) = true;
    processor.prepareToPlay (rate, blockSize);
    Access::materialReferencePower (processor) = 1e-2;
    // A 20 dB gap, so every block counts.
    Access::materialPower (processor) = 1e-4;

    // 480000 blocks is ten times the 48 kHz rate; reaching that count does not yet raise the
    // change.
    for (int i = 0; i < 480000; ++i)
        processEmptyBlock (processor);

    EXPECT_EQ (Access::chain (processor).materialBlocks(), 480000u);
    EXPECT_FALSE (processor.consumeMaterialChanged());

    // The next block passes the limit: the count restarts at 0 and the change flag is raised.
    processEmptyBlock (processor);

    EXPECT_EQ (Access::chain (processor).materialBlocks(), 0u);
    EXPECT_TRUE (processor.consumeMaterialChanged());
    // Consuming the flag clears it, so a second read is false.
    EXPECT_FALSE (processor.consumeMaterialChanged());
}

TEST (ChainBlock, ChangesFromAnotherThreadLandAtTheNextBlockStart)
{
    // Two processors with one history; only the first receives changes.
    FlintlowAudioProcessor changed, untouched;

    // Both processors run the same 20 blocks and get the same material state, including a raised
    // change flag, so any later difference comes from the pending changes.
    for (auto* p : { &changed, &untouched })
    {
        makeLearned (*p, false, true);
        setParameter (*p, "threshold", -30.0f);
        p->prepareToPlay (rate, blockSize);
        process (*p, 2, 20 * blockSize, loudTone);
        Access::materialReferencePower (*p) = 1e-2;
        Access::materialPower (*p) = 1e-4;
        Access::materialCounter (*p) = 5;
        Access::materialChanged (*p) = true;
    }

    {
        // As startLearning or a state restore leaves them, under the lock.
        const juce::SpinLock::ScopedLockType lock (Access::stateLock (changed));
        auto& pending = Access::pendingChainChanges (changed);
        pending.restartFade = true;
        pending.newFadeLength = 24000;
        pending.resetRunningState = true;
        pending.snapGlue = true;
        pending.newGlueAmount = 1.0f;
        pending.resetMaterial = true;
    }

    // Nothing lands before the audio thread's next block.
    EXPECT_EQ (Access::chain (changed).window3s().values.size(), 20u * blockSize);
    EXPECT_EQ (Access::chain (changed).fadeSamplesDone(), 20 * blockSize);
    EXPECT_EQ (Access::chain (changed).glue(), 0.0f);
    EXPECT_EQ (Access::chain (changed).materialReference(), 1e-2);

    // The last argument starts the signal at frame 20 × blockSize, so each tone continues where
    // the earlier run stopped.
    process (changed, 2, blockSize, loudTone, 20 * blockSize);
    process (untouched, 2, blockSize, loudTone, 20 * blockSize);

    // Applied before the block's samples, which the block's own stores then build on:
    // landing at the end would leave empty windows and position 0, being overwritten
    // would leave what the untouched processor shows.
    EXPECT_EQ (Access::chain (changed).window400ms().values.size(), 1u * blockSize);
    EXPECT_EQ (Access::chain (changed).window3s().values.size(), 1u * blockSize);
    EXPECT_EQ (Access::chain (untouched).window3s().values.size(), 21u * blockSize);
    // The fade restarted at 0 with the new 24000-sample length, then advanced by this block.
    EXPECT_EQ (Access::chain (changed).fadeSamplesDone(), blockSize);
    EXPECT_EQ (Access::chain (changed).fadeSamples(), 24000);
    EXPECT_EQ (Access::chain (changed).glue(), glueCoefficient) << "snapped to 1, then one block's glide towards off";
    EXPECT_EQ (Access::chain (untouched).glue(), 0.0f);
    EXPECT_GT (Access::chain (untouched).reductionState(), Access::chain (changed).reductionState())
        << "the reduction started again from 0 in this block";
    // Yet one block of loud tone has already built some reduction.
    EXPECT_GT (Access::chain (changed).reductionState(), 0.0f);

    // The material reset clears reference, level, count and flag; the level stays 0 even though
    // this block had loud samples.
    EXPECT_EQ (Access::chain (changed).materialReference(), 0.0);
    EXPECT_EQ (Access::chain (changed).materialLevel(), 0.0);
    EXPECT_EQ (Access::chain (changed).materialBlocks(), 0u);
    EXPECT_FALSE (changed.consumeMaterialChanged());
    // The untouched processor still holds the flag raised before the block.
    EXPECT_TRUE (untouched.consumeMaterialChanged());

    const auto& pending = Access::pendingChainChanges (changed);
    EXPECT_FALSE (pending.restartFade || pending.resetRunningState || pending.snapGlue || pending.resetMaterial)
        << "applied once, then cleared";
}

TEST (ChainBlock, ActivationSupersedesPendingResetsButKeepsTheMaterialReset)
{
    FlintlowAudioProcessor processor;
    makeLearned (processor, false, true);
    processor.prepareToPlay (rate, blockSize);
    process (processor, 2, 4 * blockSize, loudTone);
    Access::materialReferencePower (processor) = 1e-2;
    Access::materialPower (processor) = 1e-4;

    {
        const juce::SpinLock::ScopedLockType lock (Access::stateLock (processor));
        auto& pending = Access::pendingChainChanges (processor);
        pending.restartFade = true;
        pending.newFadeLength = 0;
        pending.resetRunningState = true;
        pending.snapGlue = true;
        pending.newGlueAmount = 1.0f;
        pending.resetMaterial = true;
    }

    // A second activation arrives while the changes are still pending, before any block has taken
    // them.
    processor.prepareToPlay (rate, blockSize);
    process (processor, 2, blockSize, loudTone);

    EXPECT_EQ (Access::chain (processor).fadeSamples(), 24000) << "the activation's own fade-in";
    EXPECT_EQ (Access::chain (processor).fadeSamplesDone(), blockSize);
    EXPECT_EQ (Access::chain (processor).glue(), 0.0f) << "the activation took the switch, which is off";
    // The material reset still lands at the next block, clearing the reference and level set
    // above.
    EXPECT_EQ (Access::chain (processor).materialReference(), 0.0);
    EXPECT_EQ (Access::chain (processor).materialLevel(), 0.0);
}
