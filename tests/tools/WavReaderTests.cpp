// The offline host's WAV reading: hostile files end in a layout of what the
// file really holds or in one line on why not; samples come out as the
// framework's reader gives them.

#include "tools/WavReader.h"

#include "HostileWavFiles.h"
#include "RawWav.h"
#include "WavFuzzChecks.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace
{
// Wraps the bytes in a memory source and inspects them, for tests that need only the inspection
// and not a reader over the same source.
wav::Inspection inspectBytes (const raw_wav::Bytes& bytes)
{
    wav::MemorySource source (bytes.data(), bytes.size());
    return wav::inspect (source);
}

/** One sample of `encoding` through the decoder. */
float decodeOne (wav::Encoding encoding, const raw_wav::Bytes& bytes)
{
    // Builds a one-channel format of the given encoding and decodes a single frame into `value`;
    // `bytes` must hold at least one sample of that encoding's width.
    wav::Format format;
    format.channels = 1;
    format.encoding = encoding;
    float value = 0.0f;
    float* channels[] = { &value };
    wav::decode (format, bytes.data(), 1, channels);
    return value;
}

// Compares the stored bits rather than the values, so a NaN matches itself only with the same
// payload and -0.0 does not match +0.0, where == would answer the other way in both cases.
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}
} // namespace

TEST (WavReader, FindsWhatAHostileFileReallyHoldsOrSaysInOneLineWhyNot)
{
    for (const auto& c : hostile_wav::cases())
    {
        SCOPED_TRACE (c.what);
        wav::MemorySource source (c.bytes.data(), c.bytes.size());
        const auto inspection = wav::inspect (source);

        // An empty refusal marks a case the reader is expected to accept; any other text must
        // appear inside the problem it reports.
        if (*c.readerRefusal != '\0')
        {
            ASSERT_FALSE (inspection.layout.has_value());
            EXPECT_NE (inspection.problem.find (c.readerRefusal), std::string::npos) << inspection.problem;
            // The problem must stay a single line, so no carriage return or line feed may appear
            // anywhere in it.
            EXPECT_EQ (inspection.problem.find_first_of ("\r\n"), std::string::npos) << inspection.problem;
            continue;
        }

        ASSERT_TRUE (inspection.layout.has_value()) << inspection.problem;
        const auto& layout = *inspection.layout;
        EXPECT_EQ (layout.frames, c.frames);
        EXPECT_EQ (layout.claimedFrames, c.claimedFrames);
        // Whatever layout is found must lie wholly inside the bytes: the audio it describes may
        // not reach past the end of the file.
        ASSERT_LE (layout.dataOffset + layout.frames * layout.format.bytesPerFrame(), c.bytes.size());

        // Every frame there reads, and not one more.
        std::vector<std::vector<float>> samples (static_cast<std::size_t> (layout.format.channels), std::vector<float> (c.frames));
        std::vector<float*> channels;
        for (auto& channel : samples)
            channels.push_back (channel.data());

        wav::Reader reader (source, layout);
        EXPECT_TRUE (reader.read (0, static_cast<std::size_t> (c.frames), channels.data()));
        // A read starting at the first frame past the end fails, even for one frame.
        EXPECT_FALSE (reader.read (c.frames, 1, channels.data()));
        // A start this large must be refused rather than wrap around when the count is added to
        // it.
        EXPECT_FALSE (reader.read (std::numeric_limits<std::uint64_t>::max(), 1, channels.data()));
    }
}

TEST (WavReader, ReadsAnyWindowOfInterleavedFrames)
{
    // Frame f of channel c holds f * 2 + c + 1 in 16 bits.
    raw_wav::Bytes samples;
    // 1000 stereo frames; the largest value, 2000, fits easily in 16 bits.
    for (int f = 0; f < 1000; ++f)
        for (int c = 0; c < 2; ++c)
            raw_wav::put16 (samples, static_cast<std::uint32_t> (f * 2 + c + 1));

    // The odd-length LIST chunk between the format and the audio makes the reader step over it to
    // find the data.
    const auto file = raw_wav::riff ({ raw_wav::chunk ("fmt ", raw_wav::formatBody (1, 2, 44100, 16)),
                                       raw_wav::chunk ("LIST", raw_wav::text ("INFOodd")), raw_wav::chunk ("data", samples) });
    wav::MemorySource source (file.data(), file.size());
    const auto inspection = wav::inspect (source);
    ASSERT_TRUE (inspection.layout.has_value()) << inspection.problem;

    std::vector<float> left (50), right (50);
    float* channels[] = { left.data(), right.data() };
    wav::Reader reader (source, *inspection.layout);
    // The window 937 to 986 ends before frame 1000, so the whole request lies inside the file.
    ASSERT_TRUE (reader.read (937, 50, channels));

    for (int i = 0; i < 50; ++i)
    {
        // 16-bit samples scale by 1/32768: frame 937 holds 1875 on the left and 1876 on the right.
        EXPECT_EQ (left[static_cast<std::size_t> (i)], static_cast<float> ((937 + i) * 2 + 1) / 32768.0f) << i;
        EXPECT_EQ (right[static_cast<std::size_t> (i)], static_cast<float> ((937 + i) * 2 + 2) / 32768.0f) << i;
    }
}

namespace
{
/** Every frame of an inspected file, channel after channel. */
std::vector<float> readAll (const raw_wav::Bytes& file)
{
    // Uses EXPECT rather than ASSERT because gtest allows ASSERT only in functions that return
    // void. The result holds each channel as one contiguous block, with channel c starting at c *
    // frames.
    wav::MemorySource source (file.data(), file.size());
    const auto inspection = wav::inspect (source);
    EXPECT_TRUE (inspection.layout.has_value()) << inspection.problem;
    if (! inspection.layout.has_value())
        return {};

    const auto& layout = *inspection.layout;
    const auto frames = static_cast<std::size_t> (layout.frames);
    std::vector<float> samples (frames * static_cast<std::size_t> (layout.format.channels));
    std::vector<float*> channels;
    for (int c = 0; c < layout.format.channels; ++c)
        channels.push_back (samples.data() + static_cast<std::size_t> (c) * frames);

    wav::Reader reader (source, layout);
    EXPECT_TRUE (reader.read (0, frames, channels.data()));
    return samples;
}
} // namespace

// Each file with a LIST chunk that carries its pad byte must read the same samples as the matching
// file that claims 5 bytes and leaves the pad out.
TEST (WavReader, AChunkWithoutItsPadByteReadsWhateverItsAudioAndLength)
{
    // Mono 8-bit, so that over 256 lengths the data size ends in every
    // byte. Leading silence used to make the chunk walk take the pad byte
    // as there and run on through the audio, depending on that last byte.
    using namespace raw_wav;
    const auto fmt = chunk ("fmt ", formatBody (1, 1, 8000, 8));
    const auto padded = chunk ("LIST", text ("INFOx"));
    // Claims 5 bytes and holds exactly those 5, so the odd length is followed by no pad byte.
    const auto unpadded = chunkClaiming ("LIST", 5, text ("INFOx"));

    // Kind 0 leaves every byte zero, kind 1 starts a tone at byte 600, and kind 2 is a tone
    // throughout, centred on 128 with an amplitude of 100.
    const auto audioOf = [] (int kind, std::size_t size)
    {
        Bytes audio (size, 0);
        for (std::size_t i = 0; i < size; ++i)
            if (kind == 1 ? i >= 600 : kind == 2)
                audio[i] = static_cast<std::uint8_t> (128 + std::lround (100.0 * toneAt (0, static_cast<int> (i))));
        return audio;
    };

    const char* kinds[] = { "silence", "silence, then a tone", "a tone" };

    for (int kind = 0; kind < 3; ++kind)
        for (const bool beforeTheFormat : { false, true })
            for (std::size_t size = 2000; size < 2256; ++size)
            {
                SCOPED_TRACE (std::string (kinds[kind]) + (beforeTheFormat ? ", before the format, " : ", before the audio, ") + std::to_string (size) + " bytes");
                const auto data = chunk ("data", audioOf (kind, size));
                const auto withPad = beforeTheFormat ? riff ({ padded, fmt, data }) : riff ({ fmt, padded, data });
                const auto withoutPad = beforeTheFormat ? riff ({ unpadded, fmt, data }) : riff ({ fmt, unpadded, data });

                // The padded file is the reference. Mono 8-bit has one byte per frame, so it must
                // yield exactly `size` samples.
                const auto expected = readAll (withPad);
                ASSERT_EQ (expected.size(), size);
                ASSERT_EQ (readAll (withoutPad), expected);
            }
}

// The LIST chunk claims 5 bytes but is followed by a pad byte, and the next chunk has an odd id
// and size. The reader must still land on the data chunk.
TEST (WavReader, APaddedChunkReadsAsPaddedWhateverItsPadByteAndTheNextChunk)
{
    // Read without the pad byte, each of these files starts a plausible
    // chunk a byte early: the pad byte and the next chunk's id.
    using namespace raw_wav;
    const auto fmt = chunk ("fmt ", formatBody (1, 2, 8000, 16));
    const auto audio = pcm16Tone (2, 1000);

    for (const char pad : { '\0', 'X', ' ' })
        for (const char* nextId : { "abc\x01", "JUNK", "\x01\x02\x03\x04" })
            for (const std::uint32_t nextSize : { 0u, 2u, 0x100u })
            {
                SCOPED_TRACE (std::string ("pad byte ") + std::to_string (pad) + ", next id ending in " + std::to_string (nextId[3]) + ", next size " + std::to_string (nextSize));
                const auto file = riff ({ fmt, chunkClaiming ("LIST", 5, text (std::string ("INFOx") + pad)), chunkClaiming (nextId, nextSize, Bytes (nextSize, 0)), chunk ("data", audio) });
                const auto inspection = inspectBytes (file);
                ASSERT_TRUE (inspection.layout.has_value()) << inspection.problem;
                // The data chunk comes last and its 4000 bytes (2 channels × 2 bytes × 1000
                // frames) are even, so no pad follows it and the audio ends the file.
                EXPECT_EQ (inspection.layout->dataOffset, file.size() - audio.size());
                EXPECT_EQ (inspection.layout->frames, 1000u);
            }
}

TEST (WavReader, ScalesIntegersAsTheFrameworkDoes)
{
    // Left-justified to 32 bits, converted to float (rounding there) and
    // scaled by 2^-31.
    struct Case
    {
        wav::Encoding encoding;
        raw_wav::Bytes bytes;
        float expected;
    };

    // For example, 24-bit 0x000001 gives 2^-23, and 32-bit 0x01000001 (16777217) rounds to 2^24 as
    // a float, giving 2^24 × 2^-31 = 2^-7.
    const Case cases[] = {
        { wav::Encoding::unsignedInt8, { 0x00 }, -1.0f },
        { wav::Encoding::unsignedInt8, { 0x80 }, 0.0f },
        { wav::Encoding::unsignedInt8, { 0xff }, 127.0f / 128.0f },
        { wav::Encoding::signedInt16, { 0x00, 0x80 }, -1.0f },
        { wav::Encoding::signedInt16, { 0xff, 0x7f }, 32767.0f / 32768.0f },
        { wav::Encoding::signedInt16, { 0x01, 0x00 }, 1.0f / 32768.0f },
        { wav::Encoding::signedInt24, { 0x00, 0x00, 0x80 }, -1.0f },
        { wav::Encoding::signedInt24, { 0xff, 0xff, 0x7f }, 8388607.0f / 8388608.0f },
        { wav::Encoding::signedInt24, { 0x01, 0x00, 0x00 }, std::ldexp (1.0f, -23) },
        { wav::Encoding::signedInt32, { 0x00, 0x00, 0x00, 0x80 }, -1.0f },
        // 2^31 - 1 rounds to 2^31 as a float: full scale reads as 1.
        { wav::Encoding::signedInt32, { 0xff, 0xff, 0xff, 0x7f }, 1.0f },
        { wav::Encoding::signedInt32, { 0x01, 0x00, 0x00, 0x01 }, std::ldexp (1.0f, -7) },
        { wav::Encoding::signedInt32, { 0x01, 0x00, 0x00, 0x00 }, std::ldexp (1.0f, -31) },
    };

    for (const auto& c : cases)
    {
        // The trace shows the encoding as its underlying integer.
        SCOPED_TRACE (static_cast<int> (c.encoding));
        EXPECT_EQ (decodeOne (c.encoding, c.bytes), c.expected);
    }
}

TEST (WavReader, CopiesFloatsBitForBitAndKeepsFiniteDoublesFinite)
{
    // A quiet NaN carrying payload bits; a bit-for-bit copy must keep them.
    const auto nanWithPayload = []
    {
        const std::uint32_t bits = 0x7fc01234;
        float value;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }();

    // Covers a plain value, negative zero, a subnormal, a NaN with a payload and negative
    // infinity, each compared by bits.
    for (const auto value : { 0.1f, -0.0f, FLT_MIN / 4.0f, nanWithPayload, -std::numeric_limits<float>::infinity() })
        EXPECT_TRUE (sameBits (decodeOne (wav::Encoding::float32, raw_wav::float32Samples ({ value })), value)) << value;

    struct Case
    {
        double in;
        float out;
    };

    // Finite doubles beyond float range clamp to ±FLT_MAX rather than becoming infinite. 1.0e-320,
    // far below float's smallest subnormal, reads as 0, and an actual infinity stays infinite.
    const Case doubles[] = {
        { 0.1, 0.1f },
        { -0.75, -0.75f },
        { 1.0e300, FLT_MAX },
        { -1.0e300, -FLT_MAX },
        { 1.0e-320, 0.0f },
        { std::numeric_limits<double>::infinity(), std::numeric_limits<float>::infinity() },
    };

    for (const auto& c : doubles)
        EXPECT_EQ (decodeOne (wav::Encoding::float64, raw_wav::float64Samples ({ c.in })), c.out) << c.in;

    // For doubles, a NaN is only required to stay a NaN; its payload is not checked.
    EXPECT_TRUE (std::isnan (decodeOne (wav::Encoding::float64, raw_wav::float64Samples ({ std::nan ("") }))));
}

TEST (WavReader, AFileCutShortAfterItWasInspectedFailsTheRead)
{
    const auto file = raw_wav::riff ({ raw_wav::chunk ("fmt ", raw_wav::formatBody (1, 1, 8000, 16)),
                                       raw_wav::chunk ("data", raw_wav::pcm16Tone (1, 100)) });
    const auto inspection = inspectBytes (file);
    ASSERT_TRUE (inspection.layout.has_value());

    // Removing 10 bytes from the end, where the 200-byte data chunk sits, takes away the last 5
    // mono 16-bit frames, 95 to 99.
    wav::MemorySource shorter (file.data(), file.size() - 10);
    wav::Reader reader (shorter, *inspection.layout);
    std::vector<float> samples (100);
    float* channels[] = { samples.data() };
    // Frames 0 to 89 are all still there. The read from 90 needs frames 95 to 99, which are gone,
    // so it must fail.
    EXPECT_TRUE (reader.read (0, 90, channels));
    EXPECT_FALSE (reader.read (90, 10, channels));
}

TEST (WavReader, TheFuzzersFindingsPassItsChecks)
{
    std::vector<std::filesystem::path> findings;
    for (const auto& entry : std::filesystem::directory_iterator (FLINTLOW_WAV_REGRESSIONS))
        findings.push_back (entry.path());

    // An empty folder fails the test, so a wrong regressions path cannot pass by finding nothing
    // to check.
    ASSERT_FALSE (findings.empty()) << FLINTLOW_WAV_REGRESSIONS;

    for (const auto& path : findings)
    {
        std::ifstream file (path, std::ios::binary);
        // The extra parentheses around the first argument keep this a variable definition rather
        // than a function declaration.
        const raw_wav::Bytes bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
        // The check returns an empty string when a file passes and a description of the failure
        // otherwise.
        EXPECT_EQ (wav_fuzz::inspectAndReadAll (bytes.data(), bytes.size()), "") << path.filename();
    }
}

TEST (WavFileSource, RefusesWhatIsNotARegularFileWithoutWaiting)
{
    // The folder name includes the process id so that runs at the same time do not share it.
    const auto directory = std::filesystem::temp_directory_path() / ("flintlow-wav-" + std::to_string (::getpid()));
    std::filesystem::create_directories (directory);
    const auto pipe = directory / "pipe.wav";
    ASSERT_EQ (::mkfifo (pipe.c_str(), 0600), 0);

    struct Case
    {
        std::filesystem::path path;
        const char* problem;
    };

    // Opening a named pipe for reading would wait for a writer.
    const Case cases[] = {
        { pipe, "the input is not a regular file" },
        { directory, "the input is not a regular file" },
        { directory / "missing.wav", "cannot read input file (No such file or directory)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path.string());
        std::string problem;
        // Each case must be refused at once, with no source returned and exactly the given problem
        // text.
        EXPECT_EQ (wav::FileSource::open (c.path.string(), problem), nullptr);
        EXPECT_EQ (problem, c.problem);
    }

    std::filesystem::remove_all (directory);
}

// The RIFF size field holds 32 bits. A plain WAV whose size would reach 2^32 wraps; from 4 GiB of
// audio the writer uses RF64 instead.
TEST (WavWriterGuard, TheRiffSizeWrapsOnlyInTheBandJustBelow4GiB)
{
    constexpr std::uint64_t fourGiB = std::uint64_t{ 1 } << 32;

    struct Case
    {
        std::uint64_t dataBytes;
        bool wraps;
    };

    // The writer's RIFF size is the audio, its pad byte and 96 bytes.
    const Case cases[] = {
        { 0, false },
        { fourGiB - 98, false }, // RIFF size 2^32 - 2
        { fourGiB - 97, true },  // odd: its pad byte takes the size to 2^32
        { fourGiB - 96, true },
        { fourGiB - 1, true },
        { fourGiB, false }, // RF64 from here on
        { 3 * fourGiB - 50, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (wav::riffSizeWraps (c.dataBytes), c.wraps) << c.dataBytes;
}
