/*
 * Checks that computeCompressorGain returns exactly unity when its active flag is false, even with
 * nonzero state.
 */
#include "processor/CompressorCore.h"

#include <gtest/gtest.h>

TEST (CompressorCore, InactiveReturnsUnity)
{
    float state = 5.0f;
    CompressorSettings s { -20, 4, 10, 120, 420, 6, 10 };
    EXPECT_EQ (computeCompressorGain (1.0f, state, s, 48000.0, false), 1.0f);
}
