#pragma once

// The per-sample compressor chain and its running state, which belong to the
// audio thread: detector windows, gain-reduction state, the low-level stage,
// the smoothers, the fade-in, the material-change detector and the meters.

#include <juce_audio_basics/juce_audio_basics.h>

#include "dsp/CompressorCore.h"
#include "dsp/LearningRecords.h"

#include <atomic>
#include <cstdint>

/** The learned values one block works with, copied under stateLock. */
struct BlockLearnedValues
{
    LearnedSettings settings;
    double lowLevelThreshold = -30.0;
};

/** The parameters one block reads, each once, at its start. */
struct ChainParameters
{
    float threshold = -18.0f;
    float attack = 18.0f;
    float release = 200.0f;
    float mix = 100.0f;
    float outputGainDb = 0.0f;
    bool glue = false;
};

/** Changes that another thread makes to the chain's running state.

    The chain's members belong to the audio thread, which works on them
    without a lock. startLearning and setStateInformation therefore never
    write them: under stateLock they record the change here, and the audio
    thread applies it in its own hold of stateLock at the start of its next
    block, before the per-sample steps. A change thus never lands in the
    middle of a block, a window is never emptied while the chain appends to
    it, and the block's final stores cannot overwrite it. prepareToPlay,
    which resets the same state itself, drops what it supersedes. The result
    pick-up, on the audio thread itself, hands its material seed over the same
    way, so that of a pick-up and a restore the later one holds. */
struct PendingChainChanges
{
    bool restartFade = false; // fadePosition = 0, fadeLength = newFadeLength
    int newFadeLength = 0;
    bool resetRunningState = false; // gain-reduction state, envelope, detector windows, detector level
    bool snapGlue = false;          // glueAmount = newGlueAmount
    float newGlueAmount = 0.0f;
    bool resetMaterial = false; // material-change detector back to off
    bool seedMaterial = false;  // material-change detector seeded with newMaterialPower
    double newMaterialPower = 0.0;

    /** The material detector seeded as a learned level seeds it (a pick-up or
        a restore), replacing a reset still waiting from startLearning; a later
        startLearning clears the seed in turn, so the two never both wait. */
    void seedMaterialDetector (double power) noexcept
    {
        resetMaterial = false;
        seedMaterial = true;
        newMaterialPower = power;
    }
};

class ChainState
{
public:
    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    /** The fade-in's length in samples: half a second, truncated. */
    static int fadeLengthFor (double sampleRate) noexcept { return static_cast<int> (0.5 * sampleRate); }

    /** Resets the running state for an activation at `sampleRate`. */
    void prepare (double sampleRate, bool glueOn, float outputGainDb);

    /** Applies what another thread left for this block, then clears it. */
    void applyPendingChanges (PendingChainChanges& pending);

    /** Starts the fade-in over `length` samples. */
    void restartFade (int length) noexcept;

    /** The power against which the material-change detector compares the
        input from now on, also taken as its level; 0 leaves it off. */
    void seedMaterialDetector (double power) noexcept;

    /** Back to the values before any block (any thread: atomics only). */
    void resetMeters() noexcept;
    void clearMaterialChanged() noexcept { materialChanged = false; }

    /** The per-sample chain over one block, then the end-of-block steps. The
        chain compresses while `learned` or `relearning` is set, read per sample. */
    void process (juce::AudioBuffer<float>& buffer,
                  const ChainParameters& parameters,
                  const BlockLearnedValues& learnedValues,
                  const std::atomic<bool>& learned,
                  const std::atomic<bool>& relearning,
                  double sampleRate);

    // Meters and detector (any thread, lock-free).
    double gainReductionDb() const noexcept { return gainReductionMeter.load(); }
    double inputPeakDb() const noexcept { return inputPeakMeter.load(); }
    double wetPeakDb() const noexcept { return wetPeakMeter.load(); }
    double outputPeakDb() const noexcept { return outputPeakMeter.load(); }
    double outputPeakDb2() const noexcept { return outputPeakMeter2.load(); }
    double detector() const noexcept { return detectorLevel.load(); }
    bool consumeMaterialChanged() noexcept { return materialChanged.exchange (false); }

    // The running state as the latest block left it (the audio thread, or
    // while no block runs).
    float reductionState() const noexcept { return gainReductionState; }
    float envelope() const noexcept { return lowLevelEnvelope; }
    float glue() const noexcept { return glueAmount; }
    const SlidingWindow& window400ms() const noexcept { return detectorWindow400ms; }
    const SlidingWindow& window3s() const noexcept { return detectorWindow3s; }
    const Smoother& outputGain() const noexcept { return outputGainSmoother; }
    const CompressorSettings& latestBlockSettings() const noexcept { return blockSettings; }
    int fadeSamplesDone() const noexcept { return fadePosition; }
    int fadeSamples() const noexcept { return fadeLength; }
    double materialLevel() const noexcept { return materialPower; }
    double materialReference() const noexcept { return materialReferencePower; }
    std::uint64_t materialBlocks() const noexcept { return materialCounter; }

private:
    friend struct FlintlowProcessorTestAccess;

    /** Envelope levels beyond which the low-level stage's outcome is known
        without a logarithm, for the threshold and slope they were found for. */
    struct LowLevelBounds
    {
        bool valid = false;
        double threshold = 0.0;
        double slope = 0.0;
        float noLiftFrom = 0.0f;   // a floored envelope at or above it is not lifted
        float fullLiftUpTo = 0.0f; // at or below it the lift is the full 12 dB
        float onsetLevel = 0.0f;   // a sample peak from it up sets the envelope at once
    };

    void updateBlockSettings (const ChainParameters& parameters, const BlockLearnedValues& learnedValues, double sampleRate);
    const LowLevelBounds& lowLevelBoundsFor (double threshold, double slope);
    float blockFade() const noexcept;
    void advanceFade (int numSamples) noexcept;
    void updateMaterialDetector (float blockInputPeak, bool isLearned, double sampleRate);
    void resetNonFiniteState (const ChainParameters& parameters) noexcept;
    void switchMaterialDetectorOff() noexcept; // as before any learned result

    std::atomic<float> detectorLevel{ 0.0f };
    float gainReductionState = 0.0f;
    float lowLevelEnvelope = 0.0f;
    Smoother outputGainSmoother;
    Smoother gainSmoother;
    float glueAmount = 0.0f;
    double lowLevelRatio = 2.0;
    std::atomic<float> gainReductionMeter{ 0.0f };
    std::atomic<float> inputPeakMeter{ -120.0f };
    std::atomic<float> wetPeakMeter{ -120.0f };
    std::atomic<float> outputPeakMeter{ -120.0f };
    std::atomic<float> outputPeakMeter2{ -120.0f };
    SlidingWindow detectorWindow400ms;
    SlidingWindow detectorWindow3s;

    // Fade-in and material-change detector.
    int fadePosition = 0;
    int fadeLength = 0;
    double materialPower = 0.0;
    std::uint64_t materialCounter = 0;
    double materialReferencePower = 0.0;
    std::atomic<bool> materialChanged{ false };

    CompressorSettings blockSettings{}; // the latest block's settings
    LowLevelBounds lowLevelBounds;
};
