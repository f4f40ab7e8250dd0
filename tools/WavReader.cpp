#include "tools/WavReader.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wav
{
namespace
{
constexpr std::uint16_t pcmTag = 0x0001;
constexpr std::uint16_t floatTag = 0x0003;
constexpr std::uint16_t extensibleTag = 0xfffe;

/** An RF64 chunk size that says "see the ds64 chunk". */
constexpr std::uint32_t sizeInDs64 = 0xffffffff;

/** Real files have a few dozen chunks before their audio; a file of
    millions of empty chunks would otherwise keep the walk busy. */
constexpr int walkedChunkLimit = 4096;

/** The formats a WAV file may hold that the host does not decode, so that
    its refusal can name them. */
struct FormatName
{
    std::uint16_t tag;
    const char* name;
};

constexpr FormatName formatNames[] = {
    { 0x0002, "Microsoft ADPCM" },
    { 0x0006, "A-law" },
    { 0x0007, "\xc2\xb5-law" },
    { 0x0011, "IMA ADPCM" },
    { 0x0031, "GSM 6.10" },
    { 0x0040, "G.721 ADPCM" },
    { 0x0050, "MPEG" },
    { 0x0055, "MPEG Layer III" },
    { 0x0160, "Windows Media Audio" },
    { 0x0161, "Windows Media Audio" },
    { 0x2000, "AC-3" },
    { 0x674f, "Ogg Vorbis" },
    { 0x6750, "Ogg Vorbis" },
    { 0x6751, "Ogg Vorbis" },
    { 0x676f, "Ogg Vorbis" },
    { 0x6770, "Ogg Vorbis" },
    { 0x6771, "Ogg Vorbis" },
    { 0xf1ac, "FLAC" },
};

/** The sub-format GUID of WAVE_FORMAT_EXTENSIBLE after its first two bytes,
    which hold the format tag. */
constexpr std::uint8_t standardGuidTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };

std::uint16_t le16 (const std::uint8_t* p)
{
    return static_cast<std::uint16_t> (p[0] | (p[1] << 8));
}

std::uint32_t le32 (const std::uint8_t* p)
{
    return static_cast<std::uint32_t> (p[0]) | static_cast<std::uint32_t> (p[1]) << 8 | static_cast<std::uint32_t> (p[2]) << 16 | static_cast<std::uint32_t> (p[3]) << 24;
}

std::uint64_t le64 (const std::uint8_t* p)
{
    return static_cast<std::uint64_t> (le32 (p)) | static_cast<std::uint64_t> (le32 (p + 4)) << 32;
}

bool isId (const std::uint8_t* p, const char* id)
{
    return std::memcmp (p, id, 4) == 0;
}

/** A byte of a chunk id that reads as itself: printable ASCII. */
bool isPrintable (std::uint8_t byte)
{
    return byte >= 0x20 && byte < 0x7f;
}

/** A chunk id for a message: its bytes may be anything, a line break too. */
std::string printableId (const std::uint8_t* p)
{
    std::string id;
    for (int i = 0; i < 4; ++i)
        id += isPrintable (p[i]) ? static_cast<char> (p[i]) : '?';
    return id;
}

std::string hexTag (std::uint16_t tag)
{
    char text[8];
    std::snprintf (text, sizeof (text), "0x%04x", tag);
    return text;
}

bool readExactly (ByteSource& source, std::uint64_t offset, void* destination, std::size_t count)
{
    auto* bytes = static_cast<std::uint8_t*> (destination);

    while (count > 0)
    {
        const auto got = source.read (offset, bytes, count);
        if (got == 0)
            return false;

        offset += got;
        bytes += got;
        count -= got;
    }

    return true;
}

std::string unreadable (const std::string& why)
{
    return "not a readable WAV file (" + why + ")";
}

/** The sample format of a fmt chunk, or why the host cannot decode it. */
struct FormatReading
{
    std::optional<Format> format;
    std::string problem;
};

FormatReading readFormat (ByteSource& source, std::uint64_t body, std::uint64_t size)
{
    std::uint8_t fields[40] = {};
    const auto wanted = static_cast<std::size_t> (std::min<std::uint64_t> (size, sizeof (fields)));

    if (size < 16)
        return { std::nullopt, unreadable ("its format chunk is " + std::to_string (size) + " bytes, too short") };

    if (! readExactly (source, body, fields, wanted))
        return { std::nullopt, unreadable ("its format chunk is cut off") };

    auto tag = le16 (fields);
    const auto channels = le16 (fields + 2);
    const auto bits = le16 (fields + 14);
    const bool extensible = tag == extensibleTag;

    if (extensible)
    {
        if (size < 40)
            return { std::nullopt, unreadable ("its extensible format chunk is " + std::to_string (size) + " bytes, too short") };

        if (std::memcmp (fields + 26, standardGuidTail, sizeof (standardGuidTail)) != 0)
            return { std::nullopt, "unsupported sample format: an extensible format of an unknown sub-format" };

        tag = le16 (fields + 24);
    }

    if (channels == 0)
        return { std::nullopt, unreadable ("its format chunk gives 0 channels") };

    Format format;
    format.channels = channels;
    format.sampleRate = le32 (fields + 4);

    // Plain PCM keeps samples of odd widths in whole bytes; extensible
    // formats give the container's width.
    const auto containerBytes = extensible ? (bits % 8 == 0 ? bits / 8 : 0) : (bits + 7) / 8;

    if (tag == pcmTag && bits > 0 && containerBytes >= 1 && containerBytes <= 4)
    {
        constexpr Encoding byWidth[] = { Encoding::unsignedInt8, Encoding::signedInt16, Encoding::signedInt24, Encoding::signedInt32 };
        format.encoding = byWidth[containerBytes - 1];
        return { format, {} };
    }

    if (tag == floatTag && (bits == 32 || bits == 64))
    {
        format.encoding = bits == 32 ? Encoding::float32 : Encoding::float64;
        return { format, {} };
    }

    const auto supported = "; the host reads PCM of 8 to 32 bits and 32- or 64-bit float";

    if (tag == pcmTag || tag == floatTag)
        return { std::nullopt, "unsupported sample format: " + std::to_string (bits) + "-bit " + (tag == pcmTag ? "PCM" : "float") + supported };

    const auto named = std::find_if (std::begin (formatNames), std::end (formatNames), [tag] (const auto& f)
                                     { return f.tag == tag; });
    const std::string name = named != std::end (formatNames) ? named->name : "an unknown format";

    return { std::nullopt, "unsupported sample format: the samples are " + name + " (format tag " + hexTag (tag) + ")" + supported };
}

/** The framework's reader scales integers, left-justified to 32 bits, by
    this one factor (2^-31). */
constexpr float fixedToFloat = 1.0f / static_cast<float> (0x7fffffff);

float fromLeftJustified (std::uint32_t bits)
{
    return static_cast<float> (static_cast<std::int32_t> (bits)) * fixedToFloat;
}

template <Encoding encoding>
float decodeSample (const std::uint8_t* s)
{
    if constexpr (encoding == Encoding::unsignedInt8)
        return fromLeftJustified (static_cast<std::uint32_t> (s[0] ^ 0x80u) << 24);
    else if constexpr (encoding == Encoding::signedInt16)
        return fromLeftJustified (static_cast<std::uint32_t> (s[0]) << 16 | static_cast<std::uint32_t> (s[1]) << 24);
    else if constexpr (encoding == Encoding::signedInt24)
        return fromLeftJustified (static_cast<std::uint32_t> (s[0]) << 8 | static_cast<std::uint32_t> (s[1]) << 16 | static_cast<std::uint32_t> (s[2]) << 24);
    else if constexpr (encoding == Encoding::signedInt32)
        return fromLeftJustified (le32 (s));
    else if constexpr (encoding == Encoding::float32)
    {
        const auto bits = le32 (s);
        float value;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }
    else
    {
        const auto bits = le64 (s);
        double value;
        std::memcpy (&value, &bits, sizeof (value));

        // Finite stays finite: a double beyond float's range would otherwise
        // become an infinity (and its conversion is undefined).
        if (std::isfinite (value))
            return static_cast<float> (std::clamp (value, -static_cast<double> (FLT_MAX), static_cast<double> (FLT_MAX)));

        return static_cast<float> (value);
    }
}

template <Encoding encoding>
void decodeAll (const Format& format, const std::uint8_t* interleaved, std::size_t frames, float* const* channels)
{
    const auto width = static_cast<std::size_t> (format.bytesPerSample());
    const auto stride = format.bytesPerFrame();

    for (int c = 0; c < format.channels; ++c)
    {
        auto* out = channels[c];
        if (out == nullptr)
            continue;

        const auto* sample = interleaved + static_cast<std::size_t> (c) * width;
        for (std::size_t i = 0; i < frames; ++i, sample += stride)
            out[i] = decodeSample<encoding> (sample);
    }
}
} // namespace

//==============================================================================
MemorySource::MemorySource (const void* data, std::size_t size)
    : bytes (static_cast<const std::uint8_t*> (data))
    , length (size)
{
}

std::size_t MemorySource::read (std::uint64_t offset, void* destination, std::size_t count)
{
    if (offset >= length)
        return 0;

    const auto available = std::min<std::uint64_t> (count, length - offset);
    std::memcpy (destination, bytes + offset, static_cast<std::size_t> (available));
    return static_cast<std::size_t> (available);
}

FileSource::FileSource (int descriptor, std::uint64_t size)
    : fd (descriptor)
    , length (size)
{
}

FileSource::~FileSource()
{
    ::close (fd);
}

std::unique_ptr<FileSource> FileSource::open (const std::string& path, std::string& problem)
{
    // Non-blocking, so that a named pipe cannot hold the host at the open.
    const int descriptor = ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);

    if (descriptor < 0)
    {
        problem = std::string ("cannot read input file (") + std::strerror (errno) + ")";
        return nullptr;
    }

    struct stat info
    {
    };

    if (::fstat (descriptor, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (descriptor);
        problem = "the input is not a regular file";
        return nullptr;
    }

    return std::unique_ptr<FileSource> (new FileSource (descriptor, static_cast<std::uint64_t> (info.st_size)));
}

std::size_t FileSource::read (std::uint64_t offset, void* destination, std::size_t count)
{
    if (offset >= length)
        return 0;

    for (;;)
    {
        const auto got = ::pread (fd, destination, count, static_cast<off_t> (offset));

        if (got >= 0)
            return static_cast<std::size_t> (got);

        if (errno != EINTR)
            return 0;
    }
}

//==============================================================================
int Format::bytesPerSample() const
{
    switch (encoding)
    {
        case Encoding::unsignedInt8:
            return 1;
        case Encoding::signedInt16:
            return 2;
        case Encoding::signedInt24:
            return 3;
        case Encoding::signedInt32:
            return 4;
        case Encoding::float32:
            return 4;
        case Encoding::float64:
            return 8;
    }

    return 1;
}

std::string Format::describe() const
{
    const bool isFloat = encoding == Encoding::float32 || encoding == Encoding::float64;
    return std::to_string (8 * bytesPerSample()) + (isFloat ? "-bit float" : "-bit PCM");
}

namespace
{
/** Where one walk of the chunk list ended. */
struct Walk
{
    std::optional<Layout> layout;

    // A refusal of what the walk found, such as a format the host cannot
    // decode: another walk would find the same.
    std::string refusal;

    // Otherwise why the walk did not reach the format and the audio, and the
    // first odd-sized chunk it passed, whose pad byte it took as there or
    // not there: "its 5-byte 'LIST' chunk at byte 12".
    std::string stoppedBecause;
    std::string firstOddChunk;
};

/** Walks the chunks up to the format and the audio, taking the pad byte
    after an odd-sized chunk as there when `padded`, as left out otherwise. */
Walk walkChunks (ByteSource& source, bool rf64, bool padded)
{
    const auto fileSize = source.size();
    std::optional<std::uint64_t> ds64DataSize;
    FormatReading format;
    std::optional<std::uint64_t> dataOffset, claimedBytes;
    std::string stoppedBy; // a chunk that claims more than the file holds
    std::string firstOddChunk;
    std::uint64_t position = 12; // after "RIFF", its size and "WAVE"

    const auto stopped = [&firstOddChunk] (const std::string& why)
    {
        Walk walk;
        walk.stoppedBecause = why;
        walk.firstOddChunk = firstOddChunk;
        return walk;
    };

    const auto refused = [] (const std::string& problem)
    {
        Walk walk;
        walk.refusal = problem;
        return walk;
    };

    for (int index = 0; ! (format.format && dataOffset); ++index)
    {
        if (index == walkedChunkLimit)
            return stopped ("more than " + std::to_string (walkedChunkLimit) + " chunks before its audio");

        std::uint8_t chunk[8];
        if (! readExactly (source, position, chunk, sizeof (chunk)))
            break;

        const auto body = position + sizeof (chunk);
        const auto sizeField = le32 (chunk + 4);
        std::uint64_t size = sizeField;

        if (rf64 && index == 0)
        {
            // The 64-bit sizes: of the RIFF, of the data and the sample count.
            std::uint8_t sizes[24];
            if (! isId (chunk, "ds64") || sizeField < sizeof (sizes) || ! readExactly (source, body, sizes, sizeof (sizes)))
                return refused (unreadable ("an RF64 file without a ds64 chunk"));

            ds64DataSize = le64 (sizes + 8);
        }
        else if (isId (chunk, "data") && ! dataOffset)
        {
            if (rf64 && sizeField == sizeInDs64)
                size = *ds64DataSize;

            dataOffset = body;
            claimedBytes = size;
        }
        else if (isId (chunk, "fmt ") && ! format.format)
        {
            format = readFormat (source, body, size);
            if (! format.problem.empty())
                return refused (format.problem);
        }
        else if (rf64 && sizeField == sizeInDs64)
        {
            // Only ds64's table knows where this chunk ends.
            stoppedBy = "a '" + printableId (chunk) + "' chunk of a size the host does not look up";
            break;
        }

        const auto remaining = body < fileSize ? fileSize - body : 0;
        if (size > remaining)
        {
            if (! isId (chunk, "data"))
                stoppedBy = "a '" + printableId (chunk) + "' chunk claims " + std::to_string (size) + " bytes, past the end of the file";
            break;
        }

        position = body + size;

        if ((size & 1) != 0)
        {
            if (firstOddChunk.empty())
                firstOddChunk = "its " + std::to_string (size) + "-byte '" + printableId (chunk) + "' chunk at byte " + std::to_string (body - sizeof (chunk));

            if (padded)
                ++position;
        }
    }

    const auto before = [&stoppedBy] (const std::string& what)
    { return stoppedBy.empty() ? "no " + what : stoppedBy + ", before its " + what; };

    if (! format.format)
        return stopped (before ("format chunk"));

    if (! dataOffset)
        return stopped (before ("data chunk"));

    Layout layout;
    layout.format = *format.format;
    layout.rf64 = rf64;
    layout.dataOffset = *dataOffset;

    const auto frameBytes = layout.format.bytesPerFrame();
    const auto present = std::min<std::uint64_t> (*claimedBytes, fileSize - *dataOffset);
    layout.frames = present / frameBytes;
    layout.claimedFrames = *claimedBytes / frameBytes;

    Walk walk;
    walk.layout = layout;
    return walk;
}
} // namespace

Inspection inspect (ByteSource& source)
{
    std::uint8_t header[12];

    if (! readExactly (source, 0, header, sizeof (header)) || ! (isId (header, "RIFF") || isId (header, "RF64")) || ! isId (header + 8, "WAVE"))
        return { std::nullopt, unreadable ("no RIFF or RF64 WAVE header") };

    const bool rf64 = isId (header, "RF64");
    const auto padded = walkChunks (source, rf64, true);

    if (padded.layout)
        return { padded.layout, {} };

    if (! padded.refusal.empty())
        return { std::nullopt, padded.refusal };

    if (padded.firstOddChunk.empty())
        return { std::nullopt, unreadable (padded.stoppedBecause) };

    // Some writers leave out the pad byte after an odd-sized chunk. Only a
    // file whose chunks, each padded, lead nowhere is read as one of theirs,
    // so that whether a file reads never hangs on what its audio holds.
    const auto unpadded = walkChunks (source, rf64, false);

    if (unpadded.layout)
        return { unpadded.layout, {} };

    if (! unpadded.refusal.empty())
        return { std::nullopt, unpadded.refusal };

    return { std::nullopt, unreadable (padded.stoppedBecause + ", reading on past the pad byte of " + padded.firstOddChunk + "; nor does it read without pad bytes") };
}

void decode (const Format& format, const std::uint8_t* interleaved, std::size_t frames, float* const* channels)
{
    switch (format.encoding)
    {
        case Encoding::unsignedInt8:
            decodeAll<Encoding::unsignedInt8> (format, interleaved, frames, channels);
            break;
        case Encoding::signedInt16:
            decodeAll<Encoding::signedInt16> (format, interleaved, frames, channels);
            break;
        case Encoding::signedInt24:
            decodeAll<Encoding::signedInt24> (format, interleaved, frames, channels);
            break;
        case Encoding::signedInt32:
            decodeAll<Encoding::signedInt32> (format, interleaved, frames, channels);
            break;
        case Encoding::float32:
            decodeAll<Encoding::float32> (format, interleaved, frames, channels);
            break;
        case Encoding::float64:
            decodeAll<Encoding::float64> (format, interleaved, frames, channels);
            break;
    }
}

//==============================================================================
Reader::Reader (ByteSource& sourceToUse, const Layout& layoutToUse)
    : source (sourceToUse)
    , fileLayout (layoutToUse)
{
}

bool Reader::read (std::uint64_t start, std::size_t frames, float* const* channels)
{
    if (start > fileLayout.frames || frames > fileLayout.frames - start)
        return false;

    // Within what the file held when inspected, so neither product overflows.
    const auto frameBytes = fileLayout.format.bytesPerFrame();
    bytes.resize (frames * frameBytes);

    if (! readExactly (source, fileLayout.dataOffset + start * frameBytes, bytes.data(), bytes.size()))
        return false;

    decode (fileLayout.format, bytes.data(), frames, channels);
    return true;
}

bool riffSizeWraps (std::uint64_t dataBytes)
{
    constexpr std::uint64_t fourGiB = std::uint64_t{ 1 } << 32;
    return dataBytes < fourGiB && writerHeaderBytes + dataBytes + (dataBytes & 1) >= fourGiB;
}
} // namespace wav
