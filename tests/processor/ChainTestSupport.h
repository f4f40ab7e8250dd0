#pragma once

// Small helpers for driving the processor's chain block by block in tests.

#include "FlintlowProcessorTestAccess.h"

#include <cmath>
#include <functional>
#include <stdexcept>

namespace chain_test
{
using Access = FlintlowProcessorTestAccess;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

inline juce::RangedAudioParameter& parameter (FlintlowAudioProcessor& processor, const juce::String& id)
{
    for (auto* candidate : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (candidate); ranged != nullptr && ranged->getParameterID() == id)
            return *ranged;

    throw std::runtime_error ("no parameter " + id.toStdString());
}

/** Sets a parameter to a value in its own units, as the host's automation would. */
inline void setParameter (FlintlowAudioProcessor& processor, const juce::String& id, float value)
{
    auto& param = parameter (processor, id);
    param.setValueNotifyingHost (param.convertTo0to1 (value));
}

inline float parameterValue (FlintlowAudioProcessor& processor, const juce::String& id)
{
    auto& param = parameter (processor, id);
    return param.convertFrom0to1 (param.getValue());
}

/** Learned settings as a finished analysis would leave them. */
inline void makeLearned (FlintlowAudioProcessor& processor, bool transient, bool sustained)
{
    auto& settings = Access::learnedSettings (processor);
    settings.transient = transient;
    settings.sustained = sustained;
    settings.ratio = 4.0;
    settings.relFast = 120.0;
    settings.relSlow = 420.0;
    settings.knee = 6.0;
    settings.maxGR = 10.0;
    Access::learned (processor) = true;
}

/** Keeps the capture from starting an analysis whose result would change the
    learned state in the middle of a test. */
inline void holdCapture (FlintlowAudioProcessor& processor) { Access::analysing (processor) = true; }

using Signal = std::function<float (int frame, int channel)>;

/** Runs `numFrames` frames of `signal` through the processor in blocks of
    `blockSize` and returns the output. Frames are counted from `firstFrame`. */
inline juce::AudioBuffer<float> process (FlintlowAudioProcessor& processor, int numChannels, int numFrames,
                                         const Signal& signal, int firstFrame = 0)
{
    juce::AudioBuffer<float> output (numChannels, numFrames);
    juce::MidiBuffer midi;

    for (int start = 0; start < numFrames; start += blockSize)
    {
        const int n = std::min (blockSize, numFrames - start);
        juce::AudioBuffer<float> block (numChannels, n);

        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < n; ++i)
                block.setSample (ch, i, signal (firstFrame + start + i, ch));

        processor.processBlock (block, midi);

        for (int ch = 0; ch < numChannels; ++ch)
            output.copyFrom (ch, start, block, ch, 0, n);
    }

    return output;
}

inline Signal square (float amplitude, int period = 96)
{
    return [=] (int frame, int)
    { return (frame % period) < period / 2 ? amplitude : -amplitude; };
}

inline Signal sine (float amplitude, double hz)
{
    return [=] (int frame, int)
    {
        return amplitude * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * hz * frame / rate));
    };
}

inline double gainDb (float output, float input) { return 20.0 * std::log10 (std::abs (static_cast<double> (output) / input)); }
} // namespace chain_test
