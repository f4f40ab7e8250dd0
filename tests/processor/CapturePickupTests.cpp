// Taking an analysis result over at the start of a block, and what the audio
// thread must not do while another thread holds the state lock.

#include "CaptureTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <iterator>
#include <string>
#include <thread>

using namespace capture_test;

namespace
{
/** Posts a result as the analysis thread does and runs the block that picks it up. */
void postAndPickUp (FlintlowAudioProcessor& p, Render& render, const AnalysisResult& result)
{
    Access::analysing (p) = true;
    p.publishAnalysisResult (result);
    render.block();
}

/** Runs one block on another thread while this one holds the state lock;
    `whileHeld` runs after the block has had time to reach the lock. */
template <typename Check>
void blockAgainstHeldLock (FlintlowAudioProcessor& p, Render& render, Check whileHeld)
{
    auto& lock = Access::stateLock (p);
    lock.enter();
    std::thread audio ([&]
                       { render.block(); });
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    whileHeld();
    lock.exit();
    audio.join();
}
} // namespace

TEST (ResultPickUp, TakesTheResultOverAndSeedsParametersOncePerCycle)
{
    FlintlowAudioProcessor p;
    prepare (p, 2);
    Render render (p, silence);
    Access::relearning (p) = true;

    AnalysisResult first;
    first.threshold = -30.0;
    first.attack = 0.2;
    first.relSlow = 2000.0;
    first.autoGain = 25.0;
    first.rmsDb = -20.0;
    first.ratio = 3.5;
    first.transient = true;
    postAndPickUp (p, render, first);

    EXPECT_TRUE (p.isLearned());
    EXPECT_FALSE (Access::analysing (p).load());
    EXPECT_FALSE (Access::resultReady (p).load());
    EXPECT_FALSE (Access::relearning (p).load());
    EXPECT_EQ (p.getLearningProgress(), 1.0);
    EXPECT_EQ (Access::chain (p).fadeSamples(), 24000);

    // The learned values are the result's, unlimited; the parameters are limited.
    const auto& learned = Access::learnedSettings (p);
    EXPECT_EQ (learned.attack, 0.2);
    EXPECT_EQ (learned.relSlow, 2000.0);
    EXPECT_EQ (learned.autoGain, 25.0);
    EXPECT_EQ (learned.ratio, 3.5);
    EXPECT_TRUE (learned.transient);
    EXPECT_EQ (p.getThreshold(), -30.0);
    EXPECT_EQ (p.getAttack(), 0.5);
    EXPECT_EQ (p.getRelease(), 1000.0);
    EXPECT_EQ (p.getOutputGain(), 18.0);

    // A further result in the same cycle leaves what the user set alone and
    // only moves the output gain.
    p.setAttack (30.0);
    AnalysisResult second;
    second.threshold = -10.0;
    second.attack = 50.0;
    second.relSlow = 500.0;
    second.autoGain = -3.0;
    postAndPickUp (p, render, second);

    EXPECT_EQ (p.getThreshold(), -30.0);
    EXPECT_EQ (p.getAttack(), 30.0);
    EXPECT_EQ (p.getRelease(), 1000.0);
    EXPECT_EQ (p.getOutputGain(), -3.0);
    EXPECT_EQ (Access::learnedSettings (p).attack, 50.0);

    // A new learning cycle seeds again.
    p.startLearning();
    postAndPickUp (p, render, second);

    EXPECT_EQ (p.getThreshold(), -10.0);
    EXPECT_EQ (p.getAttack(), 50.0);
    EXPECT_EQ (p.getRelease(), 500.0);
}

TEST (ResultPickUp, LowLevelThresholdAndMaterialReferenceFollowTheRmsLevel)
{
    const struct
    {
        double rmsDb;
        double lowLevelThreshold;
        double referencePower;
    } cases[] = {
        { AnalysisResult{}.rmsDb, -50.0, 0.0 }, // the default result: -120
        { -20.0, -28.0, 0.01 },
        { -5.0, -15.0, std::pow (10.0, -0.5) },
        { -42.0, -50.0, std::pow (10.0, -4.2) },
        { -121.0, -50.0, 0.0 },
        { 1e300, -15.0, 0.0 }, // finite, but its power is not: as silence
    };

    for (const auto& c : cases)
    {
        FlintlowAudioProcessor p;
        prepare (p, 2);
        Render render (p, silence);
        Access::materialCounter (p) = 7;

        AnalysisResult result;
        result.rmsDb = c.rmsDb;
        postAndPickUp (p, render, result);

        EXPECT_EQ (Access::lowLevelThreshold (p), c.lowLevelThreshold) << c.rmsDb;
        EXPECT_DOUBLE_EQ (Access::chain (p).materialReference(), c.referencePower) << c.rmsDb;
        EXPECT_EQ (Access::chain (p).materialBlocks(), 0u) << c.rmsDb;
    }
}

TEST (ResultPickUp, AResultWithANonFiniteValueIsReplacedWholeByTheDefaults)
{
    double AnalysisResult::*const fields[] = {
        &AnalysisResult::threshold, &AnalysisResult::ratio, &AnalysisResult::attack, &AnalysisResult::relFast,
        &AnalysisResult::relSlow, &AnalysisResult::knee, &AnalysisResult::maxGR, &AnalysisResult::autoGain,
        &AnalysisResult::peakDb, &AnalysisResult::rmsDb, &AnalysisResult::drDb, &AnalysisResult::outDrDb,
        &AnalysisResult::drPct
    };

    for (std::size_t f = 0; f < std::size (fields); ++f)
        for (const double bad : { std::nan (""), HUGE_VAL, -HUGE_VAL })
        {
            SCOPED_TRACE ("field " + std::to_string (f) + " = " + std::to_string (bad));
            FlintlowAudioProcessor p;
            prepare (p, 2);
            Render render (p, silence);

            AnalysisResult result;
            result.threshold = -30.0;
            result.ratio = 4.0;
            result.autoGain = 6.0;
            result.rmsDb = -20.0;
            result.transient = true;
            result.*fields[f] = bad;
            postAndPickUp (p, render, result);

            // Learned, with the default result in every field, as after a failed run.
            ASSERT_TRUE (p.isLearned());
            EXPECT_TRUE (p.wasAnalysisDiscarded());
            const auto expected = learnedSettingsFrom (AnalysisResult{});
            const auto& learned = Access::learnedSettings (p);
            EXPECT_EQ (learned.threshold, expected.threshold);
            EXPECT_EQ (learned.ratio, expected.ratio);
            EXPECT_EQ (learned.autoGain, expected.autoGain);
            EXPECT_EQ (learned.rmsDb, expected.rmsDb);
            EXPECT_FALSE (learned.transient);
            EXPECT_EQ (Access::lowLevelThreshold (p), -50.0);
            EXPECT_EQ (p.getThreshold(), -18.0);
            EXPECT_EQ (p.getOutputGain(), 0.0);
        }

    // A sound result afterwards is taken over, and the mark goes.
    FlintlowAudioProcessor p;
    prepare (p, 2);
    Render render (p, silence);
    AnalysisResult broken;
    broken.drDb = std::nan ("");
    postAndPickUp (p, render, broken);
    ASSERT_TRUE (p.wasAnalysisDiscarded());

    p.startLearning();
    EXPECT_FALSE (p.wasAnalysisDiscarded());
    AnalysisResult sound;
    sound.ratio = 3.0;
    postAndPickUp (p, render, sound);
    EXPECT_FALSE (p.wasAnalysisDiscarded());
    EXPECT_EQ (p.getRatio(), 3.0);
}

TEST (ResultPickUp, AResultDiscardedWhileTheBlockWaitsForTheLockIsNeverApplied)
{
    FlintlowAudioProcessor p;
    prepare (p, 2);
    Render render (p, silence);

    AnalysisResult result;
    result.threshold = -40.0;
    result.autoGain = 6.0;
    result.ratio = 5.0;
    Access::analysing (p) = true;
    p.publishAnalysisResult (result);

    // The block sees the posted result before it gets the lock; meanwhile the
    // holder discards it, as startLearning does.
    blockAgainstHeldLock (p, render, [&]
                          {
                              Access::resultReady (p) = false;
                              Access::analysing (p) = false; });

    EXPECT_FALSE (p.isLearned());
    EXPECT_EQ (Access::learnedSettings (p).ratio, 2.0);
    EXPECT_EQ (p.getThreshold(), -18.0);
    EXPECT_EQ (p.getOutputGain(), 0.0);
}

TEST (TransportTracking, PlayHeadStepWaitsForTheStateLock)
{
    FlintlowAudioProcessor p;
    prepare (p, 2);
    TestPlayHead head;
    p.setPlayHead (&head);
    head.set (true, 9.0, juce::AudioPlayHead::LoopPoints{ 8.0, 16.0 });
    Render render (p, silence);

    // startLearning resets these under the lock; the block must not write
    // them while another thread holds it.
    blockAgainstHeldLock (p, render, [&]
                          {
                              EXPECT_EQ (Access::capture (p).lastPpq(), -1.0);
                              EXPECT_EQ (Access::capture (p).loopStart(), 0.0);
                              EXPECT_FALSE (p.isHostLooping()); });

    EXPECT_EQ (Access::capture (p).lastPpq(), 9.0);
    EXPECT_EQ (Access::capture (p).loopStart(), 8.0);
    EXPECT_EQ (Access::capture (p).loopEnd(), 16.0);
    EXPECT_TRUE (p.isHostLooping());
}
