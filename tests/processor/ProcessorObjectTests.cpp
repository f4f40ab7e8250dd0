/*
 * Checks the processor as a host sees it: which bus layouts it accepts, its fixed answers and
 * single program, the seven parameters with their ranges, snapping and host notifications, that
 * reactivation keeps a learned result, and that destruction waits for an analysis thread only when
 * one is running. Private state is reached through FlintlowProcessorTestAccess, aliased as Access.
 * Parameters are fetched by their position in getParameters() through parameterAt, so several
 * tests depend on the order that ListsTheSevenParametersInOrder pins down. Each test builds its
 * own processor, and no state is shared between tests.
 */
#include "FlintlowProcessorTestAccess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

using Access = FlintlowProcessorTestAccess;

namespace
{
// Builds a BusesLayout from one array of channel sets per direction. An empty array means no bus
// at all on that side, which the "no input bus at all" case relies on.
juce::AudioProcessor::BusesLayout layoutOf (juce::Array<juce::AudioChannelSet> in, juce::Array<juce::AudioChannelSet> out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses = std::move (in);
    layout.outputBuses = std::move (out);
    return layout;
}

/** Counts the notifications that reach the host through one parameter. */
struct NotificationCounter : juce::AudioProcessorParameter::Listener
{
    // Only value changes are counted and gestures are ignored, so count equals the number of value
    // notifications the host would see. One counter is attached to every parameter, so it sums
    // across all of them.
    void parameterValueChanged (int, float) override { ++count; }
    void parameterGestureChanged (int, bool) override {}
    int count = 0;
};

// Casts the parameter at this position in getParameters() to the requested kind. It throws instead
// of dereferencing null when the kind differs, so a reordered list fails the test with a message
// rather than crashing it.
template <typename Parameter>
Parameter& parameterAt (FlintlowAudioProcessor& processor, int index)
{
    auto* parameter = dynamic_cast<Parameter*> (processor.getParameters()[index]);

    if (parameter == nullptr)
        throw std::runtime_error ("parameter " + std::to_string (index) + " is not of the expected kind");

    return *parameter;
}
} // namespace

// A layout is accepted only when input and output are both mono or both stereo. Mixed widths,
// disabled buses, six channels and a missing bus are all refused.
TEST (ProcessorObject, AcceptsOnlyEqualMonoOrStereoLayouts)
{
    FlintlowAudioProcessor processor;

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto disabled = juce::AudioChannelSet::disabled();
    const auto sixChannels = juce::AudioChannelSet::create5point1();

    struct Case
    {
        const char* what;
        juce::AudioProcessor::BusesLayout layout;
        bool accepted;
    };

    const Case cases[] = {
        { "mono to mono", layoutOf ({ mono }, { mono }), true },
        { "stereo to stereo", layoutOf ({ stereo }, { stereo }), true },
        { "mono to stereo", layoutOf ({ mono }, { stereo }), false },
        { "stereo to mono", layoutOf ({ stereo }, { mono }), false },
        { "disabled input", layoutOf ({ disabled }, { stereo }), false },
        { "disabled output", layoutOf ({ stereo }, { disabled }), false },
        { "six channels both sides", layoutOf ({ sixChannels }, { sixChannels }), false },
        { "no input bus at all", layoutOf ({}, { stereo }), false },
        { "both disabled", layoutOf ({ disabled }, { disabled }), false },
    };

    // All cases run against one processor, so each answer must not depend on earlier queries.
    for (const auto& c : cases)
        EXPECT_EQ (processor.isBusesLayoutSupported (c.layout), c.accepted) << c.what;
}

TEST (ProcessorObject, GivesTheFixedAnswers)
{
    FlintlowAudioProcessor processor;

    EXPECT_EQ (processor.getName(), "Flintlow");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    EXPECT_EQ (processor.getBypassParameter(), nullptr);

    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (processor.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (processor.getBus (true, 0)->isEnabledByDefault());
    EXPECT_TRUE (processor.getBus (false, 0)->isEnabledByDefault());
    EXPECT_FALSE (processor.canAddBus (true));
    EXPECT_FALSE (processor.canRemoveBus (false));

    // Records every parameter's normalised value before the program calls, so the final loop can
    // prove that switching or renaming programs leaves every parameter untouched.
    const auto valuesBefore = [&]
    {
        juce::Array<float> values;
        for (auto* p : processor.getParameters())
            values.add (p->getValue());
        return values;
    }();

    // One program, which no call renames or switches.
    EXPECT_EQ (processor.getNumPrograms(), 1);
    // Index 0 is the only program, and 1, -1 and 99 are out of range. None of them may switch or
    // rename anything: the current program stays 0 and every name reads empty.
    for (const int index : { 0, 1, -1, 99 })
    {
        processor.setCurrentProgram (index);
        processor.changeProgramName (index, "Renamed");
        EXPECT_EQ (processor.getCurrentProgram(), 0);
        EXPECT_EQ (processor.getProgramName (index), juce::String());
    }

    for (int i = 0; i < valuesBefore.size(); ++i)
        EXPECT_EQ (processor.getParameters()[i]->getValue(), valuesBefore[i]);
}

TEST (ProcessorObject, ListsTheSevenParametersInOrder)
{
    FlintlowAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), 7);

    struct FloatRow
    {
        int index;
        const char* id;
        const char* name;
        float start, end, interval, skew, defaultValue, normalisedDefault;
    };

    // normalisedDefault is the default mapped into 0..1 through the range. For threshold, -18 on
    // -60..0 with skew 1 gives 42/60 = 0.7. Attack uses skew 0.4, so ((18 - 0.5) / 99.5)^0.4 ≈
    // 0.4990, and release gives (190 / 990)^0.4 ≈ 0.5167.
    const FloatRow floats[] = {
        { 0, "outputGain", "Output Gain", -18.0f, 18.0f, 0.1f, 1.0f, 0.0f, 0.5f },
        { 3, "threshold", "Threshold", -60.0f, 0.0f, 0.1f, 1.0f, -18.0f, 0.7f },
        { 4, "attack", "Attack", 0.5f, 100.0f, 0.1f, 0.4f, 18.0f, 0.4990f },
        { 5, "release", "Release", 10.0f, 1000.0f, 1.0f, 0.4f, 200.0f, 0.5167f },
        { 6, "mix", "Mix", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f, 1.0f },
    };

    for (const auto& row : floats)
    {
        SCOPED_TRACE (row.id);
        auto& p = parameterAt<parameters::FloatParameter> (processor, row.index);
        const auto& range = p.getNormalisableRange();
        EXPECT_EQ (p.getParameterID(), row.id);
        EXPECT_EQ (p.getName (100), row.name);
        EXPECT_EQ (p.getVersionHint(), 0);
        EXPECT_EQ (range.start, row.start);
        EXPECT_EQ (range.end, row.end);
        EXPECT_EQ (range.interval, row.interval);
        EXPECT_EQ (range.skew, row.skew);
        EXPECT_FALSE (range.symmetricSkew);
        EXPECT_EQ (p.get(), row.defaultValue);
        const juce::AudioProcessorParameter& hostView = p;
        // The table rounds the skewed defaults to four decimals, so an exact comparison would fail
        // for attack and release.
        EXPECT_NEAR (hostView.getDefaultValue(), row.normalisedDefault, 5e-5f);
        // A freshly built parameter must sit exactly at its own default.
        EXPECT_EQ (hostView.getValue(), hostView.getDefaultValue());
        EXPECT_EQ (p.getLabel(), juce::String());
        EXPECT_EQ (p.getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_TRUE (p.isAutomatable());
        EXPECT_FALSE (p.isMetaParameter());
        EXPECT_FALSE (p.isOrientationInverted());
    }

    struct BoolRow
    {
        int index;
        const char* id;
        const char* name;
    };

    // The two switches at indices 1 and 2 both default to off, which reads as 0 in the host's
    // normalised view.
    for (const auto& row : { BoolRow{ 1, "aggressiveTest", "Aggressive Test" }, BoolRow{ 2, "glueMode", "Glue Mode" } })
    {
        SCOPED_TRACE (row.id);
        auto& p = parameterAt<parameters::SwitchParameter> (processor, row.index);
        EXPECT_EQ (p.getParameterID(), row.id);
        EXPECT_EQ (p.getName (100), row.name);
        EXPECT_EQ (p.getVersionHint(), 0);
        EXPECT_FALSE (p.get());
        EXPECT_EQ (static_cast<const juce::AudioProcessorParameter&> (p).getDefaultValue(), 0.0f);
        EXPECT_TRUE (p.isAutomatable());
    }
}

TEST (ProcessorObject, SwitchReadsOnFromHalfWay)
{
    FlintlowAudioProcessor processor;

    for (const int index : { 1, 2 })
    {
        auto& p = parameterAt<parameters::SwitchParameter> (processor, index);
        juce::AudioProcessorParameter& hostView = p;
        // The boundary lies between 0.49 and 0.5, and 0.5 itself already reads as on.
        hostView.setValue (0.49f);
        EXPECT_FALSE (p.get()) << index;
        hostView.setValue (0.5f);
        EXPECT_TRUE (p.get()) << index;
    }
}

TEST (ProcessorObject, WritesSnapToTheGridAndRange)
{
    FlintlowAudioProcessor processor;

    struct Case
    {
        int index;
        float written, stored;
    };

    const Case cases[] = {
        { 3, -21.37f, -21.4f }, // threshold, 0.1 dB steps
        { 5, 123.6f, 124.0f },  // release, 1 ms steps
        { 4, 150.0f, 100.0f },  // attack, clamped to its range
        { 0, -40.0f, -18.0f },  // output gain, clamped
    };

    for (const auto& c : cases)
    {
        auto& p = parameterAt<parameters::FloatParameter> (processor, c.index);
        p = c.written;
        // Values on a 0.1 grid such as -21.4 cannot be held exactly in a float, so the check
        // allows 1e-4.
        EXPECT_NEAR (p.get(), c.stored, 1e-4f) << p.getParameterID();
    }
}

TEST (ProcessorObject, UnchangedWriteDoesNotNotifyTheHost)
{
    FlintlowAudioProcessor processor;
    NotificationCounter counter;

    for (auto* p : processor.getParameters())
        p->addListener (&counter);

    auto& threshold = parameterAt<parameters::FloatParameter> (processor, 3);
    auto& glue = parameterAt<parameters::SwitchParameter> (processor, 2);

    // Writing the value a parameter already holds must not notify: threshold's default is -18 and
    // glue's is off.
    threshold = -18.0f;
    glue = false;
    EXPECT_EQ (counter.count, 0);

    threshold = -24.0f;
    EXPECT_EQ (counter.count, 1);
    // Writing back the value just read counts as unchanged, so the count stays at the single
    // notification from -24.
    threshold = threshold.get();
    EXPECT_EQ (counter.count, 1);

    glue = true;
    // Only the first write of true is a change, so the count goes from 1 to 2 and not to 3.
    glue = true;
    EXPECT_EQ (counter.count, 2);

    // The listener is detached from every parameter because the counter, declared after the
    // processor, is destroyed before it.
    for (auto* p : processor.getParameters())
        p->removeListener (&counter);
}

TEST (ProcessorObject, ReactivationKeepsWhatWasLearned)
{
    FlintlowAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    {
        // The learned flag and settings are written together under the processor's state lock.
        const juce::SpinLock::ScopedLockType lock (Access::stateLock (processor));
        Access::learned (processor) = true;
        Access::learnedSettings (processor).ratio = 4.5;
        Access::learnedSettings (processor).transient = true;
    }

    // A release followed by a prepare at a different rate and block size must keep the learned
    // result. The sample rate, by contrast, must follow the new prepare.
    processor.releaseResources();
    processor.prepareToPlay (44100.0, 256);

    EXPECT_TRUE (processor.isLearned());
    EXPECT_EQ (Access::learnedSettings (processor).ratio, 4.5);
    EXPECT_TRUE (Access::learnedSettings (processor).transient);
    EXPECT_EQ (Access::sampleRate (processor), 44100.0);
}

TEST (ProcessorObject, DestructionWaitsForARunningAnalysis)
{
    std::atomic<bool> finished{ false };
    auto processor = std::make_unique<FlintlowAudioProcessor>();
    auto* raw = processor.get();

    // Stands in for an analysis: it writes its result into the processor as
    // its last step.
    const auto analysis = [raw, &finished]
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        Access::pendingResult (*raw).ratio = 3.0;
        Access::resultReady (*raw).store (true, std::memory_order_release);
        finished = true;
    };

    // Marking a run as in flight and installing the thread directly makes the destructor see an
    // analysis that is still running.
    Access::analysing (*raw) = true;
    Access::analysisThread (*raw) = std::thread (analysis);

    // Destroying the processor here must block until the thread has written its result. Otherwise
    // finished would still be false and the lambda would later write into freed memory.
    processor.reset();
    EXPECT_TRUE (finished);
}

TEST (ProcessorObject, DestructionWithoutAnalysisReturnsAtOnce)
{
    // Destruction is timed with no thread ever set and with a thread that has already been joined;
    // both are non-joinable and must return within 500 ms.
    for (const bool joinedBefore : { false, true })
    {
        auto processor = std::make_unique<FlintlowAudioProcessor>();

        if (joinedBefore)
        {
            Access::analysisThread (*processor) = std::thread ([] {});
            Access::analysisThread (*processor).join();
        }

        const auto start = std::chrono::steady_clock::now();
        processor.reset();
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (500)) << joinedBefore;
    }
}
