/*
 * Checks that processBlock neither allocates nor frees memory, both while the processor is still
 * listening and once it has learned. Blocks of changing size, up to the prepared maximum of 4096,
 * are used throughout. processSeconds fills each block with generated material and counts
 * allocations only around the processBlock call. Filling and resizing the buffer therefore never
 * show up in the totals.
 */
#include "AllocationCounter.h"
#include "FlintlowProcessorTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
using Access = FlintlowProcessorTestAccess;

// Block sizes a host may hand over in turn, the prepared maximum included.
constexpr int blockSizes[] = { 512, 1, 17, 64, 4096, 333, 128 };

/** Drums over a low tone with a quiet passage: exercises every branch of the
    detector, the low-level stage and the capture's level list. */
void fillMaterial (juce::AudioBuffer<float>& buffer, std::int64_t& position, double sampleRate, std::mt19937& random)
{
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (int i = 0; i < buffer.getNumSamples(); ++i, ++position)
    {
        const auto t = static_cast<double> (position) / sampleRate;
        // A drum hit lands every 0.5 s as noise that decays with exp(-30 t) from a peak of 0.6. It
        // sits over a 55 Hz tone at 0.2.
        const auto beat = std::fmod (t, 0.5);
        const auto hit = static_cast<float> (std::exp (-beat * 30.0)) * 0.6f * noise (random);
        const auto tone = 0.2f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * t));
        // The first second of every three-second cycle is scaled down to 0.05, which gives the
        // quiet passage.
        const auto section = std::fmod (t, 3.0) < 1.0 ? 0.05f : 1.0f;

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.setSample (c, i, section * (hit + tone));
    }
}

allocation_counter::Counts processSeconds (FlintlowAudioProcessor& processor, double seconds, int numChannels)
{
    constexpr double rate = 48000.0;
    std::mt19937 random (7);
    std::int64_t position = 0;
    juce::AudioBuffer<float> buffer (numChannels, 4096);
    juce::MidiBuffer midi;

    allocation_counter::Counts total;
    std::size_t next = 0;

    while (static_cast<double> (position) < seconds * rate)
    {
        // Steps through the block sizes in turn and wraps around, so every size follows each of
        // the others over a run.
        const auto size = blockSizes[next++ % std::size (blockSizes)];
        // avoidReallocating is true, so shrinking and regrowing within 4096 samples keeps the
        // existing storage.
        buffer.setSize (numChannels, size, false, false, true);
        fillMaterial (buffer, position, rate, random);

        // The counting scope opens after the fill and closes after processBlock, so only the
        // processor's own work is counted.
        allocation_counter::Scope scope;
        processor.processBlock (buffer, midi);
        const auto counts = scope.counts();
        total.allocations += counts.allocations;
        total.frees += counts.frees;
    }

    return total;
}
} // namespace

TEST (RealTime, ListeningBlocksNeitherAllocateNorFree)
{
    for (const int channels : { 1, 2 })
    {
        FlintlowAudioProcessor processor;
        // Sets the bus channel counts to match the buffer, so mono runs really take the
        // one-channel path.
        processor.setPlayConfigDetails (channels, channels, 48000.0, 4096);
        processor.prepareToPlay (48000.0, 4096);

        // Under five seconds the capture cannot be ready, so no analysis starts.
        const auto counts = processSeconds (processor, 4.5, channels);

        EXPECT_FALSE (processor.isLearned());
        EXPECT_GT (Access::capture (processor).samples().size(), 0u);
        EXPECT_EQ (counts.allocations, 0u) << channels << " channel(s)";
        EXPECT_EQ (counts.frees, 0u) << channels << " channel(s)";
    }
}

TEST (RealTime, LearnedBlocksNeitherAllocateNorFree)
{
    for (const bool transient : { false, true })
    {
        FlintlowAudioProcessor processor;
        {
            // The learned settings are written without the lock, since no other thread touches a
            // processor that has not been prepared yet.
            auto& settings = Access::learnedSettings (processor);
            settings.transient = transient;
            settings.sustained = ! transient;
            settings.ratio = 4.0;
            settings.relFast = 120.0;
            settings.relSlow = 420.0;
            Access::learned (processor) = true;
        }
        processor.prepareToPlay (48000.0, 4096);

        const auto counts = processSeconds (processor, 6.0, 2);

        EXPECT_EQ (counts.allocations, 0u);
        EXPECT_EQ (counts.frees, 0u);
        // A reduction above zero shows that the learned chain actually compressed, rather than
        // passing audio through without work.
        EXPECT_GT (Access::chain (processor).reductionState(), 0.0f) << "the chain compressed";
    }
}
