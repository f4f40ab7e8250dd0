#pragma once

// Level arithmetic of the live chain's detector and low-level stage. The
// offline gain-reduction simulation runs the same detector (plainDetectorDb).
//
// The chain runs every sample on the audio thread, and its cost is mostly
// logarithms. The helpers below skip a logarithm only where its result cannot
// change the outcome: a term that is certainly below another one in a maximum,
// or an envelope on the known side of a boundary found with the very same
// arithmetic. Every result stays bit for bit what the plain formulas give.

#include "dsp/CompressorCore.h"
#include "dsp/Levels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace chain_levels
{
// The two window levels let a NaN sum through as NaN. The chain's sums are
// never NaN (it holds its mean squares below float infinity); the simulation's
// can be, and it has always carried them on.

/** Loudness of a window of mean squares (with the K-weighting offset); -120 when silent. */
inline double windowLoudnessDb (const SlidingWindow& window) noexcept
{
    if (window.values.empty() || window.sum <= levels::silentMeanSquare)
        return levels::silenceDb;

    const double mean = window.sum / static_cast<double> (window.values.size());
    return mean <= levels::silentMeanSquare ? levels::silenceDb : levels::loudnessOfMeanSquare (mean);
}

/** RMS level of a window of mean squares, without the offset; -120 when silent. */
inline double windowRmsDb (const SlidingWindow& window) noexcept
{
    if (window.values.empty() || window.sum <= levels::silentMeanSquare)
        return levels::silenceDb;

    return amplitudeToDb (std::sqrt (window.sum / static_cast<double> (window.values.size())));
}

/** A quarter of what the peak stands more than 8 dB above the RMS, at most 4 dB. */
inline double crestBonus (double peakDb, double rmsDb) noexcept
{
    return std::clamp ((peakDb - rmsDb - 8.0) * 0.25, 0.0, 4.0);
}

/** Which detector rule applies, with the power ratios that let a sample skip
    the terms it cannot need. A margin of 1e-9 keeps each ratio far below the
    levels it stands for, beyond anything the logarithms' rounding can move. */
struct DetectorRule
{
    bool transient = false;
    double peakOffset = 1.0;
    double peakAboveRms = 0.0;  // p^2 / mean square under it: peak - offset < RMS
    double crestAboveRms = 0.0; // under it: peak < RMS + 8 dB, no crest bonus
    double loud3AboveRms = 0.0; // 3 s mean over 400 ms mean under it: 3 s loudness < RMS

    DetectorRule (bool isTransient, bool isSustained) noexcept
        : transient (isTransient)
        , peakOffset (isSustained ? 2.5 : 1.0)
    {
        constexpr double margin = 1.0 - 1e-9;
        peakAboveRms = std::pow (10.0, peakOffset / 10.0) * margin;
        crestAboveRms = std::pow (10.0, 0.8) * margin;
        loud3AboveRms = std::pow (10.0, levels::loudnessOffsetDb / 10.0) * margin;
    }
};

/** The detector in dB by the formulas as written: the sample peak while not
    compressing, else the rule of the learned class. */
inline double plainDetectorDb (float peak, const SlidingWindow& window400, const SlidingWindow& window3,
                               bool active, const DetectorRule& rule) noexcept
{
    const double pk = amplitudeToDb (static_cast<double> (peak));

    if (! active)
        return pk;

    const double loud = std::max (windowLoudnessDb (window400), windowLoudnessDb (window3));
    const double rms = windowRmsDb (window400);
    const double rmsDetector = rms + crestBonus (pk, rms);

    return rule.transient ? std::max (loud, rmsDetector)
                          : std::max ({ pk - rule.peakOffset, rmsDetector, loud });
}

/** The same value as plainDetectorDb while compressing, with fewer logarithms.

    Where the 400 ms window holds a mean above 1e-16, its loudness is its RMS
    level less 0.691 dB and so never the largest term. The 3 s loudness, the
    peak and the crest bonus are taken only when powers do not already show
    them to be below the RMS level (or the bonus to be 0). */
inline double activeDetectorDb (float peak, const SlidingWindow& window400, const SlidingWindow& window3,
                                const DetectorRule& rule) noexcept
{
    const auto count400 = window400.values.size();

    if (count400 == 0 || ! (window400.sum > levels::silentMeanSquare))
        return plainDetectorDb (peak, window400, window3, true, rule);

    const double mean400 = window400.sum / static_cast<double> (count400);

    if (! (mean400 > levels::silentMeanSquare))
        return plainDetectorDb (peak, window400, window3, true, rule);

    const double rms = amplitudeToDb (std::sqrt (mean400));

    // Whether the 3 s loudness or its floor of -120: neither counts while the
    // RMS stands above both, which the sum alone can show.
    double loud3 = -std::numeric_limits<double>::infinity();
    const auto count3 = static_cast<double> (window3.values.size());

    if (! (rms > levels::silenceDb && window3.sum < count3 * mean400 * rule.loud3AboveRms))
        loud3 = windowLoudnessDb (window3);

    const double peakPower = static_cast<double> (peak) * static_cast<double> (peak); // exact in double

    if (rule.transient)
    {
        const double rmsDetector = peakPower < mean400 * rule.crestAboveRms
                                       ? rms
                                       : rms + crestBonus (amplitudeToDb (static_cast<double> (peak)), rms);
        return std::max (loud3, rmsDetector);
    }

    if (peakPower < mean400 * rule.peakAboveRms)
        return std::max (rms, loud3);

    const double pk = amplitudeToDb (static_cast<double> (peak));
    return std::max ({ pk - rule.peakOffset, rms + crestBonus (pk, rms), loud3 });
}

//==============================================================================
/** The low-level stage's level of an envelope already floored at 1e-6. */
inline double envelopeDb (float flooredEnvelope) noexcept
{
    return 20.0 * std::log10 (static_cast<double> (flooredEnvelope));
}

inline std::uint32_t floatBits (float value) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

inline float floatFromBits (std::uint32_t bits) noexcept
{
    float value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

/** The smallest positive float from `low` to `high` for which `holds` is true,
    given that it holds for `high`, not for `low`, and for every float above one
    for which it holds (positive floats order like their bit patterns). */
template <typename Predicate>
float firstFloatWhere (float low, float high, Predicate holds) noexcept
{
    auto lo = floatBits (low), hi = floatBits (high);

    while (hi - lo > 1)
    {
        const auto mid = lo + (hi - lo) / 2;
        (holds (floatFromBits (mid)) ? hi : lo) = mid;
    }

    return floatFromBits (hi);
}

/** From this floored envelope up the level reaches `threshold`, so the stage
    does not lift; infinity when no float does. A computed log10 rises with its
    argument across floats, so one boundary divides the two outcomes. */
inline float noLiftBoundary (double threshold) noexcept
{
    constexpr float lowest = 1e-6f, highest = std::numeric_limits<float>::max();
    const auto reaches = [threshold] (float envelope)
    { return envelopeDb (envelope) >= threshold; };

    if (reaches (lowest))
        return lowest;
    if (! reaches (highest))
        return std::numeric_limits<float>::infinity();

    return firstFloatWhere (lowest, highest, reaches);
}

/** The low-level stage's threshold as a sample peak: a peak from this level
    up is loud and sets the envelope at once. The threshold's own level counts
    as loud, and is lifted by less than a float's rounding. */
inline float onsetLevel (double threshold) noexcept
{
    return static_cast<float> (std::pow (10.0, threshold * 0.05));
}

/** Up to this floored envelope the stage lifts by the full 12 dB; 0 when no
    float from 1e-6 up does. */
inline float fullLiftBoundary (double threshold, double slope) noexcept
{
    constexpr float lowest = 1e-6f, highest = std::numeric_limits<float>::max();
    const auto full = [threshold, slope] (float envelope)
    { return slope * (threshold - envelopeDb (envelope)) >= 12.0; };

    if (! full (lowest))
        return 0.0f;
    if (full (highest))
        return highest;

    const auto firstNotFull = firstFloatWhere (lowest, highest, [&full] (float envelope)
                                               { return ! full (envelope); });
    return floatFromBits (floatBits (firstNotFull) - 1);
}
} // namespace chain_levels

namespace chain_levels
{
/** The gain computer of computeCompressorGain for one block's settings, with
    what cannot change within the block worked out once (slope, knee, attack
    coefficient) and a release coefficient or a gain reused while the time or
    the state it comes from repeats. Every result is bit for bit the shared
    function's, on which the tests hold it. */
class BlockGainComputer
{
public:
    BlockGainComputer (const CompressorSettings& blockSettings, double rate) noexcept
        : settings (blockSettings)
        , sampleRate (rate)
        , slope (compressionSlope (blockSettings.ratio))
        , knee (std::max (blockSettings.knee, 0.0))
        , attackCoefficient (smoothingCoefficient (blockSettings.attack, rate))
        , noReductionTarget (std::min (0.0, blockSettings.maxGR))
        ,
        // A float level carries at most 5.2e-7 dB of rounding from its dB
        // value; the margin keeps such a detector level clear of the knee.
        quietBelowDb ((knee <= 0.001 ? blockSettings.threshold : blockSettings.threshold - 0.5 * knee) - 1e-5)
    {
    }

    /** computeCompressorGain (level, state, settings, sampleRate, active). */
    float process (float level, float& gainReductionState, bool active) noexcept
    {
        if (! active)
        {
            gainReductionState = gainReductionState * 0.999f;
            return 1.0f;
        }

        return smoothTowards (targetFor (level), gainReductionState);
    }

    /** A detector level in dB below which the level, once turned into a float
        amplitude, would meet no static reduction. */
    double quietBelow() const noexcept { return quietBelowDb; }

    /** The same as process with an active level below quietBelow, which it
        therefore need not be given. */
    float processQuiet (float& gainReductionState) noexcept
    {
        return smoothTowards (noReductionTarget, gainReductionState);
    }

private:
    double targetFor (float level) const noexcept
    {
        const double over = amplitudeToDb (static_cast<double> (level)) - settings.threshold;
        const double gr = staticGainReduction (over, slope, knee);
        return gr < 0.0 ? 0.0 : std::min (gr, settings.maxGR);
    }

    float smoothTowards (double target, float& gainReductionState) noexcept
    {
        const double prev = static_cast<double> (gainReductionState);
        double coefficient = attackCoefficient;

        if (! (target > prev))
        {
            const double timeMs = programReleaseMs (settings, prev);

            if (! hasRelease || ! (timeMs == releaseTimeMs))
            {
                hasRelease = true;
                releaseTimeMs = timeMs;
                releaseCoefficient = smoothingCoefficient (timeMs, sampleRate);
            }

            coefficient = releaseCoefficient;
        }

        gainReductionState = static_cast<float> ((1.0 - coefficient) * target + coefficient * prev);

        if (! hasGain || ! (gainReductionState == gainState))
        {
            hasGain = true;
            gainState = gainReductionState;
            gain = static_cast<float> (std::pow (10.0, -static_cast<double> (gainReductionState) * 0.05));
        }

        return gain;
    }

    const CompressorSettings settings;
    const double sampleRate, slope, knee, attackCoefficient, noReductionTarget, quietBelowDb;

    bool hasRelease = false;
    double releaseTimeMs = 0.0, releaseCoefficient = 0.0;

    bool hasGain = false;
    float gainState = 0.0f, gain = 1.0f;
};
} // namespace chain_levels
