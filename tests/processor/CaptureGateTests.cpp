// The capture outside a host loop: the gate, the short-term levels, the
// readiness triggers and the storage limit.

#include "CaptureTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace capture_test;

namespace
{
const float gate = 0.001f;

bool launched (FlintlowAudioProcessor& p) { return Access::analysing (p).load(); }
} // namespace

TEST (CaptureGate, NothingAtOrBelowTheGateStartsACapture)
{
    // Longer than the 20 s after which a started capture would end.
    const std::pair<const char*, Signal> cases[] = {
        { "silence", silence },
        { "exactly the gate", [] (std::int64_t, int c)
          { return c == 0 ? gate : -gate; } },
    };

    for (const auto& [name, signal] : cases)
    {
        FlintlowAudioProcessor processor;
        prepare (processor, 2);
        Render render (processor, signal);
        render.seconds (25.0);

        EXPECT_FALSE (Access::capture (processor).started()) << name;
        EXPECT_EQ (Access::capture (processor).frames(), 0u) << name;
        EXPECT_EQ (Access::capture (processor).gatedFrames(), 0u) << name;
        EXPECT_TRUE (Access::capture (processor).samples().empty()) << name;
        EXPECT_TRUE (Access::capture (processor).shortTermDb().empty()) << name;
        EXPECT_EQ (processor.getLearningProgress(), 0.0) << name;
        EXPECT_FALSE (processor.isLearned()) << name;
        EXPECT_FALSE (launched (processor)) << name;
    }
}

TEST (CaptureGate, StartsStrictlyAboveTheGateAndCountsEveryFrameAfter)
{
    const float above = std::nextafter (gate, 1.0f);
    const struct
    {
        float value;
        bool starts;
    } cases[] = { { gate, false }, { -gate, false }, { above, true }, { -above, true } };

    for (const auto& c : cases)
    {
        FlintlowAudioProcessor processor;
        prepare (processor, 2);
        // One sample on the right channel at frame 100, silence around it.
        Render render (processor, [&] (std::int64_t frame, int channel)
                       { return frame == 100 && channel == 1 ? c.value : 0.0f; });
        render.block();

        ASSERT_EQ (Access::capture (processor).started(), c.starts) << c.value;
        if (! c.starts)
            continue;

        // The starting frame and the silent frames after it count and are
        // stored; only the starting frame is above the gate.
        EXPECT_EQ (Access::capture (processor).frames(), 412u);
        EXPECT_EQ (Access::capture (processor).gatedFrames(), 1u);
        EXPECT_EQ (Access::capture (processor).gatedSamples(), 2u);
        const auto& samples = Access::capture (processor).samples();
        ASSERT_EQ (samples.size(), 2u * 412u);
        EXPECT_EQ (samples[0], 0.0f);
        EXPECT_EQ (samples[1], c.value);
        EXPECT_EQ (samples[3], 0.0f);

        // The silent frames pushed zeros: the window holds every counted frame
        // and its sum is the one mean square, narrowed to float.
        const auto& window = Access::capture (processor).window300ms();
        EXPECT_EQ (window.values.size(), 412u);
        const double meanSq = static_cast<double> (c.value) * static_cast<double> (c.value) / 2.0;
        EXPECT_EQ (window.sum, static_cast<double> (static_cast<float> (meanSq)));
    }
}

TEST (CaptureGate, FirstShortTermLevelComesAtTheFirstHopOfAHalfFullWindow)
{
    const struct
    {
        double sampleRate;
        int firstLevelFrame;
        int hop;
    } cases[] = { { 48000.0, 7200, 480 }, { 44100.0, 6615, 441 } };

    for (const auto& c : cases)
    {
        FlintlowAudioProcessor processor;
        prepare (processor, 2, c.sampleRate);
        Render render (processor, [] (std::int64_t, int)
                       { return 0.5f; });
        const auto& levels = Access::capture (processor).shortTermDb();

        render.block (c.firstLevelFrame);
        EXPECT_TRUE (levels.empty()) << c.sampleRate;

        render.block (1);
        ASSERT_EQ (levels.size(), 1u) << c.sampleRate;
        // Raw mean square 0.25, no K-weighting, with the loudness offset.
        EXPECT_EQ (levels[0], static_cast<float> (10.0 * std::log10 (0.25) - 0.691));

        render.block (c.hop - 1);
        EXPECT_EQ (levels.size(), 1u) << c.sampleRate;
        render.block (1);
        EXPECT_EQ (levels.size(), 2u) << c.sampleRate;
    }
}

TEST (CaptureReadiness, SteadyMaterialEndsWhenFullNeverByScore)
{
    const struct
    {
        const char* name;
        Signal signal;
        int endBlock;
    } cases[] = {
        // Every frame above the gate: 8 s of them after 750 blocks of 512.
        { "steady tone", steadyTone, 750 },
        // Half the frames above the gate, so 8 s of them take 16 s. The score
        // has all three capped terms from 10 s on but, summed in their order,
        // stays just below 90 without a spread.
        { "pulse tone", pulseTone, 1500 },
        // A sixth of the frames above the gate, all levels below -60: 20 s.
        { "sparse quiet pulses", [] (std::int64_t frame, int)
          { return frame % 48 < 8 ? 0.0011f : 0.0f; },
          1875 },
    };

    for (const auto& c : cases)
    {
        FlintlowAudioProcessor processor;
        prepare (processor, 2);
        Render render (processor, c.signal);

        EXPECT_EQ (render.blocksUntil ([&]
                                       { return launched (processor); },
                                       2000),
                   c.endBlock)
            << c.name;
        // The capture was handed over and a new one waits for the result.
        EXPECT_EQ (Access::capture (processor).frames(), 0u) << c.name;
        EXPECT_TRUE (Access::capture (processor).samples().empty()) << c.name;
    }
}

TEST (CaptureReadiness, VariedMaterialEndsByScoreAfterAboutEightSeconds)
{
    FlintlowAudioProcessor processor;
    prepare (processor, 2);
    Render render (processor, variedPulses);

    std::uint64_t gatedBeforeEnd = 0;
    const int blocks = render.blocksUntil ([&]
                                           {
                                               if (launched (processor))
                                                   return true;
                                               gatedBeforeEnd = Access::capture (processor).gatedFrames();
                                               return false; },
                                           2000);

    // tShort, tGated and tSpread are at their caps long before; tTime needs
    // 0.32, reached at 8.095 s, although the test itself asks for only 5 s.
    const double endSeconds = blocks * blockSize / rate;
    EXPECT_GT (endSeconds, 8.095);
    EXPECT_LT (endSeconds, 8.095 + blockSize / rate);
    // Not full: only half of the frames passed the gate.
    EXPECT_LT (gatedBeforeEnd, 384000u);
}

TEST (CaptureStorage, StopsWithTheFirstBlockThatBeginsPastEightSeconds)
{
    FlintlowAudioProcessor processor;
    prepare (processor, 2);
    // The capture starts at frame 1, so after 750 blocks it holds 383999
    // frames, under the limit: block 751 is stored whole, the next not at all.
    Render render (processor, [] (std::int64_t frame, int c)
                   { return frame == 0 ? 0.0f : pulseTone (frame - 1, c); });
    render.seconds (9.0);

    ASSERT_FALSE (launched (processor));
    EXPECT_EQ (Access::capture (processor).samples().size(), 2u * 384511u);
    EXPECT_GT (Access::capture (processor).frames(), 384511u);
}

TEST (CaptureReadiness, SampleRateZeroMarksLearnedWithoutAnalysis)
{
    FlintlowAudioProcessor processor;
    Access::sampleRate (processor) = 0.0;
    Render render (processor, silence);
    render.block();

    EXPECT_TRUE (processor.isLearned());
    EXPECT_EQ (processor.getLearningProgress(), 1.0);
    EXPECT_FALSE (launched (processor));
    EXPECT_FALSE (Access::analysisThread (processor).joinable());
}
