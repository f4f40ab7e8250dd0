// Per-call cost of the numerics that run once per sample on the audio thread.

#include "dsp/CompressorCore.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double benchRate = 48000.0;

/** Detector levels that swing across the knee, so that attack and release
    branches and all parts of the curve are taken. */
std::vector<float> sweepingLevels()
{
    std::vector<float> levels (4096);
    for (size_t i = 0; i < levels.size(); ++i)
        levels[i] = static_cast<float> (std::pow (10.0, (-40.0 + 35.0 * (0.5 + 0.5 * std::sin (i * 0.003))) / 20.0));
    return levels;
}

void computeCompressorGainPerSample (benchmark::State& state)
{
    const auto levels = sweepingLevels();
    const CompressorSettings settings{ -24.0, 3.0, 10.0, 80.0, 400.0, 6.0, 12.0 };
    float gainReduction = 0.0f;
    size_t index = 0;

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (computeCompressorGain (levels[index], gainReduction, settings, benchRate, true));
        index = (index + 1) & (levels.size() - 1);
    }

    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (computeCompressorGainPerSample);

void pushWindowSampleThreeSeconds (benchmark::State& state)
{
    const auto length = framesForSeconds (3.0, benchRate);
    SlidingWindow window;
    window.values.reserve (length + 1);

    // Start full, as the live detector's window is after its first 3 s.
    for (std::uint64_t i = 0; i < length; ++i)
        pushWindowSample (window, 0.01f, length);

    float value = 0.0f;
    for (auto _ : state)
    {
        pushWindowSample (window, value, length);
        value = value < 1.0f ? value + 1.0e-4f : 0.0f;
        benchmark::DoNotOptimize (window.sum);
    }

    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (pushWindowSampleThreeSeconds);
} // namespace
