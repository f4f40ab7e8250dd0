/*
 * Builds a catalogue of crafted WAV byte images, each with what the reader should report and how
 * the host should exit. Helpers make the pieces that cases need: deeply nested XML, metadata
 * chunks whose inner counts overrun their bodies, float tones with non-finite samples, and audio
 * led by silence. cases() assembles them with the raw_wav writers. Most are RIFF files of one
 * second of 8 kHz stereo 16-bit tone that differ in chunk order, missing pad bytes, oversized size
 * fields, unusual formats or missing chunks.
 */
#pragma once

// WAV files as users hand them over, hostile and odd ones among them: what
// the reader makes of each and what the offline host then does. The reader's
// tests, the host's tests and the WAV fuzzer's seeds all take them from here.

#include "RawWav.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace hostile_wav
{
// Every case runs at 8000 Hz, so `second` frames are one second of audio, and a stereo 16-bit
// second is 32000 bytes.
constexpr std::uint32_t rate = 8000;
constexpr int second = 8000; // frames

// One hostile file with what the reader and the host should make of it; every case with a reader
// refusal leaves frames and claimedFrames at 0 and hostExit at 1.
struct Case
{
    const char* what;
    raw_wav::Bytes bytes;

    // The reader: the frames it finds and those the header claims, or a
    // part of its refusal.
    std::uint64_t frames;
    // The header's claimed data size over the frame size; for example, a RIFF data chunk claiming
    // 0xffffffff bytes at 4 bytes a frame gives 1073741823.
    std::uint64_t claimedFrames;
    const char* readerRefusal; // empty when it reads the file

    // The host: its exit code and a part of what it says (its one error
    // line when it refuses); empty: the reader's refusal.
    int hostExit;
    const char* hostSays;
};

// Depth opening tags, then as many closing ones: depth 2 gives <a><a></a></a>, and 100000 gives
// 700000 bytes nested that deep.
inline raw_wav::Bytes nestedXml (int depth)
{
    std::string xml;
    for (int i = 0; i < depth; ++i)
        xml += "<a>";
    for (int i = 0; i < depth; ++i)
        xml += "</a>";
    return raw_wav::text (xml);
}

/** Metadata chunks of true sizes whose own fields lie: a bext far too short
    for its fields, cue and smpl counts of 2^32 - 1 and a label that claims
    more than its list. */
inline std::vector<raw_wav::Bytes> lyingMetadata()
{
    using namespace raw_wav;
    // Each body has its true length in its chunk header; only the counts inside overrun.
    Bytes cue, smpl, label;
    put32 (cue, 0xffffffff);
    // Zero bytes up to offset 28, where smpl keeps its loop count, then 2^32 - 1 loops and a zero
    // sampler data size, with no loop records after.
    smpl.resize (28);
    put32 (smpl, 0xffffffff);
    put32 (smpl, 0);
    // An adtl LIST holding a labl sub-chunk that claims 0x7fffffff bytes with nothing after its
    // size.
    putId (label, "adtl");
    putId (label, "labl");
    put32 (label, 0x7fffffff);
    // The order is fixed because cases() takes these by index 0 to 4; the bext body is 2 bytes and
    // the axml an unclosed '<'.
    return { chunk ("bext", text ("hi")), chunk ("cue ", cue), chunk ("smpl", smpl), chunk ("LIST", label), chunk ("axml", text ("<")) };
}

inline std::vector<float> toneWithNonFinite()
{
    std::vector<float> samples;
    for (int i = 0; i < second; ++i)
        for (int c = 0; c < 2; ++c)
            samples.push_back (static_cast<float> (raw_wav::toneAt (c, i)));

    // Interleaved stereo, so index 100 is frame 50 channel 0, 201 is frame 100 channel 1, and 302
    // is frame 151 channel 0: three non-finite samples, the count the host reports.
    samples[100] = std::numeric_limits<float>::quiet_NaN();
    samples[201] = std::numeric_limits<float>::infinity();
    samples[302] = -std::numeric_limits<float>::infinity();
    return samples;
}

inline std::vector<double> toneInDoubles()
{
    // The same tone as doubles, unrounded, for the 64-bit float case.
    std::vector<double> samples;
    for (int i = 0; i < second; ++i)
        for (int c = 0; c < 2; ++c)
            samples.push_back (raw_wav::toneAt (c, i));
    return samples;
}

/** The tone after `silentFrames` frames of silence, stereo 16-bit: audio
    that starts with zero bytes. */
inline raw_wav::Bytes toneAfterSilence (int silentFrames, int frames)
{
    // Four zero bytes per silent stereo 16-bit frame, then the tone for the rest, restarted at its
    // frame 0; for 12000 of 16008 frames that is 48000 zero bytes and 64032 in all.
    return raw_wav::join ({ raw_wav::Bytes (static_cast<std::size_t> (4 * silentFrames), 0), raw_wav::pcm16Tone (2, frames - silentFrames) });
}

inline std::vector<Case> cases()
{
    using namespace raw_wav;
    // PCM, stereo, 8000 Hz, 16-bit: block align 4 and byte rate 32000, shared by most cases.
    const auto fmt16 = chunk ("fmt ", formatBody (1, 2, rate, 16));
    const auto oneSecond = pcm16Tone (2, second);
    const auto data = chunk ("data", oneSecond);
    const auto metadata = lyingMetadata();

    // Five thousand 8-byte JUNK headers of size 0, past the 4096-chunk limit named in the reader's
    // refusal.
    Bytes manyChunks;
    for (int i = 0; i < 5000; ++i)
    {
        putId (manyChunks, "JUNK");
        put32 (manyChunks, 0);
    }

    // An RF64 header with no ds64, so nothing resolves the data chunk's 0xffffffff size.
    Bytes noDs64;
    putId (noDs64, "RF64");
    put32 (noDs64, 0xffffffff);
    putId (noDs64, "WAVE");
    noDs64 = join ({ noDs64, fmt16, chunkClaiming ("data", 0xffffffff, oneSecond) });

    // The host's summary of a readable one-second file, and the tail of its warning when the
    // header claims more than the file holds.
    const char* readsOneSecond = "1.0 s, stereo, 8000 Hz, 16-bit PCM";
    const char* holdsOneSecond = "but the file holds 1.0 s; rendering 1.0 s";

    // Claimed frames are claimed bytes over 4: 2^62 bytes give 2^60 frames, 2^64 - 1 gives its
    // quarter, and 0xffffffff gives 1073741823 frames, which is 134217.7 s at 8000 Hz. The 50 s
    // case claims 50 * 4 * 8000 = 1600000 bytes with only 2 s present.
    return {
        { "an iXML processing instruction inside an element",
          riff ({ fmt16, chunk ("iXML", text ("<a><?pi x?>text</a>")), data }),
          second, second, "", 0, readsOneSecond },
        { "iXML of 100,000 nested elements",
          riff ({ fmt16, chunk ("iXML", nestedXml (100000)), data }),
          second, second, "", 0, readsOneSecond },
        { "metadata chunks whose fields lie",
          riff ({ fmt16, metadata[0], metadata[1], metadata[2], metadata[3], metadata[4], data }),
          second, second, "", 0, readsOneSecond },
        { "a 5-byte LIST chunk without its pad byte before the format",
          riff ({ chunkClaiming ("LIST", 5, text ("INFOx")), fmt16, data }),
          second, second, "", 0, readsOneSecond },
        { "a 3-byte bext chunk without its pad byte before the audio",
          riff ({ fmt16, chunkClaiming ("bext", 3, text ("abc")), data }),
          second, second, "", 0, readsOneSecond },
        // Its data size, 64032 bytes, ends in the byte of a space: read
        // with the pad byte, the chunks walk on through the silence.
        { "a LIST chunk without its pad byte before audio that starts with 1.5 s of silence",
          riff ({ fmt16, chunkClaiming ("LIST", 5, text ("INFOx")), chunk ("data", toneAfterSilence (12000, 2 * second + 8)) }),
          2 * second + 8, 2 * second + 8, "", 0, "2.0 s, stereo, 8000 Hz, 16-bit PCM" },
        { "a LIST chunk without its pad byte before an A-law format",
          riff ({ chunkClaiming ("LIST", 5, text ("INFOx")), chunk ("fmt ", formatBody (6, 1, rate, 8)), chunk ("data", Bytes (second, 0xd5)) }),
          0, 0, "the samples are A-law (format tag 0x0006)", 1, "" },
        { "a printable pad byte before a chunk whose id ends in byte 1",
          riff ({ fmt16, chunkClaiming ("LIST", 5, text ("INFOxX")), chunkClaiming ("abc\x01", 2, Bytes (2, 0)), data }),
          second, second, "", 0, readsOneSecond },
        { "a padded odd-sized chunk before one of an unprintable id",
          riff ({ fmt16, chunk ("LIST", text ("INFOx")), chunkClaiming ("\x01\x02\x03\x04", 2, Bytes (2, 0)), data }),
          second, second, "", 0, readsOneSecond },
        { "a bext chunk before the audio that claims 4 GB",
          riff ({ fmt16, chunkClaiming ("bext", 0xffffffff, text ("hi")), data }),
          0, 0, "a 'bext' chunk claims 4294967295 bytes, past the end of the file, before its data chunk", 1, "" },
        { "a bext chunk that claims 4 GB after an odd-sized chunk",
          riff ({ fmt16, chunk ("LIST", text ("INFOx")), chunkClaiming ("bext", 0xffffffff, text ("hi")), data }),
          0, 0, "(a 'bext' chunk claims 4294967295 bytes, past the end of the file, before its data chunk, reading on past the pad byte of its 5-byte 'LIST' chunk at byte 36; nor does it read without pad bytes)", 1, "" },
        { "a chunk id of control characters that claims past the end",
          riff ({ fmt16, chunkClaiming ("\n\r\x01\x7f", 0x7fffffff, {}), data }),
          0, 0, "a '\?\?\?\?' chunk claims 2147483647 bytes", 1, "" },
        { "an RF64 ds64 that claims 2^62 bytes of audio",
          rf64 (std::uint64_t{ 1 } << 62, { fmt16, chunkClaiming ("data", 0xffffffff, oneSecond) }),
          second, std::uint64_t{ 1 } << 60, "", 0, holdsOneSecond },
        { "an RF64 ds64 that claims 2^64 - 1 bytes of audio",
          rf64 (std::numeric_limits<std::uint64_t>::max(), { fmt16, chunkClaiming ("data", 0xffffffff, oneSecond) }),
          second, std::numeric_limits<std::uint64_t>::max() / 4, "", 0, holdsOneSecond },
        { "a RIFF data chunk that claims 4 GB",
          riff ({ fmt16, chunkClaiming ("data", 0xffffffff, oneSecond) }),
          second, 0xffffffffu / 4, "", 0, "the header claims 134217.7 s but the file holds 1.0 s; rendering 1.0 s" },
        { "a data chunk that claims 50 s with 2 s there",
          riff ({ fmt16, chunkClaiming ("data", 50 * 4 * rate, pcm16Tone (2, 2 * second)) }),
          2 * second, 50 * second, "", 0, "the header claims 50.0 s but the file holds 2.0 s; rendering 2.0 s" },
        { "a 44-byte header that claims 5 s",
          riff ({ fmt16, chunkClaiming ("data", 5 * 4 * rate, {}) }),
          0, 5 * second, "", 1, "the input holds no audio (0 frames), though its header claims 5.0 s" },
        { "64-bit float",
          riff ({ chunk ("fmt ", formatBody (3, 2, rate, 64)), chunk ("data", float64Samples (toneInDoubles())) }),
          second, second, "", 0, "1.0 s, stereo, 8000 Hz, 64-bit float" },
        { "extensible 24-bit PCM",
          riff ({ chunk ("fmt ", extensibleFormatBody (1, 2, rate, 24, 24)), chunk ("data", pcm24Tone (2, second)) }),
          second, second, "", 0, "1.0 s, stereo, 8000 Hz, 24-bit PCM" },
        { "extensible 32-bit float, mono",
          riff ({ chunk ("fmt ", extensibleFormatBody (3, 1, rate, 32, 32)), chunk ("data", float32Samples (std::vector<float> (second, 0.25f))) }),
          second, second, "", 0, "1.0 s, mono, 8000 Hz, 32-bit float" },
        { "A-law",
          riff ({ chunk ("fmt ", formatBody (6, 1, rate, 8)), chunk ("data", Bytes (second, 0xd5)) }),
          0, 0, "the samples are A-law (format tag 0x0006)", 1, "" },
        { "mu-law",
          riff ({ chunk ("fmt ", formatBody (7, 1, rate, 8)), chunk ("data", Bytes (second, 0xff)) }),
          0, 0, "-law (format tag 0x0007)", 1, "" },
        { "IMA ADPCM",
          riff ({ chunk ("fmt ", formatBody (0x11, 1, rate, 4)), chunk ("data", Bytes (second, 0)) }),
          0, 0, "the samples are IMA ADPCM (format tag 0x0011)", 1, "" },
        { "A-law in an extensible format chunk",
          riff ({ chunk ("fmt ", extensibleFormatBody (6, 1, rate, 8, 8)), chunk ("data", Bytes (second, 0xd5)) }),
          0, 0, "the samples are A-law (format tag 0x0006)", 1, "" },
        { "NaN and infinity samples",
          riff ({ chunk ("fmt ", formatBody (3, 2, rate, 32)), chunk ("data", float32Samples (toneWithNonFinite())) }),
          second, second, "", 0, "the input holds 3 samples that are not finite (NaN or infinite), left out of its levels; the plug-in hears them as silence" },
        { "65535 channels",
          riff ({ chunk ("fmt ", formatBody (1, 65535, rate, 16)), data }),
          0, 0, "", 1, "unsupported channel count 65535" },
        { "5000 empty chunks before the audio",
          riff ({ fmt16, manyChunks, data }),
          0, 0, "more than 4096 chunks before its audio", 1, "" },
        { "a format chunk of 12 bytes",
          riff ({ chunk ("fmt ", Bytes (12, 1)), data }),
          0, 0, "its format chunk is 12 bytes, too short", 1, "" },
        { "no data chunk",
          riff ({ fmt16, chunk ("LIST", text ("INFO")) }),
          0, 0, "not a readable WAV file (no data chunk)", 1, "" },
        { "RF64 without a ds64 chunk",
          noDs64,
          0, 0, "an RF64 file without a ds64 chunk", 1, "" },
        { "text",
          text ("not audio"),
          0, 0, "not a readable WAV file (no RIFF or RF64 WAVE header)", 1, "" },
    };
}
} // namespace hostile_wav
