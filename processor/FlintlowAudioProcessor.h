#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "dsp/LearningRecords.h"
#include "processor/ChainState.h"
#include "processor/LearningCapture.h"
#include "processor/Parameters.h"

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>
#include <vector>

class FlintlowAudioProcessor;

/** What the audio thread hands to one analysis run; the run owns it. */
struct AnalysisArguments
{
    FlintlowAudioProcessor& processor;
    std::vector<float> samples;
    int numChannels = 0;
    bool aggressive = false;
    bool glue = false;
    double sampleRate = initialSampleRate;
    std::promise<void> published {}; // kept once the run has published its result
};

void analysisThreadEntry (AnalysisArguments* arguments);
void runLearningAnalysis (FlintlowAudioProcessor& processor,
                          std::vector<float> samples,
                          int numChannels,
                          bool aggressive,
                          bool glue,
                          double sampleRate);

struct FlintlowProcessorTestAccess;

class FlintlowAudioProcessor : public juce::AudioProcessor
{
public:
    FlintlowAudioProcessor();
    ~FlintlowAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double newSampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    // Learning control and queries (message thread or any caller).
    void startLearning();
    bool isLearned() const;

    double getThreshold() const;
    double getAttack() const;
    double getRelease() const;
    double getMix() const;
    double getOutputGain() const;
    void setThreshold (double valueDb);
    void setAttack (double valueMs);
    void setRelease (double valueMs);
    void setMix (double valuePercent);
    void setOutputGain (double valueDb);

    bool isGlueMode() const;
    void setGlueMode (bool shouldBeOn);
    bool isAggressiveTest() const;
    void setAggressiveTest (bool shouldBeOn);

    double getRatio() const;
    double getAutoGain() const;
    double getPeakDb() const;
    double getRmsDb() const;
    double getDrDb() const;
    double getOutDrDb() const;
    double getDrPct() const;

    double getLearningProgress() const;
    bool isHostLooping() const;

    /** Whether the learned settings in force are the defaults that replaced an
        analysis whose result was not finite (material far beyond full scale). */
    bool wasAnalysisDiscarded() const;

    // Meters and detector (any thread, lock-free).
    double getGainReductionDb() const;
    double getInputPeakDb() const;
    double getWetPeakDb() const;
    double getOutputPeakDb() const;
    double getOutputPeakDb2() const;
    double getDetectorLevel() const;
    double getDetectorLevelDb() const;
    bool consumeMaterialChanged();

    /** Hands the result of an analysis run to the audio thread, which takes it
        over at its next block. Called by the analysis thread, once per run, as
        its last access to the processor. */
    void publishAnalysisResult (const AnalysisResult& result);

protected:
    /** Starts the thread of one analysis run, which takes `arguments` over.
        Throws what std::thread throws when the system refuses a thread, and
        then leaves `arguments` with the caller. Tests override it to refuse. */
    virtual std::thread startAnalysisThread (std::unique_ptr<AnalysisArguments>& arguments);

private:
    friend struct FlintlowProcessorTestAccess;

    // Block steps (audio thread).
    void waitForLaunchedRunWhenOffline();
    void pickUpAnalysisResult();
    void runCaptureStep (const juce::AudioBuffer<float>& buffer, const PlayHeadReading& reading, bool wrapped);
    void launchAnalysis (int numChannels);
    void applyAnalysisResult();
    void takeBlockLearnedValues();
    void runChain (juce::AudioBuffer<float>& buffer);
    void reserveCaptureStorage();
    std::size_t captureStorageWanted() const;

    /** Waits for a running analysis to end, reserving capture storage outside
        the lock as needed; returns holding stateLock, with the storage wanted. */
    std::size_t joinRunAndEnterLock (std::vector<float>& freshStorage);

    //==============================================================================
    juce::SpinLock stateLock;

    LearningCapture capture; // the capture, the transport tracking and the progress

    std::atomic<bool> learned { false };
    std::atomic<bool> relearning { false };
    bool parametersSeeded = false;
    LearnedSettings learnedSettings;
    bool analysisDiscarded = false; // with learnedSettings, guarded by stateLock

    parameters::FloatParameter* outputGainParam = nullptr;
    parameters::SwitchParameter* aggressiveTestParam = nullptr;
    parameters::SwitchParameter* glueModeParam = nullptr;
    parameters::FloatParameter* thresholdParam = nullptr;
    parameters::FloatParameter* attackParam = nullptr;
    parameters::FloatParameter* releaseParam = nullptr;
    parameters::FloatParameter* mixParam = nullptr;

    double sampleRate = initialSampleRate;
    std::uint64_t integerSampleRate = static_cast<std::uint64_t> (initialSampleRate);

    ChainState chain;                // audio thread only, but for its atomics
    double lowLevelThreshold = -30.0; // learned with the settings, guarded by stateLock

    AnalysisResult pendingResult;
    bool pendingResultDiscarded = false; // published with pendingResult
    std::atomic<bool> resultReady { false };
    std::atomic<bool> analysing { false };
    std::thread analysisThread;

    //==============================================================================
    // Implementation state beyond the members above.
    PendingChainChanges pendingChainChanges; // guarded by stateLock
    BlockLearnedValues blockLearned;         // audio thread only
    std::future<void> runPublished;          // audio thread only: the latest launched run

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlintlowAudioProcessor)
};
