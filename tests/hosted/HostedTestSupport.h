#pragma once

// Shared by the hosted tests that drive the built module as a DAW does:
// loading, a learned state handed over by the host, renders in blocks of
// changing sizes and level measurements of the result.

#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace hosted_test
{
constexpr double twoPi = 2.0 * 3.14159265358979323846;

inline std::unique_ptr<juce::AudioPluginInstance> loadOrFail (double sampleRate = 48000.0, int blockSize = 512)
{
    juce::String error;
    auto instance = hosted_plugin::load (hosted_plugin::defaultModulePath(), sampleRate, blockSize, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

/** Lets the host side deliver what the plug-in posted asynchronously. */
inline void pumpMessages (int milliseconds = 20)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** What a project saved by a learned plug-in holds. */
struct LearnedState
{
    bool transient = false;
    bool sustained = false;
    double ratio = 3.0;
    double relFast = 60.0;
    double relSlow = 200.0;
    double knee = 6.0;
    double maxGR = 20.0;
    double autoGain = 0.0;
    double thresholdUser = -24.0;
    double attackUser = 5.0;
    double releaseUser = 200.0;
};

/** The host's state of an instance whose component saved `s`, as the
    framework's VST3 host wraps it. */
inline juce::MemoryBlock hostStateFor (const LearnedState& s)
{
    juce::XmlElement element ("FlintlowState");
    element.setAttribute ("learned", 1);
    element.setAttribute ("transient", s.transient ? 1 : 0);
    element.setAttribute ("sustained", s.sustained ? 1 : 0);
    element.setAttribute ("threshold", s.thresholdUser);
    element.setAttribute ("ratio", s.ratio);
    element.setAttribute ("attack", s.attackUser);
    element.setAttribute ("relFast", s.relFast);
    element.setAttribute ("relSlow", s.relSlow);
    element.setAttribute ("knee", s.knee);
    element.setAttribute ("maxGR", s.maxGR);
    element.setAttribute ("autoGain", s.autoGain);
    element.setAttribute ("thresholdUser", s.thresholdUser);
    element.setAttribute ("attackUser", s.attackUser);
    element.setAttribute ("releaseUser", s.releaseUser);
    element.setAttribute ("mixUser", 100.0);
    element.setAttribute ("glueMode", 0);

    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (element, chunk);

    juce::XmlElement hostState ("VST3PluginState");
    hostState.createNewChildElement ("IComponent")->addTextElement (chunk.toBase64Encoding());
    juce::MemoryBlock saved;
    juce::AudioProcessor::copyXmlToBinary (hostState, saved);
    return saved;
}

/** An instance that restored `state` and was then activated. */
inline std::unique_ptr<juce::AudioPluginInstance> loadLearned (const LearnedState& state, int channels,
                                                               double sampleRate, int maxBlockSize)
{
    auto instance = loadOrFail (sampleRate, maxBlockSize);

    if (instance != nullptr)
    {
        const auto saved = hostStateFor (state);
        instance->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
        pumpMessages();

        if (! hosted_plugin::prepare (*instance, channels, sampleRate, maxBlockSize))
            ADD_FAILURE() << "the plug-in refused " << channels << " channels";
    }

    return instance;
}

/** Processes `audio` in place from `start`, in blocks whose sizes repeat `sizes`. */
inline void processInBlocks (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& audio,
                             const std::vector<int>& sizes, int start = 0, int end = -1)
{
    juce::MidiBuffer midi;
    const int stop = end < 0 ? audio.getNumSamples() : end;
    std::size_t next = 0;

    for (int position = start; position < stop;)
    {
        const auto length = juce::jmin (sizes[next++ % sizes.size()], stop - position);
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), position, length);
        midi.clear();
        instance.processBlock (block, midi);
        position += length;
    }
}

/** A sine of `amplitude` on every channel, the second channel a quarter turn on. */
inline void writeSine (juce::AudioBuffer<float>& audio, double sampleRate, double frequency, double amplitude,
                       int start, int end)
{
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = start; i < end; ++i)
            audio.setSample (c, i, static_cast<float> (amplitude * std::sin (twoPi * frequency * i / sampleRate + 0.5 * c * 3.14159265358979)));
}

/** Output over input energy of frames [start, end) in dB, all channels together. */
inline double gainDb (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int start, int end)
{
    double in = 0.0, out = 0.0;

    for (int c = 0; c < input.getNumChannels(); ++c)
        for (int i = start; i < end; ++i)
        {
            in += static_cast<double> (input.getSample (c, i)) * input.getSample (c, i);
            out += static_cast<double> (output.getSample (c, i)) * output.getSample (c, i);
        }

    return 10.0 * std::log10 (std::max (out, 1e-30) / std::max (in, 1e-30));
}

/** The number of samples where two renders differ, and the first of them. */
struct Difference
{
    int count = 0;
    int firstFrame = -1;
    int firstChannel = -1;
};

inline Difference compareExactly (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    Difference d;

    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (c, i) != b.getSample (c, i))
            {
                if (d.count++ == 0 || i < d.firstFrame)
                {
                    d.firstFrame = i;
                    d.firstChannel = c;
                }
            }

    return d;
}
} // namespace hosted_test
