/*
 * Test helpers for analysis results: one compares two results field by field, the other builds the
 * fixed result expected when a capture has nothing to analyse, which tests compare against or copy
 * and adjust.
 */
#pragma once

#include "dsp/LearningRecords.h"

#include <gtest/gtest.h>

/** Every field of two results, exactly. */
inline void expectSameResult (const AnalysisResult& actual, const AnalysisResult& expected)
{
    /* EXPECT_EQ compares the doubles exactly, with no tolerance, and each check goes on after a
       failure, so every differing field is reported. */
    EXPECT_EQ (actual.threshold, expected.threshold);
    EXPECT_EQ (actual.ratio, expected.ratio);
    EXPECT_EQ (actual.attack, expected.attack);
    EXPECT_EQ (actual.relFast, expected.relFast);
    EXPECT_EQ (actual.relSlow, expected.relSlow);
    EXPECT_EQ (actual.knee, expected.knee);
    EXPECT_EQ (actual.maxGR, expected.maxGR);
    EXPECT_EQ (actual.autoGain, expected.autoGain);
    EXPECT_EQ (actual.peakDb, expected.peakDb);
    EXPECT_EQ (actual.rmsDb, expected.rmsDb);
    EXPECT_EQ (actual.drDb, expected.drDb);
    EXPECT_EQ (actual.outDrDb, expected.outDrDb);
    EXPECT_EQ (actual.drPct, expected.drPct);
    EXPECT_EQ (actual.transient, expected.transient);
    EXPECT_EQ (actual.sustained, expected.sustained);
    EXPECT_EQ (actual.overflowed, expected.overflowed);
}

/** The fixed result of a capture with nothing to analyse. */
inline AnalysisResult defaultAnalysisResult()
{
    /* Sets every field but overflowed, which keeps the value AnalysisResult gives it here; the
       overflow test copies this result and sets overflowed to true itself. */
    AnalysisResult r;
    r.threshold = -18.0;
    r.ratio = 2.0;
    r.attack = 18.0;
    r.relFast = 180.0;
    r.relSlow = 650.0;
    r.knee = 6.0;
    r.maxGR = 10.0;
    r.autoGain = 0.0;
    r.peakDb = -120.0;
    r.rmsDb = -120.0;
    r.drDb = 0.0;
    r.outDrDb = 0.0;
    r.drPct = 0.0;
    r.transient = false;
    r.sustained = false;
    return r;
}
