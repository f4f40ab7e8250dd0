#pragma once

// Music-like material damaged the ways a hostile file, host or project can
// damage it: single samples and bursts far beyond full scale, NaN and
// infinities. Shared by the in-process and the hosted tests of the plug-in,
// which must learn finite settings or none, and never put out NaN.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace extreme_audio
{
constexpr double rate = 48000.0;
constexpr double seconds = 12.0;

/** Hits, a bass tone and loud and quiet passages, on two channels. */
inline juce::AudioBuffer<float> musicLikeNoise (double lengthSeconds = seconds)
{
    const auto frames = static_cast<int> (lengthSeconds * rate);
    juce::AudioBuffer<float> audio (2, frames);
    std::mt19937 random (11);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (int i = 0; i < frames; ++i)
    {
        const auto t = i / rate;
        const auto hit = static_cast<float> (std::exp (-std::fmod (t, 0.25) * 25.0)) * 0.5f * noise (random);
        const auto level = std::fmod (t, 2.0) < 0.7 ? 0.1f : 1.0f;
        const auto tone = 0.15f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * t));

        for (int c = 0; c < 2; ++c)
            audio.setSample (c, i, level * (hit + tone));
    }

    return audio;
}

struct Case
{
    const char* name;
    void (*damage) (juce::AudioBuffer<float>&);
    bool analysisDiscarded; // the material overflows the analysis
};

inline int frameAt (double time) { return static_cast<int> (time * rate); }

/** Replaces the material with a 997 Hz tone of peak `scale` on both channels. */
inline void replaceWithTone (juce::AudioBuffer<float>& audio, float scale)
{
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < audio.getNumChannels(); ++c)
            audio.setSample (c, i, scale * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * i / rate)));
}

/** One sample of `value` every 0.53 s in the left channel, the first where
    the capture starts: its overflow reaches the level windows before they
    give any value. */
inline void addSparseSpikes (juce::AudioBuffer<float>& audio, float value)
{
    for (double t = 0.0; t < seconds; t += 0.53)
        audio.setSample (0, frameAt (t), value);
}

inline const std::vector<Case>& cases()
{
    static const std::vector<Case> table = {
        { "one sample of 3e21 inside the capture",
          [] (juce::AudioBuffer<float>& audio)
          { audio.setSample (0, frameAt (2.5), 3.0e21f); },
          true },
        { "a train of -2e24 spikes in one channel",
          [] (juce::AudioBuffer<float>& audio)
          {
              for (double t = 1.0; t < 11.0; t += 0.37)
                  audio.setSample (1, frameAt (t), -2.0e24f);
          },
          true },
        { "a short burst at the float maximum",
          [] (juce::AudioBuffer<float>& audio)
          {
              for (int i = frameAt (3.0); i < frameAt (3.0) + 64; ++i)
                  for (int c = 0; c < 2; ++c)
                      audio.setSample (c, i, (i + c) % 2 == 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max());
          },
          true },
        // Far enough beyond full scale, the overflow left the analysis no level at
        // all, and the material read as silence.
        { "a tone at 1e22", [] (juce::AudioBuffer<float>& audio)
          { replaceWithTone (audio, 1.0e22f); },
          true },
        { "a tone at 1e25", [] (juce::AudioBuffer<float>& audio)
          { replaceWithTone (audio, 1.0e25f); },
          true },
        { "a tone at 1e30", [] (juce::AudioBuffer<float>& audio)
          { replaceWithTone (audio, 1.0e30f); },
          true },
        { "a tone at 1e35", [] (juce::AudioBuffer<float>& audio)
          { replaceWithTone (audio, 1.0e35f); },
          true },
        { "a tone at 1e37", [] (juce::AudioBuffer<float>& audio)
          { replaceWithTone (audio, 1.0e37f); },
          true },
        { "a tone at 3e38", [] (juce::AudioBuffer<float>& audio)
          { replaceWithTone (audio, 3.0e38f); },
          true },
        { "sparse 1e30 spikes", [] (juce::AudioBuffer<float>& audio)
          { addSparseSpikes (audio, 1.0e30f); },
          true },
        { "sparse spikes at minus the float maximum", [] (juce::AudioBuffer<float>& audio)
          { addSparseSpikes (audio, -std::numeric_limits<float>::max()); },
          true },
        { "NaN and infinities",
          [] (juce::AudioBuffer<float>& audio)
          {
              const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity() };
              for (int i = frameAt (2.0); i < frameAt (2.1); ++i)
                  for (int c = 0; c < 2; ++c)
                      audio.setSample (c, i, bad[(i + c) % 3]);
              audio.setSample (0, frameAt (6.0), bad[0]);
          },
          false },
    };
    return table;
}

/** Where an output sample must be finite: every sample of its frame's input
    lies within +-1e36 (beyond that the chain's gains may overflow it). */
inline bool frameIsWithinRange (const juce::AudioBuffer<float>& input, int frame)
{
    for (int c = 0; c < input.getNumChannels(); ++c)
        if (! (std::abs (input.getSample (c, frame)) <= 1.0e36f))
            return false;

    return true;
}

/** The first output sample that breaks the rule (NaN anywhere, not finite
    where the input is in range), as "channel c, frame i", or empty. */
inline juce::String firstBadOutput (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output)
{
    for (int c = 0; c < output.getNumChannels(); ++c)
        for (int i = 0; i < output.getNumSamples(); ++i)
        {
            const auto y = output.getSample (c, i);

            if (std::isnan (y) || (! std::isfinite (y) && frameIsWithinRange (input, i)))
                return "channel " + juce::String (c) + ", frame " + juce::String (i) + ": " + juce::String (y);
        }

    return {};
}

/** Every attribute of a saved element whose text is not a finite number. */
inline juce::StringArray nonFiniteAttributes (const juce::XmlElement& state)
{
    juce::StringArray bad;

    for (int i = 0; i < state.getNumAttributes(); ++i)
    {
        const auto text = state.getAttributeValue (i).toStdString();
        char* end = nullptr;
        const auto value = std::strtod (text.c_str(), &end);

        if (text.empty() || *end != '\0' || ! std::isfinite (value))
            bad.add (state.getAttributeName (i) + "=\"" + state.getAttributeValue (i) + "\"");
    }

    return bad;
}

/** Samples that are NaN or infinite. */
inline int nonFiniteSamples (const juce::AudioBuffer<float>& audio)
{
    int count = 0;

    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            count += std::isfinite (audio.getSample (c, i)) ? 0 : 1;

    return count;
}

/** Samples whose bits differ, so that NaN output never matches finite
    output; -1 for buffers of different shapes. */
inline int differingSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return -1;

    int count = 0;

    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (std::memcmp (a.getReadPointer (c) + i, b.getReadPointer (c) + i, sizeof (float)) != 0)
                ++count;

    return count;
}
} // namespace extreme_audio
