// The one rule by which a result pick-up and a restore derive the low-level
// threshold and the material detector's seed from the learned RMS level.

#include "dsp/LearnedLevelSeeds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST (LearnedLevelSeeds, ThresholdFollowsTheLevelWithinItsRangeAndOnlyAFinitePowerSeeds)
{
    constexpr double infinity = std::numeric_limits<double>::infinity();

    const struct
    {
        double rmsDb;
        double lowLevelThreshold;
        double materialPower;
    } cases[] = {
        { -20.0, -28.0, 0.01 },
        { -42.0, -50.0, std::pow (10.0, -4.2) }, // at the lower limit
        { -42.5, -50.0, std::pow (10.0, -4.25) },
        { -7.0, -15.0, std::pow (10.0, -0.7) }, // at the upper limit
        { 6.0, -15.0, std::pow (10.0, 0.6) },
        { -120.0, -50.0, 0.0 }, // silence leaves the detector off
        { -300.0, -50.0, 0.0 },
        { 1e300, -15.0, 0.0 }, // a power that overflows counts as silence
        { 3100.0, -15.0, 0.0 },
        { infinity, -15.0, 0.0 },
        { -infinity, -50.0, 0.0 },
        { std::nan (""), -50.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        const auto seeds = levelSeedsFor (c.rmsDb);
        EXPECT_EQ (seeds.lowLevelThreshold, c.lowLevelThreshold) << c.rmsDb;
        EXPECT_DOUBLE_EQ (seeds.materialPower, c.materialPower) << c.rmsDb;
    }
}
