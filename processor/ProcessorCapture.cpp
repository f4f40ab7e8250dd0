#include "processor/FlintlowAudioProcessor.h"

void FlintlowAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    runChain (buffer);
}

double FlintlowAudioProcessor::getLearningProgress() const { return learningProgress.load(); }
bool FlintlowAudioProcessor::isHostLooping() const { return hostLooping.load(); }
