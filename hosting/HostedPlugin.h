#pragma once

// Loads the built Flintlow module the way a DAW does, through the framework's
// VST3 hosting, and reads back what the plug-in keeps in its state chunk.
// Shared by the offline host, the hosted tests and the benchmarks.
//
// Call everything here from the message thread (a ScopedJuceInitialiser_GUI
// in main makes the main thread the message thread): the VST3 client expects
// creation and the state calls there.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

namespace hosted_plugin
{
/** The module that the build made, unless the caller names another. */
inline juce::File defaultModulePath()
{
#ifdef FLINTLOW_VST3_PATH
    return juce::File (FLINTLOW_VST3_PATH);
#else
    return {};
#endif
}

/** Finds the module's audio effect class. */
inline std::optional<juce::PluginDescription> describe (const juce::File& module, juce::String& error)
{
    if (! module.exists())
    {
        error = "plug-in module not found: " + module.getFullPathName();
        return std::nullopt;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, module.getFullPathName());

    if (found.isEmpty())
    {
        error = "no VST3 plug-in found in " + module.getFullPathName();
        return std::nullopt;
    }

    return *found.getFirst();
}

/** Creates an instance of the module's plug-in, not yet activated. */
inline std::unique_ptr<juce::AudioPluginInstance> load (const juce::File& module,
                                                        double sampleRate,
                                                        int blockSize,
                                                        juce::String& error)
{
    const auto description = describe (module, error);

    if (! description.has_value())
        return nullptr;

    juce::VST3PluginFormat format;
    auto instance = format.createInstanceFromDescription (*description, sampleRate, blockSize, error);

    if (instance == nullptr && error.isEmpty())
        error = "the plug-in could not be instantiated";

    return instance;
}

/** Sets equal input and output layouts of `channels` and activates the instance. */
inline bool prepare (juce::AudioPluginInstance& instance, int channels, double sampleRate, int blockSize)
{
    const auto set = juce::AudioChannelSet::canonicalChannelSet (channels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    instance.releaseResources();

    if (! instance.setBusesLayout (layout))
        return false;

    instance.setRateAndBufferSizeDetails (sampleRate, blockSize);
    instance.prepareToPlay (sampleRate, blockSize);
    return true;
}

/** Processes `audio` in place in blocks of at most `blockSize` frames. */
inline void processInBlocks (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& audio, int blockSize)
{
    juce::MidiBuffer midi;

    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const auto length = juce::jmin (blockSize, audio.getNumSamples() - start);
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, length);
        midi.clear();
        instance.processBlock (block, midi);
    }
}

/** The plug-in's own chunk from a host-side state of the VST3 instance: the
    framework keeps the component's state base64-encoded under "IComponent",
    and the component's state starts with the processor's XML chunk. */
inline juce::MemoryBlock componentChunk (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock chunk;

    if (auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize())))
        if (auto* component = head->getChildByName ("IComponent"))
            if (! chunk.fromBase64Encoding (component->getAllSubText().trim()))
                chunk.reset();

    return chunk;
}

/** The "FlintlowState" element that the plug-in saved, or nothing when its
    state holds none. */
inline std::unique_ptr<juce::XmlElement> flintlowState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);

    const auto chunk = componentChunk (hostState);
    auto element = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), static_cast<int> (chunk.getSize()));

    if (element == nullptr || ! element->hasTagName ("FlintlowState"))
        return nullptr;

    return element;
}

/** Brings the host's view of the parameters up to date with the plug-in.

    The framework's VST3 host keeps its own copy of every parameter value and
    passes the changes that the plug-in makes while processing (a learned
    result sets the output gain and seeds threshold, attack and release) on to
    the edit controller without updating that copy. A restore reads the copy
    back from the controller, so saving and restoring the state refreshes it;
    the plug-in gets back the values it saved. */
inline void refreshParameterView (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    instance.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
}

/** A parameter of the instance by its name, or null. */
inline juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (256) == name)
            return parameter;

    return nullptr;
}
} // namespace hosted_plugin
