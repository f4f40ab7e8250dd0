/*
 * Models the compressor chain one block per call to process. Once per block it glides the glue
 * amount, blends learned and user values into CompressorSettings and sets the output-gain target.
 * Then, for each frame, it zeroes non-finite samples, feeds the channels' mean square into 400 ms
 * and 3 s windows, picks a detector level, tracks a low-level envelope for the lift, scales lift
 * and compressor gain by the fade, smooths the gain, and mixes wet with dry before the output
 * gain. prepare must run first; state carries between calls, and each block ends by writing back
 * state and meters.
 */
#pragma once

// A plain, unoptimised model of the compressor chain, written step by step in
// the order and widths the processor must follow. The processor's chain is
// tuned for speed; the tests hold it to this model bit for bit.

#include "dsp/CompressorCore.h"
#include "dsp/LearningRecords.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

namespace chain_test
{
struct ReferenceChain
{
    // One block's parameter values: threshold and lowLevelThreshold in dB, mix in percent,
    // outputGain in dB; active selects the learned detector rules and is passed to
    // computeCompressorGain.
    struct BlockInputs
    {
        float threshold = -18.0f, attack = 18.0f, release = 200.0f, mix = 100.0f, outputGain = 0.0f;
        bool glue = false;
        bool active = false;
        LearnedSettings learned;
        double lowLevelThreshold = -30.0;
    };

    // Sliding window over per-frame mean squares, with their running sum kept in double so each
    // mean needs no rescan.
    struct Window
    {
        std::deque<float> values;
        double sum = 0.0;

        // Appends one value, then drops the oldest until at most length remain, subtracting each
        // dropped value from the sum.
        void push (float value, std::uint64_t length)
        {
            values.push_back (value);
            sum += static_cast<double> (value);
            while (values.size() > length)
            {
                sum -= static_cast<double> (values.front());
                values.pop_front();
            }
        }

        // Mean square in dB less a fixed 0.691; an empty window or a mean at or below 1e-16 reads
        // -120. Example: a mean of 0.01 gives -20.691.
        double loudnessDb() const
        {
            const double c = static_cast<double> (values.size());
            return (c > 0 && sum > 1e-16 && sum / c > 1e-16) ? 10.0 * std::log10 (sum / c) - 0.691 : -120.0;
        }

        // RMS in dB as 20·log10 of the root of the mean; a sum at or below 1e-16 reads -120, the
        // floor a silent window shows.
        double rmsDb() const
        {
            const double c = static_cast<double> (values.size());
            return (c > 0 && sum > 1e-16) ? 20.0 * std::log10 (std::max (std::sqrt (sum / c), 1e-12)) : -120.0;
        }
    };

    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    /** A sample peak that reaches the low-level threshold sets the envelope at
        once. Off, the envelope rises over 50 ms from any level: the model
        without that rule, which shows what the rule leaves alone. */
    bool loudPeaksSetTheEnvelope = true;

    double sampleRate = 44100.0;
    // Compressor state for computeCompressorGain, low-level envelope as a linear amplitude, and
    // glue amount from 0 to 1, all carried between blocks.
    float gainReductionState = 0.0f, lowLevelEnvelope = 0.0f, glueAmount = 0.0f;
    Window window400, window3;
    Smoother outputGainSmoother, gainSmoother;
    // Fade-in progress in samples; a length of 0 means no fade.
    int fadePosition = 0, fadeLength = 0;
    // detectorLevel is the last frame's detector as a linear amplitude; gainReductionMeter is the
    // block's largest smoothed reduction in dB.
    float detectorLevel = 0.0f, gainReductionMeter = 0.0f;
    float inputPeakMeter = -120.0f, wetPeakMeter = -120.0f, outputPeakMeter = -120.0f;

    // Retargets only when the value differs beyond float tolerance, since setTargetValue restarts
    // the linear ramp over its full length.
    static void setTarget (Smoother& smoother, float target)
    {
        const float a = target, b = smoother.getTargetValue();
        const float diff = std::abs (a - b);
        const bool approximatelyEqual = diff <= std::numeric_limits<float>::min() || diff <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
        if (! approximatelyEqual)
            smoother.setTargetValue (target);
    }

    // Peaks below 1e-12 floor at -240 dB, the reading for silence.
    static float dbOf (float peak) { return static_cast<float> (20.0 * std::log10 (std::max (static_cast<double> (peak), 1e-12))); }

    // Snaps the glue to the switch and starts a half-second fade (24000 samples at 48 kHz); output
    // gain starts on its target and the gain at unity, with later ramps of 20 ms and 2 ms.
    void prepare (double rate, float outputGain, bool glue)
    {
        sampleRate = rate;
        detectorLevel = 0.0f;
        gainReductionState = lowLevelEnvelope = 0.0f;
        window400 = {};
        window3 = {};
        fadePosition = 0;
        fadeLength = static_cast<int> (0.5 * rate);
        glueAmount = glue ? 1.0f : 0.0f;
        outputGainSmoother.reset (rate, 0.02);
        outputGainSmoother.setCurrentAndTargetValue (static_cast<float> (std::pow (10.0, static_cast<double> (outputGain) * 0.05)));
        gainSmoother.reset (rate, 0.002);
        gainSmoother.setCurrentAndTargetValue (1.0f);
    }

    void process (juce::AudioBuffer<float>& buffer, const BlockInputs& in)
    {
        const int n = buffer.getNumSamples(), numChannels = buffer.getNumChannels();
        const auto& l = in.learned;

        // Proportion of learned fast to slow release, which scales the user release; 0.3 when no
        // slow release is learned. Example: 120/420 with release 200 gives 57.14.
        const float q = l.relSlow > 0.0 ? static_cast<float> (l.relFast / l.relSlow) : 0.3f;
        // One glide step per block, with a 30 ms time constant counted in samples whatever n is;
        // the max guards a rate of 0.
        const auto a = static_cast<float> (std::exp (-1.0 / (0.03 * std::max (sampleRate, 1.0))));
        glueAmount = (1.0f - a) * (in.glue ? 1.0f : 0.0f) + a * glueAmount;
        const float g = glueAmount;
        const float fast = q * in.release;

        CompressorSettings s;
        s.threshold = static_cast<double> (in.threshold);
        // Each setting moves linearly from its learned or user value at g = 0 to a fixed glue
        // value at g = 1: ratio 2, attack 10, fast release 100, slow release 300, knee 6, ceiling
        // 6.
        s.ratio = (2.0 - l.ratio) * static_cast<double> (g) + l.ratio;
        s.attack = static_cast<double> ((10.0f - in.attack) * g + in.attack);
        s.relFast = static_cast<double> ((100.0f - fast) * g + fast);
        s.relSlow = static_cast<double> ((300.0f - in.release) * g + in.release);
        s.knee = (6.0 - l.knee) * static_cast<double> (g) + l.knee;
        s.maxGR = (6.0 - l.maxGR) * static_cast<double> (g) + l.maxGR;

        const float mix = std::clamp (in.mix / 100.0f, 0.0f, 1.0f);
        setTarget (outputGainSmoother, static_cast<float> (std::pow (10.0, static_cast<double> (in.outputGain) * 0.05)));
        // Window lengths in samples, at least 1: 19200 and 144000 at 48 kHz.
        const auto l400 = static_cast<std::uint64_t> (std::max (std::round (0.4 * sampleRate), 1.0));
        const auto l3 = static_cast<std::uint64_t> (std::max (std::round (3.0 * sampleRate), 1.0));

        // Per-sample envelope coefficients: 50 ms to rise, 300 ms to fall.
        const auto kUp = static_cast<float> (std::exp (-1.0 / (0.05 * sampleRate)));
        const auto kDown = static_cast<float> (std::exp (-1.0 / (0.3 * sampleRate)));
        const auto onsetLevel = static_cast<float> (std::pow (10.0, in.lowLevelThreshold * 0.05));
        // Fade factor fixed for the whole block. Example: the second 512-sample block of a
        // 24000-sample fade uses 512/24000.
        const float f = (fadeLength > 0 && fadePosition < fadeLength) ? static_cast<float> (fadePosition) / static_cast<float> (fadeLength) : 1.0f;

        float state = gainReductionState, envelope = lowLevelEnvelope;
        float largest = 0.0f, inPeak = 0.0f, wetPeak = 0.0f, outPeak = 0.0f;
        float d = 0.0f;

        for (int i = 0; i < n; ++i)
        {
            float p = 0.0f;
            double sum = 0.0;
            for (int ch = 0; ch < numChannels; ++ch)
            {
                float x = buffer.getSample (ch, i);
                // Non-finite samples also become 0 in the buffer, so they pass as silence and
                // never reach the windows.
                if (! std::isfinite (x))
                    buffer.setSample (ch, i, x = 0.0f);
                p = std::max (p, std::abs (x));
                sum += static_cast<double> (x) * static_cast<double> (x);
            }
            // Mean square over channels, capped at float max before narrowing; with zero channels
            // the sum is divided by 1 and gives 0.
            const auto u = static_cast<float> (std::min (sum / std::max (numChannels, 1), static_cast<double> (std::numeric_limits<float>::max())));
            window400.push (u, l400);
            window3.push (u, l3);

            const double loud = std::max (window400.loudnessDb(), window3.loudnessDb());
            const double rms = window400.rmsDb();
            const double pk = 20.0 * std::log10 (std::max (static_cast<double> (p), 1e-12));
            // Crest bonus: a quarter of how far the peak stands more than 8 dB above the RMS, at
            // most 4 dB. Example: a 12 dB crest adds 1 dB.
            const double rmsDet = rms + std::clamp ((pk - rms - 8.0) * 0.25, 0.0, 4.0);

            double det = pk;
            // Inactive, the sample peak rules. A transient class takes the louder of loudness and
            // the RMS rule; otherwise the largest of peak less 2.5 dB (sustained) or 1 dB, the RMS
            // rule and loudness.
            if (in.active)
                det = l.transient ? std::max (loud, rmsDet) : std::max ({ pk - (l.sustained ? 2.5 : 1.0), rmsDet, loud });
            d = static_cast<float> (std::pow (10.0, det * 0.05));

            // A peak above the envelope that reaches the onset level jumps the envelope there at
            // once; otherwise it rises or falls one pole step towards the peak.
            if (p > envelope && p >= onsetLevel && loudPeaksSetTheEnvelope)
                envelope = p;
            else
                envelope = p > envelope ? (1.0f - kUp) * p + kUp * envelope : (1.0f - kDown) * p + kDown * envelope;
            const double envDb = 20.0 * std::log10 (static_cast<double> (std::max (envelope, 1e-6f)));
            float lowGain = 1.0f;
            // Lift by half the distance below the low-level threshold, capped at 12 dB. Example:
            // an envelope at -40 dB with threshold -30 lifts 5 dB.
            if (envDb < in.lowLevelThreshold)
                lowGain = static_cast<float> (std::pow (10.0, std::clamp ((1.0 - 1.0 / 2.0) * (in.lowLevelThreshold - envDb), 0.0, 12.0) * 0.05));

            // Also advances state, which runs across frames and is written back at block end.
            float gc = computeCompressorGain (d, state, s, sampleRate, in.active);
            // The fade pulls lift and compression towards unity: at f = 0 both are 1.
            lowGain = (lowGain - 1.0f) * f + 1.0f;
            gc = (gc - 1.0f) * f + 1.0f;

            setTarget (gainSmoother, gc);
            const float gS = gainSmoother.getNextValue();
            // Block maximum of the smoothed reduction in dB, clamped to 0–36.
            largest = std::max (largest, static_cast<float> (std::clamp (-20.0 * std::log10 (std::max (static_cast<double> (gS), 1e-12)), 0.0, 36.0)));
            const float oG = outputGainSmoother.getNextValue();

            for (int ch = 0; ch < numChannels; ++ch)
            {
                const float x = buffer.getSample (ch, i);
                // Wet applies lift and smoothed gain; the output mixes dry and wet, then applies
                // the output gain. The peaks use the sanitized input.
                const float wet = x * lowGain * gS;
                const float y = (x * (1.0f - mix) + wet * mix) * oG;
                buffer.setSample (ch, i, y);
                inPeak = std::max (inPeak, std::abs (x));
                wetPeak = std::max (wetPeak, std::abs (wet));
                outPeak = std::max (outPeak, std::abs (y));
            }
        }

        // Advanced once per block, so the fade rises in block-sized steps.
        if (fadeLength > 0)
            fadePosition = std::min (fadePosition + n, fadeLength);

        gainReductionState = state;
        lowLevelEnvelope = envelope;
        // Only a block with samples updates the detector, so empty blocks keep the previous
        // reading.
        if (n > 0)
            detectorLevel = d;
        gainReductionMeter = largest;
        inputPeakMeter = dbOf (inPeak);
        wetPeakMeter = dbOf (wetPeak);
        outputPeakMeter = dbOf (outPeak);
    }
};
} // namespace chain_test
