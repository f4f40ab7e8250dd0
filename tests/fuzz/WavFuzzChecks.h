#pragma once

// What the WAV fuzzer demands of every input, shared with the test that
// replays the fuzzer's findings: nothing crashes, hangs or trips a sanitizer,
// a refusal is one line, the reader reads only bytes that the file holds,
// integers come out finite and within full scale, and finite doubles come
// out finite.

#include "tools/WavReader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace wav_fuzz
{
inline bool isFiniteDoubleAt (const std::uint8_t* bytes)
{
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = bits << 8 | bytes[i];

    double value;
    std::memcpy (&value, &bits, sizeof (value));
    return std::isfinite (value);
}

/** Inspects `data` as a file and reads every frame it holds; returns what
    went wrong, or an empty string. */
inline std::string inspectAndReadAll (const std::uint8_t* data, std::size_t size)
{
    wav::MemorySource source (data, size);
    const auto inspection = wav::inspect (source);

    if (! inspection.layout.has_value())
        return ! inspection.problem.empty() && inspection.problem.find_first_of ("\r\n") == std::string::npos
                   ? std::string()
                   : "a refusal that is not one line: \"" + inspection.problem + "\"";

    const auto& layout = *inspection.layout;
    const auto& format = layout.format;
    const auto frameBytes = format.bytesPerFrame();

    if (format.channels < 1 || layout.frames > layout.claimedFrames)
        return "a layout of no channels or of more frames than claimed";

    if (layout.dataOffset > size || layout.frames > (size - layout.dataOffset) / frameBytes)
        return "more frames than the file holds";

    // Blocks of about 4096 samples, whatever the channel count.
    const auto channelCount = static_cast<std::size_t> (format.channels);
    const auto block = std::max<std::size_t> (1, 4096 / channelCount);
    std::vector<float> samples (block * channelCount);
    std::vector<float*> channels;
    for (std::size_t c = 0; c < channelCount; ++c)
        channels.push_back (samples.data() + c * block);

    const bool isInteger = format.encoding != wav::Encoding::float32 && format.encoding != wav::Encoding::float64;
    const auto sampleBytes = static_cast<std::size_t> (format.bytesPerSample());
    wav::Reader reader (source, layout);

    for (std::uint64_t start = 0; start < layout.frames; start += block)
    {
        const auto frames = static_cast<std::size_t> (std::min<std::uint64_t> (block, layout.frames - start));

        if (! reader.read (start, frames, channels.data()))
            return "frames the file holds did not read, from frame " + std::to_string (start);

        for (std::size_t c = 0; c < channelCount; ++c)
            for (std::size_t i = 0; i < frames; ++i)
            {
                const auto x = channels[c][i];
                const auto* raw = data + layout.dataOffset + (start + i) * frameBytes + c * sampleBytes;

                if (isInteger && ! (std::abs (x) <= 1.0f))
                    return "an integer sample beyond full scale at frame " + std::to_string (start + i);

                if (format.encoding == wav::Encoding::float64 && std::isfinite (x) != isFiniteDoubleAt (raw))
                    return "a double whose finiteness changed at frame " + std::to_string (start + i);
            }
    }

    if (reader.read (layout.frames, 1, channels.data()))
        return "a frame past the end read";

    return {};
}
} // namespace wav_fuzz
