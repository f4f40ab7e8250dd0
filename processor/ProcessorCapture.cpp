#include "processor/FlintlowAudioProcessor.h"

#include "analysis/LoudnessMeasurement.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace
{
/** 10^-3 rounded to float (0.0010000000474974513); a frame must exceed it. */
constexpr float captureGate = 0.001f;

/** How far a position may step back before it counts as a jump (quarter notes). */
constexpr double wrapTolerancePpq = 0.0001;

/** How close to the loop start playback must begin to arm at once (quarter notes). */
constexpr double loopStartTolerancePpq = 0.02;

/** Longest capture in seconds: the storage limit and the end of a loop capture. */
constexpr double loopCaptureSeconds = 30.0;

/** ceil (seconds x rate) as a frame count; 0 for a rate of 0 or less. */
std::uint64_t ceilFrames (double seconds, double rate) noexcept
{
    const double frames = std::ceil (seconds * rate);

    if (! (frames > 0.0))
        return 0;

    if (frames >= static_cast<double> (std::numeric_limits<std::uint64_t>::max()))
        return std::numeric_limits<std::uint64_t>::max();

    return static_cast<std::uint64_t> (frames);
}

bool isLoopValid (bool looping, double ppq, double loopStart, double loopEnd) noexcept
{
    return looping && ppq >= 0.0 && loopEnd > loopStart;
}

/** A NaN or an infinity from the host would stay in the detector's running
    sums and in the capture for good, so such samples are heard as silence.
    Finite samples are left exactly as they are. */
void silenceNonFiniteSamples (juce::AudioBuffer<float>& buffer) noexcept
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* samples = buffer.getWritePointer (c);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (samples[i]))
                samples[i] = 0.0f;
    }
}
} // namespace

//==============================================================================
void FlintlowAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    silenceNonFiniteSamples (buffer);

    integerSampleRate = static_cast<std::uint64_t> (std::max (sampleRate, 1.0));

    // An offline render must not depend on how fast the host calls us, so
    // there the block after a launch waits until the run has published; the
    // pick-up below then always finds its result, and the learned settings
    // take over at the same frame in every render. Every run that started
    // publishes exactly once (a failing analysis publishes the default
    // result), and a run whose promise dies unkept still releases the wait,
    // so no time limit is needed. The wait holds no lock: startLearning may
    // join the same run meanwhile, and whatever it clears under stateLock
    // the pick-up sees as usual. Only this thread touches runPublished.
    // Real-time blocks never wait.
    if (isNonRealtime() && runPublished.valid())
    {
        runPublished.wait();
        runPublished = {};
    }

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

//==============================================================================
FlintlowAudioProcessor::PlayHeadReading FlintlowAudioProcessor::readPlayHead()
{
    PlayHeadReading reading;

    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            reading.looping = position->getIsLooping();

            if (const auto ppq = position->getPpqPosition())
                reading.ppq = *ppq;

            if (const auto loop = position->getLoopPoints())
            {
                reading.loopStart = loop->ppqStart;
                reading.loopEnd = loop->ppqEnd;
            }
        }
    }

    return reading;
}

void FlintlowAudioProcessor::trackTransport (const PlayHeadReading& reading, bool& wrapped)
{
    wrapped = false;

    if (isLoopValid (reading.looping, reading.ppq, reading.loopStart, reading.loopEnd))
    {
        hostLooping = true;
        loopStartPpq = reading.loopStart;
        loopEndPpq = reading.loopEnd;

        // A jump back (the loop's own or the user's) or a crossing of the loop
        // start going forward; without a previous position nothing counts.
        if (lastPpqPosition >= 0.0)
            wrapped = lastPpqPosition > reading.ppq + wrapTolerancePpq || (lastPpqPosition < reading.loopStart && reading.ppq >= reading.loopStart);
    }
    else
    {
        hostLooping = false;
    }

    lastPpqPosition = reading.ppq;
}

//==============================================================================
void FlintlowAudioProcessor::runCaptureStep (const juce::AudioBuffer<float>& buffer,
                                             const PlayHeadReading& reading,
                                             bool wrapped)
{
    if (learned.load() || analysing.load())
        return;

    const int numChannels = buffer.getNumChannels();
    const bool looping = reading.looping;

    if (isLoopValid (looping, reading.ppq, reading.loopStart, reading.loopEnd) && ! loopCaptureArmed && (wrapped || std::abs (reading.ppq - reading.loopStart) < loopStartTolerancePpq))
    {
        resetCapture (numChannels);
        loopCaptureArmed = true;
    }

    // A new channel count throws the capture away: it holds whole frames only.
    if (captureChannels != 0 && captureChannels != numChannels)
        resetCapture (numChannels);

    if (captureChannels == 0)
        captureChannels = numChannels;

    // Decided once per block, so a block that begins under the limit is stored whole.
    const auto limitFrames = ceilFrames (looping ? loopCaptureSeconds : captureTargetSeconds, sampleRate);
    const bool storeFrames = (! looping || loopCaptureArmed) && capturedSamples.size() < static_cast<std::uint64_t> (numChannels) * limitFrames;

    const auto length300 = framesForSeconds (0.3, sampleRate);
    const auto hop = framesForSeconds (0.01, sampleRate);

    // Only a capture held in loop mode without ever being armed runs past 30 s;
    // its level list stops there instead of growing (and costing) without end.
    const bool measureLevels = captureFrames < ceilFrames (loopCaptureSeconds, sampleRate);

    try
    {
        for (int frame = 0; frame < buffer.getNumSamples(); ++frame)
            captureFrame (buffer, frame, storeFrames, length300, hop, measureLevels);
    }
    catch (const std::bad_alloc&)
    {
        // No memory to hold the capture: drop it and listen afresh.
        resetCapture (numChannels);
    }

    const double score = computeReadinessScore();
    const double seconds = static_cast<double> (captureFrames) / std::max (sampleRate, 1.0);
    const auto fullFrames = ceilFrames (captureTargetSeconds, sampleRate);

    const bool readyByScore = ! looping && seconds >= 5.0 && score >= 90.0;
    const bool full = ! looping && (captureGatedFrames >= fullFrames || captureFrames >= ceilFrames (20.0, sampleRate));
    const bool loopFull = looping && loopCaptureArmed && captureFrames >= ceilFrames (loopCaptureSeconds, sampleRate);
    const bool loopDone = looping && loopCaptureArmed && wrapped && captureFrames > integerSampleRate / 2;

    const double q = std::clamp (score / 90.0, 0.0, 1.0);
    double progress = q;

    if (! looping)
    {
        // With no frames to fill the share counts as complete.
        const double gatedShare = fullFrames > 0
                                      ? static_cast<double> (captureGatedFrames) / static_cast<double> (fullFrames)
                                      : 1.0;
        progress = std::max (q, std::clamp (gatedShare, 0.0, 1.0));
    }
    else if (loopCaptureArmed && reading.loopEnd > reading.loopStart && loopStartPpq <= reading.ppq && reading.ppq <= reading.loopEnd)
    {
        progress = std::clamp ((reading.ppq - reading.loopStart) / (reading.loopEnd - reading.loopStart), 0.0, 1.0);
    }

    learningProgress = static_cast<float> (progress);

    if (readyByScore || full || loopFull || loopDone)
        endCapture (numChannels);
}

void FlintlowAudioProcessor::captureFrame (const juce::AudioBuffer<float>& buffer, int frame, bool storeFrames,
                                           std::uint64_t length300, std::uint64_t hop, bool measureLevels)
{
    const int numChannels = buffer.getNumChannels();

    float peak = 0.0f;
    double sumSq = 0.0;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const float x = buffer.getReadPointer (channel)[frame];
        peak = std::max (peak, std::abs (x));
        sumSq += static_cast<double> (x) * static_cast<double> (x);
    }

    const double meanSq = sumSq / static_cast<double> (std::max (numChannels, 1));
    const bool above = peak > captureGate;

    if (! captureStarted)
    {
        if (! above)
            return;

        captureStarted = true;
    }

    if (storeFrames)
        for (int channel = 0; channel < numChannels; ++channel)
            capturedSamples.push_back (buffer.getReadPointer (channel)[frame]);

    if (above)
    {
        captureGatedSamples += static_cast<std::uint64_t> (numChannels);
        ++captureGatedFrames;
        pushWindowSample (captureWindow300ms, static_cast<float> (meanSq), length300);
    }
    else
    {
        pushWindowSample (captureWindow300ms, 0.0f, length300);
    }

    const auto held = static_cast<std::uint64_t> (captureWindow300ms.values.size());

    if (measureLevels && captureFrames % hop == 0 && held >= length300 / 2 && held >= 1 && captureWindow300ms.sum > 1e-16)
    {
        const double mean = captureWindow300ms.sum / static_cast<double> (held);
        const double level = mean > 1e-16 ? 10.0 * std::log10 (mean) - 0.691 : -120.0;

        if (level > -60.0)
            captureShortTermDb.push_back (static_cast<float> (level));
    }

    ++captureFrames;
}

double FlintlowAudioProcessor::computeReadinessScore()
{
    const double seconds = static_cast<double> (captureFrames) / std::max (sampleRate, 1.0);
    const auto nShort = captureShortTermDb.size();

    if (seconds < 2.0)
        return 0.0;

    double spread = 0.0;

    if (nShort >= 8)
    {
        // A rank does not depend on the order of the list, so one copy serves
        // both selections, and the scratch space keeps the audio thread from
        // allocating once it has been reserved.
        try
        {
            percentileScratch.assign (captureShortTermDb.begin(), captureShortTermDb.end());
            const double p20 = percentileInPlace (percentileScratch.data(), nShort, 0.2);
            const double p95 = percentileInPlace (percentileScratch.data(), nShort, 0.95);
            spread = p95 - p20;
        }
        catch (const std::bad_alloc&)
        {
            // No room to rank the levels: this block counts no spread.
        }
    }

    const double tShort = std::clamp (static_cast<double> (nShort) / 180.0 * 0.28, 0.0, 0.28);
    const double tTime = std::clamp ((seconds - 2.0) * 0.125 * 0.42, 0.0, 0.42);
    const double tGated = std::clamp (static_cast<double> (captureGatedFrames) / 6000.0 * 0.2, 0.0, 0.2);
    const double tSpread = spread > 0.25 ? 0.1 : 0.0;

    return (((tShort + tTime) + tGated) + tSpread) * 100.0;
}

//==============================================================================
void FlintlowAudioProcessor::endCapture (int numChannels)
{
    if (captureGatedSamples == 0)
    {
        // Nothing passed the gate: go on with the settings held, unanalysed.
        learned = true;
        learningProgress = 1.0f;
        resetCapture (numChannels);
        return;
    }

    launchAnalysis (numChannels);
}

void FlintlowAudioProcessor::launchAnalysis (int numChannels)
{
    auto samples = std::move (capturedSamples);
    capturedSamples.clear();
    const int channels = captureChannels;
    const bool aggressive = aggressiveTestParam->get();
    const bool glue = glueModeParam->get();

    resetCapture (numChannels);
    analysing = true;

    // A joinable thread here has posted a result that was picked up already;
    // it touches nothing of the processor any more.
    if (analysisThread.joinable())
        analysisThread.detach();

    std::unique_ptr<AnalysisArguments> arguments;

    try
    {
        arguments.reset (new AnalysisArguments{ *this, {}, channels, aggressive, glue, sampleRate });
        arguments->samples = std::move (samples);
        runPublished = arguments->published.get_future();
        analysisThread = startAnalysisThread (arguments);
    }
    catch (const std::exception&)
    {
        runPublished = {}; // no thread: nothing to wait for
        // No thread (or no memory for its arguments): nothing would ever post
        // a result, so stop analysing and listen again, on the storage the
        // capture had, kept for the next one.
        analysing = false;
        capturedSamples = arguments != nullptr ? std::move (arguments->samples) : std::move (samples);
        resetCapture (numChannels);
    }
}

//==============================================================================
void FlintlowAudioProcessor::applyAnalysisResult()
{
    const auto& result = pendingResult;
    auto& settings = learnedSettings;

    settings.transient = result.transient;
    settings.sustained = result.sustained;
    settings.peakDb = result.peakDb;
    settings.rmsDb = result.rmsDb;
    settings.drDb = result.drDb;
    settings.outDrDb = result.outDrDb;
    settings.drPct = result.drPct;
    settings.threshold = result.threshold;
    settings.ratio = result.ratio;
    settings.attack = result.attack;
    settings.relFast = result.relFast;
    settings.relSlow = result.relSlow;
    settings.knee = result.knee;
    settings.maxGR = result.maxGR;
    settings.autoGain = result.autoGain;

    const double lowThreshold = settings.rmsDb - 8.0;
    lowLevelThreshold = lowThreshold < -50.0 ? -50.0 : std::min (lowThreshold, -15.0);

    *outputGainParam = static_cast<float> (std::clamp (settings.autoGain, -18.0, 18.0));

    // Once per learning cycle: later results leave what the user may have set.
    if (! parametersSeeded)
    {
        *thresholdParam = static_cast<float> (settings.threshold);
        *attackParam = static_cast<float> (std::clamp (settings.attack, 0.5, 100.0));
        *releaseParam = static_cast<float> (std::clamp (settings.relSlow, 10.0, 1000.0));
        parametersSeeded = true;
    }

    // The material detector belongs to this (the audio) thread.
    const double power = settings.rmsDb > -120.0 ? std::pow (10.0, 0.1 * settings.rmsDb) : 0.0;
    materialReferencePower = power;
    materialPower = power;
    materialCounter = 0;

    relearning = false;
}

void FlintlowAudioProcessor::resetCapture (int numChannels)
{
    captureGatedSamples = 0;
    captureFrames = 0;
    captureStarted = false;
    capturedSamples.clear();
    captureShortTermDb.clear();
    captureGatedFrames = 0;
    captureWindow300ms.clear();
    captureChannels = numChannels;
}

void FlintlowAudioProcessor::reserveCaptureStorage()
{
    // The caller holds stateLock or has the processor to itself (no block runs).
    // Stereo at most: 30 s plus a block, so a loop capture never grows here.
    const auto wantedSamples = captureStorageWanted();
    const auto levels = wantedSamples / 2 / framesForSeconds (0.01, sampleRate) + 2;

    try
    {
        capturedSamples.reserve (wantedSamples);
        captureShortTermDb.reserve (levels);
        percentileScratch.reserve (levels);
        captureWindow300ms.values.reserve (framesForSeconds (0.3, sampleRate) + 1);
    }
    catch (const std::exception&)
    {
        // Then the capture grows as it goes; if that fails too it starts over.
    }
}

double FlintlowAudioProcessor::getLearningProgress() const { return learningProgress.load(); }
bool FlintlowAudioProcessor::isHostLooping() const { return hostLooping.load(); }
