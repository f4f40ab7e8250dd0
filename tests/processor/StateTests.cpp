/*
 * Checks the processor's saved state end to end: round trips between processors, the names and
 * order of the written attributes, the defaults and limits applied on reading, refusal of
 * malformed chunks, the state saved while relearning, a byte-exact golden chunk, and a restore
 * made while an analysis is still pending. RunningProcessor supplies a target that is already part
 * way through its fade, and expectFadeRestarted then shows whether a restore restarted that fade.
 * Learned states are set directly with makeLearned instead of by running an analysis.
 */
#include "StateTestHelpers.h"

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace state_test;

namespace
{
/** A processor that has been activated and has run a few blocks, so that its
    fade-in is under way and a restart can be seen. */
struct RunningProcessor
{
    FlintlowAudioProcessor p;

    RunningProcessor()
    {
        // Four blocks of 512 samples leave the fade at 2048 of its 22050 samples, well short of
        // its end. This lets a restart be told apart from a fade that simply kept going.
        p.prepareToPlay (testRate, testBlock);
        processNoise (p, 4);
    }
};

void expectFadeRestarted (FlintlowAudioProcessor& p)
{
    // One more block after the restore. A restarted fade then reads 512 samples done out of 22050
    // (half a second at 44.1 kHz), while a fade that kept running would read 2560.
    processNoise (p, 1);
    EXPECT_EQ (Access::chain (p).fadeSamples(), static_cast<int> (testRate * 0.5));
    EXPECT_EQ (Access::chain (p).fadeSamplesDone(), testBlock);
}
} // namespace

TEST (SavedState, RoundTripIntoNewProcessor)
{
    FlintlowAudioProcessor source;
    const auto settings = []
    { auto s = distinctSettings(); s.autoGain = 25.0; return s; }();
    makeLearned (source, settings);
    source.setThreshold (-30.2);
    source.setAttack (12.3);
    source.setRelease (345.0);
    source.setMix (75.5);
    source.setGlueMode (true);
    source.setOutputGain (-5.0);
    source.setAggressiveTest (true);

    RunningProcessor target;
    restore (target.p, save (source));

    EXPECT_TRUE (target.p.isLearned());
    expectSameSettings (Access::learnedSettings (target.p), settings);
    EXPECT_FLOAT_EQ (static_cast<float> (target.p.getThreshold()), static_cast<float> (source.getThreshold()));
    EXPECT_FLOAT_EQ (static_cast<float> (target.p.getAttack()), static_cast<float> (source.getAttack()));
    EXPECT_FLOAT_EQ (static_cast<float> (target.p.getRelease()), static_cast<float> (source.getRelease()));
    EXPECT_FLOAT_EQ (static_cast<float> (target.p.getMix()), static_cast<float> (source.getMix()));
    EXPECT_TRUE (target.p.isGlueMode());
    EXPECT_FALSE (target.p.isAggressiveTest()) << "the aggressive switch is not part of the state";
    EXPECT_FLOAT_EQ (static_cast<float> (target.p.getOutputGain()), 18.0f) << "from autoGain, limited";
    EXPECT_EQ (target.p.getLearningProgress(), 1.0);
    expectFadeRestarted (target.p);
}

TEST (SavedState, WritesTheElementInTableOrderWithIntFlags)
{
    FlintlowAudioProcessor p;
    const auto xml = parse (save (p));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "FlintlowState");
    EXPECT_EQ (xml->getNumChildElements(), 0);

    const juce::StringArray expectedNames{ "learned", "transient", "sustained", "threshold", "ratio", "attack", "relFast",
                                           "relSlow", "knee", "maxGR", "autoGain", "thresholdUser", "attackUser",
                                           "releaseUser", "mixUser", "peakDb", "rmsDb", "drDb", "outDrDb", "drPct",
                                           "glueMode" };
    ASSERT_EQ (xml->getNumAttributes(), expectedNames.size());
    for (int i = 0; i < expectedNames.size(); ++i)
        EXPECT_EQ (xml->getAttributeName (i), expectedNames[i]);

    // Before anything is learned: the initial learned values, attack 5.
    EXPECT_EQ (xml->getStringAttribute ("learned"), "0");
    EXPECT_EQ (xml->getStringAttribute ("glueMode"), "0");
    // A fresh processor saves the initial learned attack of 5 next to a user attack of 18; they
    // are stored as separate attributes.
    EXPECT_EQ (xml->getDoubleAttribute ("attack"), 5.0);
    EXPECT_EQ (xml->getDoubleAttribute ("attackUser"), 18.0);
}

TEST (SavedState, ChunkSavedBeforeLearningRestoresUserValuesAndListens)
{
    FlintlowAudioProcessor source;
    source.setThreshold (-40.0);
    source.setAttack (30.0);
    source.setRelease (700.0);
    source.setMix (50.0);
    const auto chunk = save (source);

    RunningProcessor target;
    makeLearned (target.p, distinctSettings());
    target.p.setOutputGain (7.0);
    restore (target.p, chunk);

    EXPECT_FALSE (target.p.isLearned());
    // The learned settings return to their initial values, which is why the attack reads 5 instead
    // of the 7.5 set by makeLearned.
    EXPECT_EQ (Access::learnedSettings (target.p).attack, 5.0);
    EXPECT_EQ (target.p.getThreshold(), -40.0);
    EXPECT_EQ (target.p.getAttack(), 30.0);
    EXPECT_EQ (target.p.getRelease(), 700.0);
    EXPECT_EQ (target.p.getMix(), 50.0);
    EXPECT_EQ (target.p.getOutputGain(), 7.0) << "an unlearned state leaves the output gain";
    EXPECT_EQ (target.p.getLearningProgress(), 0.0);

    processNoise (target.p, 1);
    EXPECT_TRUE (Access::capture (target.p).started()) << "the capture runs from the next block";
}

TEST (SavedState, ElementWithoutAttributesTakesTheDefaults)
{
    RunningProcessor target;
    makeLearned (target.p, distinctSettings());
    target.p.setOutputGain (4.5);
    target.p.setGlueMode (true);
    restore (target.p, chunkFromText ("<FlintlowState/>"));

    EXPECT_FALSE (target.p.isLearned());
    LearnedSettings expected;
    // A missing attack attribute reads as 18, not the initial 5 that a fresh processor saves.
    // Every other learned field keeps its LearnedSettings default.
    expected.attack = 18.0;
    expectSameSettings (Access::learnedSettings (target.p), expected);
    EXPECT_EQ (target.p.getThreshold(), -18.0);
    EXPECT_EQ (target.p.getAttack(), 18.0);
    EXPECT_EQ (target.p.getRelease(), 650.0);
    EXPECT_EQ (target.p.getMix(), 100.0);
    EXPECT_FALSE (target.p.isGlueMode());
    EXPECT_EQ (target.p.getOutputGain(), 4.5);
    expectFadeRestarted (target.p);
}

TEST (SavedState, AttributeValuesAreReadAndLimitedAsTheTableSays)
{
    struct Case
    {
        const char* xml;
        bool learned;
        double outputGain; // the value before the restore is 3
        double thresholdParameter;
        double learnedThreshold;
        double mix;
    };

    // autoGain 25 is limited to 18 only when learned; otherwise the output gain stays at 3. A
    // value of -7.26 snaps to -7.3. A threshold of -75 is kept as the learned value, but the
    // parameter stops at -60, even when only threshold is given. learned accepts "true" and "
    // Yes", and a learned chunk without autoGain sets the output gain to 0. A non-numeric
    // thresholdUser reads as 0, and mixUser values of 150 and -3 are limited to 100 and 0. The tag
    // matches regardless of case.
    const Case cases[] = {
        { R"(<FlintlowState learned="1" autoGain="25"/>)", true, 18.0, -18.0, -18.0, 100.0 },
        { R"(<FlintlowState learned="0" autoGain="25"/>)", false, 3.0, -18.0, -18.0, 100.0 },
        { R"(<FlintlowState learned="1" autoGain="-7.26"/>)", true, -7.3, -18.0, -18.0, 100.0 },
        { R"(<FlintlowState threshold="-75" thresholdUser="-75" mixUser="150"/>)", false, 3.0, -60.0, -75.0, 100.0 },
        { R"(<FlintlowState threshold="-75"/>)", false, 3.0, -60.0, -75.0, 100.0 },
        { R"(<FlintlowState learned="true" thresholdUser="oops"/>)", true, 0.0, 0.0, -18.0, 100.0 },
        { R"(<FlintlowState learned=" Yes" mixUser="-3"/>)", true, 0.0, -18.0, -18.0, 0.0 },
        { R"(<flintlowSTATE learned="1"/>)", true, 0.0, -18.0, -18.0, 100.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.xml);
        FlintlowAudioProcessor p;
        p.setOutputGain (3.0);
        restore (p, chunkFromText (c.xml));

        EXPECT_EQ (p.isLearned(), c.learned);
        EXPECT_FLOAT_EQ (static_cast<float> (p.getOutputGain()), static_cast<float> (c.outputGain));
        EXPECT_FLOAT_EQ (static_cast<float> (p.getThreshold()), static_cast<float> (c.thresholdParameter));
        EXPECT_EQ (Access::learnedSettings (p).threshold, c.learnedThreshold);
        EXPECT_EQ (p.getMix(), c.mix);
        EXPECT_EQ (p.getLearningProgress(), c.learned ? 1.0 : 0.0);
    }
}

TEST (SavedState, AnythingButOurElementChangesNothing)
{
    const auto valid = []
    {
        FlintlowAudioProcessor other;
        return save (other);
    }();

    // Three corruptions of a valid header: the first magic byte is changed, all four length bytes
    // are zeroed, and the top bit is set in the last, most significant length byte.
    auto wrongMagic = valid;
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    auto zeroLength = valid;
    std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
    auto topBitLength = valid;
    static_cast<unsigned char*> (topBitLength.getData())[7] = 0x80;

    const std::pair<const char*, juce::MemoryBlock> chunks[] = {
        { "empty", juce::MemoryBlock() },
        { "eight bytes", juce::MemoryBlock (valid.getData(), 8) },
        { "wrong magic", wrongMagic },
        { "zero length", zeroLength },
        { "length with top bit", topBitLength },
        { "other tag", chunkFromText (R"(<OtherState learned="1" ratio="9"/>)") },
        { "not xml", chunkFromText ("FlintlowState learned=1") },
    };

    for (const auto& [name, chunk] : chunks)
    {
        SCOPED_TRACE (name);
        RunningProcessor target;
        makeLearned (target.p, distinctSettings());
        target.p.setThreshold (-33.0);
        target.p.setOutputGain (2.0);
        // The snapshot is taken after the setup, so the comparison covers the learned state, the
        // threshold and output gain changes, and the fade already under way.
        const auto before = Observables::of (target.p);

        restore (target.p, chunk);
        expectSame (before, Observables::of (target.p));
    }
}

TEST (SavedState, ChunkSavedWhileRelearningListensAgainWithoutCompressing)
{
    FlintlowAudioProcessor source;
    const auto settings = distinctSettings();
    makeLearned (source, settings);
    // Relearning starts from a learned state, and the chunk saved now is what the checks below
    // read back.
    source.startLearning();

    const auto chunk = save (source);
    const auto xml = parse (chunk);
    ASSERT_NE (xml, nullptr);
    // The learned flag and both character flags save as 0, and the measured levels save their
    // reset values. Ratio, threshold and autoGain still carry the earlier learned values.
    EXPECT_EQ (xml->getStringAttribute ("learned"), "0");
    EXPECT_EQ (xml->getStringAttribute ("transient"), "0");
    EXPECT_EQ (xml->getStringAttribute ("sustained"), "0");
    EXPECT_EQ (xml->getDoubleAttribute ("ratio"), settings.ratio);
    EXPECT_EQ (xml->getDoubleAttribute ("threshold"), settings.threshold);
    EXPECT_EQ (xml->getDoubleAttribute ("autoGain"), settings.autoGain);
    EXPECT_EQ (xml->getDoubleAttribute ("peakDb"), -120.0);
    EXPECT_EQ (xml->getDoubleAttribute ("rmsDb"), -120.0);
    EXPECT_EQ (xml->getDoubleAttribute ("drPct"), 0.0);

    RunningProcessor target;
    restore (target.p, chunk);
    // 200 blocks at amplitude 0.9 would be compressed if the chain used the carried-over ratio and
    // threshold. A gain reduction of zero shows that it does not.
    processNoise (target.p, 200, 0.9f);

    EXPECT_FALSE (target.p.isLearned());
    EXPECT_TRUE (Access::capture (target.p).started());
    EXPECT_EQ (target.p.getGainReductionDb(), 0.0) << "the gain computer passes unity gain";
}

TEST (SavedState, GoldenChunkForOneKnownState)
{
    // A format change must be deliberate: these bytes are what projects hold.
    FlintlowAudioProcessor p;
    // Every value here has a short exact decimal form, so the text below can be compared character
    // for character.
    LearnedSettings s;
    s.transient = false;
    s.sustained = true;
    s.peakDb = -0.5;
    s.rmsDb = -14.25;
    s.drDb = 12.5;
    s.outDrDb = 7.75;
    s.drPct = 38.0;
    s.threshold = -21.5;
    s.ratio = 3.0;
    s.attack = 10.0;
    s.relFast = 150.0;
    s.relSlow = 500.0;
    s.knee = 4.5;
    s.maxGR = 9.0;
    s.autoGain = 2.24;
    makeLearned (p, s);
    p.setThreshold (-21.5);
    p.setAttack (10.0);
    p.setRelease (500.0);
    p.setMix (80.0);
    p.setGlueMode (true);

    // The text is one line: the XML declaration, a single space, then the element with its
    // attributes in table order. Doubles keep at least one decimal place, as ratio 3.0 shows.
    const std::string text =
        R"(<?xml version="1.0" encoding="UTF-8"?> )"
        R"(<FlintlowState learned="1" transient="0" sustained="1" threshold="-21.5" ratio="3.0" attack="10.0")"
        R"( relFast="150.0" relSlow="500.0" knee="4.5" maxGR="9.0" autoGain="2.24" thresholdUser="-21.5")"
        R"( attackUser="10.0" releaseUser="500.0" mixUser="80.0" peakDb="-0.5" rmsDb="-14.25" drDb="12.5")"
        R"( outDrDb="7.75" drPct="38.0" glueMode="1"/>)";
    const auto golden = chunkFromText (text);

    const auto saved = save (p);
    // The text is compared first so that a failure shows the differing characters. The byte
    // comparison then also covers the header and the terminating zero.
    EXPECT_EQ (std::string (static_cast<const char*> (saved.getData()) + 8, saved.getSize() - 9), text);
    ASSERT_EQ (saved, golden);

    FlintlowAudioProcessor restored;
    restore (restored, golden);
    EXPECT_TRUE (restored.isLearned());
    expectSameSettings (Access::learnedSettings (restored), s);
    EXPECT_EQ (restored.getMix(), 80.0);
    // 2.24 lands on 2.2, which fits the 0.1 steps seen in the -7.26 to -7.3 case above.
    EXPECT_NEAR (restored.getOutputGain(), 2.2, 1e-5) << "autoGain snapped to the parameter's grid";
}

TEST (SavedState, RestoreWhileAnAnalysisRunsHoldsUntilTheResultArrives)
{
    RunningProcessor target;
    auto& p = target.p;

    std::mutex mutex;
    std::condition_variable released;
    bool go = false;

    AnalysisResult result;
    result.ratio = 4.5;
    result.threshold = -27.0;
    result.autoGain = 6.0;
    result.attack = 22.0;
    result.relSlow = 480.0;

    {
        // Stages an analysis in progress: the flag and the thread are installed under the state
        // lock. The thread blocks on the condition variable until go is set, then publishes the
        // result.
        const juce::SpinLock::ScopedLockType lock (Access::stateLock (p));
        Access::analysing (p) = true;
        Access::analysisThread (p) = std::thread ([&]
                                                  {
            std::unique_lock<std::mutex> hold (mutex);
            released.wait (hold, [&] { return go; });
            p.publishAnalysisResult (result); });
    }

    // This is applied at once even though analysing is still true; ratio 3 and output gain 1 show
    // up after three blocks.
    restore (p, chunkFromText (R"(<FlintlowState learned="1" ratio="3" autoGain="1" thresholdUser="-12"/>)"));
    processNoise (p, 3);
    EXPECT_TRUE (p.isLearned());
    EXPECT_EQ (p.getRatio(), 3.0);
    EXPECT_FLOAT_EQ (static_cast<float> (p.getOutputGain()), 1.0f);
    EXPECT_TRUE (Access::analysing (p).load()) << "the restore does not stop the analysis";

    {
        // go is set under the mutex so the waiting thread cannot miss the notification.
        const std::lock_guard<std::mutex> hold (mutex);
        go = true;
    }
    released.notify_one();
    // Joining first ensures the result is published before the next block reads it.
    Access::analysisThread (p).join();

    processNoise (p, 1);
    EXPECT_TRUE (p.isLearned());
    // The later result replaces the restored values, including the threshold parameter, and clears
    // the analysing flag.
    EXPECT_EQ (p.getRatio(), 4.5);
    EXPECT_FLOAT_EQ (static_cast<float> (p.getOutputGain()), 6.0f);
    EXPECT_FLOAT_EQ (static_cast<float> (p.getThreshold()), -27.0f) << "seeded: nothing was seeded in this cycle";
    EXPECT_FALSE (Access::analysing (p).load());
}
