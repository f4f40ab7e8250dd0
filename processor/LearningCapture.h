#pragma once

// The learning capture: what the audio thread collects while the plug-in
// listens (the gated frames, the short-term levels, the readiness score), the
// host transport tracking that arms a capture at a loop's start, and the
// learning progress.

#include <juce_audio_basics/juce_audio_basics.h>

#include "dsp/CompressorCore.h"

#include <atomic>
#include <cstdint>
#include <vector>

/** Play-head values of one block, read before the lock is taken. */
struct PlayHeadReading
{
    bool looping = false;
    double ppq = -1.0;
    double loopStart = 0.0;
    double loopEnd = 0.0;
};

/** Asks the host for its position; the defaults stand for what it does not tell. */
PlayHeadReading readPlayHead (juce::AudioPlayHead* head);

class LearningCapture
{
public:
    /** Longest capture in seconds: the storage limit and the end of a loop capture. */
    static constexpr double longestCaptureSeconds = 30.0;

    enum class Outcome
    {
        listening,    // the capture goes on
        nothingHeard, // the capture is over, and nothing passed the gate
        ready         // the capture is over and ready for the analysis
    };

    /** Follows the host's loop; returns whether the position wrapped. */
    bool trackTransport (const PlayHeadReading& reading);

    /** Captures one block (the caller holds stateLock) and updates the progress.
        A block past the end of a valid loop is captured as one without a loop. */
    Outcome step (const juce::AudioBuffer<float>& buffer,
                  const PlayHeadReading& reading,
                  bool wrapped,
                  double sampleRate,
                  std::uint64_t integerSampleRate);

    /** Drops what was captured and starts afresh for `numChannels`; keeps the storage. */
    void reset (int numChannels);

    /** Forgets the host's loop and position. */
    void resetTransport() noexcept;

    /** Reserves for `wantedSamples` captured samples and the level lists that go with them. */
    void reserveStorage (std::size_t wantedSamples, double sampleRate);

    /** Moves the captured samples out, for an analysis run. */
    std::vector<float> takeSamples();

    /** Takes storage back that a failed launch could not hand on. */
    void returnStorage (std::vector<float>&& storage);

    /** Exchanges the sample storage for `fresh`, reserved outside the lock. */
    void swapStorage (std::vector<float>& fresh) noexcept { capturedSamples.swap (fresh); }
    std::size_t storageCapacity() const noexcept { return capturedSamples.capacity(); }
    bool holdsSamples() const noexcept { return ! capturedSamples.empty(); }
    int channels() const noexcept { return captureChannels; }

    float progress() const noexcept { return learningProgress.load(); }
    void setProgress (float progress) noexcept { learningProgress = progress; }
    bool isHostLooping() const noexcept { return hostLooping.load(); }

    // What the capture holds so far (the audio thread, or a caller holding stateLock).
    bool started() const noexcept { return captureStarted; }
    std::uint64_t frames() const noexcept { return captureFrames; }
    std::uint64_t gatedFrames() const noexcept { return captureGatedFrames; }
    std::uint64_t gatedSamples() const noexcept { return captureGatedSamples; }
    const std::vector<float>& samples() const noexcept { return capturedSamples; }
    const std::vector<float>& shortTermDb() const noexcept { return captureShortTermDb; }
    const SlidingWindow& window300ms() const noexcept { return captureWindow300ms; }

    // The host's loop as last seen.
    bool loopArmed() const noexcept { return loopCaptureArmed; }
    double lastPpq() const noexcept { return lastPpqPosition; }
    double loopStart() const noexcept { return loopStartPpq; }
    double loopEnd() const noexcept { return loopEndPpq; }

private:
    friend struct FlintlowProcessorTestAccess;

    void startBlock (int numChannels, const PlayHeadReading& reading, bool wrapped);
    void captureBlock (const juce::AudioBuffer<float>& buffer, bool looping, double sampleRate);
    void captureFrame (const juce::AudioBuffer<float>& buffer, int frame, bool storeFrames,
                       std::uint64_t length300, std::uint64_t hop, bool measureLevels);
    double computeReadinessScore (double sampleRate);
    double progressOf (const PlayHeadReading& reading, double score, std::uint64_t fullFrames) const;

    // Capture.
    std::uint64_t captureGatedSamples = 0;
    std::uint64_t captureFrames = 0;
    bool captureStarted = false;
    std::vector<float> capturedSamples;
    std::int32_t captureChannels = 0;
    std::vector<float> captureShortTermDb;
    std::uint64_t captureGatedFrames = 0;
    SlidingWindow captureWindow300ms;
    std::vector<float> percentileScratch;
    double captureTargetSeconds = 8.0;

    // Transport and progress, written under stateLock.
    std::atomic<float> learningProgress{ 0.0f };
    std::atomic<bool> hostLooping{ false };
    bool loopCaptureArmed = false;
    double lastPpqPosition = -1.0;
    double loopStartPpq = 0.0;
    double loopEndPpq = 0.0;
};
