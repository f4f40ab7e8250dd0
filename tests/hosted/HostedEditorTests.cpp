// The plug-in's view opened through the built module in a real X server, as a
// DAW on Linux opens it: its size, that it cannot be resized, that it keeps
// polling while the audio thread learns, and that it closes cleanly.

#include "HostedEditorSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace hosted_editor;

namespace
{
constexpr double rate = 48000.0;

/** Where the threshold knob's pointer core lies for `thresholdDb`, in the
    plug-in's window: 14 pixels out from the knob's centre along its angle. */
juce::Point<int> thresholdPointer (double thresholdDb)
{
    const auto position = static_cast<float> ((thresholdDb + 60.0) / 60.0);
    const float angle = juce::MathConstants<float>::pi * (1.2f + 1.6f * position);
    return { 36 + static_cast<int> (std::floor (35.0f + 14.0f * std::sin (angle))),
             90 + static_cast<int> (std::floor (35.0f - 14.0f * std::cos (angle))) };
}

constexpr std::uint32_t cyan = 0x00c8ff;

bool learned (juce::AudioPluginInstance& instance)
{
    const auto state = hosted_plugin::flintlowState (instance);
    return state != nullptr && state->getBoolAttribute ("learned");
}

/** Pumps the host's message loop until `done` or `seconds` have passed. */
bool pumpUntil (const std::function<bool()>& done, double seconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        hosted_test::pumpMessages (20);
        if (done())
            return true;
    }
    return done();
}
} // namespace

class HostedEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (testDisplay() == nullptr)
            GTEST_SKIP() << "no X server (scripts/test.sh starts one)";
    }
};

TEST_F (HostedEditor, AFixedViewThatKeepsPollingWhileTheAudioThreadLearns)
{
    auto instance = hosted_test::loadOrFail (rate, 512);
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (hosted_plugin::prepare (*instance, 2, rate, 512));
    ASSERT_TRUE (instance->hasEditor());

    auto host = std::make_unique<HostWindow> (std::unique_ptr<juce::AudioProcessorEditor> (instance->createEditorIfNeeded()));
    auto& view = host->getView();
    hosted_test::pumpMessages (200);

    // The host sized its holder from the view's reported size.
    EXPECT_EQ (view.getWidth(), 500);
    EXPECT_EQ (view.getHeight(), 340);
    const auto plugin = pluginWindowIn (*host);
    ASSERT_NE (plugin, 0u);
    EXPECT_EQ (geometryOf (plugin).getWidth(), 500);
    EXPECT_EQ (geometryOf (plugin).getHeight(), 340);

    // Painted: the threshold knob at its default, -18 dB.
    ASSERT_TRUE (pumpUntil ([&]
                            { return pixelOf (plugin, thresholdPointer (-18.0).x, thresholdPointer (-18.0).y) == cyan; },
                            5.0))
        << std::hex << pixelOf (plugin, thresholdPointer (-18.0).x, thresholdPointer (-18.0).y);

    // The host tries a larger holder: the view says it cannot resize, so the
    // plug-in's window keeps its size.
    view.setSize (640, 480);
    hosted_test::pumpMessages (200);
    EXPECT_EQ (geometryOf (plugin).getWidth(), 500);
    EXPECT_EQ (geometryOf (plugin).getHeight(), 340);
    view.setSize (500, 340);

    {
        AudioThread audio (*instance, rate);

        // Learning completes while the view is open; its next ticks reload the
        // seeded threshold onto the knob and the window shows it.
        ASSERT_TRUE (pumpUntil ([&]
                                { return learned (*instance); },
                                60.0))
            << "not learned; blocks " << audio.blocks.load();
        const auto state = hosted_plugin::flintlowState (*instance);
        ASSERT_NE (state, nullptr);
        const double seeded = state->getDoubleAttribute ("thresholdUser");
        ASSERT_GT (std::abs (seeded + 18.0), 3.0) << "the seeded threshold must move the pointer visibly";

        const auto pointer = thresholdPointer (seeded);
        EXPECT_TRUE (pumpUntil ([&]
                                { return pixelOf (plugin, pointer.x, pointer.y) == cyan; },
                                5.0))
            << "seeded " << seeded << ", pixel " << std::hex << pixelOf (plugin, pointer.x, pointer.y);
        EXPECT_NE (pixelOf (plugin, thresholdPointer (-18.0).x, thresholdPointer (-18.0).y), cyan);

        // The view closes while the audio goes on.
        const int blocksBefore = audio.blocks.load();
        host.reset();
        hosted_test::pumpMessages (100);
        EXPECT_GT (audio.blocks.load(), blocksBefore);
        EXPECT_EQ (instance->getActiveEditor(), nullptr);
    }

    instance->releaseResources();
}

TEST_F (HostedEditor, TwentyOpeningsWhileAudioRunsLeaveNothingBehind)
{
    // A child process, so that its output includes what the module's leak
    // checks print when it unloads at exit.
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray{ FLINTLOW_EDITOR_CYCLES_HOST, FLINTLOW_CHECKED_VST3_PATH },
                              juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (120000)) << output;

    EXPECT_EQ (child.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("opened 20 views, 20 of them 500 x 340")) << output;
    EXPECT_FALSE (output.contains ("JUCE Assertion failure")) << output;
}
