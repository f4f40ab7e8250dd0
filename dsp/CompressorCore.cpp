/*
 * Holds the out-of-line parts of the shared compressor core: the one-sample gain computer,
 * ring-buffer growth for FloatFifo, seconds-to-frames conversion and host rate sanitising.
 * computeCompressorGain maps a detector level through the static curve to a target reduction,
 * smooths the float state towards it, and returns a linear gain.
 */
#include "dsp/CompressorCore.h"

#include <algorithm>
#include <cmath>
#include <limits>

float computeCompressorGain (float level,
                             float& gainReductionState,
                             const CompressorSettings& settings,
                             double sampleRate,
                             bool active) noexcept
{
    if (! active)
    {
        // While inactive the state decays 0.1% per sample and no gain is applied; 10 dB falls to
        // about 3.7 dB after 1000 samples.
        gainReductionState = gainReductionState * 0.999f;
        return 1.0f;
    }

    const double slope = compressionSlope (settings.ratio);
    const double levelDb = amplitudeToDb (static_cast<double> (level));
    const double over = levelDb - settings.threshold;
    const double gr = staticGainReduction (over, slope, std::max (settings.knee, 0.0));

    const double target = gr < 0.0 ? 0.0 : std::min (gr, settings.maxGR);
    const double prev = static_cast<double> (gainReductionState);

    // A rising target uses attack; an equal or falling one uses the release for the previous
    // state, e.g. relFast 180, relSlow 650 at 6 dB gives 180 + 470 * 0.5 = 415 ms.
    const double timeMs = target > prev ? settings.attack : programReleaseMs (settings, prev);
    const double coef = smoothingCoefficient (timeMs, sampleRate);

    gainReductionState = static_cast<float> ((1.0 - coef) * target + coef * prev);

    // A 6 dB state gives 10^(-0.3), about 0.501.
    return static_cast<float> (std::pow (10.0, -static_cast<double> (gainReductionState) * 0.05));
}

void FloatFifo::reserve (std::size_t capacityWanted)
{
    if (capacityWanted > storage.size())
        grow (capacityWanted);
}

void FloatFifo::grow (std::size_t minimumCapacity)
{
    // Capacity at least doubles, so a run of pushes grows only a logarithmic number of times.
    const auto newCapacity = std::max (minimumCapacity, storage.size() * 2);
    std::vector<float> bigger (newCapacity);

    // Copies the values oldest first, unwrapping the ring so that they start at index 0, which is
    // why head resets.
    for (std::size_t i = 0; i < count; ++i)
    {
        auto index = head + i;
        if (index >= storage.size())
            index -= storage.size();
        bigger[i] = storage[index];
    }

    storage.swap (bigger);
    head = 0;
}

std::uint64_t framesForSeconds (double seconds, double sampleRate) noexcept
{
    const double frames = std::round (seconds * sampleRate);

    // The negated test also sends NaN, zero and negative counts to 1.
    if (! (frames >= 1.0))
        return 1;

    // 2^64, exactly a double; from it up the count is not representable.
    constexpr double beyondLargest = 18446744073709551616.0;
    return frames < beyondLargest ? static_cast<std::uint64_t> (frames) : std::numeric_limits<std::uint64_t>::max();
}

double usableSampleRate (double rate) noexcept
{
    // Below zero every rate-derived coefficient would exceed 1 and the chain
    // would run away, so it counts as a rate that is not a number does.
    if (! std::isfinite (rate) || rate < 0.0)
        return initialSampleRate;

    // -0.0 is 0 (a clamp would hand it back, and 1 / -0.0 is -inf).
    if (rate == 0.0)
        return 0.0;

    // A rate above 3072000 is clamped to it; e.g. 48000 passes unchanged.
    return std::min (rate, highestSampleRate);
}
