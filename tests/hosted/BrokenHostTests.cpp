// The built module under a broken host, through the framework's VST3 hosting
// as a DAW loads it: parameter values that are not finite, sent mid-render,
// and sample rates that no device runs at.

#include "ExtremeAudio.h"
#include "HostedTestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

using namespace hosted_test;
using extreme_audio::differingSamples;
using extreme_audio::nonFiniteSamples;

namespace
{
constexpr double rate = extreme_audio::rate;
constexpr int blockSize = 512;
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

int blockAt (double seconds) { return static_cast<int> (seconds * rate) / blockSize; }

/** A normalised value that the host sets before block `block`. */
struct HostChange
{
    int block;
    float value;
};

struct Render
{
    juce::AudioBuffer<float> audio;
    juce::String state;
};

/** A transport that is playing or stopped, with no position. */
class Transport final : public juce::AudioPlayHead
{
public:
    explicit Transport (bool isPlaying)
        : playing (isPlaying)
    {
    }

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo position;
        position.setIsPlaying (playing);
        return position;
    }

private:
    bool playing;
};

/** An offline render of music through a fresh instance that learns from it,
    the host setting one parameter as automation would. */
Render renderWithChanges (const juce::String& name, const std::vector<HostChange>& changes, double seconds, bool playing)
{
    Render render{ extreme_audio::musicLikeNoise (seconds), {} };
    auto instance = loadOrFail (rate, blockSize);
    if (instance == nullptr)
        return render;

    Transport transport (playing);
    instance->setPlayHead (&transport);
    instance->setNonRealtime (true);
    EXPECT_TRUE (hosted_plugin::prepare (*instance, 2, rate, blockSize));
    auto* parameter = hosted_plugin::parameterNamed (*instance, name);
    EXPECT_NE (parameter, nullptr);
    if (parameter == nullptr)
        return render;

    juce::MidiBuffer midi;
    int block = 0;

    for (int start = 0; start < render.audio.getNumSamples(); start += blockSize, ++block)
    {
        for (const auto& change : changes)
            if (change.block == block)
                parameter->setValue (change.value);

        const auto n = std::min (blockSize, render.audio.getNumSamples() - start);
        juce::AudioBuffer<float> view (render.audio.getArrayOfWritePointers(), 2, start, n);
        midi.clear();
        instance->processBlock (view, midi);
    }

    if (auto state = hosted_plugin::flintlowState (*instance))
        render.state = state->toString();

    instance->releaseResources();
    return render;
}

/** The process's peak resident memory so far, in bytes. */
long peakResidentBytes()
{
    rusage usage{};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss * 1024L;
}
} // namespace

TEST (BrokenHost, ParameterValuesThatAreNotFiniteChangeNothing)
{
    // Each parameter is set, then held at values that are not finite over the
    // end of the capture, the analysis and the pick-up, sent NaN once more
    // while the learned chain compresses, then set again. The render and the
    // saved state must be those of a host that never sent them. While the transport plays (a render, an export), the host's
    // values reach the plug-in only with the audio, and NaN and both
    // infinities are refused there. While it is stopped, the framework's
    // edit controller also hands each value to the plug-in at once, limited
    // to 0..1 first: an infinity then arrives as the range's end, which is
    // a finite value like any other, and only NaN is left to refuse.
    const double seconds = 13.0;

    for (const bool playing : { true, false })
        for (const char* name : { "Threshold", "Attack", "Release", "Mix", "Output Gain", "Glue Mode", "Aggressive Test" })
        {
            SCOPED_TRACE (juce::String (name) + (playing ? ", playing" : ", stopped"));
            const bool isSwitch = juce::String (name).endsWith ("Mode") || juce::String (name).endsWith ("Test");
            const float first = isSwitch ? 1.0f : 0.3f;
            const float last = isSwitch ? 1.0f : 0.5f;

            std::vector<HostChange> poison{ { 0, first }, { blockAt (2.0), notANumber } };
            if (playing)
                poison.insert (poison.end(), { { blockAt (4.0), infinity }, { blockAt (6.0), -infinity }, { blockAt (7.0), notANumber } });
            poison.insert (poison.end(), { { blockAt (10.0), notANumber }, { blockAt (11.0), last } });

            const auto clean = renderWithChanges (name, { { 0, first }, { blockAt (11.0), last } }, seconds, playing);
            const auto poisoned = renderWithChanges (name, poison, seconds, playing);

            ASSERT_EQ (nonFiniteSamples (clean.audio), 0);
            EXPECT_EQ (nonFiniteSamples (poisoned.audio), 0);
            EXPECT_EQ (differingSamples (clean.audio, poisoned.audio), 0);
            ASSERT_TRUE (clean.state.contains ("learned=\"1\""));
            EXPECT_EQ (poisoned.state, clean.state);
        }
}

TEST (BrokenHost, AbsurdSampleRatesRunAsASupportedRate)
{
    // A rate that is not finite or is below zero runs as 44.1 kHz, one above
    // 3.072 MHz as that, -0 as 0: the same output as an instance activated at
    // that rate, and no more memory. Activated at 1e9 Hz, the module used to
    // zero-fill a detector window of 3e9 values.
    constexpr double highest = 3072000.0;
    LearnedState learned;
    learned.transient = true;

    const auto renderAt = [&] (double sampleRate)
    {
        auto audio = extreme_audio::musicLikeNoise (2.0);
        auto instance = loadOrFail (rate, blockSize);
        if (instance == nullptr)
            return audio;

        const auto saved = hostStateFor (learned);
        instance->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
        pumpMessages();

        const auto before = peakResidentBytes();
        EXPECT_TRUE (hosted_plugin::prepare (*instance, 2, sampleRate, blockSize));
        EXPECT_LT (peakResidentBytes() - before, 512L << 20) << "bytes taken by the activation";

        processInBlocks (*instance, audio, { blockSize, 1, 100 });
        instance->releaseResources();
        return audio;
    };

    struct Case
    {
        const char* what;
        double given, takenAs;
    };

    const Case cases[] = {
        { "1e9", 1e9, highest },
        { "1e12", 1e12, highest },
        { "NaN", std::numeric_limits<double>::quiet_NaN(), 44100.0 },
        { "+infinity", std::numeric_limits<double>::infinity(), 44100.0 },
        // Below zero the rate-derived coefficients exceeded 1: runaway or NaN output.
        { "-44100", -44100.0, 44100.0 },
        { "-1e12", -1e12, 44100.0 },
        { "a negative denormal", -1e-310, 44100.0 },
        { "-0", -0.0, 0.0 },
    };

    std::map<double, juce::AudioBuffer<float>> references;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto output = renderAt (c.given);

        if (references.count (c.takenAs) == 0)
            references.emplace (c.takenAs, renderAt (c.takenAs));

        EXPECT_EQ (nonFiniteSamples (output), 0);
        EXPECT_EQ (differingSamples (output, references.at (c.takenAs)), 0);
    }
}
