// What a DAW sees when it loads the built module through VST3: identity,
// parameters, layouts, audio and the state chunk.

#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double testRate = 48000.0;
constexpr int testBlock = 512;

std::unique_ptr<juce::AudioPluginInstance> loadOrFail()
{
    juce::String error;
    auto instance = hosted_plugin::load (hosted_plugin::defaultModulePath(), testRate, testBlock, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

// Builds a layout of exactly one input and one output bus, the form each case below is asked
// about.
juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}

// Channel c starts c radians further on, so the channels differ and a swap or copy between them
// would break the exact comparisons; 0.05 radians a sample is about 382 Hz at 48 kHz.
juce::AudioBuffer<float> sine (int channels, int frames, float amplitude)
{
    juce::AudioBuffer<float> buffer (channels, frames);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, amplitude * static_cast<float> (std::sin (0.05 * i + c)));

    return buffer;
}

/** Lets the host side deliver what the plug-in posted asynchronously. */
void pumpMessages()
{
    // Runs the message loop for 50 ms, so that parameter changes the plug-in posted reach the host
    // side before the state is saved or read back.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
}
} // namespace

TEST (HostedModule, DescribesItselfAsTheProduct)
{
    juce::String error;
    // describe reads the module's description without making an instance, so no parameter or state
    // is involved.
    const auto description = hosted_plugin::describe (hosted_plugin::defaultModulePath(), error);
    ASSERT_TRUE (description.has_value()) << error;

    EXPECT_EQ (description->name, "Flintlow");
    EXPECT_EQ (description->manufacturerName, "Quillfen");
    EXPECT_EQ (description->version, "1.1.5");
    // Only the presence of Fx is checked, so a category string with further entries still passes.
    EXPECT_TRUE (description->category.contains ("Fx")) << description->category;
    EXPECT_EQ (description->pluginFormatName, "VST3");
    EXPECT_FALSE (description->isInstrument);
}

TEST (HostedModule, ListsItsParametersAndTheFrameworkBypass)
{
    auto instance = loadOrFail();
    ASSERT_NE (instance, nullptr);

    struct Expected
    {
        const char* name;
        float normalisedDefault;
        const char* defaultText;
    };

    // Normalised defaults follow from the ranges and skews of the plug-in.
    const Expected expected[] = {
        { "Output Gain", 0.5f, "0.0" },
        { "Aggressive Test", 0.0f, nullptr },
        { "Glue Mode", 0.0f, nullptr },
        { "Threshold", 0.7f, "-18.0" },
        { "Attack", 0.49899f, "18.0" },
        { "Release", 0.51671f, "200" },
        { "Mix", 1.0f, "100.0" },
        { "Bypass", 0.0f, nullptr },
    };

    const auto& parameters = instance->getParameters();
    // Entries are paired with the parameters by index, so the table's order must follow
    // getParameters; a size mismatch stops here, before indexing past the table.
    ASSERT_EQ (parameters.size(), static_cast<int> (std::size (expected)));

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& e = expected[i];
        auto* parameter = parameters[i];
        SCOPED_TRACE (e.name);

        EXPECT_EQ (parameter->getName (100), e.name);
        // Both the default and the current value are checked, so a fresh instance must start at
        // its defaults; 5e-5 absorbs the rounding of the skewed ranges behind Attack and Release.
        EXPECT_NEAR (parameter->getDefaultValue(), e.normalisedDefault, 5e-5f);
        EXPECT_NEAR (parameter->getValue(), e.normalisedDefault, 5e-5f);

        // Entries with no text skip this check, as the table leaves their default text out.
        if (e.defaultText != nullptr)
            EXPECT_EQ (parameter->getText (parameter->getDefaultValue(), 100), e.defaultText);
    }

    // The bypass the framework adds must come last and be the very object the host is given as the
    // bypass parameter.
    EXPECT_EQ (instance->getBypassParameter(), parameters.getLast());
}

TEST (HostedModule, AcceptsEqualMonoOrStereoLayoutsOnly)
{
    auto instance = loadOrFail();
    ASSERT_NE (instance, nullptr);

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    struct Case
    {
        juce::AudioChannelSet in, out;
        bool accepted;
    };

    const Case cases[] = {
        { mono, mono, true },
        { stereo, stereo, true },
        { mono, stereo, false },
        { stereo, mono, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.in.getDescription() + " -> " + c.out.getDescription()).toStdString());
        EXPECT_EQ (instance->checkBusesLayoutSupported (layoutOf (c.in, c.out)), c.accepted);
    }

    // After the queries the main bus is still expected at two channels each way, the layout a
    // fresh load starts with.
    EXPECT_EQ (instance->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (instance->getMainBusNumOutputChannels(), 2);
}

TEST (HostedModule, DryMixPassesTheInputThroughInMonoAndStereo)
{
    for (const int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        // A fresh instance for each channel count, since prepare fixes the layout for the
        // instance's life.
        auto instance = loadOrFail();
        ASSERT_NE (instance, nullptr);

        // With only dry signal and unity output gain the output is the input,
        // bit for bit, whatever the processing would have done.
        hosted_plugin::parameterNamed (*instance, "Mix")->setValue (0.0f);
        ASSERT_TRUE (hosted_plugin::prepare (*instance, channels, testRate, testBlock));
        ASSERT_EQ (instance->getTotalNumInputChannels(), channels);

        // Four blocks and 77 frames, so the length is no whole number of 512-frame blocks.
        const auto input = sine (channels, 4 * testBlock + 77, 0.5f);
        auto output = input;
        hosted_plugin::processInBlocks (*instance, output, testBlock);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (c, i), input.getSample (c, i)) << "channel " << c << " frame " << i;

        instance->releaseResources();
    }
}

TEST (HostedModule, OutputGainSetByTheHostScalesTheAudio)
{
    auto instance = loadOrFail();
    ASSERT_NE (instance, nullptr);

    // +6 dB on the -18..18 dB range.
    hosted_plugin::parameterNamed (*instance, "Output Gain")->setValue (24.0f / 36.0f);
    ASSERT_TRUE (hosted_plugin::prepare (*instance, 2, testRate, testBlock));

    const auto input = sine (2, static_cast<int> (testRate / 4), 0.25f);
    auto output = input;
    hosted_plugin::processInBlocks (*instance, output, testBlock);

    // The level is far above the low-level stage's threshold and nothing is
    // learned, so past the 20 ms gain ramp only the output gain acts.
    const auto expectedGain = static_cast<float> (std::pow (10.0, 6.0 / 20.0));
    // 4800 frames, 100 ms, well past the 20 ms ramp, so only settled frames are compared.
    const int settled = static_cast<int> (testRate / 10);

    for (int c = 0; c < 2; ++c)
        for (int i = settled; i < input.getNumSamples(); ++i)
            ASSERT_NEAR (output.getSample (c, i), input.getSample (c, i) * expectedGain, 1e-5f)
                << "channel " << c << " frame " << i;
}

TEST (HostedModule, StateChunkRoundTripsThroughTheWrapper)
{
    juce::MemoryBlock saved;

    {
        auto instance = loadOrFail();
        ASSERT_NE (instance, nullptr);

        hosted_plugin::parameterNamed (*instance, "Threshold")->setValue (0.5f); // -30 dB
        hosted_plugin::parameterNamed (*instance, "Mix")->setValue (0.5f);       // 50 %
        hosted_plugin::parameterNamed (*instance, "Glue Mode")->setValue (1.0f);
        hosted_plugin::parameterNamed (*instance, "Output Gain")->setValue (0.75f); // +9 dB, not saved
        pumpMessages();

        instance->getStateInformation (saved);

        const auto state = hosted_plugin::flintlowState (*instance);
        ASSERT_NE (state, nullptr) << "the component state holds no FlintlowState element";
        // The default of -1 tells a missing attribute apart from a stored 0.
        EXPECT_EQ (state->getIntAttribute ("learned", -1), 0);
        EXPECT_NEAR (state->getDoubleAttribute ("thresholdUser"), -30.0, 1e-4);
        EXPECT_NEAR (state->getDoubleAttribute ("mixUser"), 50.0, 1e-4);
        EXPECT_EQ (state->getIntAttribute ("glueMode", -1), 1);
        // Pins the count of attributes in the plug-in's element, so adding or dropping one fails
        // here.
        EXPECT_EQ (state->getNumAttributes(), 21);
    }

    // A second, fresh instance: only the saved chunk carries values across.
    auto restored = loadOrFail();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    pumpMessages();

    EXPECT_NEAR (hosted_plugin::parameterNamed (*restored, "Threshold")->getValue(), 0.5f, 1e-5f);
    EXPECT_NEAR (hosted_plugin::parameterNamed (*restored, "Mix")->getValue(), 0.5f, 1e-5f);
    // Compared exactly, as the value was set to the end of its range.
    EXPECT_EQ (hosted_plugin::parameterNamed (*restored, "Glue Mode")->getValue(), 1.0f);
    // A state that learned nothing leaves the output gain where it was.
    EXPECT_NEAR (hosted_plugin::parameterNamed (*restored, "Output Gain")->getValue(), 0.5f, 1e-5f);
}

TEST (HostedModule, LearnedChunkFromTheHostSetsTheOutputGain)
{
    // A project saved by a learned plug-in: the host hands its chunk back.
    juce::XmlElement element ("FlintlowState");
    element.setAttribute ("learned", 1);
    // 25 dB lies beyond the +18 dB end of the Output Gain range.
    element.setAttribute ("autoGain", 25.0);
    element.setAttribute ("thresholdUser", -24.0);

    juce::MemoryBlock chunk;
    // The element is wrapped twice, as hostStateFor does: first into the framework's binary form,
    // then as Base64 text in an IComponent child of VST3PluginState.
    juce::AudioProcessor::copyXmlToBinary (element, chunk);

    juce::XmlElement hostState ("VST3PluginState");
    hostState.createNewChildElement ("IComponent")->addTextElement (chunk.toBase64Encoding());
    juce::MemoryBlock saved;
    juce::AudioProcessor::copyXmlToBinary (hostState, saved);

    auto instance = loadOrFail();
    ASSERT_NE (instance, nullptr);
    instance->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    pumpMessages();

    // 25 dB is limited to +18, the top of the range, which is exactly 1.0 normalised.
    EXPECT_EQ (hosted_plugin::parameterNamed (*instance, "Output Gain")->getValue(), 1.0f); // limited to +18 dB
    // -24 dB on -60..0 dB is (-24 + 60) / 60 = 0.6.
    EXPECT_NEAR (hosted_plugin::parameterNamed (*instance, "Threshold")->getValue(), 0.6f, 1e-5f);

    const auto state = hosted_plugin::flintlowState (*instance);
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getIntAttribute ("learned", -1), 1);
    // The stored autoGain keeps 25 dB: only the parameter is limited, not the state.
    EXPECT_EQ (state->getDoubleAttribute ("autoGain"), 25.0);
}
