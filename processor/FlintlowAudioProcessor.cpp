#include "processor/FlintlowAudioProcessor.h"

namespace
{
juce::NormalisableRange<float> floatRange (float start, float end, float interval, float skew)
{
    return { start, end, interval, skew, false };
}
} // namespace

FlintlowAudioProcessor::FlintlowAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    outputGainParam = new juce::AudioParameterFloat (juce::ParameterID { "outputGain", 0 }, "Output Gain",
                                                     floatRange (-18.0f, 18.0f, 0.1f, 1.0f), 0.0f);
    addParameter (outputGainParam);

    aggressiveTestParam = new juce::AudioParameterBool (juce::ParameterID { "aggressiveTest", 0 }, "Aggressive Test", false);
    addParameter (aggressiveTestParam);

    glueModeParam = new juce::AudioParameterBool (juce::ParameterID { "glueMode", 0 }, "Glue Mode", false);
    addParameter (glueModeParam);

    thresholdParam = new juce::AudioParameterFloat (juce::ParameterID { "threshold", 0 }, "Threshold",
                                                    floatRange (-60.0f, 0.0f, 0.1f, 1.0f), -18.0f);
    addParameter (thresholdParam);

    attackParam = new juce::AudioParameterFloat (juce::ParameterID { "attack", 0 }, "Attack",
                                                 floatRange (0.5f, 100.0f, 0.1f, 0.4f), 18.0f);
    addParameter (attackParam);

    releaseParam = new juce::AudioParameterFloat (juce::ParameterID { "release", 0 }, "Release",
                                                  floatRange (10.0f, 1000.0f, 1.0f, 0.4f), 200.0f);
    addParameter (releaseParam);

    mixParam = new juce::AudioParameterFloat (juce::ParameterID { "mix", 0 }, "Mix",
                                              floatRange (0.0f, 100.0f, 0.1f, 1.0f), 100.0f);
    addParameter (mixParam);
}

FlintlowAudioProcessor::~FlintlowAudioProcessor()
{
    analysing = false;

    // The analysis writes into this object until its last step, so it must
    // have finished before any member goes.
    if (analysisThread.joinable())
        analysisThread.join();
}

const juce::String FlintlowAudioProcessor::getName() const { return "Flintlow"; }

void FlintlowAudioProcessor::releaseResources() {}

double FlintlowAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool FlintlowAudioProcessor::acceptsMidi() const { return false; }
bool FlintlowAudioProcessor::producesMidi() const { return false; }

// createEditor is defined with the editor, so that this layer needs nothing of it.
bool FlintlowAudioProcessor::hasEditor() const { return true; }

int FlintlowAudioProcessor::getNumPrograms() { return 1; }
int FlintlowAudioProcessor::getCurrentProgram() { return 0; }
void FlintlowAudioProcessor::setCurrentProgram (int) {}
const juce::String FlintlowAudioProcessor::getProgramName (int) { return {}; }
void FlintlowAudioProcessor::changeProgramName (int, const juce::String&) {}

bool FlintlowAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    const auto input = layouts.getMainInputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return input == output;
}

std::thread FlintlowAudioProcessor::startAnalysisThread (std::unique_ptr<AnalysisArguments>& arguments)
{
    // The thread takes the block over only once it exists.
    std::thread thread (analysisThreadEntry, arguments.get());
    arguments.release();
    return thread;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new FlintlowAudioProcessor();
}
