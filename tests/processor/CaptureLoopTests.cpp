// The capture while the host loops its transport: arming, wraps, progress and
// the loop triggers, and transport tracking without a usable loop.

#include "CaptureTestSupport.h"

#include <gtest/gtest.h>

using namespace capture_test;

namespace
{
bool launched (FlintlowAudioProcessor& p) { return Access::analysing (p).load(); }

/** A processor whose play head follows a transport, block by block. */
struct LoopRig
{
    explicit LoopRig (Signal signal = variedPulses)
        : render (processor, std::move (signal))
    {
        prepare (processor, 2);
        processor.setPlayHead (&head);
    }

    /** Publishes the transport, runs one block and moves the transport on;
        returns whether the block's position followed a jump back. */
    bool block()
    {
        const bool afterJump = jumped;
        transport.publish (head);
        render.block();
        jumped = transport.advance (blockSize);
        return afterJump;
    }

    FlintlowAudioProcessor processor;
    TestPlayHead head;
    TestTransport transport;
    Render render;
    bool jumped = false;
};
} // namespace

TEST (CaptureLoop, ArmsOnCrossingTheLoopStartAndEndsAtTheWrap)
{
    LoopRig rig;
    auto& p = rig.processor;
    // At 300 bpm a block moves on by 0.053 quarter notes; from 0.03 the last
    // block before the loop start and the crossing both lie more than 0.02
    // from it, so only the crossing can arm.
    rig.transport.beatsPerMinute = 300.0;
    rig.transport.ppq = 0.03;

    while (rig.transport.ppq < 8.0)
    {
        rig.block();
        ASSERT_TRUE (p.isHostLooping());
        ASSERT_FALSE (Access::capture (p).loopArmed());
    }

    // Before the arming the capture started and measured, but stored nothing.
    EXPECT_TRUE (Access::capture (p).started());
    EXPECT_TRUE (Access::capture (p).samples().empty());

    const double crossing = rig.transport.ppq;
    ASSERT_GT (crossing - 8.0, 0.02);
    rig.block();
    ASSERT_TRUE (Access::capture (p).loopArmed());
    EXPECT_EQ (Access::capture (p).frames(), static_cast<std::uint64_t> (blockSize));
    EXPECT_EQ (Access::capture (p).samples().size(), 2u * blockSize);
    EXPECT_EQ (p.getLearningProgress(), static_cast<double> (static_cast<float> ((crossing - 8.0) / 8.0)));

    // Through the loop the progress is the position within it.
    while (true)
    {
        const double ppq = rig.transport.ppq;
        const bool afterJump = rig.block();
        EXPECT_EQ (p.getLearningProgress(), static_cast<double> (static_cast<float> ((ppq - 8.0) / 8.0))) << ppq;

        if (afterJump)
            break;

        ASSERT_FALSE (launched (p)) << ppq;
    }

    // The block after the jump from 16 back to 8 ends the capture.
    EXPECT_TRUE (launched (p));
    EXPECT_EQ (Access::capture (p).frames(), 0u);

    finishAnalysis (p);
    rig.block();
    EXPECT_TRUE (p.isLearned());
    EXPECT_FALSE (launched (p));
    EXPECT_EQ (p.getLearningProgress(), 1.0);
}

TEST (CaptureLoop, PlaybackNearTheLoopStartArmsInTheFirstBlock)
{
    const struct
    {
        double ppq;
        bool arms;
    } cases[] = { { 8.0, true }, { 8.019, true }, { 7.981, true }, { 8.021, false }, { 7.979, false } };

    for (const auto& c : cases)
    {
        LoopRig rig;
        rig.transport.ppq = c.ppq;
        rig.block();
        EXPECT_EQ (Access::capture (rig.processor).loopArmed(), c.arms) << c.ppq;
        EXPECT_EQ (Access::capture (rig.processor).samples().empty(), ! c.arms) << c.ppq;
    }
}

TEST (CaptureLoop, JumpsBackAndForwardCrossingsCountAsWraps)
{
    // Loop 8..16; the first position is too far from 8 to arm, so the second
    // block arms exactly when it counts as a wrap.
    const struct
    {
        double first; // negative: the first block reports no musical position
        double second;
        bool wraps;
    } cases[] = {
        { 10.0, 9.0, true },      // the user jumps back inside the loop
        { 17.0, 9.0, true },      // back from beyond the loop end
        { 10.0, 9.9998, true },   // back by more than 0.0001
        { 10.0, 9.99995, false }, // back by less
        { 7.5, 8.5, true },       // forward across the loop start
        { 8.5, 9.0, false },      // forward inside the loop
        { -1.0, 9.0, false },     // no previous position
    };

    for (const auto& c : cases)
    {
        LoopRig rig;
        const auto loop = juce::AudioPlayHead::LoopPoints{ 8.0, 16.0 };

        rig.head.set (true, c.first >= 0.0 ? juce::Optional<double> (c.first) : juce::nullopt, loop);
        rig.render.block();
        ASSERT_FALSE (Access::capture (rig.processor).loopArmed());

        rig.head.set (true, c.second, loop);
        rig.render.block();
        EXPECT_EQ (Access::capture (rig.processor).loopArmed(), c.wraps) << c.first << " -> " << c.second;
    }
}

TEST (CaptureLoop, ShortLoopEndsAtTheFirstWrapAfterHalfASecond)
{
    LoopRig rig;
    auto& p = rig.processor;
    // 0.5 quarter notes at 120 bpm: 12000 frames, a quarter of a second.
    rig.transport.loopStart = 8.0;
    rig.transport.loopEnd = 8.5;
    rig.transport.ppq = 8.0;

    int wrapsBeforeEnd = 0;

    for (int n = 0; n < 1000 && ! launched (p); ++n)
    {
        const auto framesBefore = Access::capture (p).frames();
        const bool afterJump = rig.block();
        const bool ended = launched (p);

        if (afterJump && ! ended)
        {
            ++wrapsBeforeEnd;
            EXPECT_LE (framesBefore + blockSize, 24000u);
        }

        if (ended)
        {
            EXPECT_TRUE (afterJump);
            EXPECT_GT (framesBefore + blockSize, 24000u);
        }
    }

    EXPECT_TRUE (launched (p));
    EXPECT_GE (wrapsBeforeEnd, 1);
}

TEST (CaptureLoop, LoopLongerThanThirtySecondsEndsAtThirtySeconds)
{
    LoopRig rig;
    rig.transport.loopStart = 0.0;
    rig.transport.loopEnd = 200.0; // 100 s
    rig.transport.ppq = 0.0;

    int blocks = 0;
    while (! launched (rig.processor) && blocks < 3000)
    {
        rig.block();
        ++blocks;
    }

    // 30 s are 1440000 frames: reached with the 2813th block of 512.
    EXPECT_EQ (blocks, 2813);
}

TEST (CaptureLoop, LoopingWithoutAUsableLoopNeverArms)
{
    using Loop = juce::AudioPlayHead::LoopPoints;
    const struct
    {
        const char* name;
        bool hasPpq;
        juce::Optional<Loop> loop;
    } cases[] = {
        { "no musical position", false, Loop{ 8.0, 16.0 } },
        { "loop end before start", true, Loop{ 16.0, 8.0 } },
        { "empty loop", true, Loop{ 8.0, 8.0 } },
        { "no loop points", true, juce::nullopt },
    };

    for (const auto& c : cases)
    {
        LoopRig rig;
        auto& p = rig.processor;
        // Starting at the loop start, which would arm a valid loop at once.
        double ppq = c.loop.hasValue() ? c.loop->ppqStart : 0.0;

        for (int n = 0; n < 3300; ++n) // 35 s
        {
            rig.head.set (true, c.hasPpq ? juce::Optional<double> (ppq) : juce::nullopt, c.loop);
            rig.render.block();
            ppq += blockSize / rig.transport.framesPerQuarterNote();
        }

        EXPECT_FALSE (p.isHostLooping()) << c.name;
        EXPECT_FALSE (Access::capture (p).loopArmed()) << c.name;
        EXPECT_TRUE (Access::capture (p).started()) << c.name;
        EXPECT_TRUE (Access::capture (p).samples().empty()) << c.name;
        EXPECT_FALSE (launched (p)) << c.name;
        EXPECT_FALSE (p.isLearned()) << c.name;
        // The progress follows the score, which this varied material fills.
        EXPECT_EQ (p.getLearningProgress(), 1.0) << c.name;
        // The level list stops at 30 s of capture (about 2986 levels from
        // frame 7200 on) instead of growing for as long as the host loops.
        EXPECT_LE (Access::capture (p).shortTermDb().size(), 3002u) << c.name;
        EXPECT_GE (Access::capture (p).shortTermDb().size(), 2980u) << c.name;

        // Without a play head the block is in normal mode: more than 20 s
        // have been counted, so the capture ends at once.
        rig.head.clear();
        rig.render.block();
        EXPECT_EQ (Access::capture (p).lastPpq(), -1.0) << c.name;
        EXPECT_TRUE (launched (p)) << c.name;
    }
}

TEST (CaptureChannels, ANewChannelCountRestartsTheCapture)
{
    for (const bool loopArmed : { false, true })
    {
        LoopRig rig (steadyTone);
        auto& p = rig.processor;

        if (loopArmed)
            rig.transport = TestTransport{ rate, 120.0, 0.0, 0.0, 100.0, true };
        else
            p.setPlayHead (nullptr);

        for (int n = 0; n < 100; ++n)
            rig.block();
        ASSERT_EQ (Access::capture (p).channels(), 2);
        ASSERT_EQ (Access::capture (p).loopArmed(), loopArmed);

        rig.transport.publish (rig.head);
        rig.render.block (blockSize, 1);

        EXPECT_EQ (Access::capture (p).channels(), 1) << loopArmed;
        EXPECT_EQ (Access::capture (p).frames(), static_cast<std::uint64_t> (blockSize)) << loopArmed;
        EXPECT_EQ (Access::capture (p).gatedSamples(), static_cast<std::uint64_t> (blockSize)) << loopArmed;
        EXPECT_EQ (Access::capture (p).samples().size(), static_cast<std::size_t> (blockSize)) << loopArmed;
        EXPECT_EQ (Access::capture (p).loopArmed(), loopArmed) << loopArmed;
    }
}

TEST (CaptureLoop, PlaybackPastTheLoopEndLearnsAsWithoutALoop)
{
    // Playback started after the loop with looping on: the host plays on and never wraps.
    FlintlowAudioProcessor p;
    prepare (p, 2);
    p.setNonRealtime (true); // the block after a launch takes the result over
    TestPlayHead head;
    p.setPlayHead (&head);
    Render render (p, variedPulses);

    const int bigBlock = 4096;
    const double quarterNotesPerBlock = bigBlock / TestTransport{}.framesPerQuarterNote();
    const int tenMinutes = static_cast<int> (600.0 * rate / bigBlock);
    double ppq = 10.0;
    int blocks = 0;

    for (; blocks < tenMinutes && ! p.isLearned(); ++blocks, ppq += quarterNotesPerBlock)
    {
        head.set (true, ppq, juce::AudioPlayHead::LoopPoints{ 0.0, 4.0 });
        render.block (bigBlock);
        ASSERT_TRUE (p.isHostLooping()) << "the host's loop is still seen as valid";
    }

    ASSERT_TRUE (p.isLearned()) << "after " << blocks << " blocks";
    EXPECT_GT (Access::learnedSettings (p).rmsDb, -120.0) << "learned from an analysis";
    EXPECT_FALSE (Access::capture (p).loopArmed());
    EXPECT_LT (blocks, static_cast<int> (21.0 * rate / bigBlock)) << "as without a loop: within 20 s of the start";
}

TEST (CaptureLoop, OnlyAPositionBeyondTheLoopEndsToleranceCountsAsPast)
{
    // Loop 8..16. A block counted as looping stores nothing until armed; one
    // counted as not looping stores from its first frame above the gate.
    const struct
    {
        double ppq;
        bool stores;
    } cases[] = { { 16.00005, false }, { 16.0, false }, { 16.0002, true }, { 40.0, true } };

    for (const auto& c : cases)
    {
        LoopRig rig;
        rig.head.set (true, c.ppq, juce::AudioPlayHead::LoopPoints{ 8.0, 16.0 });
        rig.render.block();
        EXPECT_TRUE (rig.processor.isHostLooping()) << c.ppq;
        EXPECT_FALSE (Access::capture (rig.processor).loopArmed()) << c.ppq;
        EXPECT_EQ (! Access::capture (rig.processor).samples().empty(), c.stores) << c.ppq;
    }
}

TEST (CaptureLoop, PlayingIntoTheLoopAgainArmsAndEndsAtItsWrap)
{
    LoopRig rig;
    auto& p = rig.processor;

    // Two seconds past the loop's end, captured as without a loop.
    double ppq = 20.0;
    for (int n = 0; n < 188; ++n, ppq += blockSize / rig.transport.framesPerQuarterNote())
    {
        rig.head.set (true, ppq, juce::AudioPlayHead::LoopPoints{ 8.0, 16.0 });
        rig.render.block();
    }
    ASSERT_FALSE (Access::capture (p).loopArmed());
    ASSERT_FALSE (launched (p));
    ASSERT_FALSE (Access::capture (p).samples().empty());

    // The user jumps back into the loop: a wrap, which arms it afresh.
    rig.transport.ppq = 9.0;
    rig.block();
    ASSERT_TRUE (Access::capture (p).loopArmed());
    EXPECT_EQ (Access::capture (p).frames(), static_cast<std::uint64_t> (blockSize));

    while (! rig.block())
        ASSERT_FALSE (launched (p));
    EXPECT_TRUE (launched (p)) << "the loop's own wrap ends the capture";
}
