/*
 * Turns one capture into compressor settings. It measures K-weighted loudness, then builds a list
 * of loudness values and a list of per-frame peak levels, whose percentiles give dynamic range,
 * crest and spread. These classify the material, set a target mean gain reduction and pick a
 * preset. A bisection then finds the threshold at which the simulated gain reduction on one fixed
 * detector trace meets the target. Make-up gain and the range figures follow from the
 * 99th-percentile peak and the target.
 */
#include "analysis/LearningAnalysis.h"

#include "analysis/GainReductionSimulation.h"
#include "dsp/Levels.h"

#include <cmath>
#include <cstddef>

// Piecewise linear in d: d = 6 gives 3, d = 10 gives 4.56 and d = 20 gives 6.42. From about d =
// 24.8 the clamp holds the target at 7. At d = 14 the two segments meet at 5.68 and 5.7, a 0.02 dB
// step.
double targetGainReductionForRange (double d)
{
    double target = 0.0;

    if (d < 4.0)
        target = 2.0;
    else if (d < 8.0)
        target = 2.0 + (d - 4.0) * 0.5;
    else if (d < 14.0)
        target = 4.0 + (d - 8.0) * 0.28;
    else
        target = 5.7 + (d - 14.0) * 0.12;

    return std::clamp (target, 2.0, 7.0);
}

std::vector<float> buildLevelList (const LoudnessMeasurement& measurement)
{
    std::vector<float> levels;
    levels.reserve (measurement.shortTermLufs.size() + measurement.momentaryLufs.size());

    for (const float value : measurement.shortTermLufs)
        if (value > -60.0f)
            levels.push_back (value);

    // Too few 3 s values for a stable range: the 400 ms values fill in behind them.
    if (levels.size() < 24)
        for (const float value : measurement.momentaryLufs)
            if (value > -60.0f)
                levels.push_back (value);

    return levels;
}

std::vector<float> buildPeakList (const std::vector<float>& samples, int numChannels)
{
    std::vector<float> peaks;

    if (numChannels < 1)
        return peaks;

    const auto channels = static_cast<std::size_t> (numChannels);
    // A trailing partial frame is ignored; for example, a peak of 0.5 enters the list as about
    // -6.02 dB.
    const std::size_t frames = samples.size() / channels;
    peaks.reserve (frames);

    for (std::size_t i = 0; i < frames; ++i)
    {
        float peak = 0.0f;

        for (std::size_t c = 0; c < channels; ++c)
            peak = std::max (peak, std::abs (samples[i * channels + c]));

        if (peak > levels::soundGate)
            peaks.push_back (static_cast<float> (20.0 * std::log10 (static_cast<double> (peak))));
    }

    return peaks;
}

MaterialClass classifyMaterial (double crestDb, double spreadDb)
{
    MaterialClass material;
    // For example, crest 12 with spread 12 is neither transient nor sustained.
    material.transient = crestDb > 14.0 || spreadDb > 16.0;
    material.sustained = crestDb < 11.0 && spreadDb < 10.0;
    return material;
}

double targetGainReduction (double dynamicRangeDb, double crestDb, MaterialClass material, bool aggressive)
{
    double target = targetGainReductionForRange (dynamicRangeDb);

    // The offset comes after the curve's clamp; the class bounds below still hold.
    if (aggressive)
        target += 1.5;

    double cap = 6.5;

    if (material.transient)
    {
        // The transient floor rises with crest: crest 20 gives max(target, 3), and crest 25 gives
        // max(target, 4.5).
        target = std::max (target, std::clamp ((crestDb - 10.0) * 0.3, 3.0, 6.0));
        cap = 6.0;
    }
    else if (material.sustained)
    {
        cap = 7.0;
    }

    // Anything under 3 dB is raised to 3, so the curve's floor of 2 never survives. A range of 30
    // dB with aggressive on reaches 8.5, which is capped at 6.5, or at 6 if transient and 7 if
    // sustained.
    return target < 3.0 ? 3.0 : std::min (target, cap);
}

CompressorSettings choosePreset (double targetGr, MaterialClass material, bool glue)
{
    // threshold, ratio, attack, relFast, relSlow, knee, maxGR
    if (glue)
        return { 0.0, 2.0, 10.0, 100.0, 300.0, 6.0, 6.0 };

    if (material.transient)
        return { 0.0, 2.5, 10.0, 60.0, 200.0, 8.0, 8.0 };

    if (material.sustained)
        return { 0.0, 4.0, 28.0, 200.0, 650.0, 3.0, 11.0 };

    // The ratio grows with the target: target 3 gives 2.61 and target 4.5 gives 2.94, within 2 to
    // 5.
    return { 0.0, std::clamp (2.5 + (targetGr - 2.5) * 0.22, 2.0, 5.0), 18.0, 120.0, 420.0, 5.0, 10.0 };
}

void deriveMakeUpAndFigures (AnalysisResult& result, double peak99Db, double dynamicRangeDb, double targetGr)
{
    // Lift the 99th-percentile peak, lowered by half the target, to -1 dBFS.
    result.autoGain = std::clamp (-1.0 - (peak99Db - 0.5 * targetGr), 0.0, 0.7 * targetGr);
    // With a range of 10 and target 4, outDr is 7.4 and drPct is 26.
    result.outDrDb = std::max (dynamicRangeDb - 0.65 * targetGr, 0.0);
    // A range of 0.1 dB or less reports 0 % rather than dividing by almost nothing.
    result.drPct = dynamicRangeDb > 0.1 ? std::clamp (100.0 * (1.0 - result.outDrDb / dynamicRangeDb), 0.0, 100.0)
                                        : 0.0;
    result.peakDb = peak99Db;
    result.drDb = dynamicRangeDb;
}

AnalysisResult analyseCapture (const std::vector<float>& samples,
                               int numChannels,
                               bool aggressive,
                               bool glue,
                               double sampleRate)
{
    const AnalysisResult defaultResult;

    // Empty input returns default-constructed figures with overflowed left false.
    if (samples.empty() || numChannels < 1)
        return defaultResult;

    const auto measurement = measureLoudness (samples, numChannels, sampleRate);

    // Overflowed windows drop their loudness values, so such material could
    // otherwise pass for silence; nothing measured from it can be trusted.
    if (measurement.overflowed)
    {
        AnalysisResult overflowed;
        overflowed.overflowed = true;
        return overflowed;
    }

    const auto levels = buildLevelList (measurement);
    const auto peaks = buildPeakList (samples, numChannels);

    // A capture whose loudness never rises above -60 or whose frames all sit at or below the gate
    // also returns the default result.
    if (levels.empty() || peaks.empty())
        return defaultResult;

    const double l20 = percentile (levels, 0.2);
    const double l95 = percentile (levels, 0.95);
    const double p50 = percentile (peaks, 0.5);
    const double p99 = percentile (peaks, 0.99);

    // The spread between the 20th and 95th percentiles of loudness, never negative.
    const double dynamicRange = std::max (l95 - l20, 0.0);
    const double crest = p99 - measurement.rmsDb;
    const double spread = p99 - p50;

    const auto material = classifyMaterial (crest, spread);
    const double target = targetGainReduction (dynamicRange, crest, material, aggressive);
    const auto preset = choosePreset (target, material, glue);

    // Every candidate sees the same detector levels; only the gain computer reruns.
    const auto trace = traceDetector (samples, numChannels, sampleRate, material.transient, material.sustained);

    AnalysisResult result;
    // Each candidate copies the preset and changes only its threshold, while the trace is shared
    // by reference.
    result.threshold = searchThreshold (target, [&] (double candidate)
                                        {
                                            auto settings = preset;
                                            settings.threshold = candidate;
                                            return simulateGainReduction (trace, settings, sampleRate); });
    result.ratio = preset.ratio;
    result.attack = preset.attack;
    result.relFast = preset.relFast;
    result.relSlow = preset.relSlow;
    result.knee = preset.knee;
    result.maxGR = preset.maxGR;
    result.rmsDb = measurement.rmsDb;
    result.transient = material.transient;
    result.sustained = material.sustained;
    // The figures use the target, not the reduction simulated at the chosen threshold.
    deriveMakeUpAndFigures (result, p99, dynamicRange, target);

    return result;
}
