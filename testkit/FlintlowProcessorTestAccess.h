#pragma once

// Reaches the processor's private members from tests, so that a fixture can set
// up a state directly and a test can read what no public method reports.

#include "processor/FlintlowAudioProcessor.h"

struct FlintlowProcessorTestAccess
{
    using P = FlintlowAudioProcessor;

    static juce::SpinLock& stateLock (P& p) { return p.stateLock; }
    static LearnedSettings& learnedSettings (P& p) { return p.learnedSettings; }
    static std::atomic<bool>& learned (P& p) { return p.learned; }
    static std::atomic<bool>& relearning (P& p) { return p.relearning; }
    static std::atomic<bool>& analysing (P& p) { return p.analysing; }
    static std::atomic<bool>& resultReady (P& p) { return p.resultReady; }
    static AnalysisResult& pendingResult (P& p) { return p.pendingResult; }
    static std::thread& analysisThread (P& p) { return p.analysisThread; }
    static double& sampleRate (P& p) { return p.sampleRate; }
    static double& lowLevelThreshold (P& p) { return p.lowLevelThreshold; }

    // The components, each read through its own observers.
    static LearningCapture& capture (P& p) { return p.capture; }
    static ChainState& chain (P& p) { return p.chain; }

    // Chain state that a fixture sets where no public path leads to the value:
    // a settled envelope, a glue glide midway, a meter's value, the material
    // detector part-way through a change.
    static float& lowLevelEnvelope (P& p) { return p.chain.lowLevelEnvelope; }
    static float& glueAmount (P& p) { return p.chain.glueAmount; }
    static std::atomic<float>& gainReductionMeter (P& p) { return p.chain.gainReductionMeter; }
    static double& materialReferencePower (P& p) { return p.chain.materialReferencePower; }
    static double& materialPower (P& p) { return p.chain.materialPower; }
    static std::uint64_t& materialCounter (P& p) { return p.chain.materialCounter; }
    static std::atomic<bool>& materialChanged (P& p) { return p.chain.materialChanged; }

    // The rest of the chain's running state, for a test that damages it.
    static float& gainReductionState (P& p) { return p.chain.gainReductionState; }
    static std::atomic<float>& detectorLevel (P& p) { return p.chain.detectorLevel; }
    static SlidingWindow& detectorWindow400ms (P& p) { return p.chain.detectorWindow400ms; }
    static SlidingWindow& detectorWindow3s (P& p) { return p.chain.detectorWindow3s; }
    static ChainState::Smoother& gainSmoother (P& p) { return p.chain.gainSmoother; }
    static ChainState::Smoother& outputGainSmoother (P& p) { return p.chain.outputGainSmoother; }

    /** Leaves a loop capture armed mid-loop, as a host's transport would over
        several blocks, so that a test can check what forgets it. */
    static void setLoopState (P& p, bool armed, double lastPpq, double loopStart, double loopEnd)
    {
        p.capture.loopCaptureArmed = armed;
        p.capture.lastPpqPosition = lastPpq;
        p.capture.loopStartPpq = loopStart;
        p.capture.loopEndPpq = loopEnd;
    }

    static void reserveCaptureStorage (P& p) { p.reserveCaptureStorage(); }

    static auto& pendingChainChanges (P& p) { return p.pendingChainChanges; }
    /** The per-sample chain alone, without processBlock's steps and its denormal guard. */
    static void runChain (P& p, juce::AudioBuffer<float>& buffer) { p.runChain (buffer); }
};
