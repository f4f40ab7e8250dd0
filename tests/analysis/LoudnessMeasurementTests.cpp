#include "analysis/LoudnessMeasurement.h"

#include <gtest/gtest.h>

TEST (Percentile, EmptyListGivesMinusSixty)
{
    EXPECT_EQ (percentile ({}, 0.5), -60.0);
}
