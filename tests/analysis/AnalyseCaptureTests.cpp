// The whole analysis, from synthetic captures to the result record.

#include "analysis/GainReductionSimulation.h"
#include "analysis/LearningAnalysis.h"
#include "AnalysisResultMatchers.h"
#include "SyntheticAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr double rate = 48000.0;

CompressorSettings settingsOf (const AnalysisResult& r)
{
    return { r.threshold, r.ratio, r.attack, r.relFast, r.relSlow, r.knee, r.maxGR };
}

// Single-sample clicks every 100 ms: peaks well above -60 dBFS, loudness far below -60.
std::vector<float> sparseClicks (double seconds)
{
    std::vector<float> s (static_cast<std::size_t> (seconds * rate), 0.0f);
    for (std::size_t i = 0; i < s.size(); i += 4800)
        s[i] = 0.01f;
    return s;
}

// A quiet stretch, then a long loud one; sine and cosine on the two channels
// keep the frame peaks close together, so the material is sustained although
// its loudness spans some 34 dB.
std::vector<float> quietThenLoud()
{
    return synthetic::concatenate (synthetic::sine (8.0, rate, 2, 997.0, 0.01, true),
                                   synthetic::sine (12.0, rate, 2, 997.0, 0.5, true));
}
} // namespace

TEST (AnalyseCapture, NothingToAnalyseGivesTheDefaultResult)
{
    const auto tone = synthetic::sine (6.0, rate, 1, 440.0, 0.5);
    const auto clicks = sparseClicks (6.0);
    ASSERT_FALSE (buildPeakList (clicks, 1).empty()); // only the level list is empty
    // The shelf lifts a 12 kHz tone above -60 although no sample reaches -60 dBFS.
    const auto airyTone = synthetic::sine (6.0, rate, 1, 12000.0, 0.00099);
    ASSERT_FALSE (buildLevelList (measureLoudness (airyTone, 1, rate)).empty()); // only the peak list is empty

    struct Case
    {
        const char* name;
        std::vector<float> samples;
        int channels;
        double sampleRate;
    };

    for (const auto& c : { Case { "empty", {}, 2, rate },
                           Case { "no channels", tone, 0, rate },
                           Case { "less than one frame", { 0.5f }, 2, rate },
                           Case { "rate 0", tone, 1, 0.0 },
                           Case { "digital silence", std::vector<float> (6 * 48000, 0.0f), 1, rate },
                           Case { "too short for a loudness value", synthetic::sine (0.3, rate, 1, 440.0, 0.5), 1, rate },
                           Case { "levels at or below -60", clicks, 1, rate },
                           Case { "peaks at or below -60 dBFS", airyTone, 1, rate } })
    {
        SCOPED_TRACE (c.name);
        expectSameResult (analyseCapture (c.samples, c.channels, false, false, c.sampleRate), defaultAnalysisResult());
    }
}

TEST (AnalyseCapture, ClassAndPresetFromTheMaterial)
{
    struct Case
    {
        const char* name;
        std::vector<float> samples;
        int channels;
        bool transient;
        bool sustained;
        double ratio;
        double ratioAggressive;
        double attack;
        double relFast;
        double relSlow;
        double knee;
        double maxGR;
    };

    // Narrow-range material: every class has a target of 3 dB, 3.5 when aggressive.
    for (const auto& c : { Case { "steady tone", synthetic::sine (8.0, rate, 2, 220.0, 0.3), 2, false, true, 4.0, 4.0, 28, 200, 650, 3, 11 },
                           Case { "decaying hits", synthetic::decayingHits (8.0, rate, 2), 2, true, false, 2.5, 2.5, 10, 60, 200, 8, 8 },
                           Case { "swelling noise", synthetic::swellingNoise (8.0, rate, 2), 2, false, false, 2.61, 2.72, 18, 120, 420, 5, 10 } })
    {
        for (const bool aggressive : { false, true })
        {
            SCOPED_TRACE (testing::Message() << c.name << (aggressive ? ", aggressive" : ""));
            const double target = aggressive ? 3.5 : 3.0;
            const auto r = analyseCapture (c.samples, c.channels, aggressive, false, rate);

            EXPECT_EQ (r.transient, c.transient);
            EXPECT_EQ (r.sustained, c.sustained);
            EXPECT_NEAR (r.ratio, aggressive ? c.ratioAggressive : c.ratio, 1e-12);
            EXPECT_EQ (r.attack, c.attack);
            EXPECT_EQ (r.relFast, c.relFast);
            EXPECT_EQ (r.relSlow, c.relSlow);
            EXPECT_EQ (r.knee, c.knee);
            EXPECT_EQ (r.maxGR, c.maxGR);
            EXPECT_LT (r.drDb, 4.0);
            EXPECT_NEAR (r.outDrDb, std::max (r.drDb - 0.65 * target, 0.0), 1e-12);

            // The threshold found makes the simulated reduction meet the target.
            ASSERT_GT (r.threshold, -34.0);
            ASSERT_LT (r.threshold, -5.0);
            EXPECT_NEAR (simulateGainReduction (c.samples, c.channels, rate, settingsOf (r), r.transient, r.sustained),
                         target, 0.3);

            // Peaks lie low enough for the make-up gain to sit at its limit of 0.7 E.
            EXPECT_LT (r.peakDb, -1.0 - 0.2 * target);
            EXPECT_NEAR (r.autoGain, 0.7 * target, 1e-12);
        }
    }
}

TEST (AnalyseCapture, WideRangeSustainedMaterialWithAndWithoutGlue)
{
    const auto capture = quietThenLoud();

    const auto plain = analyseCapture (capture, 2, false, false, rate);
    const auto glued = analyseCapture (capture, 2, false, true, rate);

    for (const auto* r : { &plain, &glued })
    {
        EXPECT_TRUE (r->sustained);
        EXPECT_FALSE (r->transient);
        EXPECT_GT (r->drDb, 30.0);
        // The target reached the sustained cap of 7 dB, glue or not.
        EXPECT_NEAR (r->outDrDb, r->drDb - 0.65 * 7.0, 1e-9);
        EXPECT_NEAR (r->drPct, 100.0 * 0.65 * 7.0 / r->drDb, 1e-9);
        EXPECT_NEAR (r->peakDb, 20.0 * std::log10 (0.5), 0.01);
    }

    EXPECT_EQ (plain.ratio, 4.0);
    EXPECT_NEAR (simulateGainReduction (capture, 2, rate, settingsOf (plain), false, true), 7.0, 0.3);

    // The glue preset's 6 dB ceiling cannot give 7 dB on average: the search runs
    // down to its lowest candidate and the threshold ends at the clamp.
    EXPECT_EQ (glued.ratio, 2.0);
    EXPECT_EQ (glued.maxGR, 6.0);
    EXPECT_EQ (glued.attack, 10.0);
    EXPECT_EQ (glued.threshold, -34.0);
    EXPECT_EQ (glued.autoGain, plain.autoGain);
}

TEST (AnalyseCapture, IdenticalStereoChannelsAnalyseLikeMono)
{
    const auto mono = synthetic::decayingHits (6.0, 44100.0, 1);
    const auto one = analyseCapture (mono, 1, false, false, 44100.0);

    expectSameResult (analyseCapture (synthetic::dualMono (mono), 2, false, false, 44100.0), one);
    EXPECT_TRUE (one.transient);
}

TEST (AnalyseCapture, LevelsBeyondWhatItsWindowsHoldMarkTheResultOverflowed)
{
    // The level windows hold mean squares as float: beyond about 1.8e19 their
    // sums overflow, the loudness values are lost, and such material passed
    // for silence with the default result.
    const auto spiked = [] (float value)
    {
        auto s = synthetic::decayingHits (6.0, rate, 2);
        for (std::size_t i = 0; i < s.size(); i += 25440)
            s[i] = value;
        return s;
    };

    struct Case
    {
        const char* name;
        std::vector<float> samples;
        int channels = 2;
    };

    for (const auto& c : { Case{ "tone at 1e22", synthetic::sine (6.0, rate, 2, 997.0, 1.0e22) },
                           Case{ "tone at 1e25", synthetic::sine (6.0, rate, 2, 997.0, 1.0e25) },
                           Case{ "tone at 1e30", synthetic::sine (6.0, rate, 2, 997.0, 1.0e30) },
                           Case{ "tone at 1e35", synthetic::sine (6.0, rate, 2, 997.0, 1.0e35) },
                           Case{ "tone at 1e37", synthetic::sine (6.0, rate, 2, 997.0, 1.0e37) },
                           Case{ "tone at 3e38", synthetic::sine (6.0, rate, 2, 997.0, 3.0e38) },
                           Case{ "sparse 1e30 spikes", spiked (1.0e30f) },
                           Case{ "sparse spikes at minus the float maximum", spiked (-std::numeric_limits<float>::max()) },
                           // Only the unweighted windows (the simulation's) overflow.
                           Case{ "20 Hz tone at 2e19", synthetic::sine (6.0, rate, 2, 20.0, 2.0e19) },
                           // Only the K-weighted ones: the shelf lifts it beyond.
                           Case{ "12 kHz tone at 1.5e19", synthetic::sine (6.0, rate, 1, 12000.0, 1.5e19), 1 } })
    {
        SCOPED_TRACE (c.name);
        const auto r = analyseCapture (c.samples, c.channels, false, false, rate);
        auto expected = defaultAnalysisResult();
        expected.overflowed = true;
        expectSameResult (r, expected);
    }

    // Far beyond full scale, but within what the windows hold: measured.
    const auto loud = analyseCapture (synthetic::sine (6.0, rate, 2, 997.0, 1.0e19), 2, false, false, rate);
    EXPECT_FALSE (loud.overflowed);
    EXPECT_TRUE (hasOnlyFiniteValues (loud));
    EXPECT_NEAR (loud.peakDb, 380.0, 0.5);
}
