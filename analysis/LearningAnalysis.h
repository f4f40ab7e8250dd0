#pragma once

#include "processor/LearningRecords.h"

#include <vector>

/** Target gain reduction in dB for a dynamic range in dB. */
double targetGainReductionForRange (double dynamicRangeDb);

/** The whole analysis of one capture, without publishing it. */
AnalysisResult analyseCapture (const std::vector<float>& samples,
                               int numChannels,
                               bool aggressive,
                               bool glue,
                               double sampleRate);
