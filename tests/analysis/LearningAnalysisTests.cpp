/*
 * Checks each step of the learning analysis against hand-made tables: the target gain reduction,
 * material classification, preset choice, threshold bisection, make-up gain with its figures, and
 * the level and peak lists. Each step is called directly, so a case can sit exactly on a boundary.
 * Results are compared exactly where the table gives exact values, and within a tolerance where
 * arithmetic rounds.
 */
#include "analysis/GainReductionSimulation.h"
#include "analysis/LearningAnalysis.h"
#include "AnalysisResultMatchers.h"
#include "SyntheticAudio.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (TargetGainReduction, CurveOfTheDynamicRange)
{
    struct Case
    {
        double range;
        double expected;
    };

    // The expected values trace a stepped curve: 2 up to a range of 4, then 0.5 per dB (6 gives
    // 3). Above 8 it is 4 + 0.28 per dB, so 13.999 gives 5.67972. At 14 it steps to 5.7, then
    // rises 0.12 per dB (20 gives 6.42) up to 7.
    for (const auto& c : { Case { -3.0, 2.0 }, Case { 0.0, 2.0 }, Case { 3.999, 2.0 }, Case { 4.0, 2.0 },
                           Case { 6.0, 3.0 }, Case { 8.0, 4.0 }, Case { 11.0, 4.84 }, Case { 13.999, 5.67972 },
                           Case { 14.0, 5.7 }, Case { 20.0, 6.42 }, Case { 24.8, 6.996 }, Case { 30.0, 7.0 } })
    {
        EXPECT_NEAR (targetGainReductionForRange (c.range), c.expected, 1e-9) << "range " << c.range;
    }
}

TEST (TargetGainReduction, AggressiveOffsetAndClassBounds)
{
    const MaterialClass neither {}, transient { true, false }, sustained { false, true };

    struct Case
    {
        const char* name;
        double range;
        double crest;
        MaterialClass material;
        bool aggressive;
        double expected;
    };

    // With neither class the results stay between 3 and 6.5. At range 4, where the curve gives 2,
    // the aggressive flag expects 3.5 while the floor alone gives 3. For transient material a
    // crest of 30 sets 6 even with a wide range and the aggressive flag.
    for (const auto& c : { Case { "neither, floor", 0.0, 12.0, neither, false, 3.0 },
                           Case { "neither, aggressive at 4", 4.0, 12.0, neither, true, 3.5 },
                           Case { "neither, cap", 30.0, 12.0, neither, false, 6.5 },
                           Case { "sustained, aggressive at 30", 30.0, 5.0, sustained, true, 7.0 },
                           Case { "sustained, aggressive at 0", 0.0, 5.0, sustained, true, 3.5 },
                           Case { "transient, crest 25", 2.0, 25.0, transient, false, 4.5 },
                           Case { "transient, crest 30", 0.0, 30.0, transient, false, 6.0 },
                           Case { "transient, crest 30, wide and aggressive", 30.0, 30.0, transient, true, 6.0 },
                           Case { "transient, crest 15, aggressive at 6", 6.0, 15.0, transient, true, 4.5 } })
    {
        EXPECT_NEAR (targetGainReduction (c.range, c.crest, c.material, c.aggressive), c.expected, 1e-12) << c.name;
    }
}

TEST (ClassifyMaterial, StrictBoundaries)
{
    struct Case
    {
        double crest;
        double spread;
        bool transient;
        bool sustained;
    };

    // Each case sits on or just past a limit. Transient needs crest above 14 or spread above 16;
    // sustained needs crest below 11 and spread below 10. A value equal to a limit counts for
    // neither.
    for (const auto& c : { Case { 14.0, 16.0, false, false }, Case { 14.001, 0.0, true, false },
                           Case { 5.0, 16.001, true, false }, Case { 11.0, 5.0, false, false },
                           Case { 10.999, 9.999, false, true }, Case { 5.0, 10.0, false, false } })
    {
        const auto m = classifyMaterial (c.crest, c.spread);
        EXPECT_EQ (m.transient, c.transient) << "crest " << c.crest << ", spread " << c.spread;
        EXPECT_EQ (m.sustained, c.sustained) << "crest " << c.crest << ", spread " << c.spread;
    }
}

TEST (ChoosePreset, GlueFirstThenTheClass)
{
    const auto expectPreset = [] (const CompressorSettings& s, double ratio, double attack, double relFast, double relSlow,
                                  double knee, double maxGR)
    {
        EXPECT_NEAR (s.ratio, ratio, 1e-12);
        EXPECT_EQ (s.attack, attack);
        EXPECT_EQ (s.relFast, relFast);
        EXPECT_EQ (s.relSlow, relSlow);
        EXPECT_EQ (s.knee, knee);
        EXPECT_EQ (s.maxGR, maxGR);
    };

    // The third argument decides first: with it, sustained material gets the ratio-2 preset;
    // without it, transient gets 2.5 and sustained 4.
    expectPreset (choosePreset (7.0, { false, true }, true), 2.0, 10, 100, 300, 6, 6);
    expectPreset (choosePreset (6.0, { true, false }, false), 2.5, 10, 60, 200, 8, 8);
    expectPreset (choosePreset (7.0, { false, true }, false), 4.0, 28, 200, 650, 3, 11);
    // Neither: the ratio follows the target, within 2..5.
    expectPreset (choosePreset (3.0, {}, false), 2.61, 18, 120, 420, 5, 10);
    // Both ratios fit 1.95 + 0.22 × target, so 0 and 30 are held at 2 and 5.
    expectPreset (choosePreset (6.5, {}, false), 3.38, 18, 120, 420, 5, 10);
    EXPECT_EQ (choosePreset (0.0, {}, false).ratio, 2.0);
    EXPECT_EQ (choosePreset (30.0, {}, false).ratio, 5.0);
}

TEST (SearchThreshold, BisectionStopsWithinToleranceOrAfterTwelveCandidates)
{
    std::vector<double> candidates;
    const auto search = [&] (double target, auto model)
    {
        candidates.clear();
        return searchThreshold (target, [&] (double t)
                                {
                                    candidates.push_back (t);
                                    return model (t);
                                });
    };

    // First candidate already within tolerance (both edges included).
    for (const double offset : { 0.0, -0.3, 0.3 })
    {
        EXPECT_EQ (search (4.0, [&] (double) { return 4.0 + offset; }), -21.0);
        EXPECT_EQ (candidates, std::vector<double> { -21.0 });
    }

    // Never enough reduction: every step goes down, ending at the clamp of about -37.996.
    EXPECT_EQ (search (6.5, [] (double) { return 6.0; }), -34.0);
    EXPECT_EQ (candidates.size(), 12u);
    // Candidates halve the span from -38 to -4, starting at its midpoint -21. The second candidate
    // is -29.5 going down or -12.5 going up, and the twelfth lies 34/4096 from the edge. The
    // returned value is held within -34 to -5.
    EXPECT_EQ (candidates[1], -29.5);
    EXPECT_EQ (candidates.back(), -38.0 + 34.0 / 4096.0);

    // Always too much: every step goes up, clamped to -5.
    EXPECT_EQ (search (3.0, [] (double) { return 20.0; }), -5.0);
    EXPECT_EQ (candidates.size(), 12u);
    EXPECT_EQ (candidates[1], -12.5);

    // A smooth model: the threshold returned is the candidate that met the target.
    const auto model = [] (double t) { return std::max (0.0, -0.5 * (t + 10.0)); };
    const double threshold = search (5.0, model);
    // Toward 5 with -0.5 × (t + 10): -21 gives 5.5, too much, so -12.5 gives 1.25. Then -16.75
    // gives 3.375, -18.875 gives 4.4375 and -19.9375 gives 4.97, which is within 0.3 and makes
    // five candidates.
    EXPECT_EQ (candidates.size(), 5u);
    EXPECT_EQ (threshold, candidates.back());
    EXPECT_NEAR (model (threshold), 5.0, 0.3);
}

TEST (MakeUpAndFigures, Tables)
{
    struct Case
    {
        double peak99;
        double range;
        double target;
        double autoGain;
        double outDr;
        double pct;
    };

    for (const auto& c : { Case { -1.0, 10.0, 6.0, 3.0, 6.1, 39.0 },
                           Case { -20.0, 8.0, 4.0, 2.8, 5.4, 32.5 }, // make-up limited to 0.7 E
                           Case { 2.0, 3.0, 3.0, 0.0, 1.05, 65.0 },  // never negative
                           Case { -1.0, 3.0, 6.0, 3.0, 0.0, 100.0 },
                           Case { -1.0, 0.1, 6.0, 3.0, 0.0, 0.0 } }) // too little range for a share
    {
        SCOPED_TRACE (testing::Message() << "P99 " << c.peak99 << ", DR " << c.range << ", E " << c.target);
        AnalysisResult r;
        // The figures fit an output range of max(0, range - 0.65 × target), so 10 - 3.9 gives 6.1,
        // and a share of 3.9 / 10 = 39 %.
        deriveMakeUpAndFigures (r, c.peak99, c.range, c.target);
        EXPECT_NEAR (r.autoGain, c.autoGain, 1e-12);
        EXPECT_NEAR (r.outDrDb, c.outDr, 1e-12);
        EXPECT_NEAR (r.drPct, c.pct, 1e-9);
        EXPECT_EQ (r.peakDb, c.peak99);
        EXPECT_EQ (r.drDb, c.range);
    }
}

TEST (LevelList, ShortTermValuesFirstAndMomentaryOnlyBelow24)
{
    LoudnessMeasurement m;
    m.momentaryLufs = { -10.0f, -60.0f, -59.99f, -75.0f };

    m.shortTermLufs.assign (23, -20.0f);
    m.shortTermLufs.push_back (-60.0f); // exactly -60 stays out
    auto expected = std::vector<float> (23, -20.0f);
    expected.insert (expected.end(), { -10.0f, -59.99f });
    // The momentary values above -60 follow the 23 short-term ones in order; -60 and -75 stay out.
    EXPECT_EQ (buildLevelList (m), expected);

    m.shortTermLufs.back() = -30.0f; // 24 qualifying short-term values: they stand alone
    auto alone = std::vector<float> (23, -20.0f);
    alone.push_back (-30.0f);
    EXPECT_EQ (buildLevelList (m), alone);
}

TEST (PeakList, FramePeaksAboveTheFloatGate)
{
    const float gate = 0.001f;
    const float above = std::nextafter (gate, 1.0f);
    // Stereo frames; the trailing half frame is ignored.
    const std::vector<float> samples { 0.5f, -0.25f, gate, -gate, 0.0f, -above, -1.0f, 0.0f, 0.9f };

    const auto peaks = buildPeakList (samples, 2);
    // The frame (0.5, -0.25) gives -6.02 dB, (gate, -gate) is not above the gate, (0, -above)
    // counts and (-1, 0) gives 0 dB.
    ASSERT_EQ (peaks.size(), 3u);
    EXPECT_EQ (peaks[0], static_cast<float> (20.0 * std::log10 (0.5)));
    EXPECT_EQ (peaks[1], static_cast<float> (20.0 * std::log10 (static_cast<double> (above))));
    EXPECT_EQ (peaks[2], 0.0f);
    EXPECT_TRUE (buildPeakList (samples, 0).empty());
}
