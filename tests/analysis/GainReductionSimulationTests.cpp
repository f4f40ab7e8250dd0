#include "analysis/GainReductionSimulation.h"
#include "SyntheticAudio.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double rate = 48000.0;

// threshold, ratio, attack, relFast, relSlow, knee, maxGR
const CompressorSettings moderate { -30.0, 4.0, 10.0, 120.0, 420.0, 6.0, 10.0 };

CompressorSettings withThreshold (CompressorSettings s, double threshold)
{
    s.threshold = threshold;
    return s;
}

// Quiet noise with a loud stretch of `loudFrames` frames from `loudStart` on.
std::vector<float> quietWithLoudStretch (std::size_t frames, std::size_t loudStart, std::size_t loudFrames)
{
    return synthetic::shapedNoise (static_cast<double> (frames) / rate, rate, 2, [=] (double t)
                                   {
                                       const auto frame = static_cast<std::size_t> (std::llround (t * rate));
                                       return (frame >= loudStart && frame < loudStart + loudFrames) ? 0.3 : 0.01;
                                   });
}
} // namespace

TEST (GainReductionSimulation, NothingToSimulateGivesZero)
{
    const std::vector<float> empty;
    const auto tone = synthetic::sine (1.0, rate, 1, 440.0, 0.5);

    EXPECT_EQ (simulateGainReduction (empty, 1, rate, moderate, false, false), 0.0);
    EXPECT_EQ (simulateGainReduction (tone, 0, rate, moderate, false, false), 0.0);
    EXPECT_EQ (simulateGainReduction (tone, -1, rate, moderate, false, false), 0.0);
    // Far above every detector level: no reduction anywhere.
    EXPECT_EQ (simulateGainReduction (tone, 1, rate, withThreshold (moderate, 40.0), false, false), 0.0);
}

TEST (GainReductionSimulation, ExcerptIsTheWholeOfAShortCaptureAndTheLoudestWindowOfALongOne)
{
    const std::size_t len = 96000, hop = 4800;

    // Two seconds or less: all of it, from frame 0.
    for (const std::size_t frames : { std::size_t { 1 }, std::size_t { 50000 }, len })
    {
        const auto e = findExcerpt (std::vector<float> (frames * 2, 0.25f), 2, rate);
        EXPECT_EQ (e.start, 0u);
        EXPECT_EQ (e.length, frames);
    }

    // A loud stretch on the hop grid, in the middle or right at the end.
    for (const auto& [loudStart, after] : { std::pair<std::size_t, std::size_t> { 7 * hop, 10 * hop },
                                            std::pair<std::size_t, std::size_t> { 20 * hop, 0 } })
    {
        SCOPED_TRACE (loudStart);
        const auto capture = quietWithLoudStretch (loudStart + len + after, loudStart, len);
        const auto e = findExcerpt (capture, 2, rate);
        EXPECT_EQ (e.start, loudStart);
        EXPECT_EQ (e.length, len);

        // The simulation runs on that excerpt and nothing else.
        const std::vector<float> excerpt (capture.begin() + static_cast<std::ptrdiff_t> (2 * e.start),
                                          capture.begin() + static_cast<std::ptrdiff_t> (2 * (e.start + e.length)));
        EXPECT_EQ (simulateGainReduction (capture, 2, rate, moderate, false, false),
                   simulateGainReduction (excerpt, 2, rate, moderate, false, false));
    }

    // Loudest at frame 0, and all windows equal: the earliest window wins.
    EXPECT_EQ (findExcerpt (quietWithLoudStretch (5 * len, 0, len), 2, rate).start, 0u);
    EXPECT_EQ (findExcerpt (std::vector<float> (2 * 5 * len, -0.5f), 2, rate).start, 0u);
}

TEST (GainReductionSimulation, RepeatedCallsAndTheSharedTraceAgree)
{
    const auto capture = synthetic::decayingHits (5.0, rate, 2);
    const auto first = simulateGainReduction (capture, 2, rate, moderate, true, false);

    EXPECT_GT (first, 0.0);
    EXPECT_EQ (simulateGainReduction (capture, 2, rate, moderate, true, false), first);

    const auto trace = traceDetector (capture, 2, rate, true, false);
    EXPECT_EQ (simulateGainReduction (trace, moderate, rate), first);
    EXPECT_EQ (simulateGainReduction (trace, withThreshold (moderate, -20.0), rate),
               simulateGainReduction (capture, 2, rate, withThreshold (moderate, -20.0), true, false));
}

TEST (GainReductionSimulation, TransientRuleDecidesWhenBothFlagsAreSet)
{
    // Hits put the sample peak well above the loudness, so the rules differ.
    const auto capture = synthetic::decayingHits (3.0, rate, 1);
    const auto transient = simulateGainReduction (capture, 1, rate, moderate, true, false);
    const auto sustained = simulateGainReduction (capture, 1, rate, moderate, false, true);
    const auto neither = simulateGainReduction (capture, 1, rate, moderate, false, false);

    EXPECT_EQ (simulateGainReduction (capture, 1, rate, moderate, true, true), transient);
    EXPECT_LT (transient, sustained);
    EXPECT_LT (sustained, neither); // the sustained rule takes 2.5 dB off the peak, the other 1 dB
}

TEST (GainReductionSimulation, ActiveFramesArePeaksAboveTheFloatGate)
{
    // Here the float nearest to 0.001 is not above the gate; the next float up is.
    const float gate = 0.001f;
    const auto constant = [] (float a) { return std::vector<float> (48000, a); };
    const auto sensitive = withThreshold (moderate, -80.0);

    EXPECT_EQ (simulateGainReduction (constant (gate), 1, rate, sensitive, false, false), 0.0);
    EXPECT_GT (simulateGainReduction (constant (std::nextafter (gate, 1.0f)), 1, rate, sensitive, false, false), 0.0);
}

TEST (GainReductionSimulation, SteadyToneSettlesOnTheStaticCurve)
{
    // Sine and cosine on the two channels keep every frame's mean square at
    // A^2 / 2, so under the transient rule the detector reads A / sqrt 2 from
    // the very first frame, windows still filling or not.
    const double amplitude = 0.5;
    const double levelDb = 20.0 * std::log10 (amplitude / std::sqrt (2.0));
    const auto capture = synthetic::sine (2.0, rate, 2, 997.0, amplitude, true);

    const auto trace = traceDetector (capture, 2, rate, true, false);
    ASSERT_EQ (trace.levels.size(), 96000u);
    for (std::size_t i = 0; i < trace.levels.size(); i += 997)
        ASSERT_NEAR (20.0 * std::log10 (trace.levels[i]), levelDb, 1e-4) << "frame " << i;

    struct Case
    {
        double over;  // detector level above the threshold
        double knee;
        double maxGR;
        double expected;
    };

    // Ratio 4 (slope 0.75); an attack of 0 settles within a few frames.
    for (const auto& c : { Case { 10.0, 6.0, 10.0, 7.5 },   // above the knee
                           Case { 0.0, 6.0, 10.0, 0.5625 }, // centre of the knee
                           Case { 0.0, 0.0, 10.0, 0.0 },    // hard knee at the threshold
                           Case { -5.0, 6.0, 10.0, 0.0 },   // below the knee
                           Case { 20.0, 6.0, 10.0, 10.0 } }) // ceiling
    {
        SCOPED_TRACE (testing::Message() << c.over << " dB over, knee " << c.knee);
        const CompressorSettings s { levelDb - c.over, 4.0, 0.0, 120.0, 420.0, c.knee, c.maxGR };
        EXPECT_NEAR (simulateGainReduction (capture, 2, rate, s, true, false), c.expected, 0.01);
    }
}
