#pragma once

#include "dsp/Percentile.h"

#include <cstddef>
#include <vector>

struct LoudnessMeasurement
{
    double rmsDb = -120.0;              // K-weighted RMS of the active frames, no -0.691 offset
    std::vector<float> momentaryLufs;   // 400 ms blocks every 100 ms, only above -70
    std::vector<float> shortTermLufs;   // 3 s windows every 100 ms, only above -70

    /** A frame's mean square, K-weighted or not, lay beyond what the float
        windows here and in the gain-reduction simulation hold: the windows
        overflow, and the loudness values they would give are lost, so
        material far beyond full scale would read as silence. */
    bool overflowed = false;
};

/** One biquad section, already divided by a0. */
struct BiquadCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

/** The two sections of the K-weighting pre-filter: high shelf, then high-pass. */
struct KWeightingCoefficients
{
    BiquadCoefficients shelf;
    BiquadCoefficients highPass;
};

/** Designs the K-weighting sections for a sample rate (above 0). */
KWeightingCoefficients kWeightingCoefficients (double sampleRate);

/** K-weighted loudness of interleaved audio. */
LoudnessMeasurement measureLoudness (const std::vector<float>& samples, int numChannels, double sampleRate);
