#include "analysis/LoudnessMeasurement.h"

#include "dsp/CompressorCore.h"
#include "dsp/Levels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace
{
struct BiquadState
{
    double z1 = 0.0, z2 = 0.0;
};

// Transposed direct form II. The state keeps the unrounded output; the next
// stage sees it rounded to float, as a float signal path would.
inline float processSection (const BiquadCoefficients& k, BiquadState& s, double x) noexcept
{
    const double y = k.b0 * x + s.z1;
    s.z1 = k.b1 * x - k.a1 * y + s.z2;
    s.z2 = k.b2 * x - k.a2 * y;
    return static_cast<float> (y);
}

struct KWeightingState
{
    BiquadState shelf, highPass;
};

inline float kWeight (const KWeightingCoefficients& k, KWeightingState& s, float x) noexcept
{
    const float shelved = processSection (k.shelf, s.shelf, static_cast<double> (x));
    return processSection (k.highPass, s.highPass, static_cast<double> (shelved));
}

// Loudness of a window that has filled, or nothing when it is silent or at
// or below the -70 floor.
inline void appendLoudness (const SlidingWindow& window, std::vector<float>& values)
{
    const double mean = window.sum / static_cast<double> (window.values.size());

    if (mean > levels::silentMeanSquare)
    {
        const double loudness = levels::loudnessOfMeanSquare (mean);

        if (loudness > -70.0)
            values.push_back (static_cast<float> (loudness));
    }
}
} // namespace

KWeightingCoefficients kWeightingCoefficients (double sampleRate)
{
    KWeightingCoefficients k;

    {
        const double A = std::pow (10.0, 0.1);
        const double w = 10568.157157295256 / sampleRate;
        const double c = std::cos (w);
        const double s = (std::sin (w) / 1.4143504739108392) * 2.0 * std::sqrt (A);
        const double a0 = (A + 1.0) - (A - 1.0) * c + s;

        k.shelf.b0 = A * ((A + 1.0) + (A - 1.0) * c + s) / a0;
        k.shelf.b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c) / a0;
        k.shelf.b2 = A * ((A + 1.0) + (A - 1.0) * c - s) / a0;
        k.shelf.a1 = 2.0 * ((A - 1.0) - (A + 1.0) * c) / a0;
        k.shelf.a2 = ((A + 1.0) - (A - 1.0) * c - s) / a0;
    }

    {
        const double w = 239.6122302906118 / sampleRate;
        const double c = std::cos (w);
        const double alpha = std::sin (w) / 1.0006540746507906;
        const double a0 = 1.0 + alpha;

        k.highPass.b0 = (1.0 + c) * 0.5 / a0;
        k.highPass.b1 = -(1.0 + c) / a0;
        k.highPass.b2 = k.highPass.b0;
        k.highPass.a1 = -2.0 * c / a0;
        k.highPass.a2 = (1.0 - alpha) / a0;
    }

    return k;
}

LoudnessMeasurement measureLoudness (const std::vector<float>& samples, int numChannels, double sampleRate)
{
    LoudnessMeasurement result;

    if (samples.empty() || numChannels <= 0 || ! (sampleRate > 0.0))
        return result;

    const auto channels = static_cast<std::size_t> (numChannels);
    const std::size_t frames = samples.size() / channels;
    const auto coefficients = kWeightingCoefficients (sampleRate);

    // Channel 0 has its own filter state; every further channel shares the second.
    KWeightingState states[2];

    const std::uint64_t blockLength = framesForSeconds (0.4, sampleRate);
    const std::uint64_t hop = framesForSeconds (0.1, sampleRate);
    const std::uint64_t shortTermLength = framesForSeconds (3.0, sampleRate);

    SlidingWindow blockWindow, shortTermWindow;
    blockWindow.values.reserve (static_cast<std::size_t> (std::min<std::uint64_t> (blockLength, frames)));
    shortTermWindow.values.reserve (static_cast<std::size_t> (std::min<std::uint64_t> (shortTermLength, frames)));

    const std::size_t hops = static_cast<std::size_t> (frames / hop) + 1;
    if (frames >= blockLength)
        result.momentaryLufs.reserve (hops);
    if (frames >= shortTermLength)
        result.shortTermLufs.reserve (hops);

    // Compared in double, unlike the float gate of the capture and the simulation.
    const double activeGate = std::pow (10.0, -3.0);

    // The largest mean square a float window holds, and the largest peak whose
    // square it holds: no frame under that peak overflows the unweighted windows.
    constexpr double largestMeanSquare = std::numeric_limits<float>::max();
    const double largestPeak = std::sqrt (largestMeanSquare);
    double rmsSum = 0.0;
    std::uint64_t rmsCount = 0;

    for (std::size_t i = 0; i < frames; ++i)
    {
        const float* frame = samples.data() + i * channels;
        float peak = 0.0f;
        double sum = 0.0;

        for (std::size_t c = 0; c < channels; ++c)
        {
            peak = std::max (peak, std::abs (frame[c]));
            const double weighted = static_cast<double> (kWeight (coefficients, states[std::min<std::size_t> (c, 1)], frame[c]));
            sum += weighted * weighted;
        }

        // The channels' mean squares are averaged, not summed.
        const double ms = sum / static_cast<double> (numChannels);

        if (! (ms <= largestMeanSquare) || static_cast<double> (peak) > largestPeak)
            result.overflowed = true;
        pushWindowSample (blockWindow, static_cast<float> (ms), blockLength);
        pushWindowSample (shortTermWindow, static_cast<float> (ms), shortTermLength);

        if (static_cast<double> (peak) > activeGate)
        {
            rmsSum += static_cast<double> (numChannels) * ms;
            rmsCount += static_cast<std::uint64_t> (numChannels);
        }

        if (i % hop == 0)
        {
            if (blockWindow.values.size() == blockLength)
                appendLoudness (blockWindow, result.momentaryLufs);

            if (shortTermWindow.values.size() == shortTermLength)
                appendLoudness (shortTermWindow, result.shortTermLufs);
        }
    }

    if (rmsCount > 0 && rmsSum > levels::silentMeanSquare)
        result.rmsDb = 20.0 * std::log10 (std::max (std::sqrt (rmsSum / static_cast<double> (rmsCount)), 1e-12));
    else if (std::isnan (rmsSum))
        result.rmsDb = rmsSum; // samples far beyond full scale overflowed the filters: no level, and not silence either

    return result;
}
