/*
 * Checks the compressor core's helpers against hand-worked numbers. The gain computer turns a
 * linear level into a target reduction in dB, moves a state the caller holds towards that target
 * with attack or release smoothing, and returns 10^(-state/20). Each gain test sets the state
 * itself, because the state carries over between calls and decides the smoothing path. The
 * remaining tests cover a sliding window with a running sum, a ring-buffer FIFO, seconds-to-frames
 * conversion and sample-rate sanitising.
 */
#include "dsp/CompressorCore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
float dbToLinear (double db) { return static_cast<float> (std::pow (10.0, db / 20.0)); }

/** At a sample rate of 1 Hz an attack of 10 ms gives a coefficient of
    exp(-100), so one call from a state of 0 stores the static target. */
float staticTarget (float level, CompressorSettings settings)
{
    // Replaces each case's attack, so the static cases never depend on it.
    settings.attack = 10.0;
    float state = 0.0f;
    computeCompressorGain (level, state, settings, 1.0, true);
    return state;
}

// Aggregate order; besides the four arguments it fixes 10, 120 and 420, which the release test
// reads as fast and slow release in ms.
CompressorSettings settingsWith (double threshold, double ratio, double knee, double maxGR)
{
    return { threshold, ratio, 10.0, 120.0, 420.0, knee, maxGR };
}
} // namespace

TEST (CompressorGain, StaticCurveMatchesTheKneeAndCeiling)
{
    struct Case
    {
        const char* what;
        float level;
        CompressorSettings settings;
        double expectedDb;
    };

    // Let over be the level in dB minus the threshold. Inside the knee the reduction is (1 -
    // 1/ratio) · (over + knee/2)² / (2 · knee), and above it (1 - 1/ratio) · over. With ratio 4
    // and knee 6, a level at the threshold gives 0.75 · 9 / 12 = 0.5625, and 10 dB over gives 7.5.
    // A knee of 0.001 or less acts hard, and a zero level counts as -240 dB, so threshold -250 at
    // ratio 2 gives 5.
    const Case cases[] = {
        { "soft knee at the threshold", 1.0f, settingsWith (0, 4, 6, 20), 9.0 * 0.75 / 12.0 },
        { "-20 dBFS into threshold -20", dbToLinear (-20), settingsWith (-20, 4, 6, 20), 0.5625 },
        { "10 dB over, above the knee", dbToLinear (-10), settingsWith (-20, 4, 6, 20), 7.5 },
        { "ceiling caps the static reduction", dbToLinear (-10), settingsWith (-20, 4, 6, 5), 5.0 },
        { "knee's lower edge", dbToLinear (-3), settingsWith (0, 4, 6, 20), 0.0 },
        { "knee's upper edge meets the line", dbToLinear (3), settingsWith (0, 4, 6, 20), 2.25 },
        { "hard knee exactly at the threshold", 1.0f, settingsWith (0, 4, 0, 20), 0.0 },
        { "knee 0.001 is still hard", 1.0f, settingsWith (0, 4, 0.001, 20), 0.0 },
        { "knee 0.0011 is soft", 1.0f, settingsWith (0, 4, 0.0011, 20), 0.00055 * 0.75 * 0.00055 / 0.0022 },
        { "negative knee is hard", 1.0f, settingsWith (0, 4, -6, 20), 0.0 },
        { "ratio below 1 counts as 1", 1.0f, settingsWith (-20, 0.5, 0, 20), 0.0 },
        { "silence is -240 dB, not -inf", 0.0f, settingsWith (-250, 2, 0, 20), 5.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_NEAR (staticTarget (c.level, c.settings), c.expectedDb, 1e-5);
    }
}

// At a rate of 1 Hz the state jumps to the static 7.5 dB, and the gain is 10^(-7.5/20) ≈ 0.4217.
TEST (CompressorGain, ReturnsTheGainOfTheStoredState)
{
    float state = 0.0f;
    const auto gain = computeCompressorGain (dbToLinear (-10), state, settingsWith (-20, 4, 6, 20), 1.0, true);
    EXPECT_NEAR (state, 7.5f, 1e-5f);
    EXPECT_NEAR (gain, 0.4216965f, 2e-7f);
    // Exact equality holds because the gain comes from the stored float state, widened to double,
    // scaled by -0.05 and rounded once.
    EXPECT_EQ (gain, static_cast<float> (std::pow (10.0, -static_cast<double> (state) * 0.05)));
}

// The coefficient is exp(-1 / (ms · 0.001 · rate)). 10 ms at 48 kHz is 480 samples, so exp(-1/480)
// = 0.99791884, and one call from 0 towards 7.5 stores about 0.0156.
TEST (CompressorGain, AttackSmoothsTowardsTheTarget)
{
    struct Case
    {
        double attackMs;
        double coefficient;
    };

    // 10 ms at 48 kHz, and 0 ms taken as the 0.1 ms floor.
    const Case cases[] = { { 10.0, 0.99791884 }, { 0.0, std::exp (-1.0 / 4.8) } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attackMs);
        auto settings = settingsWith (-20, 4, 6, 20);
        settings.attack = c.attackMs;

        float state = 0.0f;
        computeCompressorGain (dbToLinear (-10), state, settings, 48000.0, true);
        EXPECT_NEAR (state, (1.0 - c.coefficient) * 7.5, 1e-6);
    }
}

// -80 dBFS against -20 gives no target, so each call only decays the state. Release blends from
// 120 ms at state 0 to 420 ms at 12 dB and holds there: 6 dB gives 120 + 300 · 0.5 = 270 ms, and
// 1.2 dB gives 150 ms.
TEST (CompressorGain, ReleaseSlowsWithTheCurrentReduction)
{
    struct Case
    {
        float state;
        double releaseMs;
    };

    // relFast 120 ms at 0 dB, relSlow 420 ms from 12 dB on; the blend uses the
    // state before the call.
    const Case cases[] = { { 6.0f, 270.0 }, { 12.0f, 420.0 }, { 30.0f, 420.0 }, { 1.2f, 150.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.state);
        float state = c.state;
        computeCompressorGain (dbToLinear (-80), state, settingsWith (-20, 4, 6, 40), 48000.0, true);

        const double coef = std::exp (-1.0 / (c.releaseMs * 0.001 * 48000.0));
        // The double coefficient times the state, rounded to float once.
        EXPECT_EQ (state, static_cast<float> (coef * c.state));
    }
}

// When inactive, the call returns unity and multiplies the state by 0.999 in float. The factor
// ignores the sample rate, so after 1000 calls 0.999^1000 ≈ 0.3677 remains, even at 96 kHz.
TEST (CompressorGain, InactivePassesUnityAndDecaysTheState)
{
    // 7.5 is a state where float and double decay round differently.
    float state = 7.5f;
    EXPECT_EQ (computeCompressorGain (1.0f, state, settingsWith (-40, 20, 0, 30), 48000.0, false), 1.0f);
    EXPECT_EQ (state, 7.5f * 0.999f);

    for (int i = 1; i < 1000; ++i)
        computeCompressorGain (1.0f, state, settingsWith (-40, 20, 0, 30), 96000.0, false);

    EXPECT_NEAR (state / 7.5f, 0.3677f, 1e-3f);
}

TEST (SlidingWindow, KeepsTheNewestValuesInOrderWithTheirSum)
{
    SlidingWindow window;

    for (int i = 1; i <= 10; ++i)
        pushWindowSample (window, static_cast<float> (i), 4);

    ASSERT_EQ (window.values.size(), 4u);
    EXPECT_EQ (window.sum, 7.0 + 8.0 + 9.0 + 10.0);

    // A shorter length drops every surplus value from the front at once.
    pushWindowSample (window, 11.0f, 2);
    ASSERT_EQ (window.values.size(), 2u);
    // 10 and 11 remain; the sum is 34 + 11 - 7 - 8 - 9 = 21.
    EXPECT_EQ (window.values.front(), 10.0f);
    EXPECT_EQ (window.sum, 21.0);

    window.clear();
    EXPECT_TRUE (window.values.empty());
    EXPECT_EQ (window.sum, 0.0);
}

TEST (SlidingWindow, LengthOneHoldsOnlyTheLastValue)
{
    SlidingWindow window;

    for (const float v : { 0.25f, 3.0f, 1e-3f, 0.7f })
    {
        pushWindowSample (window, v, 1);
        ASSERT_EQ (window.values.size(), 1u);
        EXPECT_EQ (window.values.front(), v);
        EXPECT_NEAR (window.sum, v, 1e-12);
    }
}

TEST (SlidingWindow, SumIsKeptIncrementallyAndMayLeaveAResidue)
{
    // 1 is lost when added to 1e20, but subtracted in full when it leaves:
    // the sum is never recomputed, so readers must treat tiny sums as silence.
    SlidingWindow window;
    for (const float v : { 1e20f, 1.0f, 0.0f, 0.0f })
        pushWindowSample (window, v, 2);

    EXPECT_EQ (window.values.front(), 0.0f);
    // 1e20 plus 1 stays 1e20 in double. The first 0 evicts 1e20, leaving 0; the second evicts 1,
    // leaving -1 although only zeros remain.
    EXPECT_EQ (window.sum, -1.0);

    // Realistic powers followed by a run of zeros leave at most a tiny residue.
    SlidingWindow powers;
    for (int i = 0; i < 5000; ++i)
        pushWindowSample (powers, static_cast<float> (std::sin (i * 0.37) * std::sin (i * 0.37)), 1000);
    for (int i = 0; i < 1000; ++i)
        pushWindowSample (powers, 0.0f, 1000);

    EXPECT_EQ (powers.values.size(), 1000u);
    EXPECT_LT (std::abs (powers.sum), 1e-9);
}

// Reserved for 4, filled with 1..3 and drained of 1 and 2, so the live values no longer start at
// index 0.
TEST (FloatFifo, WrapsAroundAndGrowsInFirstInFirstOutOrder)
{
    FloatFifo fifo;
    fifo.reserve (4);
    const auto reserved = fifo.capacity();

    for (const float v : { 1.0f, 2.0f, 3.0f })
        fifo.pushBack (v);
    fifo.popFront();
    fifo.popFront();

    // The ring is now wrapped: the next pushes go past the end of the storage.
    for (const float v : { 4.0f, 5.0f, 6.0f })
        fifo.pushBack (v);
    EXPECT_EQ (fifo.capacity(), reserved);

    // Growing while wrapped, then reserving more, keeps the order.
    for (const float v : { 7.0f, 8.0f, 9.0f })
        fifo.pushBack (v);
    fifo.reserve (64);
    fifo.pushBack (10.0f);

    std::vector<float> drained;
    while (! fifo.empty())
    {
        drained.push_back (fifo.front());
        fifo.popFront();
    }

    // 1 and 2 were popped; the rest come out in push order across the wrap, the growth and the
    // later reserve.
    EXPECT_EQ (drained, (std::vector<float>{ 3, 4, 5, 6, 7, 8, 9, 10 }));
}

// Frames are seconds · rate rounded half away from zero, with a floor of 1. For example, 2.5 gives
// 3, while zero, tiny, negative, NaN and -inf products give 1. Products of 2^64 or more saturate,
// and the largest double below 2^64 converts exactly.
TEST (FramesForSeconds, RoundsHalfAwayFromZeroAndIsAtLeastOne)
{
    struct Case
    {
        double seconds, rate;
        std::uint64_t frames;
    };

    const Case cases[] = {
        { 0.4, 44100.0, 17640 },
        { 3.0, 44100.0, 132300 },
        { 0.4, 48000.0, 19200 },
        { 2.5, 1.0, 3 },
        { 0.5, 1.0, 1 },
        { 0.0, 48000.0, 1 },
        { 0.0001, 1000.0, 1 },
        { 3.0, -48000.0, 1 },
        { 3.0, std::numeric_limits<double>::quiet_NaN(), 1 },
        { 3.0, -std::numeric_limits<double>::infinity(), 1 },
        { 3.0, std::numeric_limits<double>::infinity(), std::numeric_limits<std::uint64_t>::max() },
        { 3.0, 1e300, std::numeric_limits<std::uint64_t>::max() },
        { 1.0, 18446744073709549568.0, 18446744073709549568u }, // the largest double below 2^64
    };

    for (const auto& c : cases)
        EXPECT_EQ (framesForSeconds (c.seconds, c.rate), c.frames) << c.seconds << " s at " << c.rate;
}

// Negative or non-finite rates, even -1e-310, fall back to 44100. Finite rates above 3072000 are
// clamped to it, and zero and small positive rates, subnormals included, pass through.
TEST (UsableSampleRate, TakesARateThatIsNotFiniteOrBelowZeroAsTheInitialAndHoldsTheRestWithinTheHighest)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double largest = std::numeric_limits<double>::max();

    struct Case
    {
        double given, used;
    };

    const Case cases[] = {
        { 48000.0, 48000.0 },
        { 3072000.0, 3072000.0 },
        { 3072000.5, 3072000.0 },
        { 1e9, 3072000.0 },
        { 1e12, 3072000.0 },
        { largest, 3072000.0 },
        { inf, 44100.0 },
        { -inf, 44100.0 },
        { nan, 44100.0 },
        { 0.0, 0.0 },
        { -0.0, 0.0 },
        { 1e-300, 1e-300 },
        { 1e-310, 1e-310 },
        { -1e-310, 44100.0 },
        { -1.0, 44100.0 },
        { -48000.0, 44100.0 },
        { -1e12, 44100.0 },
        { -largest, 44100.0 },
    };

    for (const auto& c : cases)
    {
        // -0.0 is not below zero, so it passes, but it must come out as +0.0.
        const double used = usableSampleRate (c.given);
        EXPECT_EQ (used, c.used) << c.given;
        // -0.0 equals 0.0; only the sign bit tells them apart.
        EXPECT_FALSE (std::signbit (used)) << c.given;
    }
}
