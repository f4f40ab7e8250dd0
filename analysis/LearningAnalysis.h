#pragma once

#include "analysis/LoudnessMeasurement.h"
#include "dsp/CompressorCore.h"
#include "dsp/LearningRecords.h"

#include <algorithm>
#include <vector>

/** Target gain reduction in dB for a dynamic range in dB. */
double targetGainReductionForRange (double dynamicRangeDb);

/** The whole analysis of one capture, without publishing it. */
AnalysisResult analyseCapture (const std::vector<float>& samples,
                               int numChannels,
                               bool aggressive,
                               bool glue,
                               double sampleRate);

// The steps of analyseCapture, each usable on its own.

/** Short-term values above -60, followed by the momentary ones above -60 when
    fewer than 24 short-term values qualify. */
std::vector<float> buildLevelList (const LoudnessMeasurement& measurement);

/** 20 log10 of every frame peak above -60 dBFS (the gate compared as float). */
std::vector<float> buildPeakList (const std::vector<float>& samples, int numChannels);

struct MaterialClass
{
    bool transient = false;
    bool sustained = false;
};

/** Transient or sustained from crest and spread in dB; never both. */
MaterialClass classifyMaterial (double crestDb, double spreadDb);

/** The mean gain reduction the settings are to produce: the range curve, the
    aggressive offset, then the class's lower and upper bounds. */
double targetGainReduction (double dynamicRangeDb, double crestDb, MaterialClass material, bool aggressive);

/** The preset for the class (glue wins); its threshold is left for the search. */
CompressorSettings choosePreset (double targetGr, MaterialClass material, bool glue);

/** Make-up gain and the dynamic-range figures, written into `result`. */
void deriveMakeUpAndFigures (AnalysisResult& result, double peak99Db, double dynamicRangeDb, double targetGr);

/** Bisection of the threshold over -38..-4 dB against `simulate`, which maps a
    candidate threshold to its mean gain reduction. Stops within 0.3 dB of the
    target or after 12 candidates; the result is clamped to -34..-5. */
template <typename Simulate>
double searchThreshold (double targetGr, Simulate&& simulate)
{
    double low = -38.0;
    double high = -4.0;

    for (int candidates = 0; candidates < 12; ++candidates)
    {
        const double candidate = (low + high) / 2.0;
        const double gr = simulate (candidate);

        if (gr < targetGr - 0.3)
            high = candidate; // too little reduction: try lower thresholds
        else if (gr > targetGr + 0.3)
            low = candidate;
        else
            break;
    }

    return std::clamp ((low + high) / 2.0, -34.0, -5.0);
}
