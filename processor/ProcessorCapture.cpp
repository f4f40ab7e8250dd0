#include "processor/FlintlowAudioProcessor.h"

void FlintlowAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    integerSampleRate = static_cast<std::uint64_t> (std::max (sampleRate, 1.0));

    // Asking the host for its position is the only play-head work done without
    // the lock; the members it updates are written under stateLock below,
    // where startLearning resets them too.
    const auto reading = readPlayHead();

    {
        const juce::SpinLock::ScopedLockType lock (stateLock);

        // Tested under the lock: startLearning may have discarded the result
        // since the analysis posted it, and then it must not be applied.
        if (resultReady.load (std::memory_order_acquire))
        {
            applyAnalysisResult();
            learned = true;
            analysing = false;
            learningProgress = 1.0f;
            fadePosition = 0;
            fadeLength = static_cast<int> (sampleRate * 0.5);
            resultReady = false;
        }

        bool wrapped = false;
        trackTransport (reading, wrapped);
        runCaptureStep (buffer, reading, wrapped);

        applyPendingChainChanges();
        takeBlockLearnedValues();
    }

    runChain (buffer);
}

FlintlowAudioProcessor::PlayHeadReading FlintlowAudioProcessor::readPlayHead() { return {}; }
void FlintlowAudioProcessor::trackTransport (const PlayHeadReading&, bool&) {}
void FlintlowAudioProcessor::runCaptureStep (const juce::AudioBuffer<float>&, const PlayHeadReading&, bool) {}
void FlintlowAudioProcessor::applyAnalysisResult() {}
void FlintlowAudioProcessor::resetCapture (int) {}

double FlintlowAudioProcessor::getLearningProgress() const { return learningProgress.load(); }
bool FlintlowAudioProcessor::isHostLooping() const { return hostLooping.load(); }
