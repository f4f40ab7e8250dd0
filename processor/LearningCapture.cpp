#include "processor/LearningCapture.h"

#include "dsp/Levels.h"
#include "dsp/Percentile.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace
{
/** How far a position may step back before it counts as a jump (quarter notes). */
constexpr double wrapTolerancePpq = 0.0001;

/** How close to the loop start playback must begin to arm at once (quarter notes). */
constexpr double loopStartTolerancePpq = 0.02;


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

/** The block as the capture sees it. A host that starts playback after a
    valid loop with looping on plays on without ever wrapping; such a block is
    captured as one without a loop, or the capture would wait for a loop start
    that never comes. The transport tracking still sees the host's own flag. */
PlayHeadReading readingForCapture (PlayHeadReading reading) noexcept
{
    if (isLoopValid (reading.looping, reading.ppq, reading.loopStart, reading.loopEnd) && reading.ppq > reading.loopEnd + wrapTolerancePpq)
        reading.looping = false;

    return reading;
}
} // namespace

//==============================================================================
PlayHeadReading readPlayHead (juce::AudioPlayHead* head)
{
    PlayHeadReading reading;

    if (head != nullptr)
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

bool LearningCapture::trackTransport (const PlayHeadReading& reading)
{
    bool wrapped = false;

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
    return wrapped;
}

//==============================================================================
void LearningCapture::resetTransport() noexcept
{
    hostLooping = false;
    loopCaptureArmed = false;
    lastPpqPosition = -1.0;
    loopStartPpq = 0.0;
    loopEndPpq = 0.0;
}

//==============================================================================
LearningCapture::Outcome LearningCapture::step (const juce::AudioBuffer<float>& buffer,
                                                const PlayHeadReading& hostReading,
                                                bool wrapped,
                                                double sampleRate,
                                                std::uint64_t integerSampleRate)
{
    const int numChannels = buffer.getNumChannels();
    const auto reading = readingForCapture (hostReading);
    const bool looping = reading.looping;

    startBlock (numChannels, reading, wrapped);
    captureBlock (buffer, looping, sampleRate);

    const double score = computeReadinessScore (sampleRate);
    const double seconds = static_cast<double> (captureFrames) / std::max (sampleRate, 1.0);
    const auto fullFrames = ceilFrames (captureTargetSeconds, sampleRate);

    const bool readyByScore = ! looping && seconds >= 5.0 && score >= 90.0;
    const bool full = ! looping && (captureGatedFrames >= fullFrames || captureFrames >= ceilFrames (20.0, sampleRate));
    const bool loopFull = looping && loopCaptureArmed && captureFrames >= ceilFrames (longestCaptureSeconds, sampleRate);
    const bool loopDone = looping && loopCaptureArmed && wrapped && captureFrames > integerSampleRate / 2;

    learningProgress = static_cast<float> (progressOf (reading, score, fullFrames));

    if (! (readyByScore || full || loopFull || loopDone))
        return Outcome::listening;

    // Nothing passed the gate: there is nothing to analyse.
    return captureGatedSamples == 0 ? Outcome::nothingHeard : Outcome::ready;
}

void LearningCapture::startBlock (int numChannels, const PlayHeadReading& reading, bool wrapped)
{
    if (isLoopValid (reading.looping, reading.ppq, reading.loopStart, reading.loopEnd) && ! loopCaptureArmed && (wrapped || std::abs (reading.ppq - reading.loopStart) < loopStartTolerancePpq))
    {
        reset (numChannels);
        loopCaptureArmed = true;
    }

    // A new channel count throws the capture away: it holds whole frames only.
    if (captureChannels != 0 && captureChannels != numChannels)
        reset (numChannels);

    if (captureChannels == 0)
        captureChannels = numChannels;
}

void LearningCapture::captureBlock (const juce::AudioBuffer<float>& buffer, bool looping, double sampleRate)
{
    const int numChannels = buffer.getNumChannels();

    // Decided once per block, so a block that begins under the limit is stored whole.
    const auto limitFrames = ceilFrames (looping ? longestCaptureSeconds : captureTargetSeconds, sampleRate);
    const bool storeFrames = (! looping || loopCaptureArmed) && capturedSamples.size() < static_cast<std::uint64_t> (numChannels) * limitFrames;

    const auto length300 = framesForSeconds (0.3, sampleRate);
    const auto hop = framesForSeconds (0.01, sampleRate);

    // Only a capture held in loop mode without ever being armed runs past 30 s;
    // its level list stops there instead of growing (and costing) without end.
    const bool measureLevels = captureFrames < ceilFrames (longestCaptureSeconds, sampleRate);

    try
    {
        for (int frame = 0; frame < buffer.getNumSamples(); ++frame)
            captureFrame (buffer, frame, storeFrames, length300, hop, measureLevels);
    }
    catch (const std::bad_alloc&)
    {
        // No memory to hold the capture: drop it and listen afresh.
        reset (numChannels);
    }
}

double LearningCapture::progressOf (const PlayHeadReading& reading, double score, std::uint64_t fullFrames) const
{
    const double q = std::clamp (score / 90.0, 0.0, 1.0);
    double progress = q;

    if (! reading.looping)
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

    return progress;
}

void LearningCapture::captureFrame (const juce::AudioBuffer<float>& buffer, int frame, bool storeFrames,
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
    const bool above = peak > levels::soundGate;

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

    if (measureLevels && captureFrames % hop == 0 && held >= length300 / 2 && held >= 1 && captureWindow300ms.sum > levels::silentMeanSquare)
    {
        const double mean = captureWindow300ms.sum / static_cast<double> (held);
        const double level = mean > levels::silentMeanSquare ? levels::loudnessOfMeanSquare (mean) : levels::silenceDb;

        if (level > -60.0)
            captureShortTermDb.push_back (static_cast<float> (level));
    }

    ++captureFrames;
}

double LearningCapture::computeReadinessScore (double sampleRate)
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
void LearningCapture::reset (int numChannels)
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

std::vector<float> LearningCapture::takeSamples()
{
    auto samples = std::move (capturedSamples);
    capturedSamples.clear();
    return samples;
}

void LearningCapture::returnStorage (std::vector<float>&& storage)
{
    capturedSamples = std::move (storage);
}

void LearningCapture::reserveStorage (std::size_t wantedSamples, double sampleRate)
{
    const auto levelCount = wantedSamples / 2 / framesForSeconds (0.01, sampleRate) + 2;

    try
    {
        capturedSamples.reserve (wantedSamples);
        captureShortTermDb.reserve (levelCount);
        percentileScratch.reserve (levelCount);
        captureWindow300ms.values.reserve (framesForSeconds (0.3, sampleRate) + 1);
    }
    catch (const std::exception&)
    {
        // Then the capture grows as it goes; if that fails too it starts over.
    }
}
