// Writes the WAV fuzzer's seed corpus: the hostile files of the tests and
// ordinary files of every sample format the host reads, one file each.

#include "HostileWavFiles.h"
#include "RawWav.h"

#include <fstream>
#include <iostream>
#include <string>

namespace
{
// Writes the WAV fuzzer's seed files into the directory given as the only argument. First come all
// hostile cases in the order cases() returns them, then mono and stereo ordinary files in each
// integer and float width, each with a plain and an extensible format body, and last an RF64 file.
// ordinary wraps patterned sample bytes in a RIFF holding fmt, LIST and data chunks. write opens
// each path in binary and writes every byte; nothing here creates the directory.
void write (const std::string& path, const raw_wav::Bytes& bytes)
{
    std::ofstream file (path, std::ios::binary);
    file.write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));
}

/** A short tone in a format as an ordinary writer lays it out. */
raw_wav::Bytes ordinary (const raw_wav::Bytes& format, int channels, int bytesPerSample)
{
    raw_wav::Bytes samples;
    // This gives 64 frames; stereo 24-bit, for example, takes 64 × 2 × 3 = 384 bytes, and byte i
    // is i × 37 + 11 kept to its low 8 bits.
    for (int i = 0; i < 64 * channels * bytesPerSample; ++i)
        samples.push_back (static_cast<std::uint8_t> (i * 37 + 11));

    return raw_wav::riff ({ raw_wav::chunk ("fmt ", format), raw_wav::chunk ("LIST", raw_wav::text ("INFOISFT")),
                            raw_wav::chunk ("data", samples) });
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " <corpus directory>\n";
        return 2;
    }

    const std::string directory = argv[1];
    int index = 0;

    // index runs across all cases, so the names go hostile-0, hostile-1 and so on.
    for (const auto& c : hostile_wav::cases())
        write (directory + "/hostile-" + std::to_string (index++), c.bytes);

    using raw_wav::extensibleFormatBody;
    using raw_wav::formatBody;

    for (const int channels : { 1, 2 })
    {
        const auto prefix = directory + "/ordinary-" + std::to_string (channels) + "ch-";

        for (const int bits : { 8, 16, 24, 32 })
        {
            // bits / 8 is the bytes per sample: 8 gives 1 and 24 gives 3.
            write (prefix + "pcm" + std::to_string (bits), ordinary (formatBody (1, channels, 44100, bits), channels, bits / 8));
            write (prefix + "extensible-pcm" + std::to_string (bits), ordinary (extensibleFormatBody (1, channels, 44100, bits, bits), channels, bits / 8));
        }

        for (const int bits : { 32, 64 })
        {
            write (prefix + "float" + std::to_string (bits), ordinary (formatBody (3, channels, 48000, bits), channels, bits / 8));
            write (prefix + "extensible-float" + std::to_string (bits), ordinary (extensibleFormatBody (3, channels, 48000, bits, bits), channels, bits / 8));
        }

        write (prefix + "rf64", raw_wav::rf64 (256 * static_cast<std::uint64_t> (channels),
                                               { raw_wav::chunk ("fmt ", formatBody (1, channels, 96000, 16)),
                                                 raw_wav::chunkClaiming ("data", 0xffffffff, raw_wav::pcm16Tone (channels, 128)) }));
    }

    return 0;
}
