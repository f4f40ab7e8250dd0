#pragma once

#include "processor/CompressorCore.h"

#include <vector>

/** Mean gain reduction in dB that `settings` produce on a 2 s excerpt of the
    interleaved capture, with the live detector rule of the given class. */
double simulateGainReduction (const std::vector<float>& samples,
                              int numChannels,
                              double sampleRate,
                              const CompressorSettings& settings,
                              bool transient,
                              bool sustained);
