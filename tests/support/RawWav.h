#pragma once

// Writes WAV files chunk by chunk, lies included, for the tests of the
// offline host's reading and for the WAV fuzzer's seeds.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace raw_wav
{
using Bytes = std::vector<std::uint8_t>;

inline void put16 (Bytes& b, std::uint32_t v)
{
    b.push_back (static_cast<std::uint8_t> (v));
    b.push_back (static_cast<std::uint8_t> (v >> 8));
}

inline void put32 (Bytes& b, std::uint32_t v)
{
    put16 (b, v & 0xffff);
    put16 (b, v >> 16);
}

inline void put64 (Bytes& b, std::uint64_t v)
{
    put32 (b, static_cast<std::uint32_t> (v));
    put32 (b, static_cast<std::uint32_t> (v >> 32));
}

/** A four-byte id; any four bytes, not only letters. */
inline void putId (Bytes& b, const char* id)
{
    b.insert (b.end(), id, id + 4);
}

inline Bytes text (const std::string& s)
{
    return Bytes (s.begin(), s.end());
}

/** A chunk whose size field says `claimedSize`, true or not, with `body`
    after it as it is. */
inline Bytes chunkClaiming (const char* id, std::uint32_t claimedSize, const Bytes& body)
{
    Bytes b;
    putId (b, id);
    put32 (b, claimedSize);
    b.insert (b.end(), body.begin(), body.end());
    return b;
}

/** A chunk with its true size, padded to an even length. */
inline Bytes chunk (const char* id, const Bytes& body)
{
    auto b = chunkClaiming (id, static_cast<std::uint32_t> (body.size()), body);
    if (body.size() % 2 != 0)
        b.push_back (0);
    return b;
}

/** A 16-byte fmt body: the format tag, and a block align that fits. */
inline Bytes formatBody (std::uint16_t tag, int channels, std::uint32_t rate, int bits)
{
    const auto blockAlign = static_cast<std::uint32_t> (channels * ((bits + 7) / 8));
    Bytes b;
    put16 (b, tag);
    put16 (b, static_cast<std::uint32_t> (channels));
    put32 (b, rate);
    put32 (b, rate * blockAlign);
    put16 (b, blockAlign);
    put16 (b, static_cast<std::uint32_t> (bits));
    return b;
}

/** A 40-byte WAVE_FORMAT_EXTENSIBLE fmt body of the standard sub-format
    `subTag` (1 PCM, 3 float, ...). */
inline Bytes extensibleFormatBody (std::uint16_t subTag, int channels, std::uint32_t rate, int bits, int validBits)
{
    auto b = formatBody (0xfffe, channels, rate, bits);
    put16 (b, 22);
    put16 (b, static_cast<std::uint32_t> (validBits));
    put32 (b, channels == 1 ? 0x4u : 0x3u);
    put16 (b, subTag);
    const std::uint8_t tail[] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
    b.insert (b.end(), std::begin (tail), std::end (tail));
    return b;
}

inline Bytes join (std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const auto& part : parts)
        b.insert (b.end(), part.begin(), part.end());
    return b;
}

/** "RIFF", the true size, "WAVE" and the chunks. */
inline Bytes riff (std::initializer_list<Bytes> chunks)
{
    const auto body = join (chunks);
    Bytes b;
    putId (b, "RIFF");
    put32 (b, static_cast<std::uint32_t> (body.size() + 4));
    putId (b, "WAVE");
    b.insert (b.end(), body.begin(), body.end());
    return b;
}

/** "RF64", a ds64 chunk that gives `dataSize` for a data chunk of size
    0xffffffff, and the chunks. */
inline Bytes rf64 (std::uint64_t dataSize, std::initializer_list<Bytes> chunks)
{
    const auto body = join (chunks);
    Bytes ds64;
    put64 (ds64, body.size() + 4 + 36 + dataSize);
    put64 (ds64, dataSize);
    put64 (ds64, 0);
    put32 (ds64, 0);

    Bytes b;
    putId (b, "RF64");
    put32 (b, 0xffffffff);
    putId (b, "WAVE");
    const auto head = chunk ("ds64", ds64);
    b.insert (b.end(), head.begin(), head.end());
    b.insert (b.end(), body.begin(), body.end());
    return b;
}

/** A tone of `frames` frames, every channel a little apart, at `amplitude`. */
inline double toneAt (int channel, int frame, double amplitude = 0.5)
{
    return amplitude * std::sin (0.05 * frame * (channel + 1) + 0.3);
}

/** The tone in 16-bit PCM, interleaved. */
inline Bytes pcm16Tone (int channels, int frames)
{
    Bytes b;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            put16 (b, static_cast<std::uint16_t> (static_cast<std::int16_t> (std::lround (32767.0 * toneAt (c, i)))));
    return b;
}

/** The tone in 24-bit PCM, interleaved. */
inline Bytes pcm24Tone (int channels, int frames)
{
    Bytes b;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
        {
            const auto v = static_cast<std::uint32_t> (static_cast<std::int32_t> (std::lround (8388607.0 * toneAt (c, i))));
            b.push_back (static_cast<std::uint8_t> (v));
            b.push_back (static_cast<std::uint8_t> (v >> 8));
            b.push_back (static_cast<std::uint8_t> (v >> 16));
        }
    return b;
}

/** Floats as their bits, written little-endian by `put`. */
template <typename Bits, typename Float>
Bytes floatSamples (const std::vector<Float>& samples, void (*put) (Bytes&, Bits))
{
    static_assert (sizeof (Bits) == sizeof (Float));
    Bytes b;
    for (const auto x : samples)
    {
        Bits bits;
        std::memcpy (&bits, &x, sizeof (bits));
        put (b, bits);
    }
    return b;
}

inline Bytes float32Samples (const std::vector<float>& samples) { return floatSamples<std::uint32_t> (samples, put32); }
inline Bytes float64Samples (const std::vector<double>& samples) { return floatSamples<std::uint64_t> (samples, put64); }
} // namespace raw_wav
