#pragma once

#include <cstddef>
#include <vector>

/** The value of rank floor((n - 1) p) of the list; -60 for an empty list. */
double percentile (std::vector<float> values, double p);

/** The same rank, selected in place: reorders `values`, allocates nothing. */
double percentileInPlace (float* values, std::size_t count, double p);
