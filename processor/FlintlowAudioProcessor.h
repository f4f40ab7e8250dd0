#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "processor/CompressorCore.h"
#include "processor/LearningRecords.h"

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
    double sampleRate = 44100.0;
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

    // Meters and detector (any thread, lock-free).
    double getGainReductionDb() const;
    double getInputPeakDb() const;
    double getWetPeakDb() const;
    double getOutputPeakDb() const;
    double getOutputPeakDb2() const;
    double getDetectorLevel() const;
    double getDetectorLevelDb() const;
    bool consumeMaterialChanged();

protected:
    /** Starts the thread of one analysis run, which takes `arguments` over.
        Throws what std::thread throws when the system refuses a thread, and
        then leaves `arguments` with the caller. Tests override it to refuse. */
    virtual std::thread startAnalysisThread (std::unique_ptr<AnalysisArguments>& arguments);

private:
    friend void runLearningAnalysis (FlintlowAudioProcessor&, std::vector<float>, int, bool, bool, double);
    friend struct FlintlowProcessorTestAccess;

    /** The learned values one block works with, copied under stateLock. */
    struct BlockLearnedValues
    {
        double ratio = 2.0;
        double relFast = 180.0;
        double relSlow = 650.0;
        double knee = 6.0;
        double maxGR = 10.0;
        bool transient = false;
        bool sustained = false;
        double lowLevelThreshold = -30.0;
    };

    /** Play-head values of one block, read before the lock is taken. */
    struct PlayHeadReading
    {
        bool looping = false;
        double ppq = -1.0;
        double loopStart = 0.0;
        double loopEnd = 0.0;
    };

    /** Changes that another thread makes to the chain's running state.

        The chain's members belong to the audio thread, which works on them
        without a lock. startLearning and setStateInformation therefore never
        write them: under stateLock they record the change here, and the audio
        thread applies it in its own hold of stateLock at the start of its next
        block, before the per-sample steps. A change thus never lands in the
        middle of a block, a window is never emptied while the chain appends to
        it, and the block's final stores cannot overwrite it. prepareToPlay,
        which resets the same state itself, drops what it supersedes. */
    struct PendingChainChanges
    {
        bool restartFade = false;    // fadePosition = 0, fadeLength = newFadeLength
        int newFadeLength = 0;
        bool resetRunningState = false; // gain-reduction state, envelope, detector windows, detector level
        bool snapGlue = false;       // glueAmount = newGlueAmount
        float newGlueAmount = 0.0f;
        bool resetMaterial = false;  // material-change detector back to off
    };

    // Block steps (audio thread).
    PlayHeadReading readPlayHead();
    void trackTransport (const PlayHeadReading& reading, bool& wrapped);
    void runCaptureStep (const juce::AudioBuffer<float>& buffer, const PlayHeadReading& reading, bool wrapped);
    void captureFrame (const juce::AudioBuffer<float>& buffer, int frame, bool storeFrames,
                       std::uint64_t length300, std::uint64_t hop, bool measureLevels);
    double computeReadinessScore();
    void endCapture (int numChannels);
    void launchAnalysis (int numChannels);
    void applyAnalysisResult();
    void resetCapture (int numChannels);
    void takeBlockLearnedValues();
    void applyPendingChainChanges();
    void runChain (juce::AudioBuffer<float>& buffer);
    void updateMaterialDetector (float blockInputPeak);
    void reserveCaptureStorage();
    std::size_t captureStorageWanted() const;

    //==============================================================================
    juce::SpinLock stateLock;

    // Capture.
    std::uint64_t captureGatedSamples = 0;
    std::uint64_t captureFrames = 0;
    bool captureStarted = false;
    std::vector<float> capturedSamples;
    std::int32_t captureChannels = 0;
    std::vector<float> captureShortTermDb;
    std::uint64_t captureGatedFrames = 0;
    SlidingWindow captureWindow300ms;

    std::atomic<bool> learned { false };
    std::atomic<bool> relearning { false };
    bool parametersSeeded = false;
    LearnedSettings learnedSettings;

    juce::AudioParameterFloat* outputGainParam = nullptr;
    juce::AudioParameterBool* aggressiveTestParam = nullptr;
    juce::AudioParameterBool* glueModeParam = nullptr;
    juce::AudioParameterFloat* thresholdParam = nullptr;
    juce::AudioParameterFloat* attackParam = nullptr;
    juce::AudioParameterFloat* releaseParam = nullptr;
    juce::AudioParameterFloat* mixParam = nullptr;

    double sampleRate = 44100.0;
    std::uint64_t integerSampleRate = 44100;

    // Chain and meters.
    std::atomic<float> detectorLevel { 0.0f };
    float gainReductionState = 0.0f;
    float lowLevelEnvelope = 0.0f;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> outputGainSmoother;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gainSmoother;
    float glueAmount = 0.0f;
    double lowLevelThreshold = -30.0;
    double lowLevelRatio = 2.0;
    std::atomic<float> gainReductionMeter { 0.0f };
    std::atomic<float> inputPeakMeter { -120.0f };
    std::atomic<float> wetPeakMeter { -120.0f };
    std::atomic<float> outputPeakMeter { -120.0f };
    std::atomic<float> outputPeakMeter2 { -120.0f };
    SlidingWindow detectorWindow400ms;
    SlidingWindow detectorWindow3s;

    // Transport and progress. The play-head step writes the plain members
    // while it holds stateLock, as startLearning does when it resets them.
    std::atomic<float> learningProgress { 0.0f };
    std::atomic<bool> hostLooping { false };
    bool loopCaptureArmed = false;
    double lastPpqPosition = -1.0;
    double loopStartPpq = 0.0;
    double loopEndPpq = 0.0;

    AnalysisResult pendingResult;
    std::atomic<bool> resultReady { false };
    std::atomic<bool> analysing { false };
    std::thread analysisThread;

    // Fade-in and material-change detector.
    int fadePosition = 0;
    int fadeLength = 0;
    double materialPower = 0.0;
    std::uint64_t materialCounter = 0;
    double materialReferencePower = 0.0;
    std::atomic<bool> materialChanged { false };

    double captureTargetSeconds = 8.0;

    //==============================================================================
    // Implementation state beyond the members above.
    PendingChainChanges pendingChainChanges; // guarded by stateLock
    BlockLearnedValues blockLearned;         // audio thread only
    CompressorSettings blockSettings {};     // audio thread only: the latest block's settings

    /** Envelope levels beyond which the low-level stage's outcome is known
        without a logarithm, and the threshold as a sample peak, for the
        threshold and slope they were found for. */
    struct LowLevelBounds
    {
        bool valid = false;
        double threshold = 0.0;
        double slope = 0.0;
        float noLiftFrom = 0.0f;   // a floored envelope at or above it is not lifted
        float fullLiftUpTo = 0.0f; // at or below it the lift is the full 12 dB
        float onsetLevel = 0.0f;   // a sample peak from it up sets the envelope at once
    };
    LowLevelBounds lowLevelBounds; // audio thread only
    std::future<void> runPublished; // audio thread only: the latest launched run
    std::vector<float> percentileScratch;    // audio thread, under stateLock

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlintlowAudioProcessor)
};
