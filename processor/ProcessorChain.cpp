#include "processor/FlintlowAudioProcessor.h"

void FlintlowAudioProcessor::prepareToPlay (double newSampleRate, int)
{
    sampleRate = newSampleRate;
}

void FlintlowAudioProcessor::takeBlockLearnedValues() {}
void FlintlowAudioProcessor::applyPendingChainChanges() {}
void FlintlowAudioProcessor::runChain (juce::AudioBuffer<float>&) {}
void FlintlowAudioProcessor::updateMaterialDetector (float) {}

double FlintlowAudioProcessor::getGainReductionDb() const { return gainReductionMeter.load(); }
double FlintlowAudioProcessor::getInputPeakDb() const { return inputPeakMeter.load(); }
double FlintlowAudioProcessor::getWetPeakDb() const { return wetPeakMeter.load(); }
double FlintlowAudioProcessor::getOutputPeakDb() const { return outputPeakMeter.load(); }
double FlintlowAudioProcessor::getOutputPeakDb2() const { return outputPeakMeter2.load(); }
double FlintlowAudioProcessor::getDetectorLevel() const { return detectorLevel.load(); }
double FlintlowAudioProcessor::getDetectorLevelDb() const
{
    return 20.0 * std::log10 (std::max (static_cast<double> (detectorLevel.load()), 1e-9));
}
bool FlintlowAudioProcessor::consumeMaterialChanged() { return materialChanged.exchange (false); }
