// The processor's chain against the plain model of ChainReference.h, bit for
// bit, over material and automation that visit every branch of the chain.

#include "ChainReference.h"
#include "ChainTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>

using namespace chain_test;

namespace
{
// Copies the float's bit pattern into an integer so every comparison below is exact: 0.0f and
// -0.0f differ, and a NaN matches a NaN only when the bits agree, which a plain float == would
// never report.
std::uint32_t bits (float value)
{
    std::uint32_t result;
    std::memcpy (&result, &value, sizeof (result));
    return result;
}

// Deterministic noise that depends only on frame and channel, so regenerating a frame for the
// processor and for the model always gives the same sample, whatever the block split.
float noise (int frame, int channel)
{
    // Unsigned multiplication wraps modulo 2^32, so large frame numbers stay well defined while
    // the shifts and multiply below spread the bits.
    auto hash = static_cast<std::uint32_t> (frame) * 747796405u + static_cast<std::uint32_t> (channel) * 2891336453u;
    hash ^= hash >> 16;
    hash *= 0x7feb352du;
    hash ^= hash >> 15;
    // Keeps the low 24 bits and scales them by 2^-23 to 0 .. just under 2, then shifts down: 0
    // gives -1.0, 0x800000 gives 0.0, and 0xffffff gives just under 1.0.
    return static_cast<float> (hash & 0xffffffu) / static_cast<float> (0x800000) - 1.0f;
}

/** Eight sections of 0.75 s: loud tone with noise, silence, a quiet tone below
    the low-level threshold, drum hits, an offset with a tone, near-silence,
    a loud square, and a tone with non-finite samples and one huge spike. */
float material (int frame, int channel)
{
    // rate is a double, so t is in seconds. With 0.75 s per section, frame 40000 at 48 kHz has t
    // of about 0.833 and lands in section 1.
    const double t = frame / rate;
    // Channel 1 sits 7 Hz above channel 0, so a stereo or three-channel block never carries
    // identical channels.
    const double tone = std::sin (2.0 * juce::MathConstants<double>::pi * (110.0 + 7.0 * channel) * t);
    const float n = noise (frame, channel);

    switch (static_cast<int> (t / 0.75) % 8)
    {
        case 0:
            return static_cast<float> (0.4 * tone) + 0.2f * n;
        case 1:
            return 0.0f;
        case 2:
            return static_cast<float> (0.003 * tone);
        case 3:
            // The burst restarts every 0.125 s, six times per section, and decays by exp(-40 t):
            // 0.1 s into a hit it has fallen to about 0.018 of 0.95.
            return static_cast<float> (std::exp (-std::fmod (t, 0.125) * 40.0)) * 0.95f * n;
        case 4:
            return 0.2f + static_cast<float> (0.05 * tone);
        case 5:
            return 0.0002f * n;
        case 6:
            // Flips sign every 60 frames, a 120-frame period.
            return (frame / 60) % 2 == 0 ? 0.8f : -0.8f;
        default:
            // The 997-frame test comes first. Its hits alternate: an even quotient gives NaN and
            // an odd one gives infinity. The 1.0e6 spike only lands on frames that skip it.
            if (frame % 997 == 0)
                return (frame / 997) % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
            if (frame % 20011 == 5)
                return 1.0e6f;
            return static_cast<float> (0.6 * tone);
    }
}

// learned and relearning are written straight into the processor, transient and sustained go into
// the learned settings, glue sets the starting glueMode, and automate turns on the parameter
// moves.
struct Scenario
{
    const char* what;
    int numChannels;
    bool learned, relearning, transient, sustained, glue, automate;
};

/** Host automation: now and then a parameter moves, glue mode included. */
void automate (FlintlowAudioProcessor& processor, int blockIndex)
{
    // Each parameter moves on its own prime period and offset, cycling through its list. For
    // example, threshold goes to -18 at block 11 and to -32.5 at block 48, since (48 / 37) % 4 is
    // 1. The lists include range edges such as attack 0.5 and mix 0.
    if (blockIndex % 37 == 11)
        setParameter (processor, "threshold", std::array<float, 4>{ -18.0f, -32.5f, -9.0f, -48.0f }[(blockIndex / 37) % 4]);
    if (blockIndex % 53 == 17)
        setParameter (processor, "attack", std::array<float, 3>{ 18.0f, 0.5f, 63.0f }[(blockIndex / 53) % 3]);
    if (blockIndex % 41 == 23)
        setParameter (processor, "release", std::array<float, 3>{ 200.0f, 10.0f, 870.0f }[(blockIndex / 41) % 3]);
    if (blockIndex % 59 == 29)
        setParameter (processor, "mix", std::array<float, 4>{ 100.0f, 37.5f, 0.0f, 80.0f }[(blockIndex / 59) % 4]);
    if (blockIndex % 31 == 3)
        setParameter (processor, "outputGain", std::array<float, 3>{ 0.0f, 6.5f, -12.0f }[(blockIndex / 31) % 3]);
    // Glue is switched on at block 50 and off at block 147, so glue changes mid-stream in every
    // automated scenario.
    if (blockIndex % 97 == 50)
        setParameter (processor, "glueMode", (blockIndex / 97) % 2 == 0 ? 1.0f : 0.0f);
}
} // namespace

// Each scenario runs 6 s through the processor and through ReferenceChain. After every block it
// compares each output sample and each piece of chain and meter state by bit pattern, and it stops
// at the first mismatch.
TEST (ChainReference, ChainMatchesThePlainModelBitForBit)
{
    const Scenario scenarios[] = {
        { "listening, stereo", 2, false, false, false, false, false, true },
        { "learned transient", 2, true, false, true, false, false, true },
        { "learned sustained, glue on", 2, true, false, false, true, true, true },
        { "learned neither, mono", 1, true, false, false, false, false, true },
        { "re-learning, no automation", 2, false, true, false, true, false, false },
        { "learned, three channels", 3, true, false, false, true, false, false },
    };

    // The sizes cycle every eight blocks and total 7135 frames per cycle. They include a single
    // frame, an empty block and blocks larger than the prepared 512.
    constexpr int blockSizes[] = { 512, 1, 17, 0, 4096, 333, 128, 2048 };
    // 288000 frames at 48 kHz, so each of the eight 0.75 s sections of material is visited once.
    constexpr int totalFrames = static_cast<int> (6.0 * rate);

    for (const auto& sc : scenarios)
    {
        SCOPED_TRACE (sc.what);

        FlintlowAudioProcessor processor;
        // makeLearned leaves learned true, so the scenario's own learned and relearning flags must
        // be written after it.
        holdCapture (processor);
        makeLearned (processor, sc.transient, sc.sustained);
        Access::learned (processor) = sc.learned;
        Access::relearning (processor) = sc.relearning;
        // Must match inputs.lowLevelThreshold below. The quiet 0.003 tone, about -50 dBFS, stays
        // under it.
        Access::lowLevelThreshold (processor) = -34.0;
        // Set before prepareToPlay, and the model is prepared with the same glue flag, so both
        // start from the same glue state.
        setParameter (processor, "glueMode", sc.glue ? 1.0f : 0.0f);
        processor.prepareToPlay (rate, blockSize);

        ReferenceChain reference;
        reference.prepare (rate, parameterValue (processor, "outputGain"), sc.glue);

        juce::MidiBuffer midi;
        int frame = 0;

        for (int blockIndex = 0; frame < totalFrames; ++blockIndex)
        {
            // Automation is applied before the block, so the values read back after processBlock
            // are the ones this block was processed with.
            if (sc.automate)
                automate (processor, blockIndex);

            // The last block may run past totalFrames. material is defined for any frame, so the
            // overshoot is harmless.
            const int n = blockSizes[blockIndex % static_cast<int> (std::size (blockSizes))];
            juce::AudioBuffer<float> block (sc.numChannels, n);
            for (int ch = 0; ch < sc.numChannels; ++ch)
                for (int i = 0; i < n; ++i)
                    block.setSample (ch, i, material (frame + i, ch));
            // Copied before processing, so the model receives the untouched input.
            juce::AudioBuffer<float> expected (block);

            processor.processBlock (block, midi);

            ReferenceChain::BlockInputs inputs;
            inputs.threshold = parameterValue (processor, "threshold");
            inputs.attack = parameterValue (processor, "attack");
            inputs.release = parameterValue (processor, "release");
            inputs.mix = parameterValue (processor, "mix");
            inputs.outputGain = parameterValue (processor, "outputGain");
            // The 0.5 cut matches the processor reading switches as on from halfway.
            inputs.glue = parameterValue (processor, "glueMode") >= 0.5f;
            // The chain is driven whenever the processor is learned or relearning. The learned
            // settings themselves are passed regardless.
            inputs.active = sc.learned || sc.relearning;
            inputs.learned = Access::learnedSettings (processor);
            inputs.lowLevelThreshold = -34.0;
            reference.process (expected, inputs);

            for (int ch = 0; ch < sc.numChannels; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (bits (block.getSample (ch, i)), bits (expected.getSample (ch, i)))
                        << "block " << blockIndex << ", channel " << ch << ", frame " << frame + i;

            // Internal state is compared block by block, so a divergence is caught even before it
            // reaches the output samples.
            ASSERT_EQ (bits (Access::chain (processor).reductionState()), bits (reference.gainReductionState)) << "block " << blockIndex;
            ASSERT_EQ (bits (Access::chain (processor).envelope()), bits (reference.lowLevelEnvelope)) << "block " << blockIndex;
            ASSERT_EQ (bits (Access::chain (processor).glue()), bits (reference.glueAmount)) << "block " << blockIndex;
            // Meter getters are narrowed to float and compared by bits against the model's fields.
            ASSERT_EQ (bits (static_cast<float> (processor.getDetectorLevel())), bits (reference.detectorLevel)) << "block " << blockIndex;
            ASSERT_EQ (bits (static_cast<float> (processor.getGainReductionDb())), bits (reference.gainReductionMeter)) << "block " << blockIndex;
            ASSERT_EQ (bits (static_cast<float> (processor.getInputPeakDb())), bits (reference.inputPeakMeter)) << "block " << blockIndex;
            ASSERT_EQ (bits (static_cast<float> (processor.getWetPeakDb())), bits (reference.wetPeakMeter)) << "block " << blockIndex;
            ASSERT_EQ (bits (static_cast<float> (processor.getOutputPeakDb())), bits (reference.outputPeakMeter)) << "block " << blockIndex;
            // The second output peak getter must agree exactly with the first.
            ASSERT_EQ (processor.getOutputPeakDb2(), processor.getOutputPeakDb()) << "block " << blockIndex;
            ASSERT_EQ (Access::chain (processor).fadeSamplesDone(), reference.fadePosition) << "block " << blockIndex;

            // A zero-length block leaves frame unchanged, but blockIndex still advances, so
            // automation can fire without audio.
            frame += n;
        }
    }
}

namespace
{
/** The chain and the model without the onset rule, side by side on the same
    input at the default settings, nothing learned. */
struct SideBySide
{
    // chain holds the processor's output, withoutOnsetRule holds the model's output with
    // loudPeaksSetTheEnvelope off, and input keeps the unprocessed signal.
    juce::AudioBuffer<float> chain, withoutOnsetRule, input;
};

// Renders the same two-channel signal through a default processor and through the model in blocks
// of 512. Each block is processed in place inside the two result buffers.
SideBySide renderBoth (const Signal& signal, int frames)
{
    FlintlowAudioProcessor processor;
    holdCapture (processor);
    processor.prepareToPlay (rate, blockSize);

    ReferenceChain reference;
    // Turning this off gives the chain as it was before the onset rule. The tests below measure
    // where the two part.
    reference.loudPeaksSetTheEnvelope = false;
    reference.prepare (rate, parameterValue (processor, "outputGain"), false);

    SideBySide r;
    r.input.setSize (2, frames);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            r.input.setSample (ch, i, signal (i, ch));

    // Both outputs start as copies, so input itself is never processed.
    r.chain = r.input;
    r.withoutOnsetRule = r.input;
    juce::MidiBuffer midi;

    for (int start = 0; start < frames; start += blockSize)
    {
        const int n = std::min (blockSize, frames - start);
        // This JUCE constructor refers to the existing channel memory from sample start onward, so
        // processing writes straight into r.chain.
        juce::AudioBuffer<float> block (r.chain.getArrayOfWritePointers(), 2, start, n);
        juce::AudioBuffer<float> expected (r.withoutOnsetRule.getArrayOfWritePointers(), 2, start, n);
        processor.processBlock (block, midi);
        // A default BlockInputs stands for the processor's default settings with nothing learned,
        // as renderBoth's setup leaves the processor.
        reference.process (expected, {});
    }

    return r;
}
} // namespace

TEST (ChainReference, MaterialBelowTheLowLevelThresholdRendersAsWithoutTheOnsetRule)
{
    // The model without the onset rule is the stage that the chain matched bit
    // for bit before the rule came in. Material whose peaks stay below the
    // threshold never meets the rule; a loud hit does, which shows that the
    // comparison can tell the two apart.
    struct Case
    {
        const char* what;
        Signal signal;
        bool same;
    };

    // Uniform noise in -a..a has an RMS of a / sqrt (3): -50 dBFS RMS peaks at -45.2 dBFS.
    const auto noiseAmplitude = static_cast<float> (std::sqrt (3.0) * std::pow (10.0, -50.0 / 20.0));
    // -1 dBFS is about 0.891. The hit then decays with a 0.03 s time constant, 1440 frames at 48
    // kHz.
    const auto hitAmplitude = static_cast<float> (std::pow (10.0, -1.0 / 20.0));
    // 72000 frames of silence before the hit.
    constexpr int hitStart = static_cast<int> (1.5 * rate);

    const Case cases[] = {
        { "sine at -45 dBFS", sine (static_cast<float> (std::pow (10.0, -45.0 / 20.0)), 440.0), true },
        { "noise at -50 dBFS RMS", [=] (int frame, int channel)
          { return noiseAmplitude * noise (frame, channel); },
          true },
        { "hit at -1 dBFS after silence", [=] (int frame, int channel)
          { return frame < hitStart ? 0.0f : hitAmplitude * static_cast<float> (std::exp ((hitStart - frame) / (0.03 * rate))) * noise (frame, channel); },
          false },
    };

    for (const auto& c : cases)
    {
        // Two seconds, 96000 frames per channel.
        const auto r = renderBoth (c.signal, static_cast<int> (2.0 * rate));
        int differing = 0;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < r.chain.getNumSamples(); ++i)
                differing += bits (r.chain.getSample (ch, i)) != bits (r.withoutOnsetRule.getSample (ch, i)) ? 1 : 0;

        // Compares the finding with the expectation, so a difference where none is expected fails,
        // and so does sameness where the hit should show the rule.
        EXPECT_EQ (differing == 0, c.same) << c.what << ": " << differing << " samples differ";
    }
}

TEST (ChainReference, CrescendoIsLiftedLessOnlyOnceItsPeaksReachTheThreshold)
{
    // A 440 Hz sine rising from -60 to -20 dBFS over 4 s, after a second of silence.
    constexpr int start = static_cast<int> (rate);
    constexpr int frames = start + static_cast<int> (4.0 * rate);
    const auto crescendo = [] (int frame, int) -> float
    {
        const double t = (frame - start) / rate;
        // The level rises 10 dB per second, so it reaches -30 dBFS, the threshold below, at t = 3
        // s, around frame 192000.
        const double level = std::pow (10.0, (-60.0 + 10.0 * t) / 20.0);
        return frame < start ? 0.0f : static_cast<float> (level * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * t));
    };
    const auto r = renderBoth (crescendo, frames);

    const auto threshold = static_cast<float> (std::pow (10.0, -30.0 / 20.0));
    // Latches at the first input sample whose magnitude reaches -30 dBFS. Before that, output must
    // equal the model's bit for bit.
    bool reached = false;
    double largestCutDb = 0.0;

    for (int i = 0; i < frames; ++i)
    {
        // Only channel 0 is examined. Both channels carry the same crescendo.
        const float x = r.input.getSample (0, i), y = r.chain.getSample (0, i), before = r.withoutOnsetRule.getSample (0, i);
        reached = reached || std::abs (x) >= threshold;

        if (! reached)
            ASSERT_EQ (bits (y), bits (before)) << "frame " << i;
        else if (x != 0.0f)
            largestCutDb = std::max (largestCutDb, 20.0 * std::log10 (std::abs (static_cast<double> (before) / y)));

        // The envelope never stands lower than without the rule, so the lift is never larger.
        ASSERT_LE (std::abs (y), std::abs (before)) << "frame " << i;
    }

    // Without the rule the envelope lags the rise by its 50 ms and still lifts
    // by about 1.2 dB where the peaks pass the threshold.
    EXPECT_GT (largestCutDb, 0.5);
    // The largest cut must stay between 0.5 and 1.5 dB.
    EXPECT_LT (largestCutDb, 1.5);
}
