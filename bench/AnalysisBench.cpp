// The learning analysis on 8 s of 48 kHz stereo: the measurement, one
// simulation of a candidate, and whole analyses of each class of material.

#include "analysis/GainReductionSimulation.h"
#include "analysis/LearningAnalysis.h"
#include "analysis/LoudnessMeasurement.h"
#include "SyntheticAudio.h"

#include <benchmark/benchmark.h>

namespace
{
// Every capture here is stereo and 8 s at 48 kHz: 384000 frames, or 768000 samples.
constexpr double rate = 48000.0;
constexpr double seconds = 8.0;

const std::vector<float>& sustainedCapture()
{
    // A static local is built once, on the first call, and shared by every run, so synthesis stays
    // out of the timings.
    static const auto capture = synthetic::sine (seconds, rate, 2, 220.0, 0.3);
    return capture;
}

const std::vector<float>& transientCapture()
{
    static const auto capture = synthetic::decayingHits (seconds, rate, 2);
    return capture;
}

const std::vector<float>& neitherCapture()
{
    static const auto capture = synthetic::swellingNoise (seconds, rate, 2);
    return capture;
}

void BM_MeasureLoudness (benchmark::State& state)
{
    // The measurement and the single simulation use the capture meant to classify as neither.
    const auto& capture = neitherCapture();

    for (auto _ : state)
        benchmark::DoNotOptimize (measureLoudness (capture, 2, rate));
}

void BM_SimulateGainReduction (benchmark::State& state)
{
    const auto& capture = neitherCapture();
    // Ratio 2.61 is what choosePreset's formula for neither gives at target 3 (2.5 + 0.5 * 0.22).
    // The times, knee and maximum are that preset's; the threshold is -21.
    const CompressorSettings settings { -21.0, 2.61, 18.0, 120.0, 420.0, 5.0, 10.0 };

    for (auto _ : state)
        benchmark::DoNotOptimize (simulateGainReduction (capture, 2, rate, settings, false, false));
}

void analyse (benchmark::State& state, const std::vector<float>& capture, bool aggressive, bool glue,
              bool expectTransient, bool expectSustained)
{
    // Declared outside the loop so that the class check after it sees the last analysis.
    AnalysisResult result;

    for (auto _ : state)
    {
        result = analyseCapture (capture, 2, aggressive, glue, rate);
        benchmark::DoNotOptimize (result);
    }

    // Marks the run as an error if a capture lands in another class, so its time is not reported
    // under the wrong name.
    if (result.transient != expectTransient || result.sustained != expectSustained)
        state.SkipWithError ("the capture is not of the class this benchmark is meant for");
}

void BM_AnalyseTransient (benchmark::State& state) { analyse (state, transientCapture(), false, false, true, false); }
void BM_AnalyseSustained (benchmark::State& state) { analyse (state, sustainedCapture(), false, false, false, true); }
void BM_AnalyseNeither (benchmark::State& state) { analyse (state, neitherCapture(), false, false, false, false); }

// The worst case: a tone rising 28 dB over the capture has a wide range, and the
// aggressive target of 6.5 dB lies beyond what glue mode's 6 dB ceiling can
// give, so the search simulates all 12 candidates.
void BM_AnalyseFullSearch (benchmark::State& state)
{
    static const auto capture = []
    {
        const auto frames = static_cast<std::size_t> (seconds * rate);
        std::vector<float> out (2 * frames);

        for (std::size_t i = 0; i < frames; ++i)
        {
            const double t = static_cast<double> (i) / rate;
            // The amplitude rises from 0.9 * 10^(-1.4), about 0.036, at the start to 0.9 at the
            // end.
            const double amplitude = 0.9 * std::pow (10.0, (-28.0 + 28.0 * t / seconds) / 20.0);
            const double phase = 2.0 * synthetic::pi * 997.0 * t;
            // Sine on the left and cosine on the right give the same 997 Hz tone 90° apart. Every
            // frame's peak is then at least amplitude/√2, so it never dips to zero.
            out[2 * i] = static_cast<float> (amplitude * std::sin (phase));
            out[2 * i + 1] = static_cast<float> (amplitude * std::cos (phase));
        }

        return out;
    }();

    // Both aggressive and glue are on, and the capture is expected to classify as neither.
    analyse (state, capture, true, true, false, false);
}
} // namespace

BENCHMARK (BM_MeasureLoudness)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SimulateGainReduction)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_AnalyseTransient)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_AnalyseSustained)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_AnalyseNeither)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_AnalyseFullSearch)->Unit (benchmark::kMillisecond);
