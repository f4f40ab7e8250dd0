/*
 * Runs the compression chain on the audio thread and keeps its running state. prepareToPlay resets
 * that state for a sample rate, and applyPendingChainChanges carries out, once each, the resets
 * other threads leave in pendingChainChanges. runChain reads the parameters and blockLearned once
 * per block, then processes each sample: mean squares feed two detector windows, the gain computer
 * and a low-level lift yield gains that are faded in, smoothed, and blended with the dry signal
 * under the output gain. At the end of each block it updates the material detector and the atomic
 * meters that the getters read.
 */
#include "processor/FlintlowAudioProcessor.h"

#include "dsp/ChainLevels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

// This is the largest float, held as a double, so that mean squares can be capped before they are
// narrowed to float.
constexpr double maxMeanSquare = static_cast<double> (std::numeric_limits<float>::max());

/** The same test as the framework's approximate float comparison, so that a
    target that moved by a rounding step leaves a running ramp alone. */
bool nearlySameTarget (float a, float b) noexcept
{
    const auto difference = std::abs (a - b);
    // Differences up to the smallest normal float count as equal, and above that the test is
    // relative. For example, 1.0 and the next float up differ by one epsilon and count as the
    // same.
    return difference <= std::numeric_limits<float>::min() || difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}

void setSmootherTarget (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& smoother, float target) noexcept
{
    // A changed target restarts the smoother's ramp over its whole length, so skipping near-equal
    // targets keeps rounding noise from restarting a ramp that is already running.
    if (! nearlySameTarget (target, smoother.getTargetValue()))
        smoother.setTargetValue (target);
}
} // namespace

//==============================================================================
void FlintlowAudioProcessor::prepareToPlay (double newSampleRate, int)
{
    {
        // What this activation resets itself supersedes a reset that another
        // thread left for the next block; the material reset is not among it.
        const juce::SpinLock::ScopedLockType lock (stateLock);
        // The code below does these three resets directly, so the flags are cleared; resetMaterial
        // is left for the next block.
        pendingChainChanges.restartFade = false;
        pendingChainChanges.resetRunningState = false;
        pendingChainChanges.snapGlue = false;
        sampleRate = newSampleRate;
        // This stays inside the lock because captureStorageWanted reads sampleRate and requires
        // stateLock.
        reserveCaptureStorage();
    }

    detectorLevel = 0.0f;
    gainReductionState = 0.0f;
    lowLevelEnvelope = 0.0f;

    detectorWindow400ms.clear();
    detectorWindow3s.clear();
    // A push appends before it drops the oldest value, hence the one extra.
    detectorWindow400ms.values.reserve (framesForSeconds (0.4, sampleRate) + 1);
    detectorWindow3s.values.reserve (framesForSeconds (3.0, sampleRate) + 1);

    fadePosition = 0;
    // The fade lasts half a second, which is 24000 samples at 48 kHz. A later restartFade may set
    // another length, and a length of 0 turns the fade off.
    fadeLength = static_cast<int> (0.5 * sampleRate);

    // Glue starts at its target rather than ramping from an old value.
    glueAmount = glueModeParam->get() ? 1.0f : 0.0f;

    outputGainSmoother.reset (sampleRate, 0.02);
    // Decibels become amplitude as 10^(dB/20), so -6 dB gives about 0.501. The value ramps over 20
    // ms.
    outputGainSmoother.setCurrentAndTargetValue (static_cast<float> (std::pow (10.0, static_cast<double> (outputGainParam->get()) * 0.05)));

    // The compressor gain is smoothed over 2 ms and starts at unity.
    gainSmoother.reset (sampleRate, 0.002);
    gainSmoother.setCurrentAndTargetValue (1.0f);
}

//==============================================================================
void FlintlowAudioProcessor::applyPendingChainChanges()
{
    auto& pending = pendingChainChanges;

    if (pending.restartFade)
    {
        fadePosition = 0;
        // A new length of 0 makes fade equal to 1 in runChain, so no fade is applied.
        fadeLength = pending.newFadeLength;
    }

    if (pending.resetRunningState)
    {
        gainReductionState = 0.0f;
        lowLevelEnvelope = 0.0f;
        detectorWindow400ms.clear();
        detectorWindow3s.clear();
        detectorLevel = 0.0f;
    }

    if (pending.snapGlue)
        glueAmount = pending.newGlueAmount;

    if (pending.resetMaterial)
    {
        // A reference power of zero makes updateMaterialDetector return at once until a new
        // reference is seeded.
        materialPower = 0.0;
        materialCounter = 0;
        materialReferencePower = 0.0;
        materialChanged = false;
    }

    // Clearing the flags makes each request act only once.
    pending = {};
}

void FlintlowAudioProcessor::takeBlockLearnedValues()
{
    blockLearned.ratio = learnedSettings.ratio;
    blockLearned.relFast = learnedSettings.relFast;
    blockLearned.relSlow = learnedSettings.relSlow;
    blockLearned.knee = learnedSettings.knee;
    blockLearned.maxGR = learnedSettings.maxGR;
    blockLearned.transient = learnedSettings.transient;
    blockLearned.sustained = learnedSettings.sustained;
    blockLearned.lowLevelThreshold = lowLevelThreshold;
}

//==============================================================================
void FlintlowAudioProcessor::updateMaterialDetector (float blockInputPeak)
{
    // The negated comparison also returns when the reference is NaN.
    if (! learned.load() || ! (materialReferencePower > 0.0))
        return;

    const double rate = std::max (sampleRate, 1.0);
    // This one-pole coefficient uses 30 times the rate. At 48 kHz, 1 - c is about 6.9e-7 for each
    // call.
    const double c = std::exp (-1.0 / (30.0 * rate));
    const double peak = static_cast<double> (blockInputPeak);
    // A block with a zero peak feeds the current power back in, so materialPower holds instead of
    // decaying.
    const double power = blockInputPeak > 0.0f ? peak * peak : materialPower;

    materialPower = (1.0 - c) * power + c * materialPower;

    if (materialPower > 1e-16 && materialReferencePower > 1e-16)
    {
        // The deviation counts in either direction. A power ten times the reference is 10 dB,
        // which is above 8, so it counts.
        const double deviation = std::abs (10.0 * std::log10 (materialPower / materialReferencePower));

        if (deviation > 8.0)
        {
            // Counted in blocks: the limit is the sample rate's value taken as a count.
            if (++materialCounter > static_cast<std::uint64_t> (10.0 * rate))
            {
                materialChanged = true;
                materialCounter = 0;
            }
        }
        else
        {
            // Any block back within 8 dB starts the count over.
            materialCounter = 0;
        }
    }
}

//==============================================================================
double FlintlowAudioProcessor::getGainReductionDb() const { return gainReductionMeter.load(); }
double FlintlowAudioProcessor::getInputPeakDb() const { return inputPeakMeter.load(); }
double FlintlowAudioProcessor::getWetPeakDb() const { return wetPeakMeter.load(); }
double FlintlowAudioProcessor::getOutputPeakDb() const { return outputPeakMeter.load(); }
double FlintlowAudioProcessor::getOutputPeakDb2() const { return outputPeakMeter2.load(); }
double FlintlowAudioProcessor::getDetectorLevel() const { return detectorLevel.load(); }

double FlintlowAudioProcessor::getDetectorLevelDb() const
{
    // The floor at 1e-9 reports silence as -180 dB instead of taking the log of zero.
    return 20.0 * std::log10 (std::max (static_cast<double> (detectorLevel.load()), 1e-9));
}

// The exchange reports each change once and clears the flag in the same step.
bool FlintlowAudioProcessor::consumeMaterialChanged() { return materialChanged.exchange (false); }

//==============================================================================
void FlintlowAudioProcessor::runChain (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    float* const* channels = buffer.getArrayOfWritePointers();

    // Per-block values: the parameters are read once here.
    const float userThreshold = thresholdParam->get();
    const float userAttack = attackParam->get();
    const float userRelease = releaseParam->get();

    // The learned ratio of fast to slow release is applied to the user's release. For example,
    // relFast 60 and relSlow 200 give 0.3, so a 200 ms release gets a fast release of 60 ms.
    const float fastProportion = blockLearned.relSlow > 0.0
                                     ? static_cast<float> (blockLearned.relFast / blockLearned.relSlow)
                                     : 0.3f;

    const float glueTarget = glueModeParam->get() ? 1.0f : 0.0f;
    const auto glueCoefficient = static_cast<float> (std::exp (-1.0 / (0.03 * std::max (sampleRate, 1.0))));
    // glueAmount moves one pole step toward its target each block, which keeps a switch of Glue
    // Mode from jumping.
    glueAmount = (1.0f - glueCoefficient) * glueTarget + glueCoefficient * glueAmount;

    const float glue = glueAmount;
    const double glueWide = glue;
    const float fastRelease = fastProportion * userRelease;

    auto& settings = blockSettings;
    settings.threshold = userThreshold;
    // Each setting blends from its learned or user value at glue 0 to a fixed glue value at glue
    // 1. For example, a learned ratio of 4 at glue 0.5 gives (2 - 4) * 0.5 + 4 = 3.
    settings.ratio = (2.0 - blockLearned.ratio) * glueWide + blockLearned.ratio;
    settings.attack = (10.0f - userAttack) * glue + userAttack;
    settings.relFast = (100.0f - fastRelease) * glue + fastRelease;
    settings.relSlow = (300.0f - userRelease) * glue + userRelease;
    settings.knee = (6.0 - blockLearned.knee) * glueWide + blockLearned.knee;
    settings.maxGR = (6.0 - blockLearned.maxGR) * glueWide + blockLearned.maxGR;

    const float mix = std::clamp (mixParam->get() / 100.0f, 0.0f, 1.0f);
    const float dryMix = 1.0f - mix;

    setSmootherTarget (outputGainSmoother,
                       static_cast<float> (std::pow (10.0, static_cast<double> (outputGainParam->get()) * 0.05)));

    const auto length400 = framesForSeconds (0.4, sampleRate);
    const auto length3 = framesForSeconds (3.0, sampleRate);

    // The envelope rises with a 50 ms coefficient and falls with a 300 ms one.
    const auto kUp = static_cast<float> (std::exp (-1.0 / (0.05 * sampleRate)));
    const auto kDown = static_cast<float> (std::exp (-1.0 / (0.3 * sampleRate)));
    const double lowThreshold = blockLearned.lowLevelThreshold;
    // If lowLevelRatio were 2, the slope would be 0.5 dB of lift per dB below the threshold.
    const double lowSlope = 1.0 - 1.0 / lowLevelRatio;

    // The boundaries are recomputed only when the threshold or slope changes. The negated equality
    // also recomputes them when a value is NaN.
    if (! lowLevelBounds.valid || ! (lowLevelBounds.threshold == lowThreshold) || ! (lowLevelBounds.slope == lowSlope))
    {
        lowLevelBounds.valid = true;
        lowLevelBounds.threshold = lowThreshold;
        lowLevelBounds.slope = lowSlope;
        lowLevelBounds.noLiftFrom = chain_levels::noLiftBoundary (lowThreshold);
        lowLevelBounds.fullLiftUpTo = chain_levels::fullLiftBoundary (lowThreshold, lowSlope);
        lowLevelBounds.onsetLevel = chain_levels::onsetLevel (lowThreshold);
    }

    const float onsetLevel = lowLevelBounds.onsetLevel;
    const float noLiftFrom = lowLevelBounds.noLiftFrom;
    const float fullLiftUpTo = lowLevelBounds.fullLiftUpTo;
    // This is 10^0.6, about 3.98, the largest lift of 12 dB.
    const auto fullLift = static_cast<float> (std::pow (10.0, 12.0 * 0.05));

    // One fade fraction serves the whole block. For example, fadePosition 12000 of 24000 gives
    // 0.5.
    const float fade = (fadeLength > 0 && fadePosition < fadeLength)
                           ? static_cast<float> (fadePosition) / static_cast<float> (fadeLength)
                           : 1.0f;

    const chain_levels::DetectorRule rule (blockLearned.transient, blockLearned.sustained);
    chain_levels::BlockGainComputer gainComputer (settings, sampleRate);
    // Dividing by a power of two is multiplying by its exact inverse; the
    // usual one or two channels thus save a division per sample.
    const int divisor = std::max (numChannels, 1);
    // This holds for 1, 2 and 4 channels, while 3 fails and divides instead.
    const bool divisorIsPowerOfTwo = (divisor & (divisor - 1)) == 0;
    const double channelDivisor = divisor;
    const double channelInverse = 1.0 / channelDivisor;

    // The running state is worked on in locals and stored back after the loop.
    float reductionState = gainReductionState;
    float envelope = lowLevelEnvelope;
    float detector = 0.0f;
    // Starting at infinity lets the first smoothed gain set the minimum.
    float smallestGain = std::numeric_limits<float>::infinity();
    float inputPeak = 0.0f, wetPeak = 0.0f, outputPeak = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        // Input level.
        float p = 0.0f;
        double sumSquares = 0.0;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            // processBlock has already silenced non-finite samples.
            const float x = channels[ch][i];
            p = std::max (p, std::abs (x));
            sumSquares += static_cast<double> (x) * static_cast<double> (x);
        }

        // Held below float infinity, which would turn the running sums into NaN.
        const double mean = divisorIsPowerOfTwo ? sumSquares * channelInverse : sumSquares / channelDivisor;
        const auto meanSquare = static_cast<float> (std::min (mean, maxMeanSquare));
        pushWindowSample (detectorWindow400ms, meanSquare, length400);
        pushWindowSample (detectorWindow3s, meanSquare, length3);

        // Detector and gain computer. The detector level as an amplitude feeds
        // the gain computer only where it may meet a reduction, and otherwise
        // only the stored detector level, which is the block's last sample's.
        const bool active = learned.load() || relearning.load();
        const bool last = i == numSamples - 1;
        float gain = 1.0f;

        if (active)
        {
            const double detectorDb = chain_levels::activeDetectorDb (p, detectorWindow400ms, detectorWindow3s, rule);

            // Below the computer's quiet level, processQuiet is used without converting dB to
            // amplitude. The last sample always takes the full path, so detectorLevel holds the
            // block's final level.
            if (detectorDb < gainComputer.quietBelow() && ! last)
            {
                gain = gainComputer.processQuiet (reductionState);
            }
            else
            {
                detector = static_cast<float> (std::pow (10.0, detectorDb * 0.05));
                gain = gainComputer.process (detector, reductionState, true);
            }
        }
        else
        {
            if (last)
                detector = static_cast<float> (std::pow (10.0, chain_levels::plainDetectorDb (p, detectorWindow400ms, detectorWindow3s, false, rule) * 0.05));

            gain = gainComputer.process (detector, reductionState, false);
        }

        // Low-level stage. Below the threshold the envelope rises over 50 ms,
        // so a quiet passage is not pumped by its own peaks. A peak that
        // reaches the threshold is taken at once: climbing from a pause, the
        // envelope would read a loud onset as quiet and lift it by up to 12 dB.
        if (p > envelope)
            envelope = p >= onsetLevel ? p : (1.0f - kUp) * p + kUp * envelope;
        else
            envelope = (1.0f - kDown) * p + kDown * envelope;
        // Flooring the envelope at 1e-6 (-120 dB) keeps the dB conversion finite.
        const float flooredEnvelope = std::max (envelope, 1e-6f);

        float lowGain = 1.0f;
        // The lift is the full 12 dB at or below fullLiftUpTo and none from noLiftFrom up; in
        // between it is the slope times the distance below the threshold. For example, with a
        // threshold of -30, a slope of 0.5 and an envelope at -40 dB, the lift is 5 dB.
        if (flooredEnvelope <= fullLiftUpTo)
        {
            lowGain = fullLift;
        }
        else if (flooredEnvelope < noLiftFrom)
        {
            const double envelopeDb = chain_levels::envelopeDb (flooredEnvelope);
            if (envelopeDb < lowThreshold)
                lowGain = static_cast<float> (std::pow (10.0, std::clamp (lowSlope * (lowThreshold - envelopeDb), 0.0, 12.0) * 0.05));
        }

        // Fade-in and smoothing.
        lowGain = (lowGain - 1.0f) * fade + 1.0f;
        // The fade scales both gains' departure from unity, so at a fade of 0 the chain passes the
        // signal through.
        gain = (gain - 1.0f) * fade + 1.0f;

        setSmootherTarget (gainSmoother, gain);
        const float smoothedGain = gainSmoother.getNextValue();
        smallestGain = std::min (smallestGain, smoothedGain);

        const float outGain = outputGainSmoother.getNextValue();

        // Mix and output gain, the same gain for every channel.
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float x = channels[ch][i];
            // The wet signal carries both gains. For example, with mix 0.5 the output is half dry
            // and half wet, times the output gain.
            const float wet = x * lowGain * smoothedGain;
            const float y = (x * dryMix + wet * mix) * outGain;
            channels[ch][i] = y;

            inputPeak = std::max (inputPeak, std::abs (x));
            wetPeak = std::max (wetPeak, std::abs (wet));
            outputPeak = std::max (outputPeak, std::abs (y));
        }
    }

    // End of block.
    if (fadeLength > 0)
        fadePosition = static_cast<int> (std::min<std::int64_t> (std::int64_t{ fadePosition } + numSamples, fadeLength));

    updateMaterialDetector (inputPeak);

    // The meter's reduction falls as the smoothed gain rises, so the block's
    // largest reduction is that of its smallest gain.
    float largestReduction = 0.0f;
    if (numSamples > 0)
        largestReduction = std::max (largestReduction, static_cast<float> (std::clamp (-amplitudeToDb (static_cast<double> (smallestGain)), 0.0, 36.0)));

    gainReductionState = reductionState;
    lowLevelEnvelope = envelope;
    // An empty block leaves the stored detector level unchanged.
    if (numSamples > 0)
        detectorLevel = detector;
    gainReductionMeter = largestReduction;
    inputPeakMeter = static_cast<float> (amplitudeToDb (inputPeak));
    wetPeakMeter = static_cast<float> (amplitudeToDb (wetPeak));
    outputPeakMeter = static_cast<float> (amplitudeToDb (outputPeak));
    // The second output meter receives the same value as the first.
    outputPeakMeter2 = static_cast<float> (amplitudeToDb (outputPeak));
}
