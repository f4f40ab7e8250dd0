#pragma once

// Interleaved test material for the learning analysis: steady tones, noise
// and decaying hits, deterministic for a given seed.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace synthetic
{
constexpr double pi = 3.14159265358979323846;

/** Sine on every channel. With `quadrature`, channel 1 carries the cosine, so
    that the frame peak never falls below A / sqrt 2 and the frame mean square
    stays at A^2 / 2. */
inline std::vector<float> sine (double seconds, double sampleRate, int channels, double frequency, double amplitude,
                                bool quadrature = false)
{
    const auto frames = static_cast<std::size_t> (std::llround (seconds * sampleRate));
    std::vector<float> out (frames * static_cast<std::size_t> (channels));

    for (std::size_t i = 0; i < frames; ++i)
    {
        const double phase = 2.0 * pi * frequency * static_cast<double> (i) / sampleRate;

        for (int c = 0; c < channels; ++c)
        {
            const double v = (quadrature && c == 1) ? std::cos (phase) : std::sin (phase);
            out[i * static_cast<std::size_t> (channels) + static_cast<std::size_t> (c)] = static_cast<float> (amplitude * v);
        }
    }

    return out;
}

/** Gaussian noise, independent per channel, with a gain envelope of time. */
template <typename Envelope>
std::vector<float> shapedNoise (double seconds, double sampleRate, int channels, Envelope envelope, std::uint32_t seed = 1)
{
    std::mt19937 rng (seed);
    std::normal_distribution<double> normal (0.0, 1.0);
    const auto frames = static_cast<std::size_t> (std::llround (seconds * sampleRate));
    std::vector<float> out (frames * static_cast<std::size_t> (channels));

    for (std::size_t i = 0; i < frames; ++i)
    {
        const double gain = envelope (static_cast<double> (i) / sampleRate);

        for (int c = 0; c < channels; ++c)
            out[i * static_cast<std::size_t> (channels) + static_cast<std::size_t> (c)] = static_cast<float> (gain * normal (rng));
    }

    return out;
}

/** Percussive material: noise hits every `period` s, decaying with `decay` s. */
inline std::vector<float> decayingHits (double seconds, double sampleRate, int channels, double period = 0.5,
                                        double decay = 0.02, double level = 0.3)
{
    return shapedNoise (seconds, sampleRate, channels, [=] (double t)
                        { return level * std::exp (-std::fmod (t, period) / decay); });
}

/** Sustained but moving material: noise under a slow 0.5 Hz swell. */
inline std::vector<float> swellingNoise (double seconds, double sampleRate, int channels)
{
    return shapedNoise (seconds, sampleRate, channels, [] (double t)
                        { return 0.1 * (1.0 + 0.8 * std::sin (2.0 * pi * 0.5 * t)); });
}

/** Stereo of one channel repeated: the same signal on both sides. */
inline std::vector<float> dualMono (const std::vector<float>& mono)
{
    std::vector<float> out (mono.size() * 2);

    for (std::size_t i = 0; i < mono.size(); ++i)
        out[2 * i] = out[2 * i + 1] = mono[i];

    return out;
}

/** `a` followed by `b` (same channel count). */
inline std::vector<float> concatenate (std::vector<float> a, const std::vector<float>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}
/** Repeatable white noise in -1..1 from the frame and channel. */
inline float noise (int frame, int channel)
{
    auto x = static_cast<std::uint32_t> (frame * 2 + channel) * 2654435761u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return static_cast<float> (x & 0xffffffu) / static_cast<float> (0x800000) - 1.0f;
}
} // namespace synthetic
