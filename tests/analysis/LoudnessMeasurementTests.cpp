#include "analysis/LoudnessMeasurement.h"
#include "SyntheticAudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
double amplitudeDb (double a) { return 20.0 * std::log10 (a); }
} // namespace

TEST (KWeighting, CoefficientsAt48kHzMatchAnIndependentDerivation)
{
    const auto k = kWeightingCoefficients (48000.0);

    // The shelf as its formula gives it (close to, but not, the standard's published shelf).
    EXPECT_NEAR (k.shelf.b0, 1.529330, 5e-7);
    EXPECT_NEAR (k.shelf.b1, -2.636169, 5e-7);
    EXPECT_NEAR (k.shelf.b2, 1.158506, 5e-7);
    EXPECT_NEAR (k.shelf.a1, -1.653776, 5e-7);
    EXPECT_NEAR (k.shelf.a2, 0.705443, 5e-7);

    // The high-pass poles are the standard's published ones.
    EXPECT_NEAR (k.highPass.a1, -1.99004745483398, 1e-12);
    EXPECT_NEAR (k.highPass.a2, 0.99007225036621, 1e-12);
    EXPECT_DOUBLE_EQ (k.highPass.b2, k.highPass.b0);
    EXPECT_DOUBLE_EQ (k.highPass.b1, -2.0 * k.highPass.b0);
}

TEST (LoudnessMeasurement, A997HzSineMeasures3Point27DbUnderItsPeak)
{
    for (const double amplitude : { 1.0, 0.5, 0.1, 0.01 })
    {
        SCOPED_TRACE (amplitude);
        const auto m = measureLoudness (synthetic::sine (4.0, 48000.0, 1, 997.0, amplitude), 1, 48000.0);

        ASSERT_FALSE (m.momentaryLufs.empty());
        ASSERT_FALSE (m.shortTermLufs.empty());

        for (const float value : m.momentaryLufs)
            EXPECT_NEAR (value, amplitudeDb (amplitude) - 3.27, 0.01);

        EXPECT_NEAR (m.shortTermLufs.back(), amplitudeDb (amplitude) - 3.27, 0.01);
        // The RMS level carries the filter's gain but not the -0.691 offset. It
        // leaves out the samples near zero crossings that fall under -60 dBFS,
        // which reads a quiet tone high.
        if (amplitude >= 0.5)
            EXPECT_NEAR (m.rmsDb, amplitudeDb (amplitude) - 3.27 + 0.691, 0.01);
        else
            EXPECT_GT (m.rmsDb, amplitudeDb (amplitude) - 3.27 + 0.691);
    }
}

TEST (LoudnessMeasurement, IdenticalChannelsMeasureLikeOneChannel)
{
    const auto mono = synthetic::swellingNoise (4.0, 44100.0, 1);
    const auto one = measureLoudness (mono, 1, 44100.0);
    const auto two = measureLoudness (synthetic::dualMono (mono), 2, 44100.0);

    ASSERT_FALSE (one.shortTermLufs.empty());
    EXPECT_EQ (one.momentaryLufs, two.momentaryLufs);
    EXPECT_EQ (one.shortTermLufs, two.shortTermLufs);
    EXPECT_EQ (one.rmsDb, two.rmsDb);
}

TEST (LoudnessMeasurement, NothingToMeasureGivesTheDefaultRecord)
{
    const std::vector<float> loud (48000, 0.5f);
    const std::vector<float> silence (96000, 0.0f);

    struct Case
    {
        const char* name;
        const std::vector<float>* samples;
        int channels;
        double rate;
    };

    const std::vector<float> empty;
    for (const auto& c : { Case { "empty", &empty, 1, 48000.0 },
                           Case { "no channels", &loud, 0, 48000.0 },
                           Case { "negative channels", &loud, -2, 48000.0 },
                           Case { "rate 0", &loud, 1, 0.0 },
                           Case { "negative rate", &loud, 1, -48000.0 },
                           Case { "digital silence", &silence, 1, 48000.0 } })
    {
        SCOPED_TRACE (c.name);
        const auto m = measureLoudness (*c.samples, c.channels, c.rate);
        EXPECT_EQ (m.rmsDb, -120.0);
        EXPECT_TRUE (m.momentaryLufs.empty());
        EXPECT_TRUE (m.shortTermLufs.empty());
    }
}

TEST (LoudnessMeasurement, ValuesFallOnHopFramesOnceTheWindowIsFull)
{
    struct Case
    {
        double rate;
        std::size_t frames;
        std::size_t momentary;
        std::size_t shortTerm;
    };

    // 48 kHz: block 19200, hop 4800, short-term 144000. 11025 Hz: block 4410,
    // hop 1103 (1102.5 rounded away from zero), so the first value is at 4412.
    for (const auto& c : { Case { 48000.0, 19200, 0, 0 }, Case { 48000.0, 19201, 1, 0 },
                           Case { 48000.0, 43200, 5, 0 }, Case { 48000.0, 43201, 6, 0 },
                           Case { 48000.0, 48000, 6, 0 }, Case { 48000.0, 144000, 26, 0 },
                           Case { 48000.0, 144001, 27, 1 }, Case { 11025.0, 4412, 0, 0 },
                           Case { 11025.0, 4413, 1, 0 }, Case { 11025.0, 5515, 1, 0 },
                           Case { 11025.0, 5516, 2, 0 } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.frames << " frames");
        const auto tone = synthetic::sine (static_cast<double> (c.frames) / c.rate, c.rate, 1, 997.0, 0.5);
        ASSERT_EQ (tone.size(), c.frames);

        const auto m = measureLoudness (tone, 1, c.rate);
        EXPECT_EQ (m.momentaryLufs.size(), c.momentary);
        EXPECT_EQ (m.shortTermLufs.size(), c.shortTerm);
        EXPECT_GT (m.rmsDb, -120.0); // measured even when too short for a loudness value
    }
}

TEST (LoudnessMeasurement, ValuesAtOrBelowMinus70AreDropped)
{
    // A 997 Hz sine reads 3.27 dB under its peak level.
    const auto at = [] (double loudness) { return std::pow (10.0, (loudness + 3.27) / 20.0); };

    const auto above = measureLoudness (synthetic::sine (1.0, 48000.0, 1, 997.0, at (-69.95)), 1, 48000.0);
    const auto below = measureLoudness (synthetic::sine (1.0, 48000.0, 1, 997.0, at (-70.05)), 1, 48000.0);

    EXPECT_EQ (above.momentaryLufs.size(), 6u);
    EXPECT_TRUE (below.momentaryLufs.empty());
}

TEST (LoudnessMeasurement, ActiveFramesAreThoseWhosePeakExceedsOneThousandthInDouble)
{
    // The float nearest to 0.001 lies just above it and counts; the float below does not.
    const float nearest = 0.001f;
    const float below = std::nextafter (nearest, 0.0f);
    ASSERT_GT (static_cast<double> (nearest), 0.001);

    const auto alternating = [] (float a)
    {
        std::vector<float> s (4800);
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = (i % 2 == 0) ? a : -a;
        return s;
    };

    EXPECT_GT (measureLoudness (alternating (nearest), 1, 48000.0).rmsDb, -120.0);
    EXPECT_EQ (measureLoudness (alternating (below), 1, 48000.0).rmsDb, -120.0);
}

TEST (LoudnessMeasurement, SamplesThatOverflowTheFiltersGiveNoLevelRatherThanSilence)
{
    // A burst at the float maximum leaves the K-weighting filters NaN for the
    // rest of the capture; the level must not read as the silence of -120.
    auto samples = synthetic::sine (2.0, 48000.0, 2, 440.0, 0.5);
    for (std::size_t i = 48000; i < 48000 + 64; ++i)
        samples[i] = (i % 2 == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::max();

    EXPECT_TRUE (std::isnan (measureLoudness (samples, 2, 48000.0).rmsDb));

    // Far above full scale but within the filters' range, the level is measured.
    samples = synthetic::sine (2.0, 48000.0, 2, 440.0, 0.5);
    samples[48000] = 1.0e30f;
    const auto rmsDb = measureLoudness (samples, 2, 48000.0).rmsDb;
    EXPECT_TRUE (std::isfinite (rmsDb));
    EXPECT_GT (rmsDb, 100.0);
}
