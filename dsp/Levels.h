#pragma once

// Level constants shared by the live chain, the learning capture and the
// analysis. Each names a value that several of them must agree on exactly.

#include <cmath>

namespace levels
{
/** The K-weighting offset between a mean square in dB and its loudness. */
constexpr double loudnessOffsetDb = 0.691;

/** Mean squares (and window sums) at or below it count as silence. */
constexpr double silentMeanSquare = 1e-16;

/** The level reported for silence, in dB. */
constexpr double silenceDb = -120.0;

/** 10^-3 rounded to float (0.0010000000474974513): a frame whose peak exceeds
    it, compared as float, counts as sound. */
constexpr float soundGate = 0.001f;

/** Loudness of a mean square above silentMeanSquare. */
inline double loudnessOfMeanSquare (double meanSquare) noexcept
{
    return 10.0 * std::log10 (meanSquare) - loudnessOffsetDb;
}
} // namespace levels
