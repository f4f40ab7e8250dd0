#pragma once

#include "dsp/CompressorCore.h"

#include <cstdint>
#include <vector>

/** Mean gain reduction in dB that `settings` produce on a 2 s excerpt of the
    interleaved capture, with the live detector rule of the given class. */
double simulateGainReduction (const std::vector<float>& samples,
                              int numChannels,
                              double sampleRate,
                              const CompressorSettings& settings,
                              bool transient,
                              bool sustained);

/** The detector's side of a simulation: the linear level handed to the gain
    computer and whether the frame counts towards the mean, for every frame of
    the excerpt. It does not depend on the settings, so one trace serves every
    candidate of a threshold search. */
struct DetectorTrace
{
    std::vector<float> levels;
    std::vector<unsigned char> active;
};

DetectorTrace traceDetector (const std::vector<float>& samples,
                             int numChannels,
                             double sampleRate,
                             bool transient,
                             bool sustained);

/** The gain computer run over a trace: the same value as simulateGainReduction
    on the samples the trace came from. */
double simulateGainReduction (const DetectorTrace& trace, const CompressorSettings& settings, double sampleRate);

/** Where the simulated excerpt lies in the capture, in frames. */
struct ExcerptRange
{
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};

/** The 2 s excerpt that simulateGainReduction runs on: the loudest window
    (by summed |x|) at a 100 ms hop, the earliest among equals. */
ExcerptRange findExcerpt (const std::vector<float>& samples, int numChannels, double sampleRate);
