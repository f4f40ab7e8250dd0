#pragma once

// Plain records that carry what learning produced. Free of the framework so
// that the analysis can fill them on its own thread.

#include <cmath>
#include <initializer_list>

struct LearnedSettings
{
    bool transient = false;
    bool sustained = false;
    double peakDb = -120.0;
    double rmsDb = -120.0;
    double drDb = 0.0;
    double outDrDb = 0.0;
    double drPct = 0.0;
    double threshold = -18.0;
    double ratio = 2.0;
    double attack = 5.0; // 5, unlike the attack parameter's and the result's 18
    double relFast = 180.0;
    double relSlow = 650.0;
    double knee = 6.0;
    double maxGR = 10.0;
    double autoGain = 0.0;
};

struct AnalysisResult
{
    double threshold = -18.0;
    double ratio = 2.0;
    double attack = 18.0;
    double relFast = 180.0;
    double relSlow = 650.0;
    double knee = 6.0;
    double maxGR = 10.0;
    double autoGain = 0.0;
    double peakDb = -120.0;
    double rmsDb = -120.0;
    double drDb = 0.0;
    double outDrDb = 0.0;
    double drPct = 0.0;
    bool transient = false;
    bool sustained = false;
    bool overflowed = false; // the capture held levels beyond what the analysis can measure
};

/** The learned settings an analysis result stands for: every field taken over
    as it is. */
inline LearnedSettings learnedSettingsFrom (const AnalysisResult& result) noexcept
{
    LearnedSettings settings;
    settings.transient = result.transient;
    settings.sustained = result.sustained;
    settings.peakDb = result.peakDb;
    settings.rmsDb = result.rmsDb;
    settings.drDb = result.drDb;
    settings.outDrDb = result.outDrDb;
    settings.drPct = result.drPct;
    settings.threshold = result.threshold;
    settings.ratio = result.ratio;
    settings.attack = result.attack;
    settings.relFast = result.relFast;
    settings.relSlow = result.relSlow;
    settings.knee = result.knee;
    settings.maxGR = result.maxGR;
    settings.autoGain = result.autoGain;
    return settings;
}

/** Whether every number of the result is finite. Samples far beyond full scale
    overflow the analysis's float windows, and a result that holds an infinity
    or NaN would carry it into the parameters, the chain and the saved state. */
inline bool hasOnlyFiniteValues (const AnalysisResult& result) noexcept
{
    for (const double value : { result.threshold, result.ratio, result.attack, result.relFast, result.relSlow,
                                result.knee, result.maxGR, result.autoGain, result.peakDb, result.rmsDb,
                                result.drDb, result.outDrDb, result.drPct })
        if (! std::isfinite (value))
            return false;

    return true;
}

/** Whether the result may be learned from: the analysis could measure its
    capture, and every number came out finite. */
inline bool isUsableResult (const AnalysisResult& result) noexcept
{
    return ! result.overflowed && hasOnlyFiniteValues (result);
}
