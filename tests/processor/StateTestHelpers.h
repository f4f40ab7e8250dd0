/*
 * Builds saved-state chunks by hand, saves and restores through the processor's state calls, sets
 * a learned state directly through FlintlowProcessorTestAccess, and feeds the processor noise.
 * chunkFromText writes the same layout that parse reads back: an 8-byte header, the text, then one
 * zero byte. Observables takes a snapshot of everything a refused restore must leave untouched,
 * and expectSame compares two snapshots. expectSameSettings compares two LearnedSettings field by
 * field.
 */
#pragma once

// Shared by the saved-state and learning-control tests: building chunks by
// hand, setting a learned state directly, and driving the processor with audio.

#include "FlintlowProcessorTestAccess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace state_test
{
using Access = FlintlowProcessorTestAccess;

constexpr double testRate = 44100.0;
// Every processNoise block has this size, so fade positions checked in the tests move in steps of
// 512 samples.
constexpr int testBlock = 512;

/** The framework's chunk around `xmlText`, written byte by byte. */
inline juce::MemoryBlock chunkFromText (const std::string& xmlText)
{
    // Layout is four magic bytes, a 32-bit little-endian length, the text and a terminating zero.
    // For a 16-character text the length bytes are 0x10, 0, 0, 0 and the block is 25 bytes long.
    juce::MemoryBlock block;
    const char magic[] = { 'V', 'C', '2', '!' };
    block.append (magic, 4);
    const auto length = static_cast<std::uint32_t> (xmlText.size());
    // The least significant byte comes first whatever the host's byte order is, so chunks built
    // here match byte for byte.
    const unsigned char lengthBytes[] = { static_cast<unsigned char> (length & 0xff),
                                          static_cast<unsigned char> ((length >> 8) & 0xff),
                                          static_cast<unsigned char> ((length >> 16) & 0xff),
                                          static_cast<unsigned char> ((length >> 24) & 0xff) };
    block.append (lengthBytes, 4);
    block.append (xmlText.data(), xmlText.size());
    const char zero = 0;
    block.append (&zero, 1);
    return block;
}

inline juce::MemoryBlock save (FlintlowAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

inline void restore (FlintlowAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

inline std::unique_ptr<juce::XmlElement> parse (const juce::MemoryBlock& block)
{
    // Skips the 8-byte header and drops the trailing zero, hence size minus 9. Callers pass only
    // chunks that the processor saved.
    return juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8,
                                                   static_cast<int> (block.getSize()) - 9));
}

/** Puts the processor into a learned state as a result pick-up would leave it. */
inline void makeLearned (FlintlowAudioProcessor& p, const LearnedSettings& settings)
{
    // Both the settings and the flag are written while holding the processor's state lock. The
    // stress test takes the same lock before it inspects the analysis thread.
    const juce::SpinLock::ScopedLockType lock (Access::stateLock (p));
    Access::learnedSettings (p) = settings;
    Access::learned (p) = true;
}

/** Learned values that differ from every default. */
inline LearnedSettings distinctSettings()
{
    // Each value differs from its default, so a field that save or restore drops fails
    // expectSameSettings instead of matching by chance.
    LearnedSettings s;
    s.transient = true;
    s.sustained = false;
    s.peakDb = -1.5;
    s.rmsDb = -17.123456789;
    s.drDb = 11.0;
    s.outDrDb = 6.5;
    s.drPct = 40.9;
    s.threshold = -23.5;
    s.ratio = 3.25;
    s.attack = 7.5;
    s.relFast = 120.0;
    s.relSlow = 420.0;
    s.knee = 5.0;
    s.maxGR = 12.0;
    s.autoGain = 4.2;
    return s;
}

inline parameters::FloatParameter& floatParameter (FlintlowAudioProcessor& p, int index)
{
    // The cast is dereferenced without a check, so index must name a FloatParameter;
    // ParameterIndex gives the positions.
    return *dynamic_cast<parameters::FloatParameter*> (p.getParameters()[index]);
}

inline parameters::SwitchParameter& boolParameter (FlintlowAudioProcessor& p, int index)
{
    return *dynamic_cast<parameters::SwitchParameter*> (p.getParameters()[index]);
}

// Positions in getParameters(): output gain first, then the two switches, then the four float
// controls in this order.
enum ParameterIndex
{
    outputGainIndex = 0,
    aggressiveTestIndex,
    glueModeIndex,
    thresholdIndex,
    attackIndex,
    releaseIndex,
    mixIndex
};

/** Loud noise with a slow level change, so that a learned chain reduces gain. */
inline void processNoise (FlintlowAudioProcessor& p, int blocks, float amplitude = 0.7f, int channels = 2)
{
    // Fixed seed: every call replays the same noise, so repeated runs give identical results.
    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    juce::AudioBuffer<float> buffer (channels, testBlock);
    juce::MidiBuffer midi;

    for (int b = 0; b < blocks; ++b)
    {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < testBlock; ++i)
                buffer.setSample (c, i, amplitude * noise (random));

        p.processBlock (buffer, midi);
    }
}

/** Everything that a refused chunk must leave as it was. */
struct Observables
{
    bool learned;
    LearnedSettings settings;
    // One entry per ParameterIndex value, holding the normalised getValue() results.
    float parameters[7];
    float progress;
    bool fadeRestartPending;
    int fadePosition;
    int fadeLength;

    static Observables of (FlintlowAudioProcessor& p)
    {
        // Takes no lock, so it is meant for a processor with no other thread running, as in the
        // tests that use it.
        Observables o{};
        o.learned = Access::learned (p).load();
        o.settings = Access::learnedSettings (p);
        for (int i = 0; i < 7; ++i)
            o.parameters[i] = p.getParameters()[i]->getValue();
        o.progress = static_cast<float> (p.getLearningProgress());
        o.fadeRestartPending = Access::pendingChainChanges (p).restartFade;
        o.fadePosition = Access::chain (p).fadeSamplesDone();
        o.fadeLength = Access::chain (p).fadeSamples();
        return o;
    }
};

inline void expectSameSettings (const LearnedSettings& a, const LearnedSettings& b)
{
    EXPECT_EQ (a.transient, b.transient);
    EXPECT_EQ (a.sustained, b.sustained);
    EXPECT_DOUBLE_EQ (a.peakDb, b.peakDb);
    EXPECT_DOUBLE_EQ (a.rmsDb, b.rmsDb);
    EXPECT_DOUBLE_EQ (a.drDb, b.drDb);
    EXPECT_DOUBLE_EQ (a.outDrDb, b.outDrDb);
    EXPECT_DOUBLE_EQ (a.drPct, b.drPct);
    EXPECT_DOUBLE_EQ (a.threshold, b.threshold);
    EXPECT_DOUBLE_EQ (a.ratio, b.ratio);
    EXPECT_DOUBLE_EQ (a.attack, b.attack);
    EXPECT_DOUBLE_EQ (a.relFast, b.relFast);
    EXPECT_DOUBLE_EQ (a.relSlow, b.relSlow);
    EXPECT_DOUBLE_EQ (a.knee, b.knee);
    EXPECT_DOUBLE_EQ (a.maxGR, b.maxGR);
    EXPECT_DOUBLE_EQ (a.autoGain, b.autoGain);
}

inline void expectSame (const Observables& a, const Observables& b)
{
    EXPECT_EQ (a.learned, b.learned);
    expectSameSettings (a.settings, b.settings);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (a.parameters[i], b.parameters[i]) << "parameter " << i;
    // Exact float comparison, because a refused chunk must not move the progress at all.
    EXPECT_EQ (a.progress, b.progress);
    EXPECT_EQ (a.fadeRestartPending, b.fadeRestartPending);
    EXPECT_EQ (a.fadePosition, b.fadePosition);
    EXPECT_EQ (a.fadeLength, b.fadeLength);
}
} // namespace state_test
