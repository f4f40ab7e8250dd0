// What a DAW does to the built module besides playing it: other block sizes,
// a new sample rate, the framework's bypass, automation from another thread
// and project saves and loads while the audio runs.

#include "HostedTestSupport.h"
#include "SyntheticAudio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

using namespace hosted_test;
using synthetic::noise;

namespace
{
constexpr double rate = 48000.0;

/** A second of silence, then hits over a bass in loud and quiet sections
    (the quiet ones about 40 dB down, where the low-level stage lifts). */
juce::AudioBuffer<float> drumsAfterSilence (int channels, double seconds)
{
    juce::AudioBuffer<float> audio (channels, static_cast<int> (seconds * rate));
    audio.clear();

    for (int c = 0; c < channels; ++c)
        for (int i = static_cast<int> (rate); i < audio.getNumSamples(); ++i)
        {
            const double t = i / rate - 1.0;
            const double sinceHit = std::fmod (t, 0.25);
            const double section = std::fmod (t, 1.5) < 0.75 ? 1.0 : 0.03;
            const double burst = 0.6 * std::exp (-40.0 * sinceHit) * noise (i, c);
            const double bass = 0.25 * std::sin (twoPi * 55.0 * t + c);
            audio.setSample (c, i, static_cast<float> (section * (burst + bass)));
        }

    return audio;
}

/** A second of silence, 3.5 s of a 100 Hz tone at -6 dBFS peak, then 4 s of
    it 15 dB lower: the onset fills the 400 ms window, the step down empties
    the 3 s window. */
juce::AudioBuffer<float> toneSteps (double sampleRate)
{
    const auto at = [&] (double seconds)
    { return static_cast<int> (std::lround (seconds * sampleRate)); };
    juce::AudioBuffer<float> audio (2, at (8.5));
    audio.clear();
    writeSine (audio, sampleRate, 100.0, 0.5, at (1.0), at (4.5));
    writeSine (audio, sampleRate, 100.0, 0.5 * std::pow (10.0, -15.0 / 20.0), at (4.5), at (8.5));
    return audio;
}

/** Gain in dB per 10 ms (one period of the tone), from the tone's onset. */
std::vector<double> gainCurve (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, double sampleRate)
{
    const auto step = static_cast<int> (std::lround (0.01 * sampleRate));
    std::vector<double> curve;

    for (int start = static_cast<int> (std::lround (sampleRate)); start + step <= input.getNumSamples(); start += step)
        curve.push_back (gainDb (input, output, start, start + step));

    return curve;
}
} // namespace

TEST (DawBehaviour, EveryBlockSizeGivesTheSameOutput)
{
    // The chain runs sample by sample. Once per block it advances the
    // fade-in, glides the glue amount, reads the parameters and sets the
    // output-gain target. With glue off (the amount stays at 0), parameters
    // that nobody moves and a fade-in that completes in the leading second of
    // silence, all of these take the same values whatever the blocks, so every
    // render must equal the 512-frame one bit for bit. Not expected to match:
    // a fade-in over sound (its factor steps once per block), a glue glide,
    // and automation, which lands at block boundaries.
    struct Case
    {
        const char* what;
        int channels;
        bool transient, sustained;
    };

    const Case cases[] = {
        { "mono, transient", 1, true, false },
        { "stereo, neither class", 2, false, false },
        { "stereo, sustained", 2, false, true },
    };

    const std::vector<std::vector<int>> patterns = { { 1 }, { 17 }, { 64 }, { 4096 }, { 1, 4096, 17, 333, 64, 2048, 5, 1000 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LearnedState state;
        state.transient = c.transient;
        state.sustained = c.sustained;
        state.thresholdUser = -30.0;
        state.ratio = 4.0;

        const auto input = drumsAfterSilence (c.channels, 3.5);
        auto reference = input;
        {
            auto instance = loadLearned (state, c.channels, rate, 4096);
            ASSERT_NE (instance, nullptr);
            processInBlocks (*instance, reference, { 512 });
        }

        // The gain computer is at work.
        EXPECT_LT (gainDb (input, reference, static_cast<int> (1.1 * rate), static_cast<int> (1.75 * rate)), -3.0);

        for (const auto& sizes : patterns)
        {
            SCOPED_TRACE (sizes.size() == 1 ? "blocks of " + std::to_string (sizes[0]) : std::string ("varying blocks"));
            auto instance = loadLearned (state, c.channels, rate, 4096);
            ASSERT_NE (instance, nullptr);

            auto output = input;
            processInBlocks (*instance, output, sizes);

            const auto d = compareExactly (reference, output);
            EXPECT_EQ (d.count, 0) << "first at frame " << d.firstFrame << ", channel " << d.firstChannel;
        }
    }
}

TEST (DawBehaviour, NewSampleRateBetweenActivationsResizesTheWindows)
{
    // Transient class: the detector follows the 400 ms RMS while the window
    // fills at the tone's onset and the 3 s loudness while it empties after
    // the step down, so the gain traces out both window lengths in time.
    LearnedState state;
    state.transient = true;

    auto instance = loadLearned (state, 2, 44100.0, 512);
    ASSERT_NE (instance, nullptr);
    const auto input44 = toneSteps (44100.0);
    auto output44 = input44;
    processInBlocks (*instance, output44, { 512 });

    ASSERT_TRUE (hosted_plugin::prepare (*instance, 2, 96000.0, 512));
    const auto input96 = toneSteps (96000.0);
    auto output96 = input96;
    processInBlocks (*instance, output96, { 512 });

    // Nothing of the first activation lingers: the result is that of a
    // plug-in activated at 96 kHz from the start.
    auto fresh = loadLearned (state, 2, 96000.0, 512);
    ASSERT_NE (fresh, nullptr);
    auto fresh96 = input96;
    processInBlocks (*fresh, fresh96, { 512 });
    const auto d = compareExactly (fresh96, output96);
    EXPECT_EQ (d.count, 0) << "first at frame " << d.firstFrame;

    // And the response takes the same time at either rate.
    const auto curve44 = gainCurve (input44, output44, 44100.0);
    const auto curve96 = gainCurve (input96, output96, 96000.0);
    ASSERT_EQ (curve44.size(), curve96.size());

    double worst = 0.0;
    std::size_t worstAt = 0;
    for (std::size_t k = 0; k < curve44.size(); ++k)
        if (std::abs (curve44[k] - curve96[k]) > worst)
        {
            worst = std::abs (curve44[k] - curve96[k]);
            worstAt = k;
        }

    EXPECT_LT (worst, 0.1) << "at " << 10 * worstAt << " ms after the onset: " << curve44[worstAt] << " dB at 44.1 kHz, "
                           << curve96[worstAt] << " dB at 96 kHz";

    // The stimulus shows the window lengths: 100 ms after the onset the
    // reduction is still building, 1.5 s after the step it is still releasing.
    EXPECT_GT (curve96[10] - curve96[340], 1.5);
    EXPECT_LT (curve96[500] - curve96[740], -1.5);
}

TEST (DawBehaviour, FrameworkBypassHandsTheInputBack)
{
    for (const int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        LearnedState state;
        state.thresholdUser = -40.0;
        state.autoGain = 9.0; // also the output gain
        auto instance = loadLearned (state, channels, rate, 512);
        ASSERT_NE (instance, nullptr);
        auto* bypass = hosted_plugin::parameterNamed (*instance, "Bypass");
        ASSERT_NE (bypass, nullptr);

        const auto input = drumsAfterSilence (channels, 5.0);
        auto output = input;
        const int second = static_cast<int> (rate);

        // Processing, then bypassed from a block boundary on, then processing again.
        processInBlocks (*instance, output, { 512 }, 0, 2 * second);
        bypass->setValue (1.0f);
        processInBlocks (*instance, output, { 512 }, 2 * second, 4 * second);
        bypass->setValue (0.0f);
        processInBlocks (*instance, output, { 512 }, 4 * second, 5 * second);

        EXPECT_GT (std::abs (gainDb (input, output, second, 2 * second)), 1.0);
        EXPECT_GT (std::abs (gainDb (input, output, 4 * second, 5 * second)), 1.0);

        for (int c = 0; c < channels; ++c)
            for (int i = 2 * second; i < 4 * second; ++i)
                ASSERT_EQ (output.getSample (c, i), input.getSample (c, i)) << "channel " << c << " frame " << i;
    }
}

namespace
{
/** Plays a tone on a thread of its own, as a host's audio thread does, in
    blocks of 512 frames that each hold one period of it, until told to stop. */
class AudioThread
{
public:
    using BlockCheck = std::function<void (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output)>;

    AudioThread (juce::AudioPluginInstance& instance, int channels, double amplitude, BlockCheck check)
        : input (channels, blockSize)
    {
        writeSine (input, rate, rate / blockSize, amplitude, 0, blockSize);

        thread = std::thread ([this, &instance, check]
                              {
                                  juce::AudioBuffer<float> buffer (input.getNumChannels(), blockSize);
                                  juce::MidiBuffer midi;

                                  while (! stop.load())
                                  {
                                      buffer.makeCopyOf (input, true);
                                      instance.processBlock (buffer, midi);
                                      check (input, buffer);
                                      frames += blockSize;
                                      std::this_thread::sleep_for (std::chrono::microseconds (100));
                                  } });
    }

    ~AudioThread() { finish(); }

    void finish()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }

    /** Runs the message loop until `count` more frames have been processed. */
    void waitForFrames (std::int64_t count)
    {
        const auto target = frames.load() + count;
        for (int tries = 0; tries < 5000 && frames.load() < target; ++tries)
            pumpMessages (2);
    }

    static constexpr int blockSize = 512;
    std::atomic<std::int64_t> frames{ 0 };

private:
    juce::AudioBuffer<float> input;
    std::atomic<bool> stop{ false };
    std::thread thread;
};

/** Output over input amplitude at the samples where the input is far from
    zero: the smallest and the largest. */
std::pair<float, float> gainRange (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output)
{
    float low = std::numeric_limits<float>::infinity(), high = -low;

    for (int c = 0; c < input.getNumChannels(); ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            if (std::abs (input.getSample (c, i)) > 0.1f)
            {
                const float ratio = output.getSample (c, i) / input.getSample (c, i);
                low = std::isnan (ratio) ? -1.0f : std::min (low, ratio);
                high = std::isnan (ratio) ? 1.0e9f : std::max (high, ratio);
            }

    return { low, high };
}
} // namespace

TEST (DawBehaviour, AutomationFromAnotherThreadReachesTheAudio)
{
    // Not learned and far above the low-level stage's threshold, the tone
    // passes at unity but for the output gain, which the automation moves
    // between -6 and +6 dB while mix and threshold move along.
    auto instance = loadOrFail (rate, AudioThread::blockSize);
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (hosted_plugin::prepare (*instance, 2, rate, AudioThread::blockSize));
    auto* outputGain = hosted_plugin::parameterNamed (*instance, "Output Gain");
    auto* mix = hosted_plugin::parameterNamed (*instance, "Mix");
    auto* threshold = hosted_plugin::parameterNamed (*instance, "Threshold");

    const float down = static_cast<float> (std::pow (10.0, -6.0 / 20.0)), up = 1.0f / down;
    const float tolerance = 1.0e-4f;

    // Written by the audio thread only, read after it has finished.
    std::vector<std::pair<float, float>> ranges;
    ranges.reserve (1 << 20);

    AudioThread audio (*instance, 2, 0.25, [&] (const auto& in, const auto& out)
                       {
                           if (ranges.size() < ranges.capacity())
                               ranges.push_back (gainRange (in, out)); });

    std::atomic<bool> automationDone{ false };
    std::thread automation ([&]
                            {
                                for (int i = 0; i < 20; ++i)
                                {
                                    outputGain->setValue (i % 2 == 0 ? 24.0f / 36.0f : 12.0f / 36.0f);
                                    mix->setValue (i % 3 == 0 ? 0.5f : 1.0f);
                                    threshold->setValue (static_cast<float> (i) / 20.0f);

                                    // Long enough for the 20 ms ramp to settle.
                                    const auto target = audio.frames.load() + 20 * AudioThread::blockSize;
                                    for (int tries = 0; tries < 5000 && audio.frames.load() < target; ++tries)
                                        std::this_thread::sleep_for (std::chrono::microseconds (200));
                                }

                                outputGain->setValue (24.0f / 36.0f);
                                mix->setValue (0.5f);
                                threshold->setValue (0.3f);
                                automationDone = true; });

    // The message thread goes on meanwhile, as the host's would.
    for (int tries = 0; tries < 2000 && ! automationDone.load(); ++tries)
        pumpMessages (5);

    automation.join();
    audio.waitForFrames (40 * AudioThread::blockSize);
    audio.finish();

    ASSERT_GT (ranges.size(), 40u);
    int atUp = 0, atDown = 0;

    for (const auto& [low, high] : ranges)
    {
        ASSERT_GE (low, down - tolerance);
        ASSERT_LE (high, up + tolerance);
        atUp += low > up - tolerance ? 1 : 0;
        atDown += high < down + tolerance ? 1 : 0;
    }

    // Both settings were heard, and the last one holds.
    EXPECT_GT (atUp, 0);
    EXPECT_GT (atDown, 0);
    for (std::size_t k = ranges.size() - 10; k < ranges.size(); ++k)
    {
        EXPECT_NEAR (ranges[k].first, up, tolerance);
        EXPECT_NEAR (ranges[k].second, up, tolerance);
    }

    const auto state = hosted_plugin::flintlowState (*instance);
    ASSERT_NE (state, nullptr);
    EXPECT_NEAR (state->getDoubleAttribute ("thresholdUser"), -42.0, 1e-3);
    EXPECT_NEAR (state->getDoubleAttribute ("mixUser"), 50.0, 1e-3);
}

TEST (DawBehaviour, ProjectSavesAndLoadsWhileTheAudioRuns)
{
    LearnedState a;
    a.thresholdUser = -30.0;
    a.ratio = 4.0;
    LearnedState b;
    b.thresholdUser = -20.0;
    b.ratio = 2.0;
    const auto savedA = hostStateFor (a);
    const auto savedB = hostStateFor (b);

    // The settled gain that each state gives the tone, from a plug-in that
    // loaded it before it played.
    const auto settledGain = [] (juce::AudioPluginInstance& instance, int seconds)
    {
        juce::AudioBuffer<float> tone (2, seconds * static_cast<int> (rate));
        writeSine (tone, rate, rate / AudioThread::blockSize, 0.5, 0, tone.getNumSamples());
        auto output = tone;
        processInBlocks (instance, output, { AudioThread::blockSize });
        return gainDb (tone, output, tone.getNumSamples() - static_cast<int> (rate / 2), tone.getNumSamples());
    };

    auto referenceA = loadLearned (a, 2, rate, AudioThread::blockSize);
    auto referenceB = loadLearned (b, 2, rate, AudioThread::blockSize);
    ASSERT_TRUE (referenceA != nullptr && referenceB != nullptr);
    const double gainA = settledGain (*referenceA, 5);
    const double gainB = settledGain (*referenceB, 5);
    ASSERT_GT (gainB - gainA, 3.0);

    auto instance = loadLearned (a, 2, rate, AudioThread::blockSize);
    ASSERT_NE (instance, nullptr);
    std::atomic<bool> allFinite{ true };
    AudioThread audio (*instance, 2, 0.5, [&] (const auto&, const auto& out)
                       {
                           for (int c = 0; c < out.getNumChannels(); ++c)
                               for (int i = 0; i < out.getNumSamples(); ++i)
                                   if (! std::isfinite (out.getSample (c, i)) || std::abs (out.getSample (c, i)) > 1.0f)
                                       allFinite = false; });

    for (int i = 0; i < 30; ++i)
    {
        SCOPED_TRACE (i);
        const auto state = hosted_plugin::flintlowState (*instance);
        ASSERT_NE (state, nullptr);
        EXPECT_EQ (state->getIntAttribute ("learned"), 1);
        const auto thresholdUser = state->getDoubleAttribute ("thresholdUser");
        const auto ratio = state->getDoubleAttribute ("ratio");
        EXPECT_TRUE (thresholdUser == -30.0 || thresholdUser == -20.0) << thresholdUser;
        EXPECT_TRUE (ratio == 4.0 || ratio == 2.0) << ratio;

        const auto& next = i % 2 == 0 ? savedB : savedA;
        instance->setStateInformation (next.getData(), static_cast<int> (next.getSize()));
        audio.waitForFrames (AudioThread::blockSize * (i % 4));
    }

    // The last load wins once its windows have filled with what follows it.
    instance->setStateInformation (savedB.getData(), static_cast<int> (savedB.getSize()));
    audio.waitForFrames (static_cast<std::int64_t> (4.5 * rate));
    audio.finish();
    EXPECT_TRUE (allFinite.load());

    EXPECT_NEAR (settledGain (*instance, 1), gainB, 0.01);

    const auto state = hosted_plugin::flintlowState (*instance);
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getDoubleAttribute ("thresholdUser"), -20.0);
    EXPECT_EQ (state->getDoubleAttribute ("ratio"), 2.0);
}
