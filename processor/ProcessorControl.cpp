#include "processor/FlintlowAudioProcessor.h"

void FlintlowAudioProcessor::startLearning() {}
bool FlintlowAudioProcessor::isLearned() const { return learned.load(); }
