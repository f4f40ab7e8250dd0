#pragma once

// What the chain derives from the learned RMS level. A result pick-up and a
// restore of a learned state both go through levelSeedsFor, so a reopened
// project sounds as it did before it was saved.

#include <algorithm>
#include <cmath>

struct LearnedLevelSeeds
{
    double lowLevelThreshold = -50.0; // the low-level stage's threshold in dB
    double materialPower = 0.0;       // the material-change detector's reference and level; 0 leaves it off
};

/** The low-level threshold is the RMS level less 8 dB, kept within -50..-15;
    the detector's power is the RMS level as a power. A level of -120 or less
    is silence and leaves the detector off, and so does a level whose power
    overflows (1e300 dB, say), which would otherwise make it compare against
    infinity. A NaN level counts as silence too. */
inline LearnedLevelSeeds levelSeedsFor (double rmsDb) noexcept
{
    LearnedLevelSeeds seeds;

    const double lowThreshold = rmsDb - 8.0;
    seeds.lowLevelThreshold = ! (lowThreshold >= -50.0) ? -50.0 : std::min (lowThreshold, -15.0);

    const double power = rmsDb > -120.0 ? std::pow (10.0, 0.1 * rmsDb) : 0.0;
    seeds.materialPower = std::isfinite (power) ? power : 0.0;

    return seeds;
}
