// Learning through the built module, as a user hears it in a DAW: the
// plug-in listens, analyses on its own thread, reports what it learned in its
// state, seeds the parameters that the host sees and fades the compressor in.

#include "HostedTestSupport.h"
#include "SyntheticAudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

using namespace hosted_test;
using synthetic::noise;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int renderFrames = static_cast<int> (20 * rate);
constexpr int period = static_cast<int> (2 * rate); // both materials repeat every 2 s
constexpr int fadeFrames = static_cast<int> (0.5 * rate);

/** Two hits a second, every fourth accented: a noise burst over a low thump. */
float drums (int frame, int channel)
{
    const double t = frame / rate;
    const double sinceHit = std::fmod (t, 0.5);
    const double accent = std::fmod (t, 2.0) < 0.5 ? 1.0 : 0.6;
    const double burst = 0.7 * std::exp (-sinceHit * 40.0) * noise (frame, channel);
    const double thump = 0.5 * std::exp (-sinceHit * 15.0) * std::sin (twoPi * 55.0 * sinceHit);
    return static_cast<float> (accent * (burst + thump));
}

/** A held chord breathing in level once every 2 s. */
float pad (int frame, int)
{
    const double t = frame / rate;
    const double swell = 0.85 + 0.15 * std::sin (twoPi * 0.5 * t);
    const double chord = 0.3 * std::sin (twoPi * 220.0 * t) + 0.08 * std::sin (twoPi * 330.0 * t) + 0.05 * std::sin (twoPi * 440.0 * t);
    return static_cast<float> (swell * chord);
}

bool isLearned (juce::AudioPluginInstance& instance)
{
    const auto state = hosted_plugin::flintlowState (instance);
    return state != nullptr && state->getBoolAttribute ("learned");
}

struct Render
{
    juce::AudioBuffer<float> input, output;
    int pickUp = -1; // first frame of the block that took the result over
};

/** Renders 20 s in 512-frame blocks. The analysis runs on its own thread
    while the render goes on, so once the capture may have ended (8 s of
    audio above the gate at the earliest) each block waits a little until the
    state says learned, as real-time playback would. The flag can be seen only
    in the saved state, and only once a block has taken the result over. */
Render renderUntilLearned (juce::AudioPluginInstance& instance, const std::function<float (int, int)>& signal)
{
    Render r;
    r.input.setSize (2, renderFrames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < renderFrames; ++i)
            r.input.setSample (c, i, signal (i, c));

    r.output = r.input;

    for (int start = 0; start < renderFrames; start += blockSize)
    {
        processInBlocks (instance, r.output, { blockSize }, start, std::min (start + blockSize, renderFrames));

        if (r.pickUp < 0 && start + blockSize >= static_cast<int> (7.9 * rate))
        {
            if (isLearned (instance))
                r.pickUp = start;
            else // longer once it is late, as on a loaded machine
                std::this_thread::sleep_for (std::chrono::milliseconds (start < 12 * rate ? 2 : 20));
        }
    }

    return r;
}

/** Gain reduction in dB of 10 ms windows, with the output gain taken out. */
double reductionDb (const Render& r, int start, double outputGainDb)
{
    return outputGainDb - gainDb (r.input, r.output, start, start + static_cast<int> (0.01 * rate));
}
} // namespace

TEST (HostedLearning, LearnsSeedsAndFadesInWithTheClassOfTheMaterial)
{
    struct Case
    {
        const char* what;
        std::function<float (int, int)> signal;
        bool transient, sustained;
    };

    const Case cases[] = {
        { "drums", drums, true, false },
        { "pad", pad, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto instance = loadOrFail (rate, blockSize);
        ASSERT_NE (instance, nullptr);
        ASSERT_TRUE (hosted_plugin::prepare (*instance, 2, rate, blockSize));

        const auto r = renderUntilLearned (*instance, c.signal);
        ASSERT_GE (r.pickUp, 0) << "not learned within 20 s";
        ASSERT_LT (r.pickUp, renderFrames - 2 * period) << "learned too late to hear the result";

        // What it learned, from its saved state.
        const auto state = hosted_plugin::flintlowState (*instance);
        ASSERT_NE (state, nullptr);
        EXPECT_EQ (state->getIntAttribute ("learned"), 1);
        EXPECT_EQ (state->getBoolAttribute ("transient"), c.transient);
        EXPECT_EQ (state->getBoolAttribute ("sustained"), c.sustained);

        // The parameters were seeded from it, on their grids of 0.1 dB, 0.1 ms
        // and 1 ms, and the host sees them so.
        const auto threshold = std::clamp (state->getDoubleAttribute ("threshold"), -60.0, 0.0);
        const auto autoGain = std::clamp (state->getDoubleAttribute ("autoGain"), -18.0, 18.0);
        EXPECT_NEAR (state->getDoubleAttribute ("thresholdUser"), threshold, 0.05 + 1e-4);
        EXPECT_NEAR (state->getDoubleAttribute ("attackUser"), std::clamp (state->getDoubleAttribute ("attack"), 0.5, 100.0), 0.05 + 1e-4);
        EXPECT_NEAR (state->getDoubleAttribute ("releaseUser"), std::clamp (state->getDoubleAttribute ("relSlow"), 10.0, 1000.0), 0.5 + 1e-3);

        hosted_plugin::refreshParameterView (*instance);
        const double thresholdSeen = -60.0 + 60.0 * hosted_plugin::parameterNamed (*instance, "Threshold")->getValue();
        const double outputGainDb = -18.0 + 36.0 * hosted_plugin::parameterNamed (*instance, "Output Gain")->getValue();
        EXPECT_NEAR (thresholdSeen, state->getDoubleAttribute ("thresholdUser"), 1e-3);
        EXPECT_NEAR (outputGainDb, autoGain, 0.05 + 1e-3);

        // The block that took the result over passes compressor and lift at
        // unity: only the output gain moves, on its 20 ms ramp from 0 dB.
        const auto target = std::pow (10.0, outputGainDb / 20.0);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                const float x = r.input.getSample (ch, r.pickUp + i);
                const double ramp = 1.0 + (target - 1.0) * (i + 1) / (0.02 * rate);
                ASSERT_NEAR (r.output.getSample (ch, r.pickUp + i), x * ramp, 1e-4 * std::abs (x) + 1e-9) << "frame " << i;
            }

        // Then the reduction fades in over half a second. Each 10 ms window is
        // set against the one a period later, when it acts in full: the share
        // of the reduction heard follows the fade's factor, which rises block
        // by block (a little below it, as the factor scales the linear gain
        // and is taken here at the window's end), and is whole afterwards.
        const int step = static_cast<int> (0.01 * rate);
        int during = 0, after = 0;
        double fullReduction = 0.0;

        for (int offset = static_cast<int> (0.03 * rate); offset + step <= 3 * fadeFrames; offset += step)
        {
            const int start = r.pickUp + offset;
            const double full = reductionDb (r, start + period, outputGainDb);
            fullReduction = std::max (fullReduction, full);

            if (full < 1.0)
                continue;

            const double share = reductionDb (r, start, outputGainDb) / full;
            const double fade = std::min (1.0, static_cast<double> (offset + step) / fadeFrames);

            if (offset + step < fadeFrames)
            {
                ++during;
                EXPECT_NEAR (share, fade - 0.05, 0.1) << "at " << offset / step * 10 << " ms";
            }
            else if (offset >= fadeFrames + blockSize)
            {
                ++after;
                EXPECT_NEAR (share, 1.0, 0.1) << "at " << offset / step * 10 << " ms";
            }
        }

        EXPECT_GT (fullReduction, 2.0);
        EXPECT_GT (during, 3);
        EXPECT_GT (after, 3);
    }
}
