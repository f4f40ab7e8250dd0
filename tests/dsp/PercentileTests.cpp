/*
 * Checks percentile selection: the value at sorted index floor((n - 1) · p), with p clamped to [0,
 * 1] and an empty list giving -60. percentile leaves the caller's vector as it was, while
 * percentileInPlace may reorder the buffer it is given, which is why every in-place call here gets
 * a copy.
 */
#include "dsp/Percentile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

TEST (Percentile, RankOfTheList)
{
    struct Case
    {
        std::vector<float> values;
        double p;
        double expected;
    };

    // For example, 10 values at p 0.2 take index floor(9 · 0.2) = 1, which is 2.
    for (const auto& c : { Case { {}, 0.5, -60.0 },
                           Case { { 4.5f }, 0.99, 4.5 },
                           Case { { 9, 3, 7, 1, 10, 2, 8, 6, 4, 5 }, 0.2, 2.0 }, // second smallest
                           Case { { 3.0f, -1.0f }, 0.5, -1.0 },                  // the smaller
                           Case { { 1, 2, 3 }, -0.5, 1.0 },                      // rank clamped below
                           Case { { 1, 2, 3 }, 1.5, 3.0 } })                     // and above
    {
        SCOPED_TRACE (testing::Message() << c.values.size() << " values, p " << c.p);
        auto copy = c.values;
        EXPECT_EQ (percentile (c.values, c.p), c.expected);
        EXPECT_EQ (percentileInPlace (copy.data(), copy.size(), c.p), c.expected);
    }

    // 101 values at 0.99: the second largest. The caller's list keeps its order.
    std::vector<float> values (101);
    // 37 is coprime with 101, so this is a permutation of 0..100, and index floor(100 · 0.99) = 99
    // holds 99.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float> ((i * 37) % 101);
    const auto before = values;

    EXPECT_EQ (percentile (values, 0.99), 99.0);
    EXPECT_EQ (values, before);
}

TEST (Percentile, InPlaceSelectionAgreesWithASortedList)
{
    std::mt19937 rng (7);
    std::normal_distribution<float> level (-20.0f, 12.0f);

    for (const std::size_t n : { 1u, 2u, 17u, 250u, 1001u })
    {
        std::vector<float> values (n);
        for (auto& v : values)
            v = level (rng);

        auto sorted = values;
        std::sort (sorted.begin(), sorted.end());

        for (const double p : { 0.0, 0.2, 0.5, 0.95, 0.99, 1.0 })
        {
            SCOPED_TRACE (testing::Message() << n << " values, p " << p);
            // Same rank rule as the checked expectation, applied to a std::sort copy of seeded
            // normal levels.
            const auto index = static_cast<std::size_t> (std::floor (static_cast<double> (n - 1) * p));
            auto scratch = values;
            EXPECT_EQ (percentileInPlace (scratch.data(), n, p), static_cast<double> (sorted[index]));
            EXPECT_EQ (percentile (values, p), static_cast<double> (sorted[index]));
        }
    }
}
