#include "processor/FlintlowAudioProcessor.h"

void FlintlowAudioProcessor::getStateInformation (juce::MemoryBlock&) {}
void FlintlowAudioProcessor::setStateInformation (const void*, int) {}
