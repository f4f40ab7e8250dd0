/*
 * Synthesizes a drum-and-bass track one sample at a time. Time is cut into sixteenth-note steps at
 * 174 BPM, 16 steps make a bar, and each bar picks a section from an arrangement that repeats
 * every 18 bars. On the first sample of each step, the kick, snare and hat patterns restart their
 * envelopes by resetting each voice's age to zero. The voices, the bass and a chord pad are mixed
 * per channel, scaled by the section level through a one-pole glide, and soft-clipped with tanh. A
 * fixed random seed makes every run produce the same samples.
 */
#include "DemoMaterial.h"

#include <array>
#include <cmath>

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double tempo = 174.0;
// Sixteen steps per bar, so each step is a sixteenth note.
constexpr int stepsPerBar = 16;

struct Section
{
    // Together with the voice flags, one entry of the arrangement: how many bars it lasts and
    // which voices sound.
    int bars;
    float level; // overall gain of the section
    bool kick, snare, hats, bass, pad;
};

// Quiet intro, build, loud drop, breakdown, second drop.
constexpr std::array<Section, 5> arrangement{ {
    { 4, 0.10f, false, false, true, false, true },
    { 4, 0.35f, true, true, true, true, true },
    { 4, 0.95f, true, true, true, true, true },
    { 2, 0.03f, false, false, false, false, true },
    { 4, 0.90f, true, true, true, true, true },
} };

// Kick on steps 0 and 10; the snare pattern below hits steps 4, 12 and 15.
constexpr std::array<bool, stepsPerBar> kickSteps{ true, false, false, false, false, false, false, false,
                                                   false, false, true, false, false, false, false, false };
constexpr std::array<bool, stepsPerBar> snareSteps{ false, false, false, false, true, false, false, false,
                                                    false, false, false, false, true, false, false, true };
// Bass root frequencies in hertz, one per bar, repeating every 4 bars.
constexpr std::array<double, 4> bassRoots{ 41.20, 49.00, 36.71, 55.00 };

// The sections add up to 18 bars, and `bar` is wrapped into that cycle. For example, bar 13 passes
// 4 + 4 + 4 bars and lands in the breakdown at bar 1 of the section, and bar 20 wraps to bar 2 of
// the intro.
const Section& sectionForBar (int bar, int& barInSection)
{
    int total = 0;
    for (const auto& s : arrangement)
        total += s.bars;

    int position = bar % total;
    for (const auto& s : arrangement)
    {
        if (position < s.bars)
        {
            barInSection = position;
            return s;
        }
        position -= s.bars;
    }

    barInSection = 0;
    return arrangement.front();
}

/** A one-pole low-pass, enough to take the edge off the saws and the noise. */
struct OnePole
{
    float state = 0.0f;
    // Moves the state toward x by the given fraction of the gap on each call: 1 passes x straight
    // through, and small values follow slowly.
    float process (float x, float coefficient) { return state += coefficient * (x - state); }
};
} // namespace

juce::AudioBuffer<float> makeDemoMaterial (double sampleRate, int numChannels, double seconds)
{
    // Rounds up, so 1.5 s at 48000 Hz gives 72000 frames, and any fraction of a frame adds one
    // more.
    const auto frames = static_cast<int> (std::ceil (seconds * sampleRate));
    // Only one or two channels are produced, whatever is asked for.
    juce::AudioBuffer<float> buffer (juce::jlimit (1, 2, numChannels), frames);
    buffer.clear();

    // A fixed seed gives the same noise and hat accents on every run.
    juce::Random random (0x5eed);
    // 60 / 174 / 4 ≈ 0.0862 s per sixteenth note.
    const double stepSeconds = 60.0 / tempo / 4.0;
    const double dt = 1.0 / sampleRate;

    double kickPhase = 0.0, bassPhaseA = 0.0, bassPhaseB = 0.0;
    // Ages start huge, so every decaying envelope is effectively zero until its first hit.
    double kickAge = 1e9, snareAge = 1e9, hatAge = 1e9;
    float hatAccent = 1.0f, previousNoise = 0.0f;
    OnePole bassFilter, snareFilter, levelGlide;
    int lastStep = -1;

    for (int i = 0; i < frames; ++i)
    {
        const double t = i * dt;
        const int step = static_cast<int> (t / stepSeconds);
        const int bar = step / stepsPerBar;
        const int stepInBar = step % stepsPerBar;
        int barInSection = 0;
        const auto& section = sectionForBar (bar, barInSection);

        // Triggers fire only on the first sample of a new step, not on every sample inside it.
        if (step != lastStep)
        {
            lastStep = step;
            if (section.kick && kickSteps[static_cast<size_t> (stepInBar)])
                kickAge = 0.0;
            if (section.snare && snareSteps[static_cast<size_t> (stepInBar)])
                snareAge = 0.0;
            if (section.hats)
            {
                hatAge = 0.0;
                // Even steps play at full accent; odd steps play between 0.35 and 0.55.
                hatAccent = stepInBar % 2 == 0 ? 1.0f : 0.35f + 0.2f * random.nextFloat();
            }
        }

        // Kick: a falling sine sweep.
        const double kickFreq = 48.0 + 110.0 * std::exp (-kickAge / 0.03);
        // The phase is accumulated rather than computed from t, so the falling pitch sweeps
        // without jumps.
        kickPhase += twoPi * kickFreq * dt;
        const float kick = static_cast<float> (std::sin (kickPhase) * std::exp (-kickAge / 0.22));

        // Snare: filtered noise over a short tone.
        const float noise = random.nextFloat() * 2.0f - 1.0f;
        // The snare and the hats share one noise draw per sample, which keeps the random sequence
        // the same whichever voices are on.
        const float snareNoise = snareFilter.process (noise, 0.45f);
        const float snare = static_cast<float> ((0.8 * snareNoise * std::exp (-snareAge / 0.11)) + 0.5 * std::sin (twoPi * 185.0 * snareAge) * std::exp (-snareAge / 0.06));

        // Hats: differentiated noise, very short.
        const float hat = (noise - previousNoise) * 0.5f * hatAccent * static_cast<float> (std::exp (-hatAge / 0.018));
        previousNoise = noise;

        // Bass: two detuned saws, one root per bar, pumping against the kick.
        const double root = bassRoots[static_cast<size_t> (bar % 4)];
        // Phases cycle in [0, 1), and 2p − 1 turns each one into a saw from −1 to 1. The second
        // saw runs 0.7% sharp.
        bassPhaseA = std::fmod (bassPhaseA + root * dt, 1.0);
        bassPhaseB = std::fmod (bassPhaseB + root * 1.007 * dt, 1.0);
        const float saws = static_cast<float> ((2.0 * bassPhaseA - 1.0) + (2.0 * bassPhaseB - 1.0)) * 0.5f;
        // Right after a kick, the bass drops to 0.3 of its level and recovers with a 0.12 s time
        // constant.
        const float duck = static_cast<float> (1.0 - 0.7 * std::exp (-kickAge / 0.12));
        const float bass = section.bass ? bassFilter.process (saws, 0.02f) * duck : 0.0f;

        // Pad: a slowly breathing minor chord, detuned between the sides.
        const double swell = 0.6 + 0.4 * std::sin (twoPi * 0.11 * t);

        // The tiny per-sample coefficient smooths level jumps between sections, such as 0.95 down
        // to 0.03 at the breakdown, over many thousands of samples.
        const float level = levelGlide.process (section.level, 0.0005f);

        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            // In stereo, the left and right pads are detuned slightly apart; a mono buffer uses
            // the exact pitch.
            const double detune = buffer.getNumChannels() == 2 ? (c == 0 ? 0.998 : 1.002) : 1.0;
            // The chord's partial amplitudes 1 + 0.7 + 0.5 add up to 2.2, so dividing by 2.2 keeps
            // the pad within ±1 before the swell.
            const float pad = section.pad ? static_cast<float> (swell * (std::sin (twoPi * 220.0 * detune * t) + 0.7 * std::sin (twoPi * 261.63 * detune * t) + 0.5 * std::sin (twoPi * 329.63 * detune * t)) / 2.2)
                                          : 0.0f;
            const float hatPan = buffer.getNumChannels() == 2 ? (c == 0 ? 0.7f : 1.0f) : 0.85f;

            const float mix = (section.kick ? 0.9f * kick : 0.0f) + (section.snare ? 0.6f * snare : 0.0f) + (section.hats ? hatPan * hat : 0.0f) + 0.55f * bass + 0.18f * pad;

            // tanh soft-clips the mix, so output magnitude stays below 0.9.
            buffer.setSample (c, i, std::tanh (level * mix * 1.2f) * 0.9f);
        }

        // Ages advance after the sample is made, so a hit on this step sounds from age 0.
        kickAge += dt;
        snareAge += dt;
        hatAge += dt;
    }

    return buffer;
}
