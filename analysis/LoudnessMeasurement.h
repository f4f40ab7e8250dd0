#pragma once

#include <cstddef>
#include <vector>

struct LoudnessMeasurement
{
    double rmsDb = -120.0;              // K-weighted RMS of the active frames, no -0.691 offset
    std::vector<float> momentaryLufs;   // 400 ms blocks every 100 ms, only above -70
    std::vector<float> shortTermLufs;   // 3 s windows every 100 ms, only above -70
};

/** K-weighted loudness of interleaved audio. */
LoudnessMeasurement measureLoudness (const std::vector<float>& samples, int numChannels, double sampleRate);

/** The value of rank floor((n - 1) p) of the list; -60 for an empty list. */
double percentile (std::vector<float> values, double p);

/** The same rank, selected in place: reorders `values`, allocates nothing. */
double percentileInPlace (float* values, std::size_t count, double p);
