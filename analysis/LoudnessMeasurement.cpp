#include "analysis/LoudnessMeasurement.h"

LoudnessMeasurement measureLoudness (const std::vector<float>&, int, double) { return {}; }
double percentile (std::vector<float> values, double p) { return percentileInPlace (values.data(), values.size(), p); }
double percentileInPlace (float*, std::size_t, double) { return -60.0; }
