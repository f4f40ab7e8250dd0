// The chain's shortcuts against the plain formulas, bit for bit, with cases
// packed around the margins where a shortcut decides to skip a logarithm.

#include "dsp/ChainLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using namespace chain_levels;

namespace
{
std::uint64_t bits (double value)
{
    std::uint64_t result;
    std::memcpy (&result, &value, sizeof (result));
    return result;
}

/** A window that holds `count` values; the detector reads no more than the
    count and the sum, which a test then sets as it likes. */
SlidingWindow windowOf (std::size_t count)
{
    SlidingWindow window;
    for (std::size_t i = 0; i < count; ++i)
        pushWindowSample (window, 0.0f, count);
    return window;
}
} // namespace

TEST (ChainShortcuts, DetectorMatchesThePlainRuleAroundEveryMargin)
{
    std::mt19937 random (3);
    std::uniform_real_distribution<double> exponent (-18.0, 2.0);
    std::uniform_int_distribution<int> pick (0, 9);

    // Relative offsets from the power ratios at which a term starts to count.
    const double nudges[] = { -1e-6, -1e-9, -1e-12, 0.0, 1e-12, 1e-9, 1e-6 };
    SlidingWindow windows400[] = { windowOf (1), windowOf (480), windowOf (19200) };
    SlidingWindow windows3[] = { windowOf (480), windowOf (19200), windowOf (144000) };

    for (const auto& [transient, sustained] : { std::pair{ true, false }, std::pair{ false, true }, std::pair{ false, false } })
    {
        const DetectorRule rule (transient, sustained);
        const double offsetRatio = std::pow (10.0, rule.peakOffset / 10.0);

        for (int trial = 0; trial < 20000; ++trial)
        {
            auto& window400 = windows400[trial % 3];
            auto& window3 = windows3[(trial / 3) % 3];

            // Mostly ordinary means, now and then silence, a residue or the 1e-16 edge.
            double mean400 = std::pow (10.0, exponent (random));
            switch (pick (random))
            {
                case 0:
                    mean400 = 0.0;
                    break;
                case 1:
                    mean400 = -1e-19;
                    break;
                case 2:
                    mean400 = 1e-16 * (1.0 + nudges[static_cast<std::size_t> (trial) % 7]);
                    break;
                default:
                    break;
            }

            double mean3 = std::pow (10.0, exponent (random));
            if (pick (random) < 5)
                mean3 = mean400 * std::pow (10.0, 0.0691) * (1.0 + nudges[static_cast<std::size_t> (trial / 7) % 7]);
            else if (pick (random) == 0)
                mean3 = 0.0;

            double peakPower = std::pow (10.0, exponent (random));
            switch (pick (random))
            {
                case 0:
                    peakPower = std::abs (mean400) * offsetRatio * (1.0 + nudges[static_cast<std::size_t> (trial / 49) % 7]);
                    break;
                case 1:
                    peakPower = std::abs (mean400) * std::pow (10.0, 0.8) * (1.0 + nudges[static_cast<std::size_t> (trial / 49) % 7]);
                    break;
                case 2:
                    peakPower = 0.0;
                    break;
                default:
                    break;
            }

            const auto peak = static_cast<float> (std::sqrt (peakPower));
            window400.sum = mean400 * static_cast<double> (window400.values.size());
            window3.sum = mean3 * static_cast<double> (window3.values.size());

            const double fast = activeDetectorDb (peak, window400, window3, rule);
            const double plain = plainDetectorDb (peak, window400, window3, true, rule);
            ASSERT_EQ (bits (fast), bits (plain)) << "transient " << transient << ", sustained " << sustained << ", trial " << trial
                                                  << ": mean400 " << mean400 << ", mean3 " << mean3 << ", peak " << peak;
        }
    }
}

TEST (ChainShortcuts, GainComputerMatchesTheSharedFunction)
{
    std::mt19937 random (5);
    std::uniform_real_distribution<double> unit (0.0, 1.0);

    // Edges of the settings: hard and soft knees at 0.001, a ratio below 1, an
    // attack of 0, a ceiling of 0 and below, releases in either order.
    const CompressorSettings fixed[] = {
        { -20.0, 4.0, 10.0, 120.0, 420.0, 6.0, 10.0 },
        { -20.0, 4.0, 0.0, 50.0, 500.0, 0.0, 10.0 },
        { -30.0, 2.0, 5.0, 100.0, 300.0, 0.001, 6.0 },
        { -30.0, 2.0, 5.0, 100.0, 300.0, 0.0011, 6.0 },
        { -10.0, 0.5, 1.0, 10.0, 20.0, -3.0, 12.0 },
        { -25.0, 8.0, 3.0, 400.0, 80.0, 12.0, 0.0 },
        { -25.0, 8.0, 3.0, 400.0, 80.0, 12.0, -2.0 },
    };

    for (int trial = 0; trial < 60; ++trial)
    {
        CompressorSettings settings = fixed[static_cast<std::size_t> (trial) % std::size (fixed)];
        if (trial >= static_cast<int> (std::size (fixed)))
            settings = { -60.0 * unit (random), 1.0 + 19.0 * unit (random), 100.0 * unit (random), 1000.0 * unit (random),
                         1000.0 * unit (random), 24.0 * unit (random), 36.0 * unit (random) };

        const double rate = trial % 2 == 0 ? 48000.0 : 44100.0;
        BlockGainComputer computer (settings, rate);
        float state = static_cast<float> (30.0 * unit (random)), expectedState = state;

        for (int i = 0; i < 4000; ++i)
        {
            const bool active = i % 1000 < 900;
            // A level that now jumps, now holds, now sits in or below the knee.
            const double levelDb = i % 50 < 25 ? settings.threshold + 40.0 * (unit (random) - 0.6) : settings.threshold - 1.0;
            const auto level = static_cast<float> (std::pow (10.0, levelDb / 20.0));

            const float expectedGain = computeCompressorGain (level, expectedState, settings, rate, active);
            const float gain = computer.process (level, state, active);

            ASSERT_EQ (bits (gain), bits (expectedGain)) << "trial " << trial << ", sample " << i;
            ASSERT_EQ (bits (state), bits (expectedState)) << "trial " << trial << ", sample " << i;
        }

        // Below the quiet bound the level need not be known.
        BlockGainComputer quiet (settings, rate);
        float quietState = state, plainState = state;
        for (int i = 0; i < 2000; ++i)
        {
            const double detectorDb = quiet.quietBelow() - 1e-9 - 30.0 * unit (random) * (i % 2);
            const auto level = static_cast<float> (std::pow (10.0, detectorDb * 0.05));
            const float plainGain = computeCompressorGain (level, plainState, settings, rate, true);
            ASSERT_EQ (bits (quiet.processQuiet (quietState)), bits (plainGain)) << "trial " << trial << ", sample " << i;
            ASSERT_EQ (bits (quietState), bits (plainState)) << "trial " << trial << ", sample " << i;
        }
    }
}

TEST (ChainShortcuts, LowLevelBoundariesDivideTheOutcomesExactly)
{
    const auto below = [] (float x)
    { return std::nextafter (x, 0.0f); };
    const auto above = [] (float x)
    { return std::nextafter (x, std::numeric_limits<float>::infinity()); };

    for (const double threshold : { -30.0, -50.0, -15.0, -28.37, -119.99, -120.0, 0.0 })
    {
        const float noLift = noLiftBoundary (threshold);
        EXPECT_GE (envelopeDb (noLift), threshold) << threshold;
        EXPECT_LT (envelopeDb (below (noLift)), threshold) << threshold;

        // A peak that reaches the threshold becomes the envelope: it is never
        // lifted, and a peak below it is quiet.
        const double slope = 0.5;
        const float onset = onsetLevel (threshold);
        const double onsetDb = envelopeDb (std::max (onset, 1e-6f));
        EXPECT_EQ (static_cast<float> (std::pow (10.0, std::clamp (slope * (threshold - onsetDb), 0.0, 12.0) * 0.05)), 1.0f) << threshold;
        EXPECT_LT (envelopeDb (below (onset)), threshold) << threshold;

        const auto full = [&] (float x)
        { return slope * (threshold - envelopeDb (x)) >= 12.0; };
        const float fullUpTo = fullLiftBoundary (threshold, slope);

        if (threshold > -96.0)
        {
            EXPECT_TRUE (full (fullUpTo)) << threshold;
            EXPECT_FALSE (full (above (fullUpTo))) << threshold;
        }
        else
        {
            // 12 dB of lift needs the envelope 24 dB under the threshold, below its floor.
            EXPECT_EQ (fullUpTo, 0.0f) << threshold;
        }
    }

    // A floored envelope never goes under 1e-6 (-120 dB): thresholds beyond
    // the float range leave one outcome only.
    EXPECT_EQ (noLiftBoundary (-200.0), 1e-6f);
    EXPECT_EQ (noLiftBoundary (1000.0), std::numeric_limits<float>::infinity());
    EXPECT_EQ (fullLiftBoundary (1000.0, 0.5), std::numeric_limits<float>::max());
    EXPECT_EQ (fullLiftBoundary (-30.0, 0.0), 0.0f) << "a ratio of 1 never lifts";
}
