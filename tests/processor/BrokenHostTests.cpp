// What a broken host may send besides audio: parameter values that are not
// finite and sample rates that no device runs at. Neither may reach the chain,
// learning or the saved state, and neither may take the host down.

#include "ExtremeAudio.h"
#include "FlintlowProcessorTestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

namespace
{
using Access = FlintlowProcessorTestAccess;
using extreme_audio::differingSamples;
using extreme_audio::nonFiniteSamples;

constexpr double rate = extreme_audio::rate;
constexpr int blockSize = 480;
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

int blockAt (double seconds) { return static_cast<int> (seconds * rate) / blockSize; }

/** A normalised value that the host hands over before block `block`. */
struct HostChange
{
    int block;
    float value;
};

struct Render
{
    juce::AudioBuffer<float> audio;
    juce::MemoryBlock state;
};

/** An offline render of music through a fresh processor that learns from it,
    with the host's changes to one parameter delivered as the framework's
    VST3 wrapper delivers them: unchecked, before the block they belong to. */
Render renderWithChanges (int index, const std::vector<HostChange>& changes, double seconds)
{
    FlintlowAudioProcessor processor;
    processor.setNonRealtime (true);
    processor.prepareToPlay (rate, blockSize);
    auto& parameter = *processor.getParameters()[index];

    Render render{ extreme_audio::musicLikeNoise (seconds), {} };
    juce::MidiBuffer midi;
    int block = 0;

    for (int start = 0; start < render.audio.getNumSamples(); start += blockSize, ++block)
    {
        for (const auto& change : changes)
            if (change.block == block && parameter.getValue() != change.value)
            {
                parameter.setValueNotifyingHost (change.value);
                EXPECT_TRUE (std::isfinite (parameter.getValue())) << "after " << change.value << " at block " << block;
            }

        const auto n = std::min (blockSize, render.audio.getNumSamples() - start);
        juce::AudioBuffer<float> view (render.audio.getArrayOfWritePointers(), 2, start, n);
        processor.processBlock (view, midi);
    }

    EXPECT_TRUE (processor.isLearned());
    processor.getStateInformation (render.state);
    return render;
}

} // namespace

TEST (BrokenHost, ParameterValuesThatAreNotFiniteAreNoChange)
{
    // Every parameter is set first, then held at NaN, +inf and -inf over the
    // capture's end, the analysis and the pick-up, sent NaN once more while
    // the learned chain compresses, then set again. The render must be the
    // one in which the host never sent those values: the same output sample
    // for sample, and the same saved state.
    const double seconds = 13.0;

    for (int index = 0; index < 7; ++index)
    {
        FlintlowAudioProcessor names;
        SCOPED_TRACE (names.getParameters()[index]->getName (100).toStdString());

        const bool isSwitch = names.getParameters()[index]->isBoolean();
        const float first = isSwitch ? 1.0f : 0.3f;
        const float last = isSwitch ? 1.0f : 0.5f;

        const auto clean = renderWithChanges (index, { { 0, first }, { blockAt (11.0), last } }, seconds);
        const auto poisoned = renderWithChanges (index,
                                                 { { 0, first },
                                                   { blockAt (2.0), notANumber },
                                                   { blockAt (4.0), infinity },
                                                   { blockAt (6.0), -infinity },
                                                   { blockAt (7.0), notANumber },
                                                   { blockAt (10.0), notANumber },
                                                   { blockAt (11.0), last } },
                                                 seconds);

        ASSERT_EQ (nonFiniteSamples (clean.audio), 0);
        EXPECT_EQ (differingSamples (clean.audio, poisoned.audio), 0);
        EXPECT_TRUE (clean.state == poisoned.state) << poisoned.state.toString();
    }
}

TEST (BrokenHost, RunningStateThatIsNotFiniteIsResetAtTheBlocksEnd)
{
    // However a NaN or an infinity got into the chain's running state, it
    // lasts no longer than the block. Through an empty block every damaged
    // part reaches the block's end as it was, and is then back where an
    // activation puts it; through a block of music, whatever the block made
    // of it, the state after it and the next block's output are finite.
    const auto damage = [] (FlintlowAudioProcessor& processor, float bad)
    {
        Access::gainReductionState (processor) = bad;
        Access::lowLevelEnvelope (processor) = bad;
        Access::detectorLevel (processor) = bad;
        Access::detectorWindow400ms (processor).sum = bad;
        Access::detectorWindow3s (processor).sum = bad;
        Access::glueAmount (processor) = bad;
        Access::gainSmoother (processor).setCurrentAndTargetValue (bad);
        Access::outputGainSmoother (processor).setCurrentAndTargetValue (bad);
        Access::materialPower (processor) = bad;
        Access::materialReferencePower (processor) = bad;
        Access::materialCounter (processor) = 5;
    };

    const auto stateIsFinite = [] (FlintlowAudioProcessor& processor)
    {
        const auto& chain = Access::chain (processor);
        const double parts[] = { chain.reductionState(),
                                 chain.envelope(),
                                 chain.detector(),
                                 chain.window400ms().sum,
                                 chain.window3s().sum,
                                 chain.glue(),
                                 chain.outputGain().getCurrentValue(),
                                 chain.outputGain().getTargetValue(),
                                 Access::gainSmoother (processor).getCurrentValue(),
                                 Access::gainSmoother (processor).getTargetValue(),
                                 chain.materialLevel(),
                                 chain.materialReference() };
        return std::all_of (std::begin (parts), std::end (parts), [] (double part)
                            { return std::isfinite (part); });
    };

    for (const float bad : { notANumber, infinity, -infinity })
    {
        SCOPED_TRACE (bad);
        FlintlowAudioProcessor processor;
        processor.prepareToPlay (rate, blockSize);
        {
            auto& settings = Access::learnedSettings (processor);
            settings.transient = true;
            settings.ratio = 4.0;
            settings.maxGR = 10.0;
            Access::learned (processor) = true;
            Access::analysing (processor) = true; // no capture runs meanwhile
        }

        auto music = extreme_audio::musicLikeNoise (1.0);
        juce::MidiBuffer midi;
        const auto blockOfMusic = [&] (int index)
        { return juce::AudioBuffer<float> (music.getArrayOfWritePointers(), 2, index * blockSize, blockSize); };

        auto first = blockOfMusic (0);
        processor.processBlock (first, midi);

        damage (processor, bad);
        juce::AudioBuffer<float> empty (2, 0);
        processor.processBlock (empty, midi);

        const auto& chain = Access::chain (processor);
        EXPECT_EQ (chain.reductionState(), 0.0f);
        EXPECT_EQ (chain.envelope(), 0.0f);
        EXPECT_EQ (chain.detector(), 0.0f);
        EXPECT_EQ (chain.window400ms().sum, 0.0);
        EXPECT_EQ (chain.window400ms().values.size(), 0u);
        EXPECT_EQ (chain.window3s().sum, 0.0);
        EXPECT_EQ (chain.window3s().values.size(), 0u);
        EXPECT_EQ (chain.glue(), 0.0f) << "glue is off";
        EXPECT_EQ (chain.outputGain().getCurrentValue(), 1.0f) << "the output gain is 0 dB";
        EXPECT_EQ (chain.outputGain().getTargetValue(), 1.0f);
        EXPECT_EQ (Access::gainSmoother (processor).getCurrentValue(), 1.0f);
        EXPECT_EQ (Access::gainSmoother (processor).getTargetValue(), 1.0f);
        EXPECT_EQ (chain.materialLevel(), 0.0) << "the material detector is off, as before learning";
        EXPECT_EQ (chain.materialReference(), 0.0);
        EXPECT_EQ (chain.materialBlocks(), 0u);

        damage (processor, bad);
        auto damaged = blockOfMusic (1);
        processor.processBlock (damaged, midi);
        EXPECT_TRUE (stateIsFinite (processor));

        auto next = blockOfMusic (2);
        processor.processBlock (next, midi);
        EXPECT_EQ (nonFiniteSamples (next), 0);
        EXPECT_TRUE (std::isfinite (processor.getGainReductionDb()));
    }
}

TEST (BrokenHost, AbsurdSampleRatesRunAsASupportedRate)
{
    // A rate that is not finite or is below zero is the initial 44.1 kHz, one
    // beyond 3.072 MHz is that, and -0 is 0. Everything that depends on the rate
    // (the windows, the fade, the capture's storage and limits, the state
    // restore, a new learning cycle) then runs as at the rate taken; blocks of
    // 0 to 65536 frames, larger than prepared, come in between. Under the
    // sanitizers no conversion on the way may overflow.
    constexpr double highest = 3072000.0;
    constexpr double largest = std::numeric_limits<double>::max();

    const auto exercise = [] (double sampleRate)
    {
        FlintlowAudioProcessor processor;
        {
            auto& settings = Access::learnedSettings (processor);
            settings.transient = true;
            settings.ratio = 4.0;
            settings.maxGR = 10.0;
            Access::learned (processor) = true;
        }

        EXPECT_NO_THROW (processor.prepareToPlay (sampleRate, 8192));

        juce::MemoryBlock state;
        processor.getStateInformation (state);

        auto music = extreme_audio::musicLikeNoise (5.0);
        juce::MidiBuffer midi;
        int start = 0;

        for (const int size : { 0, 1, 8192, 65536, 512, 65536, 0, 7 })
        {
            juce::AudioBuffer<float> view (music.getArrayOfWritePointers(), 2, start, size);
            processor.processBlock (view, midi);
            start += size;

            if (size == 512)
                processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        }

        processor.startLearning();
        juce::AudioBuffer<float> view (music.getArrayOfWritePointers(), 2, start, 65536);
        processor.processBlock (view, midi);
        start += 65536;

        music.setSize (2, start, true);
        return music;
    };

    struct Case
    {
        const char* what;
        double given, takenAs;
    };

    const Case cases[] = {
        { "NaN", std::numeric_limits<double>::quiet_NaN(), 44100.0 },
        { "+infinity", std::numeric_limits<double>::infinity(), 44100.0 },
        { "-infinity", -std::numeric_limits<double>::infinity(), 44100.0 },
        { "1e12", 1e12, highest },
        { "1e9", 1e9, highest },
        { "the largest double", largest, highest },
        { "-1e12", -1e12, 44100.0 },
        { "the lowest double", -largest, 44100.0 },
        { "-44100", -44100.0, 44100.0 },
        { "-1", -1.0, 44100.0 },
        { "a negative denormal", -1e-310, 44100.0 },
        { "-0", -0.0, 0.0 },
    };

    std::map<double, juce::AudioBuffer<float>> references;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto output = exercise (c.given);

        if (references.count (c.takenAs) == 0)
            references.emplace (c.takenAs, exercise (c.takenAs));

        EXPECT_EQ (differingSamples (output, references.at (c.takenAs)), 0);
        EXPECT_EQ (nonFiniteSamples (output), 0);
    }
}
