// The offline host's transport, driven in-process as the host drives it: a
// loop wraps on the loop end's frame where that is a whole frame, on the first
// frame after it where not, whatever the blocks, and however many cycles pass.

#include "tools/HostPlayHead.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct Played
{
    std::vector<juce::int64> wrapFrames; // the first frame after each wrap
    std::vector<double> ppqAtWraps;      // the position reported there
};

/** Renders `frames` frames in blocks of up to `blockSize`, splitting them where
    the play head asks, as the offline host does. */
Played play (HostPlayHead& head, int blockSize, juce::int64 frames)
{
    Played played;

    for (juce::int64 position = 0; position < frames;)
    {
        const auto wanted = static_cast<int> (std::min<juce::int64> (blockSize, frames - position));
        const auto length = head.framesBeforeWrap (wanted);
        const auto wrapsBefore = head.getWraps();

        head.advance (length);
        position += length;

        if (head.getWraps() != wrapsBefore)
        {
            played.wrapFrames.push_back (position);
            played.ppqAtWraps.push_back (*head.getPosition()->getPpqPosition());
        }
    }

    return played;
}
} // namespace

TEST (HostPlayHead, WrapsOnTheLoopEndsFrameOrTheFirstOneAfterIt)
{
    struct Case
    {
        const char* what;
        double tempo;
        double rate;
        double start;
        double loopStart;
        double loopEnd;
        int blockSize;
        std::vector<juce::int64> wraps; // the first three
        bool whole;                     // the loop end falls on a frame each time
    };

    const Case cases[] = {
        { "4:12 at 120 BPM, 48 kHz", 120.0, 48000.0, 0.0, 4.0, 12.0, 512, { 288000, 480000, 672000 }, true },
        { "the same frame by frame", 120.0, 48000.0, 0.0, 4.0, 12.0, 1, { 288000, 480000, 672000 }, true },
        { "60 BPM at 44.1 kHz in small blocks", 60.0, 44100.0, 0.0, 0.0, 4.0, 64, { 176400, 352800, 529200 }, true },
        { "90 BPM at 44.1 kHz in odd blocks", 90.0, 44100.0, 0.0, 8.0, 16.0, 1000, { 470400, 705600, 940800 }, true },
        { "a long way in", 60.0, 44100.0, 0.0, 32.0, 48.0, 1024, { 2116800, 2822400, 3528000 }, true },
        // 1.1 x 24000 comes out a hair above 26400 in binary.
        { "an end with no exact binary form", 120.0, 48000.0, 0.0, 0.0, 1.1, 4096, { 26400, 52800, 79200 }, true },
        { "a start inside the loop", 120.0, 48000.0, 2.5, 0.0, 4.0, 300, { 36000, 132000, 228000 }, true },
        { "the slowest tempo", 20.0, 8000.0, 0.0, 0.25, 0.75, 64, { 18000, 30000, 42000 }, true },
        // 82687.5, 165375 and 248062.5 frames: the half frame carries on to the next cycle.
        { "half a frame over, then whole", 128.0, 44100.0, 0.0, 0.0, 4.0, 512, { 82688, 165375, 248063 }, false },
        { "never whole", 93.0, 44100.0, 0.0, 0.0, 3.0, 100, { 85355, 170710, 256065 }, false },
        { "a loop start past the first beat", 140.0, 96000.0, 0.0, 1.0, 5.0, 1000, { 205715, 370286, 534858 }, false },
        { "the fastest tempo at the highest rate", 999.0, 384000.0, 0.0, 0.0, 12.0, 2048, { 276757, 553514, 830271 }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        HostPlayHead head (c.rate, c.tempo, c.start);
        head.setLoop (c.loopStart, c.loopEnd);

        const auto played = play (head, c.blockSize, c.wraps.back());

        EXPECT_EQ (played.wrapFrames, c.wraps);

        const auto framesPerQuarterNote = c.rate * 60.0 / c.tempo;

        for (size_t i = 0; i < played.ppqAtWraps.size(); ++i)
        {
            // Back at the loop start, or less than a frame past it.
            EXPECT_GE (played.ppqAtWraps[i], c.loopStart) << "wrap " << i + 1;
            EXPECT_LT (played.ppqAtWraps[i], c.loopStart + 1.0 / framesPerQuarterNote) << "wrap " << i + 1;

            if (c.whole)
                EXPECT_NEAR (played.ppqAtWraps[i], c.loopStart, 1.0e-12) << "wrap " << i + 1;
        }
    }
}

TEST (HostPlayHead, ManyCyclesStayOnTheirFrames)
{
    // A beat at 128 bpm and 44.1 kHz is 20671.875 frames: the nth wrap falls on
    // the first frame at or after n times that, for a thousand cycles in odd
    // blocks, with the fractions neither lost nor piling up.
    HostPlayHead head (44100.0, 128.0, 0.0);
    head.setLoop (0.0, 1.0);

    const auto wrapAt = [] (juce::int64 n)
    { return (n * 20671875 + 999) / 1000; };
    const auto played = play (head, 333, wrapAt (1000));

    ASSERT_EQ (played.wrapFrames.size(), 1000u);

    for (size_t i = 0; i < played.wrapFrames.size(); ++i)
    {
        const auto n = static_cast<juce::int64> (i + 1);
        ASSERT_EQ (played.wrapFrames[i], wrapAt (n)) << "wrap " << n;
        // What the wrap is past the loop end, in quarter notes.
        ASSERT_NEAR (played.ppqAtWraps[i], static_cast<double> (wrapAt (n) * 1000 - n * 20671875) / 20671875.0, 1.0e-12) << "wrap " << n;
    }
}

TEST (HostPlayHead, PlaybackFromTheLoopEndOnPlaysOnAsADawsDoes)
{
    for (const double start : { 4.0, 6.5 })
    {
        SCOPED_TRACE (start);
        HostPlayHead head (48000.0, 120.0, start);
        head.setLoop (0.0, 4.0);

        EXPECT_EQ (head.framesBeforeWrap (512), 512);

        const auto played = play (head, 512, 240000);

        EXPECT_TRUE (played.wrapFrames.empty());
        EXPECT_EQ (head.getWraps(), 0);
        EXPECT_DOUBLE_EQ (head.getPpq(), start + 10.0);
        EXPECT_TRUE (head.getPosition()->getIsLooping());
    }
}
