// The built module in the host's offline mode, as a DAW's export drives it:
// renders of the same input give the same audio, sample for sample, and the
// learned settings take over right after the capture has ended.

#include "ExtremeAudio.h"
#include "HostedTestSupport.h"
#include "TestPlayHead.h"

#include <cmath>
#include <cstring>
#include <iostream>

using namespace hosted_test;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** A 1 kHz tone at -6 dBFS, sampled half a step off its zero crossings so
    that every frame lies above the plug-in's gate; its level never varies,
    so the capture ends when 8 s have passed the gate. */
float steadyTone (std::int64_t frame)
{
    return 0.5f * static_cast<float> (std::sin (twoPi * 1000.0 * (static_cast<double> (frame) + 0.5) / rate));
}

struct Transport
{
    bool looping = false;
    double beatsPerMinute = 125.0;
    double loopEnd = 4.0; // loop from 0; 4 quarter notes at 125 bpm are 180 blocks

    /** The position at a frame, worked out afresh each time so that the
        loop wraps exactly at a block boundary. */
    double ppqAt (std::int64_t frame) const
    {
        const double ppq = static_cast<double> (frame) * beatsPerMinute / (60.0 * rate);
        return looping ? std::fmod (ppq, loopEnd) : ppq;
    }
};

/** One offline render of `frames` frames of the tone through a fresh instance. */
std::vector<float> renderOffline (const Transport& transport, std::int64_t frames)
{
    auto instance = loadOrFail (rate, blockSize);
    if (instance == nullptr)
        return {};

    TestPlayHead head;
    instance->setPlayHead (&head);
    instance->setNonRealtime (true);
    EXPECT_TRUE (hosted_plugin::prepare (*instance, 2, rate, blockSize));

    std::vector<float> output;
    output.reserve (static_cast<std::size_t> (frames) * 2);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;

    for (std::int64_t start = 0; start < frames; start += blockSize)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (c, i, steadyTone (start + i));

        head.set (transport.looping, transport.ppqAt (start), juce::AudioPlayHead::LoopPoints{ 0.0, transport.loopEnd });
        midi.clear();
        instance->processBlock (block, midi);

        for (int i = 0; i < blockSize; ++i)
            for (int c = 0; c < 2; ++c)
                output.push_back (block.getSample (c, i));
    }

    instance->releaseResources();
    return output;
}

/** The first frame whose output differs from the input tone, or -1. */
std::int64_t firstChangedFrame (const std::vector<float>& output)
{
    for (std::size_t n = 0; n < output.size(); ++n)
        if (output[n] != steadyTone (static_cast<std::int64_t> (n / 2)))
            return static_cast<std::int64_t> (n / 2);

    return -1;
}
} // namespace

TEST (OfflineRender, TenRendersAreIdenticalAndTheSettingsTakeOverRightAfterTheCapture)
{
    struct Case
    {
        const char* what;
        bool looping;
        std::int64_t captureEnd; // the frame after the capture's last block
        std::int64_t frames;
    };

    const Case cases[] = {
        // 8 s above the gate fill the capture at the end of block 749.
        { "free-running", false, 384000, 480000 },
        // The wrap after one 1.92 s cycle (frame 92160) is seen by the block
        // that starts there, which ends the capture.
        { "host loop", true, 92160 + blockSize, 160000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Transport transport;
        transport.looping = c.looping;

        const auto first = renderOffline (transport, c.frames);
        ASSERT_FALSE (first.empty());

        // Nothing changes before the capture ends; the block after it takes
        // the learned settings over, which then start to fade in.
        const auto changed = firstChangedFrame (first);
        ASSERT_NE (changed, -1) << "the learned settings never took over";
        ASSERT_GE (changed, c.captureEnd) << "the output changed while the plug-in was still listening";
        EXPECT_LT (changed, c.captureEnd + 4) << "the learned settings took over late";
        std::cout << "[ " << c.what << " ] capture ended at frame " << c.captureEnd << "; learned settings change the output from frame "
                  << changed << " (" << changed - c.captureEnd << " frames after)\n";

        for (int run = 2; run <= 10; ++run)
        {
            const auto again = renderOffline (transport, c.frames);
            ASSERT_EQ (again.size(), first.size());
            EXPECT_EQ (std::memcmp (again.data(), first.data(), first.size() * sizeof (float)), 0) << "render " << run << " differs from the first";
        }
    }
}

TEST (OfflineRender, ExtremeMaterialLearnsFiniteSettingsOrNoneAndNeverPutsOutNaN)
{
    for (const auto& extreme : extreme_audio::cases())
    {
        SCOPED_TRACE (extreme.name);
        auto input = extreme_audio::musicLikeNoise();
        extreme.damage (input);
        auto output = input;

        auto instance = loadOrFail (extreme_audio::rate, blockSize);
        ASSERT_NE (instance, nullptr);
        instance->setNonRealtime (true);
        ASSERT_TRUE (hosted_plugin::prepare (*instance, 2, extreme_audio::rate, blockSize));
        hosted_plugin::processInBlocks (*instance, output, blockSize);
        instance->releaseResources();

        EXPECT_EQ (extreme_audio::firstBadOutput (input, output), juce::String());

        const auto state = hosted_plugin::flintlowState (*instance);
        ASSERT_NE (state, nullptr);
        EXPECT_TRUE (state->getBoolAttribute ("learned"));
        EXPECT_EQ (extreme_audio::nonFiniteAttributes (*state).joinIntoString (" "), juce::String());
        EXPECT_EQ (state->getBoolAttribute ("analysisDiscarded"), extreme.analysisDiscarded);

        // The host's copy of the parameters, brought up to date as a DAW's is.
        hosted_plugin::refreshParameterView (*instance);
        for (auto* parameter : instance->getParameters())
            EXPECT_TRUE (std::isfinite (parameter->getValue())) << parameter->getName (64);
    }
}
