#include "HostOutput.h"

#include "tools/WavReader.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace
{
/** A file written through a buffer, every byte of it checked. The framework's
    own file stream drops the result of the writes it makes while seeking and
    when it is deleted, which is where the WAV writer puts the end of the
    audio and the header; a disk that fills there would go unnoticed. */
class CheckedFileStream final : public juce::OutputStream
{
public:
    CheckedFileStream (int descriptor, std::shared_ptr<WriteOutcome> outcomeToSet)
        : fd (descriptor)
        , outcome (std::move (outcomeToSet))
    {
        buffer.reserve (capacity);
    }

    ~CheckedFileStream() override
    {
        flush();

        if (::close (fd) != 0)
            outcome->failed = true;
    }

    juce::int64 getPosition() override { return bufferStart + static_cast<juce::int64> (buffer.size()); }

    bool setPosition (juce::int64 newPosition) override
    {
        if (newPosition < 0 || ! drain())
            return false;

        bufferStart = newPosition;
        return true;
    }

    bool write (const void* data, size_t bytes) override
    {
        if (buffer.size() + bytes > capacity && ! drain())
            return false;

        const auto* first = static_cast<const std::uint8_t*> (data);

        if (bytes >= capacity)
        {
            if (! writeAt (bufferStart, first, bytes))
                return false;

            bufferStart += static_cast<juce::int64> (bytes);
            return true;
        }

        buffer.insert (buffer.end(), first, first + bytes);
        return true;
    }

    /** Writes what is buffered and waits for the disk: a file system may
        report a full disk or a failed device only here. */
    void flush() override
    {
        if (drain() && ::fsync (fd) != 0)
            fail();
    }

private:
    static constexpr std::size_t capacity = 16384; // as the framework's file stream

    bool fail()
    {
        outcome->failed = true;
        return false;
    }

    bool drain()
    {
        const bool written = writeAt (bufferStart, buffer.data(), buffer.size());
        bufferStart += static_cast<juce::int64> (buffer.size());
        buffer.clear();
        return written;
    }

    /** A write that stops short is carried on, so that a full disk shows as
        the error of the next one. */
    bool writeAt (juce::int64 offset, const std::uint8_t* bytes, std::size_t count)
    {
        if (outcome->failed)
            return false;

        while (count > 0)
        {
            const auto written = ::pwrite (fd, bytes, count, static_cast<off_t> (offset));

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                return fail();

            bytes += written;
            count -= static_cast<std::size_t> (written);
            offset += written;
        }

        return true;
    }

    int fd;
    std::shared_ptr<WriteOutcome> outcome;
    std::vector<std::uint8_t> buffer;
    juce::int64 bufferStart = 0; // where the buffer's first byte goes
};

/** Why the target's folder cannot take the file: the first part of its path
    that exists is a file, or the folder is missing. */
juce::String missingFolder (const juce::File& folder)
{
    for (auto part = folder; part != part.getParentDirectory(); part = part.getParentDirectory())
        if (part.existsAsFile())
            return "cannot write output file: " + part.getFullPathName() + " is a file, where a folder should be";

    return "cannot write output file: the folder " + folder.getFullPathName() + " does not exist";
}
} // namespace

OutputFile::OutputFile (const juce::File& target, double sampleRate, int channels, int bits, juce::int64 frames)
    : temporary (target, juce::TemporaryFile::useHiddenFile)
{
    const auto dataBytes = static_cast<std::uint64_t> (frames) * static_cast<std::uint64_t> (channels * bits / 8);
    if (wav::riffSizeWraps (dataBytes))
        throw HostError{ "the output would hold " + juce::String (dataBytes) + " bytes of audio, just under 4 GiB, where the WAV writer's RIFF size overflows; choose other --bits" };

    if (target.isDirectory())
        throw HostError{ "output is a directory: " + target.getFullPathName() };

    if (! target.getParentDirectory().isDirectory())
        throw HostError{ missingFolder (target.getParentDirectory()) };

    // As the framework's file stream would create it.
    const int descriptor = ::open (temporary.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0)
        throw HostError{ "cannot write output file: " + target.getFullPathName() };

    auto stream = std::make_unique<CheckedFileStream> (descriptor, outcome);

    juce::WavAudioFormat wav;
    writer.reset (wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (channels), bits, {}, 0));
    if (writer == nullptr)
        throw HostError{ "cannot write a " + juce::String (bits) + "-bit WAV at " + juce::String (sampleRate) + " Hz" };
    stream.release();
}

void OutputFile::write (const juce::AudioBuffer<float>& buffer, int frames)
{
    if (! writer->writeFromAudioSampleBuffer (buffer, 0, frames))
        throw HostError{ "writing the output failed (disk full?)" };
}

void OutputFile::commit()
{
    // Deleting the writer writes the header and the last of the audio, syncs
    // and closes the file; its stream records any of that which failed.
    writer.reset();

    if (outcome->failed)
        throw HostError{ "writing the output failed (disk full?)" };

    if (! temporary.overwriteTargetFileWithTemporary())
        throw HostError{ "cannot replace the output file: " + temporary.getTargetFile().getFullPathName() };
}
