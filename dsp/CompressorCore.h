#pragma once

// The compressor's numeric building blocks, shared by the live chain, the
// learning capture and the offline analysis. Free of the framework so that the
// analysis and the tests can use them on their own.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

struct CompressorSettings
{
    double threshold; // dB, centre of the knee
    double ratio;     // x:1, below 1 counts as 1
    double attack;    // ms
    double relFast;   // ms, release at 0 dB of reduction
    double relSlow;   // ms, release at 12 dB of reduction or more
    double knee;      // dB, full width; 0.001 or less is a hard knee
    double maxGR;     // dB, ceiling of the static reduction
};

/** Level in dB of a linear amplitude, floored at -240 dB. */
inline double amplitudeToDb (double amplitude) noexcept
{
    return 20.0 * std::log10 (std::max (amplitude, 1e-12));
}

/** Slope of the static curve above the knee; ratios below 1 count as 1. */
inline double compressionSlope (double ratio) noexcept
{
    return 1.0 - 1.0 / std::max (ratio, 1.0);
}

/** Static reduction in dB of a level `over` dB above the threshold, with a
    knee of full width `knee` (already at least 0; 0.001 or less is hard). */
inline double staticGainReduction (double over, double slope, double knee) noexcept
{
    if (knee <= 0.001)
        return over > 0.0 ? over * slope : 0.0;

    const double h = 0.5 * knee;

    if (over <= -h)
        return 0.0;

    if (over >= h)
        return over * slope;

    // The quadratic meets both straight pieces without a step.
    return (over + h) * slope * (over + h) / (2.0 * knee);
}

/** Release time in ms: relFast at no reduction, sliding to relSlow at 12 dB. */
inline double programReleaseMs (const CompressorSettings& settings, double currentReductionDb) noexcept
{
    return settings.relFast + (settings.relSlow - settings.relFast) * std::clamp (currentReductionDb / 12.0, 0.0, 1.0);
}

/** One-pole coefficient of a time constant in ms, floored at 0.1 ms. */
inline double smoothingCoefficient (double timeMs, double sampleRate) noexcept
{
    return std::exp (-1.0 / (std::max (timeMs * 0.001, 0.0001) * sampleRate));
}

/** One sample of the gain computer. Updates the gain-reduction state (dB) and
    returns the linear gain to apply. */
float computeCompressorGain (float level,
                             float& gainReductionState,
                             const CompressorSettings& settings,
                             double sampleRate,
                             bool active) noexcept;

/** First-in first-out store of floats on a ring buffer. It grows only when it
    must hold more values than ever before (or more than reserved), so a window
    that has been reserved for its length never allocates while it slides. */
class FloatFifo
{
public:
    void reserve (std::size_t capacity);
    void clear() noexcept { head = 0; count = 0; }

    std::size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    std::size_t capacity() const noexcept { return storage.size(); }

    float front() const noexcept { return storage[head]; }

    void pushBack (float value)
    {
        if (count == storage.size())
            grow (count + 1);

        auto tail = head + count;
        if (tail >= storage.size())
            tail -= storage.size();

        storage[tail] = value;
        ++count;
    }

    void popFront() noexcept
    {
        if (++head == storage.size())
            head = 0;
        --count;
    }

private:
    void grow (std::size_t minimumCapacity);

    std::vector<float> storage;
    std::size_t head = 0;
    std::size_t count = 0;
};

struct SlidingWindow
{
    FloatFifo values;  // oldest value at the front
    double sum = 0.0;  // running sum, maintained incrementally only

    /** Empties the window and zeroes its sum; keeps the storage. */
    void clear() noexcept
    {
        values.clear();
        sum = 0.0;
    }
};

/** Appends a value and drops the oldest ones beyond `length` (at least 1). */
inline void pushWindowSample (SlidingWindow& window, float value, std::uint64_t length)
{
    window.values.pushBack (value);
    window.sum += static_cast<double> (value);

    while (window.values.size() > length)
    {
        window.sum -= static_cast<double> (window.values.front());
        window.values.popFront();
    }
}

/** Frames in `seconds` at `sampleRate`: rounded half away from zero, at least 1
    (also for NaN), and at most the largest count the type holds. */
std::uint64_t framesForSeconds (double seconds, double sampleRate) noexcept;

/** The sample rate before any activation. */
constexpr double initialSampleRate = 44100.0;

/** The highest sample rate that the chain, the capture and the analysis are
    sized for: 16 times 192 kHz. */
constexpr double highestSampleRate = 3072000.0;

/** The rate to work at for a rate that the host gives: one that is not finite
    or is below zero counts as the initial rate, one above the highest as the
    highest; 0 (of either sign) is +0, and any other is kept. */
double usableSampleRate (double rate) noexcept;
