#pragma once

// Reads the audio of a WAV file for the offline host, and nothing else. The
// files come from anywhere, so the reader walks the chunk list itself, reads
// only the format and where the audio lies, skips every other chunk unread
// and believes no length that the file does not back with bytes.
//
// Framework-free: the fuzz and sanitizer builds, which build no hosting,
// build and test it too.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wav
{
/** Bytes at an offset: a file on disk, or memory for tests and the fuzzer. */
class ByteSource
{
public:
    virtual ~ByteSource() = default;

    virtual std::uint64_t size() const = 0;

    /** Reads up to `count` bytes from `offset` on; returns how many it read. */
    virtual std::size_t read (std::uint64_t offset, void* destination, std::size_t count) = 0;
};

class MemorySource final : public ByteSource
{
public:
    MemorySource (const void* data, std::size_t size);

    std::uint64_t size() const override { return length; }
    std::size_t read (std::uint64_t offset, void* destination, std::size_t count) override;

private:
    const std::uint8_t* bytes;
    std::size_t length;
};

/** A regular file, read with positioned reads. */
class FileSource final : public ByteSource
{
public:
    ~FileSource() override;

    /** Opens `path`; on failure returns nothing and says why in `problem`. */
    static std::unique_ptr<FileSource> open (const std::string& path, std::string& problem);

    std::uint64_t size() const override { return length; }
    std::size_t read (std::uint64_t offset, void* destination, std::size_t count) override;

private:
    FileSource (int descriptor, std::uint64_t size);

    int fd;
    std::uint64_t length;
};

/** How samples are stored, each in a container of whole bytes. */
enum class Encoding
{
    unsignedInt8,
    signedInt16,
    signedInt24,
    signedInt32,
    float32,
    float64
};

struct Format
{
    int channels = 0; // as the header gives it, 1 to 65535
    std::uint32_t sampleRate = 0;
    Encoding encoding = Encoding::signedInt16;

    int bytesPerSample() const;
    std::size_t bytesPerFrame() const { return static_cast<std::size_t> (channels) * static_cast<std::size_t> (bytesPerSample()); }

    /** For example "24-bit PCM" or "64-bit float". */
    std::string describe() const;
};

/** Where a file's audio lies, and how much of it the header claims. */
struct Layout
{
    Format format;
    bool rf64 = false;
    std::uint64_t dataOffset = 0;    // of the first frame
    std::uint64_t frames = 0;        // whole frames the file holds
    std::uint64_t claimedFrames = 0; // whole frames the header claims; at least `frames`
};

/** A layout, or one line on why the file cannot be read. */
struct Inspection
{
    std::optional<Layout> layout;
    std::string problem;
};

/** Walks the chunks up to the format and the audio, with a pad byte after
    each odd-sized chunk; only where that walk does not reach them, walks
    again as though every pad byte were left out. Of the other chunks it
    reads only their ids and sizes, whatever they claim to hold. */
Inspection inspect (ByteSource& source);

/** Converts `frames` frames of interleaved samples into one array per
    channel (a null pointer skips its channel). Integers come out as the
    framework's WAV reader gives them: left-justified to 32 bits, converted
    to float and scaled by 2^-31. 32-bit float is copied bit for bit; 64-bit
    float is rounded to the nearest float, finite values within float's
    range. */
void decode (const Format& format, const std::uint8_t* interleaved, std::size_t frames, float* const* channels);

/** Reads frames of an inspected source. */
class Reader
{
public:
    Reader (ByteSource& sourceToUse, const Layout& layoutToUse);

    /** Reads frames [start, start + frames), which must lie within the file's
        frames; false when the source gives fewer bytes than it held when it
        was inspected. */
    bool read (std::uint64_t start, std::size_t frames, float* const* channels);

    const Layout& layout() const noexcept { return fileLayout; }

private:
    ByteSource& source;
    Layout fileLayout;
    std::vector<std::uint8_t> bytes;
};

/** What the framework's WAV writer's RIFF size counts besides the audio and
    its pad byte, with no metadata: its header after the size field. */
constexpr std::uint64_t writerHeaderBytes = 96;

/** The framework's writer switches to RF64 only once the audio reaches
    4 GiB, but its 32-bit RIFF size also counts its header and so wraps a
    little before that. Whether an output of `dataBytes` bytes of audio lands
    in that band, where the file would come out malformed. */
bool riffSizeWraps (std::uint64_t dataBytes);
} // namespace wav
