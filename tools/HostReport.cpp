#include "HostReport.h"

#include "HostedPlugin.h"

#include <cmath>
#include <iostream>

namespace
{
juce::String decibels (double db, int decimals = 1)
{
    if (! std::isfinite (db))
        return "-inf";

    return (db > 0.0 ? "+" : "") + juce::String (db, decimals);
}

juce::String unitFor (const juce::String& parameterName)
{
    if (parameterName == "Output Gain" || parameterName == "Threshold")
        return " dB";
    if (parameterName == "Attack" || parameterName == "Release")
        return " ms";
    if (parameterName == "Mix")
        return " %";
    return {};
}

void printLearning (const juce::XmlElement* state, const RenderSummary& summary)
{
    std::cout << "\nLearning\n";

    if (state == nullptr)
    {
        std::cout << "  the plug-in's state holds no learned values\n";
        return;
    }

    const auto value = [state] (const char* name)
    { return state->getDoubleAttribute (name); };

    if (! state->getBoolAttribute ("learned"))
    {
        std::cout << "  not learned: the plug-in was still listening or analysing when the input ended\n";
        return;
    }

    const auto materialClass = state->getBoolAttribute ("transient")   ? "transient"
                               : state->getBoolAttribute ("sustained") ? "sustained"
                                                                       : "neither transient nor sustained";

    std::cout << "  learned";
    if (summary.learnedAtSeconds.has_value())
        std::cout << " after " << juce::String (*summary.learnedAtSeconds, 1) << " s of audio";
    std::cout << "; material " << materialClass << "\n";
    if (summary.learnedAtSeconds.has_value() && ! summary.realtime)
        std::cout << "  (checked once per second of audio; live, the analysis result lands sooner: try --realtime)\n";

    std::cout << "  threshold " << decibels (value ("threshold")) << " dB, ratio " << juce::String (value ("ratio"), 2)
              << ":1, attack " << juce::String (value ("attack"), 1) << " ms, release " << juce::String (juce::roundToInt (value ("relFast")))
              << " ms fast / " << juce::String (juce::roundToInt (value ("relSlow"))) << " ms slow\n";
    std::cout << "  knee " << juce::String (value ("knee"), 1) << " dB, gain-reduction ceiling " << juce::String (value ("maxGR"), 1)
              << " dB, make-up gain " << decibels (value ("autoGain")) << " dB\n";
    std::cout << "  material peak " << decibels (value ("peakDb")) << " dBFS, RMS " << decibels (value ("rmsDb"))
              << " dB, dynamic range " << juce::String (value ("drDb"), 1) << " dB -> " << juce::String (value ("outDrDb"), 1)
              << " dB after compression (" << juce::String (juce::roundToInt (value ("drPct"))) << " % removed)\n";
}
} // namespace

void LevelMeter::add (const juce::AudioBuffer<float>& buffer, int numFrames)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const auto* data = buffer.getReadPointer (c);

        for (int i = 0; i < numFrames; ++i)
        {
            const auto x = static_cast<double> (data[i]);
            peak = std::max (peak, std::abs (x));
            sumOfSquares += x * x;
        }
    }

    samples += static_cast<juce::int64> (numFrames) * buffer.getNumChannels();
}

double LevelMeter::peakDb() const { return 20.0 * std::log10 (peak); }

double LevelMeter::rmsDb() const
{
    return samples > 0 ? 10.0 * std::log10 (sumOfSquares / static_cast<double> (samples)) : -HUGE_VAL;
}

void printReport (juce::AudioPluginInstance& instance, const juce::PluginDescription& description, const RenderSummary& summary)
{
    const auto seconds = static_cast<double> (summary.frames) / summary.sampleRate;

    std::cout << "\n"
              << description.name << " " << description.version << " by " << description.manufacturerName << " ("
              << description.pluginFormatName << ", " << description.fileOrIdentifier << ")\n";
    std::cout << "  input   " << summary.inputName << ": " << juce::String (seconds, 1) << " s, "
              << (summary.channels == 1 ? "mono" : "stereo") << ", " << juce::String (summary.sampleRate, 0) << " Hz\n";
    std::cout << "  output  " << summary.outputFile.getFullPathName() << " ("
              << (summary.outputBits == 32 ? juce::String ("32-bit float") : juce::String (summary.outputBits) + "-bit") << ")\n";
    std::cout << "  blocks  " << summary.blockSize << " frames";
    if (summary.loopWraps >= 0)
        std::cout << ", host loop wrapped " << summary.loopWraps << " times";
    std::cout << "\n";

    const auto realTime = summary.processingSeconds > 0.0 ? seconds / summary.processingSeconds : 0.0;
    std::cout << "  speed   plug-in " << juce::String (summary.processingSeconds, 3) << " s for "
              << juce::String (seconds, 1) << " s of audio = " << juce::String (realTime, 1) << "x real time"
              << " (whole run " << juce::String (summary.wallSeconds, 2) << " s)\n";

    std::cout << "\nLevels measured by the host      peak      RMS\n";
    std::cout << "  input                    " << decibels (summary.inputLevels.peakDb()).paddedLeft (' ', 8) << " dBFS"
              << decibels (summary.inputLevels.rmsDb()).paddedLeft (' ', 7) << " dBFS\n";
    std::cout << "  output                   " << decibels (summary.outputLevels.peakDb()).paddedLeft (' ', 8) << " dBFS"
              << decibels (summary.outputLevels.rmsDb()).paddedLeft (' ', 7) << " dBFS\n";

    const auto state = hosted_plugin::flintlowState (instance);
    printLearning (state.get(), summary);

    std::cout << "\nParameters\n";
    for (auto* parameter : instance.getParameters())
    {
        const auto name = parameter->getName (64);
        std::cout << "  " << name.paddedRight (' ', 18) << parameter->getCurrentValueAsText() << unitFor (name) << "\n";
    }
}
