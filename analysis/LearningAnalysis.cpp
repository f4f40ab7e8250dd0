#include "analysis/LearningAnalysis.h"

double targetGainReductionForRange (double) { return 2.0; }
AnalysisResult analyseCapture (const std::vector<float>&, int, bool, bool, double) { return {}; }
