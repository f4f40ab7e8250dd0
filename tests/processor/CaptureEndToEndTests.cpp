// Learning from start to finish in-process: capture, analysis on its own
// thread, pick-up, seeded parameters and the compressor fading in.

#include "CaptureTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace capture_test;

namespace
{
/** Repeatable white noise in -1..1 from the frame and channel. */
float noise (std::int64_t frame, int channel)
{
    auto x = static_cast<std::uint32_t> (frame * 2 + channel) * 2654435761u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return static_cast<float> (x & 0xffffffu) / static_cast<float> (0x800000) - 1.0f;
}

/** Two hits a second: a noise burst over a low thump, both decaying fast. */
float drums (std::int64_t frame, int channel)
{
    const double t = static_cast<double> (frame) / rate;
    const double sinceHit = std::fmod (t, 0.5);
    const double accent = std::fmod (t, 2.0) < 0.5 ? 1.0 : 0.6;
    const double burst = 0.7 * std::exp (-sinceHit * 40.0) * noise (frame, channel);
    const double thump = 0.5 * std::exp (-sinceHit * 15.0) * std::sin (twoPi * 55.0 * sinceHit);
    return static_cast<float> (accent * (burst + thump));
}

/** A held chord, one tone leading, breathing slowly in level. */
float pad (std::int64_t frame, int)
{
    const double t = static_cast<double> (frame) / rate;
    const double swell = 0.85 + 0.15 * std::sin (twoPi * 0.3 * t);
    const double chord = 0.3 * std::sin (twoPi * 220.0 * t) + 0.08 * std::sin (twoPi * 330.0 * t) + 0.05 * std::sin (twoPi * 440.0 * t);
    return static_cast<float> (swell * chord);
}

struct Learned
{
    bool transient = false;
    bool sustained = false;
};

Learned learnAndCheck (const Signal& signal, const char* name)
{
    FlintlowAudioProcessor p;
    prepare (p, 2);
    Render render (p, signal);

    // Ready within the 20 s that bound any capture outside a loop.
    const int blocks = render.blocksUntil ([&]
                                           { return Access::analysing (p).load(); },
                                           1876);
    EXPECT_LT (blocks, 1876) << name;
    finishAnalysis (p);

    // The next block takes the result over.
    render.block();
    EXPECT_TRUE (p.isLearned()) << name;
    EXPECT_EQ (p.getLearningProgress(), 1.0) << name;

    const auto settings = Access::learnedSettings (p);
    EXPECT_NEAR (p.getThreshold(), settings.threshold, 0.05) << name;
    EXPECT_NEAR (p.getAttack(), std::clamp (settings.attack, 0.5, 100.0), 0.05) << name;
    EXPECT_NEAR (p.getRelease(), std::clamp (settings.relSlow, 10.0, 1000.0), 0.5) << name;
    EXPECT_NEAR (p.getOutputGain(), std::clamp (settings.autoGain, -18.0, 18.0), 0.05) << name;

    // The compressor fades in over half a second: nothing in the block that
    // picked the result up, little in the next, full effect after 47 blocks.
    std::vector<double> reduction{ p.getGainReductionDb() };
    for (int n = 0; n < 100; ++n)
    {
        render.block();
        reduction.push_back (p.getGainReductionDb());
    }

    const double settled = *std::max_element (reduction.begin() + 48, reduction.end());
    EXPECT_EQ (reduction[0], 0.0) << name;
    EXPECT_GT (settled, 1.0) << name;
    EXPECT_LT (reduction[1], 0.1 * settled) << name;

    return { settings.transient, settings.sustained };
}
} // namespace

TEST (LearningEndToEnd, DrumsAndPadLearnDifferentClasses)
{
    const auto drumClass = learnAndCheck (drums, "drums");
    EXPECT_TRUE (drumClass.transient);
    EXPECT_FALSE (drumClass.sustained);

    const auto padClass = learnAndCheck (pad, "pad");
    EXPECT_TRUE (padClass.sustained);
    EXPECT_FALSE (padClass.transient);
}
