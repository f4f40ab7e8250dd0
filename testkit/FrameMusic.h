#pragma once

// Music-like material as a function of the frame, so that a render can be
// split anywhere (before and after a save, say) and go on with the same audio.

#include "SyntheticAudio.h"

#include <cmath>

namespace synthetic
{
/** Four noise hits a second over a 110 Hz tone, quieter by 20 dB for 0.7 s of
    every 2 s; `scale` 1 peaks near full scale. */
inline float frameMusic (int frame, int channel, double sampleRate, float scale = 1.0f)
{
    const double t = frame / sampleRate;
    const double hit = 0.5 * std::exp (-std::fmod (t, 0.25) * 25.0) * noise (frame, channel);
    const double tone = 0.15 * std::sin (2.0 * 3.14159265358979323846 * 110.0 * t);
    const double level = std::fmod (t, 2.0) < 0.7 ? 0.1 : 1.0;
    return scale * static_cast<float> (level * (hit + tone));
}
} // namespace synthetic
