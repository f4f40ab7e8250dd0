#include "processor/ChainState.h"

#include "dsp/ChainLevels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

constexpr double maxMeanSquare = static_cast<double> (std::numeric_limits<float>::max());

/** The same test as the framework's approximate float comparison, so that a
    target that moved by a rounding step leaves a running ramp alone. */
bool nearlySameTarget (float a, float b) noexcept
{
    const auto difference = std::abs (a - b);
    return difference <= std::numeric_limits<float>::min() || difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}

void setSmootherTarget (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& smoother, float target) noexcept
{
    if (! nearlySameTarget (target, smoother.getTargetValue()))
        smoother.setTargetValue (target);
}

float gainOfDb (double gainDb) noexcept
{
    return static_cast<float> (std::pow (10.0, gainDb * 0.05));
}

/** The mean of a per-channel sum. Dividing by a power of two is multiplying
    by its exact inverse; the usual one or two channels thus save a division
    per sample. */
struct ChannelMean
{
    explicit ChannelMean (int numChannels) noexcept
        : count (std::max (numChannels, 1))
        , divisor (count)
        , powerOfTwo ((count & (count - 1)) == 0)
        , inverse (1.0 / divisor)
    {
    }

    double of (double sum) const noexcept { return powerOfTwo ? sum * inverse : sum / divisor; }

    const int count;
    const double divisor;
    const bool powerOfTwo;
    const double inverse;
};

/** The low-level stage of one block: an envelope of the sample peak, and a
    lift of up to 12 dB where it stays below the learned threshold. */
struct LowLevelStage
{
    float kUp, kDown;
    double threshold, slope;
    float onsetLevel, noLiftFrom, fullLiftUpTo, fullLift;

    /** Moves the envelope on by one peak; returns the stage's gain. */
    float gain (float peak, float& envelope) const noexcept
    {
        // Below the threshold the envelope rises over 50 ms, so a quiet
        // passage is not pumped by its own peaks. A peak that reaches the
        // threshold is taken at once: climbing from a pause, the envelope
        // would read a loud onset as quiet and lift it by up to 12 dB.
        if (peak > envelope)
            envelope = peak >= onsetLevel ? peak : (1.0f - kUp) * peak + kUp * envelope;
        else
            envelope = (1.0f - kDown) * peak + kDown * envelope;
        const float flooredEnvelope = std::max (envelope, 1e-6f);

        if (flooredEnvelope <= fullLiftUpTo)
            return fullLift;

        if (flooredEnvelope < noLiftFrom)
        {
            const double envelopeDb = chain_levels::envelopeDb (flooredEnvelope);
            if (envelopeDb < threshold)
                return gainOfDb (std::clamp (slope * (threshold - envelopeDb), 0.0, 12.0));
        }

        return 1.0f;
    }
};
} // namespace

//==============================================================================
void ChainState::prepare (double sampleRate, bool glueOn, float outputGainDb)
{
    detectorLevel = 0.0f;
    gainReductionState = 0.0f;
    lowLevelEnvelope = 0.0f;

    detectorWindow400ms.clear();
    detectorWindow3s.clear();
    // A push appends before it drops the oldest value, hence the one extra.
    detectorWindow400ms.values.reserve (framesForSeconds (0.4, sampleRate) + 1);
    detectorWindow3s.values.reserve (framesForSeconds (3.0, sampleRate) + 1);

    fadePosition = 0;
    fadeLength = fadeLengthFor (sampleRate);

    glueAmount = glueOn ? 1.0f : 0.0f;

    outputGainSmoother.reset (sampleRate, 0.02);
    outputGainSmoother.setCurrentAndTargetValue (gainOfDb (static_cast<double> (outputGainDb)));

    gainSmoother.reset (sampleRate, 0.002);
    gainSmoother.setCurrentAndTargetValue (1.0f);
}

void ChainState::applyPendingChanges (PendingChainChanges& pending)
{
    if (pending.restartFade)
        restartFade (pending.newFadeLength);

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

    if (pending.seedMaterial)
        seedMaterialDetector (pending.newMaterialPower);

    if (pending.resetMaterial)
        switchMaterialDetectorOff();

    pending = {};
}

void ChainState::restartFade (int length) noexcept
{
    fadePosition = 0;
    fadeLength = length;
}

void ChainState::switchMaterialDetectorOff() noexcept
{
    materialPower = 0.0;
    materialCounter = 0;
    materialReferencePower = 0.0;
    materialChanged = false;
}

void ChainState::seedMaterialDetector (double power) noexcept
{
    materialReferencePower = power;
    materialPower = power;
    materialCounter = 0;
}

void ChainState::resetMeters() noexcept
{
    detectorLevel = 0.0f;
    gainReductionMeter = 0.0f;
    inputPeakMeter = -120.0f;
    wetPeakMeter = -120.0f;
    outputPeakMeter = -120.0f;
    outputPeakMeter2 = -120.0f;
}

//==============================================================================
void ChainState::updateBlockSettings (const ChainParameters& parameters, const BlockLearnedValues& learnedValues, double sampleRate)
{
    const float userThreshold = parameters.threshold;
    const float userAttack = parameters.attack;
    const float userRelease = parameters.release;

    const float fastProportion = learnedValues.settings.relSlow > 0.0
                                     ? static_cast<float> (learnedValues.settings.relFast / learnedValues.settings.relSlow)
                                     : 0.3f;

    const float glueTarget = parameters.glue ? 1.0f : 0.0f;
    const auto glueCoefficient = static_cast<float> (std::exp (-1.0 / (0.03 * std::max (sampleRate, 1.0))));
    glueAmount = (1.0f - glueCoefficient) * glueTarget + glueCoefficient * glueAmount;

    const float glue = glueAmount;
    const double glueWide = glue;
    const float fastRelease = fastProportion * userRelease;

    auto& settings = blockSettings;
    settings.threshold = userThreshold;
    settings.ratio = (2.0 - learnedValues.settings.ratio) * glueWide + learnedValues.settings.ratio;
    settings.attack = (10.0f - userAttack) * glue + userAttack;
    settings.relFast = (100.0f - fastRelease) * glue + fastRelease;
    settings.relSlow = (300.0f - userRelease) * glue + userRelease;
    settings.knee = (6.0 - learnedValues.settings.knee) * glueWide + learnedValues.settings.knee;
    settings.maxGR = (6.0 - learnedValues.settings.maxGR) * glueWide + learnedValues.settings.maxGR;
}

const ChainState::LowLevelBounds& ChainState::lowLevelBoundsFor (double threshold, double slope)
{
    if (! lowLevelBounds.valid || ! (lowLevelBounds.threshold == threshold) || ! (lowLevelBounds.slope == slope))
    {
        lowLevelBounds.valid = true;
        lowLevelBounds.threshold = threshold;
        lowLevelBounds.slope = slope;
        lowLevelBounds.noLiftFrom = chain_levels::noLiftBoundary (threshold);
        lowLevelBounds.fullLiftUpTo = chain_levels::fullLiftBoundary (threshold, slope);
        lowLevelBounds.onsetLevel = chain_levels::onsetLevel (threshold);
    }

    return lowLevelBounds;
}

float ChainState::blockFade() const noexcept
{
    return (fadeLength > 0 && fadePosition < fadeLength)
               ? static_cast<float> (fadePosition) / static_cast<float> (fadeLength)
               : 1.0f;
}

void ChainState::advanceFade (int numSamples) noexcept
{
    if (fadeLength > 0)
        fadePosition = static_cast<int> (std::min<std::int64_t> (std::int64_t{ fadePosition } + numSamples, fadeLength));
}

void ChainState::updateMaterialDetector (float blockInputPeak, bool isLearned, double sampleRate)
{
    if (! isLearned || ! (materialReferencePower > 0.0))
        return;

    const double rate = std::max (sampleRate, 1.0);
    const double c = std::exp (-1.0 / (30.0 * rate));
    const double peak = static_cast<double> (blockInputPeak);
    const double power = blockInputPeak > 0.0f ? peak * peak : materialPower;

    materialPower = (1.0 - c) * power + c * materialPower;

    if (materialPower > 1e-16 && materialReferencePower > 1e-16)
    {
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
            materialCounter = 0;
        }
    }
}

//==============================================================================
void ChainState::process (juce::AudioBuffer<float>& buffer,
                          const ChainParameters& parameters,
                          const BlockLearnedValues& learnedValues,
                          const std::atomic<bool>& learned,
                          const std::atomic<bool>& relearning,
                          double sampleRate)
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    float* const* channels = buffer.getArrayOfWritePointers();

    updateBlockSettings (parameters, learnedValues, sampleRate);

    const float mix = std::clamp (parameters.mix / 100.0f, 0.0f, 1.0f);
    const float dryMix = 1.0f - mix;

    setSmootherTarget (outputGainSmoother, gainOfDb (static_cast<double> (parameters.outputGainDb)));

    const auto length400 = framesForSeconds (0.4, sampleRate);
    const auto length3 = framesForSeconds (3.0, sampleRate);

    const double lowThreshold = learnedValues.lowLevelThreshold;
    const double lowSlope = 1.0 - 1.0 / lowLevelRatio;
    const auto& bounds = lowLevelBoundsFor (lowThreshold, lowSlope);
    const LowLevelStage lowLevelStage{ static_cast<float> (std::exp (-1.0 / (0.05 * sampleRate))),
                                       static_cast<float> (std::exp (-1.0 / (0.3 * sampleRate))),
                                       lowThreshold,
                                       lowSlope,
                                       bounds.onsetLevel,
                                       bounds.noLiftFrom,
                                       bounds.fullLiftUpTo,
                                       gainOfDb (12.0) };

    const float fade = blockFade();

    const chain_levels::DetectorRule rule (learnedValues.settings.transient, learnedValues.settings.sustained);
    chain_levels::BlockGainComputer gainComputer (blockSettings, sampleRate);
    const ChannelMean channelMean (numChannels);

    float reductionState = gainReductionState;
    float envelope = lowLevelEnvelope;
    float detector = 0.0f;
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
        const double mean = channelMean.of (sumSquares);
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

            if (detectorDb < gainComputer.quietBelow() && ! last)
            {
                gain = gainComputer.processQuiet (reductionState);
            }
            else
            {
                detector = gainOfDb (detectorDb);
                gain = gainComputer.process (detector, reductionState, true);
            }
        }
        else
        {
            if (last)
                detector = gainOfDb (chain_levels::plainDetectorDb (p, detectorWindow400ms, detectorWindow3s, false, rule));

            gain = gainComputer.process (detector, reductionState, false);
        }

        // Low-level stage.
        float lowGain = lowLevelStage.gain (p, envelope);

        // Fade-in and smoothing.
        lowGain = (lowGain - 1.0f) * fade + 1.0f;
        gain = (gain - 1.0f) * fade + 1.0f;

        setSmootherTarget (gainSmoother, gain);
        const float smoothedGain = gainSmoother.getNextValue();
        smallestGain = std::min (smallestGain, smoothedGain);

        const float outGain = outputGainSmoother.getNextValue();

        // Mix and output gain, the same gain for every channel.
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float x = channels[ch][i];
            const float wet = x * lowGain * smoothedGain;
            const float y = (x * dryMix + wet * mix) * outGain;
            channels[ch][i] = y;

            inputPeak = std::max (inputPeak, std::abs (x));
            wetPeak = std::max (wetPeak, std::abs (wet));
            outputPeak = std::max (outputPeak, std::abs (y));
        }
    }

    // End of block.
    advanceFade (numSamples);
    updateMaterialDetector (inputPeak, learned.load(), sampleRate);

    // The meter's reduction falls as the smoothed gain rises, so the block's
    // largest reduction is that of its smallest gain.
    float largestReduction = 0.0f;
    if (numSamples > 0)
        largestReduction = std::max (largestReduction, static_cast<float> (std::clamp (-amplitudeToDb (static_cast<double> (smallestGain)), 0.0, 36.0)));

    gainReductionState = reductionState;
    lowLevelEnvelope = envelope;
    if (numSamples > 0)
        detectorLevel = detector;
    gainReductionMeter = largestReduction;
    inputPeakMeter = static_cast<float> (amplitudeToDb (inputPeak));
    wetPeakMeter = static_cast<float> (amplitudeToDb (wetPeak));
    outputPeakMeter = static_cast<float> (amplitudeToDb (outputPeak));
    outputPeakMeter2 = static_cast<float> (amplitudeToDb (outputPeak));

    resetNonFiniteState (parameters);
}

void ChainState::resetNonFiniteState (const ChainParameters& parameters) noexcept
{
    // A NaN or an infinity in the running state would feed itself and every
    // block after it. Whatever brought it in, it goes back here to what an
    // activation gives it; finite state is left exactly as it is, so this
    // costs a few tests per block and changes no ordinary output.
    if (! std::isfinite (gainReductionState))
        gainReductionState = 0.0f;

    if (! std::isfinite (lowLevelEnvelope))
        lowLevelEnvelope = 0.0f;

    if (! std::isfinite (detectorLevel.load()))
        detectorLevel = 0.0f;

    for (auto* window : { &detectorWindow400ms, &detectorWindow3s })
        if (! std::isfinite (window->sum))
            window->clear();

    if (! std::isfinite (glueAmount))
        glueAmount = parameters.glue ? 1.0f : 0.0f;

    if (! std::isfinite (outputGainSmoother.getCurrentValue()) || ! std::isfinite (outputGainSmoother.getTargetValue()))
    {
        const float outputGain = gainOfDb (static_cast<double> (parameters.outputGainDb));
        outputGainSmoother.setCurrentAndTargetValue (std::isfinite (outputGain) ? outputGain : 1.0f);
    }

    if (! std::isfinite (gainSmoother.getCurrentValue()) || ! std::isfinite (gainSmoother.getTargetValue()))
        gainSmoother.setCurrentAndTargetValue (1.0f);

    // The material detector starts off, as before any learned result.
    if (! std::isfinite (materialPower) || ! std::isfinite (materialReferencePower))
        switchMaterialDetectorOff();
}
