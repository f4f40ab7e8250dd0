/*
 * Tests the processor's learning control: what startLearning resets or keeps depending on whether
 * settings were learned, how it waits for a running analysis, how setters clamp values and when
 * they notify the host, where switches count as on, and when capture storage is reserved again.
 * Gate and startFakeAnalysis stand in for the analysis thread. They install a std::thread under
 * the state lock that publishes a known result once one gate opens and ends once another opens, so
 * a test controls both moments. ParameterChangeCounter counts host parameter notifications through
 * the AudioProcessorListener interface.
 */
#include "StateTestHelpers.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace state_test;
using namespace std::chrono_literals;

namespace
{
/** A one-shot gate that a fake analysis thread waits on. */
struct Gate
{
    std::mutex mutex;
    std::condition_variable changed;
    // One-shot: once open is set it is never cleared, so a wait after release returns at once.
    bool open = false;

    void release()
    {
        {
            const std::lock_guard<std::mutex> hold (mutex);
            open = true;
        }
        // Notifies after the lock is dropped, so a woken waiter does not block again on the mutex.
        changed.notify_all();
    }

    void wait()
    {
        std::unique_lock<std::mutex> hold (mutex);
        // The predicate covers spurious wakeups and a release that happened before wait was
        // called.
        changed.wait (hold, [this]
                      { return open; });
    }
};

// ratio 4.0 differs from the 2.0 reported when nothing is learned, so the test can tell whether
// this result was applied.
AnalysisResult knownResult()
{
    AnalysisResult r;
    r.threshold = -26.0;
    r.ratio = 4.0;
    r.attack = 9.0;
    r.relFast = 100.0;
    r.relSlow = 400.0;
    r.knee = 4.0;
    r.maxGR = 12.0;
    r.autoGain = 3.0;
    r.rmsDb = -20.0;
    r.peakDb = -1.0;
    return r;
}

/** Installs a running analysis that posts `result` once `posted` opens and
    ends once `finished` opens, as the launch would leave it. */
void startFakeAnalysis (FlintlowAudioProcessor& p, Gate& posted, Gate& finished, AnalysisResult result)
{
    // Takes the same state lock as the processor and marks analysis running before the thread
    // exists. The thread captures p and both gates by reference, so they must outlive it until it
    // is joined.
    const juce::SpinLock::ScopedLockType lock (Access::stateLock (p));
    Access::analysing (p) = true;
    Access::analysisThread (p) = std::thread ([&p, &posted, &finished, result]
                                              {
        posted.wait();
        p.publishAnalysisResult (result);
        finished.wait(); });
}

struct ParameterChangeCounter : juce::AudioProcessorListener
{
    int changes = 0;
    // Counts every parameter change the processor reports to listeners.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};
} // namespace

TEST (LearningControl, RelearningKeepsCompressingWithThePreviousSettings)
{
    FlintlowAudioProcessor p;
    p.prepareToPlay (testRate, testBlock);
    const auto settings = distinctSettings();
    // makeLearned here is the state_test helper taking a full settings struct, not the chain_test
    // one.
    makeLearned (p, settings);
    p.setThreshold (-30.0);
    p.setAttack (12.0);
    p.setRelease (300.0);
    p.setMix (90.0);
    p.setOutputGain (4.0);
    processNoise (p, 100, 0.9f);
    ASSERT_GT (p.getGainReductionDb(), 0.0);

    // Called while learned, so this is the relearning path. The meters reset while the ratio, auto
    // gain and every parameter stay as they were.
    p.startLearning();

    EXPECT_FALSE (p.isLearned());
    EXPECT_TRUE (Access::relearning (p).load());
    EXPECT_EQ (p.getPeakDb(), -120.0);
    EXPECT_EQ (p.getRmsDb(), -120.0);
    EXPECT_EQ (p.getDrDb(), 0.0);
    EXPECT_EQ (p.getOutDrDb(), 0.0);
    EXPECT_EQ (p.getDrPct(), 0.0);
    EXPECT_EQ (p.getRatio(), settings.ratio);
    EXPECT_EQ (p.getAutoGain(), settings.autoGain);
    EXPECT_FALSE (Access::learnedSettings (p).transient);
    EXPECT_EQ (p.getThreshold(), -30.0);
    EXPECT_EQ (p.getAttack(), 12.0);
    EXPECT_EQ (p.getRelease(), 300.0);
    EXPECT_EQ (p.getMix(), 90.0);
    EXPECT_EQ (p.getOutputGain(), 4.0);

    // Loud noise after the call still yields gain reduction, so the chain keeps the old settings
    // while the capture runs.
    processNoise (p, 100, 0.9f);
    EXPECT_GT (p.getGainReductionDb(), 0.0) << "processing goes on with the learned settings";
    EXPECT_TRUE (Access::capture (p).started()) << "while it listens again";
}

TEST (LearningControl, BeforeLearningEverythingReturnsToItsInitialValue)
{
    FlintlowAudioProcessor p;
    p.prepareToPlay (testRate, testBlock);
    {
        const juce::SpinLock::ScopedLockType lock (Access::stateLock (p));
        auto& s = Access::learnedSettings (p);
        s.threshold = -30.0;
        s.ratio = 4.0;
        s.attack = 20.0;
        s.relFast = 90.0;
        s.relSlow = 300.0;
        s.knee = 2.0;
        s.maxGR = 15.0;
        s.autoGain = 3.0;
        Access::lowLevelThreshold (p) = -40.0;
        Access::setLoopState (p, true, 5.0, 4.0, 8.0);
    }
    p.setOutputGain (6.0);
    processNoise (p, 20);

    // Nothing was learned, so this path resets learned settings, output gain, low-level threshold,
    // loop tracking and meters.
    p.startLearning();

    expectSameSettings (Access::learnedSettings (p), LearnedSettings{});
    EXPECT_EQ (p.getOutputGain(), 0.0);
    EXPECT_EQ (Access::lowLevelThreshold (p), -30.0);
    EXPECT_FALSE (Access::relearning (p).load());
    EXPECT_EQ (p.getLearningProgress(), 0.0);
    EXPECT_FALSE (p.isHostLooping());
    EXPECT_FALSE (Access::capture (p).loopArmed());
    EXPECT_EQ (Access::capture (p).lastPpq(), -1.0);
    EXPECT_EQ (Access::capture (p).loopStart(), 0.0);
    EXPECT_EQ (Access::capture (p).loopEnd(), 0.0);
    EXPECT_EQ (p.getGainReductionDb(), 0.0);
    EXPECT_EQ (p.getInputPeakDb(), -120.0);
    EXPECT_EQ (p.getOutputPeakDb2(), -120.0);
    EXPECT_EQ (p.getDetectorLevel(), 0.0);

    processNoise (p, 1);
    // One block after the reset, no fade-in is queued, and the 3 s window holds exactly that one
    // block's samples.
    EXPECT_EQ (Access::chain (p).fadeSamples(), 0) << "no fade-in is pending";
    EXPECT_EQ (Access::chain (p).fadeSamplesDone(), 0);
    EXPECT_EQ (Access::chain (p).window3s().values.size(), static_cast<size_t> (testBlock)) << "emptied before the block";
}

TEST (LearningControl, GlueSwitchThenLearnSnapsTheGlueAmount)
{
    FlintlowAudioProcessor p;
    p.prepareToPlay (testRate, testBlock);
    processNoise (p, 2);
    // With glue off, two blocks leave the glue amount at zero.
    ASSERT_EQ (Access::chain (p).glue(), 0.0f);

    p.setGlueMode (true);
    // Glue is switched on just before learning starts. One block later the amount is already 1.0
    // rather than ramping toward it.
    p.startLearning();
    processNoise (p, 1);
    EXPECT_FLOAT_EQ (Access::chain (p).glue(), 1.0f);
}

TEST (LearningControl, WaitsForARunningAnalysisAndAppliesItsResultOnlyIfPickedUpMeanwhile)
{
    // Runs once with the posted result picked up by processing during the wait, and once with it
    // left unread.
    for (const bool pickedUpDuringWait : { true, false })
    {
        SCOPED_TRACE (pickedUpDuringWait ? "picked up during the wait" : "not picked up");
        FlintlowAudioProcessor p;
        p.prepareToPlay (testRate, testBlock);
        Gate posted, finished;
        const auto result = knownResult();
        startFakeAnalysis (p, posted, finished, result);

        // startLearning runs on another thread because it blocks until the fake analysis ends.
        auto call = std::async (std::launch::async, [&p]
                                { p.startLearning(); });
        EXPECT_EQ (call.wait_for (100ms), std::future_status::timeout) << "it waits for the analysis";

        posted.release();

        if (pickedUpDuringWait)
        {
            // Processing picks up the posted result. Up to 1000 single blocks are allowed before
            // giving up.
            for (int i = 0; i < 1000 && ! p.isLearned(); ++i)
                processNoise (p, 1);
            ASSERT_TRUE (p.isLearned());
            // Even after the pickup, the call still waits because the thread has not finished.
            EXPECT_EQ (call.wait_for (50ms), std::future_status::timeout);
        }

        finished.release();
        // Returns once the thread ends, and re-raises anything thrown inside startLearning.
        call.get();

        EXPECT_FALSE (p.isLearned());
        EXPECT_FALSE (Access::analysing (p).load());
        EXPECT_FALSE (Access::resultReady (p).load());
        EXPECT_FALSE (Access::analysisThread (p).joinable());

        processNoise (p, 40, 0.9f);
        EXPECT_FALSE (p.isLearned()) << "a discarded result is never applied";
        // Relearning follows only when the result had been applied, because the processor was then
        // learned when the wait resolved.
        EXPECT_EQ (Access::relearning (p).load(), pickedUpDuringWait);
        EXPECT_EQ (p.getRatio(), pickedUpDuringWait ? result.ratio : 2.0);
        if (pickedUpDuringWait)
            EXPECT_GT (p.getGainReductionDb(), 0.0) << "it compresses with the picked-up result while relearning";
        else
            EXPECT_EQ (p.getGainReductionDb(), 0.0);
    }
}

TEST (LearningControl, SettersLimitToTheParameterRanges)
{
    struct Case
    {
        const char* name;
        // Pointers to member functions, called below through .* so one loop drives every setter
        // and getter.
        void (FlintlowAudioProcessor::*set) (double);
        double (FlintlowAudioProcessor::*get)() const;
        double argument;
        double expected;
    };

    const Case cases[] = {
        { "threshold below", &FlintlowAudioProcessor::setThreshold, &FlintlowAudioProcessor::getThreshold, -75.0, -60.0 },
        { "threshold above", &FlintlowAudioProcessor::setThreshold, &FlintlowAudioProcessor::getThreshold, 3.0, 0.0 },
        { "release above", &FlintlowAudioProcessor::setRelease, &FlintlowAudioProcessor::getRelease, 5000.0, 1000.0 },
        { "attack below", &FlintlowAudioProcessor::setAttack, &FlintlowAudioProcessor::getAttack, 0.1, 0.5 },
        { "output gain above", &FlintlowAudioProcessor::setOutputGain, &FlintlowAudioProcessor::getOutputGain, 30.0, 18.0 },
        { "mix below", &FlintlowAudioProcessor::setMix, &FlintlowAudioProcessor::getMix, -5.0, 0.0 },
        { "on the grid", &FlintlowAudioProcessor::setThreshold, &FlintlowAudioProcessor::getThreshold, -21.37, -21.4 },
        { "NaN leaves the value", &FlintlowAudioProcessor::setMix, &FlintlowAudioProcessor::getMix, std::nan (""), 100.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FlintlowAudioProcessor p;
        (p.*c.set) (c.argument);
        // EXPECT_FLOAT_EQ allows a few units in the last place, so the grid value need not be
        // exact in double.
        EXPECT_FLOAT_EQ (static_cast<float> ((p.*c.get)()), static_cast<float> (c.expected));
    }
}

TEST (LearningControl, AssigningTheCurrentValueDoesNotNotifyTheHost)
{
    FlintlowAudioProcessor p;
    ParameterChangeCounter counter;
    p.addListener (&counter);

    const auto changesFrom = [&] (auto&& action)
    {
        const auto before = counter.changes;
        action();
        return counter.changes - before;
    };

    // Each of these values is the parameter's current default, so none of the calls notifies.
    EXPECT_EQ (changesFrom ([&]
                            { p.setThreshold (-18.0); }),
               0);
    EXPECT_EQ (changesFrom ([&]
                            { p.setAttack (18.0); }),
               0);
    EXPECT_EQ (changesFrom ([&]
                            { p.setRelease (200.0); }),
               0);
    EXPECT_EQ (changesFrom ([&]
                            { p.setMix (100.0); }),
               0);
    // 150 clamps to 100, which mix already holds, so there is no notification.
    EXPECT_EQ (changesFrom ([&]
                            { p.setMix (150.0); }),
               0)
        << "limited to the value it holds";
    EXPECT_EQ (changesFrom ([&]
                            { p.setOutputGain (0.0); }),
               0);
    EXPECT_EQ (changesFrom ([&]
                            { p.setGlueMode (false); }),
               0);
    EXPECT_EQ (changesFrom ([&]
                            { p.setAggressiveTest (false); }),
               0);

    // The counter does see real changes.
    EXPECT_EQ (changesFrom ([&]
                            { p.setThreshold (-20.0); }),
               1);
    // The first switch to true notifies once, and repeating it notifies nothing.
    EXPECT_EQ (changesFrom ([&]
                            { p.setGlueMode (true); }),
               1);
    EXPECT_EQ (changesFrom ([&]
                            { p.setGlueMode (true); }),
               0);

    p.removeListener (&counter);
}

TEST (LearningControl, SwitchesCountAsOnFromHalfway)
{
    FlintlowAudioProcessor p;
    auto& glue = boolParameter (p, glueModeIndex);
    auto& aggressive = boolParameter (p, aggressiveTestIndex);

    // 0.5 counts as on and 0.49 counts as off.
    glue.setValueNotifyingHost (0.5f);
    aggressive.setValueNotifyingHost (0.49f);
    EXPECT_TRUE (p.isGlueMode());
    EXPECT_FALSE (p.isAggressiveTest());
}

TEST (LearningControl, StorageThatALaunchGaveAwayIsReservedAgainOffTheAudioThread)
{
    // The capacity expected back: twice the frames of 30 s at testRate, plus 4096.
    const auto wanted = static_cast<size_t> (2 * (std::ceil (30.0 * testRate) + 4096));

    for (const bool byRestore : { false, true })
    {
        SCOPED_TRACE (byRestore ? "restore of a state that is not learned" : "startLearning");
        FlintlowAudioProcessor p;
        p.prepareToPlay (testRate, testBlock);
        processNoise (p, 1);
        {
            // As a launch leaves it: the samples went to the analysis.
            const juce::SpinLock::ScopedLockType lock (Access::stateLock (p));
            std::vector<float> none;
            // Swapping with an empty vector leaves the capture with no capacity, as a launch does
            // when it hands its samples to the analysis.
            Access::capture (p).swapStorage (none);
        }

        if (byRestore)
            restore (p, chunkFromText ("<FlintlowState/>"));
        else
            p.startLearning();

        EXPECT_GE (Access::capture (p).samples().capacity(), wanted);
    }

    FlintlowAudioProcessor learned;
    {
        std::vector<float> none;
        Access::capture (learned).swapStorage (none);
    }
    restore (learned, chunkFromText (R"(<FlintlowState learned="1"/>)"));
    // Restoring a learned state does not reserve storage, so capacity stays 0.
    EXPECT_EQ (Access::capture (learned).samples().capacity(), 0u) << "nothing is captured while learned";
}
