#include "dsp/Percentile.h"

#include <algorithm>
#include <cmath>

double percentile (std::vector<float> values, double p)
{
    return percentileInPlace (values.data(), values.size(), p);
}

double percentileInPlace (float* values, std::size_t count, double p)
{
    if (count == 0)
        return -60.0;

    const double x = std::floor (static_cast<double> (count - 1) * p);
    // std::min keeps its first argument when x is NaN, so the index stays in range.
    const double clamped = x < 0.0 ? 0.0 : std::min (static_cast<double> (count - 1), x);
    const auto index = static_cast<std::size_t> (clamped);

    std::nth_element (values, values + index, values + count);
    return static_cast<double> (values[index]);
}
