#include "analysis/GainReductionSimulation.h"

double simulateGainReduction (const std::vector<float>&, int, double, const CompressorSettings&, bool, bool) { return 0.0; }
