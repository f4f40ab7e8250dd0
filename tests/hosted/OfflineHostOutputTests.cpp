// The offline host's output when the disk fills: at whatever byte a write
// fails, the host says so, removes what it wrote and leaves the previous file
// as it was; only a file written to its last byte replaces it.

#include "HostOutput.h"
#include "OfflineHostRun.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

namespace
{
/** Files this process writes may grow to `bytes` only, as on a disk that
    fills there: a write that reaches it stops short, the next one fails. The
    signal that would end the process instead is ignored meanwhile, as the
    host ignores it. */
class FileSizeLimit
{
public:
    explicit FileSizeLimit (rlim_t bytes)
    {
        getrlimit (RLIMIT_FSIZE, &previous);
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        auto limit = previous;
        limit.rlim_cur = std::min (bytes, previous.rlim_max);
        EXPECT_EQ (setrlimit (RLIMIT_FSIZE, &limit), 0);
    }

    ~FileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

private:
    rlimit previous{};
    void (*previousHandler) (int) = nullptr;
};

using host_run::tone;

/** Writes `audio` as the host does, in blocks; the HostError's message, or
    nothing when the output was committed. */
juce::String writeAsTheHostDoes (const juce::File& target, const juce::AudioBuffer<float>& audio, int bits)
{
    try
    {
        OutputFile output (target, 8000.0, audio.getNumChannels(), bits, audio.getNumSamples());
        juce::AudioBuffer<float> block (audio.getNumChannels(), 512);

        for (int start = 0; start < audio.getNumSamples(); start += 512)
        {
            const auto frames = std::min (512, audio.getNumSamples() - start);
            for (int c = 0; c < audio.getNumChannels(); ++c)
                block.copyFrom (c, 0, audio, c, start, frames);
            output.write (block, frames);
        }

        output.commit();
        return {};
    }
    catch (const HostError& failure)
    {
        return failure.message;
    }
}

juce::MemoryBlock contentsOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

/** A folder of its own on a RAM disk where there is one: the files are
    written twenty thousand times, and syncing them to a real disk each time
    would be slow. */
class OfflineHostOutput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const juce::File ramDisk ("/dev/shm");
        directory = ramDisk.isDirectory() ? ramDisk.getNonexistentChildFile ("flintlow-output-test", {}, false)
                                          : juce::File::createTempFile ("flintlow-output-test");
        ASSERT_TRUE (directory.createDirectory());
    }

    void TearDown() override { directory.deleteRecursively(); }

    juce::File directory;
};
} // namespace

TEST_F (OfflineHostOutput, ReplacesThePreviousFileOnlyOnceEveryByteIsWritten)
{
    struct Case
    {
        const char* what;
        int channels;
        int bits;
        int frames;
    };

    // Larger than the stream's buffer, so that it is drained once while the
    // audio is written and once more at the end with the header; the 24-bit
    // mono audio has an odd length, which the writer pads with a byte.
    const Case cases[] = {
        { "24-bit mono", 1, 24, 6667 },
        { "32-bit float stereo", 2, 32, 2500 },
    };

    const auto target = directory.getChildFile ("out.wav");
    const juce::String previous ("the previous render");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto audio = tone (c.channels, c.frames);
        target.deleteFile();
        ASSERT_EQ (writeAsTheHostDoes (target, audio, c.bits), "");
        const auto complete = contentsOf (target);
        ASSERT_GT (complete.getSize(), 16384u);

        // Every byte at which the disk could fill, and room for the whole file.
        for (rlim_t limit = 0; limit <= complete.getSize() + 1; ++limit)
        {
            SCOPED_TRACE ("disk full at byte " + juce::String (static_cast<juce::int64> (limit)));
            ASSERT_TRUE (target.replaceWithText (previous));

            juce::String failure;
            {
                FileSizeLimit disk (limit);
                failure = writeAsTheHostDoes (target, audio, c.bits);
            }

            if (limit < complete.getSize())
            {
                ASSERT_EQ (failure, "writing the output failed: " + juce::String (std::strerror (EFBIG)));
                ASSERT_EQ (target.loadFileAsString(), previous);
            }
            else
            {
                ASSERT_EQ (failure, "");
                ASSERT_TRUE (contentsOf (target) == complete);
            }

            // Nothing else is left behind, hidden files included.
            ASSERT_EQ (directory.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 1);
            ASSERT_EQ (directory.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
        }
    }
}

TEST_F (OfflineHostOutput, TheHostExitsWithOneLineAndKeepsThePreviousFileWhenTheDiskFillsAtTheEnd)
{
    // The host itself, with the size its output may reach set in bytes and
    // SIGXFSZ at its default action, so that the host must ignore it: where
    // the last of the file fails, and where all of it fits.
    const auto input = directory.getChildFile ("in.wav");
    ASSERT_EQ (writeAsTheHostDoes (input, tone (2, 80000), 16), "");
    const auto output = directory.getChildFile ("out.wav");
    const juce::StringArray arguments{ input.getFullPathName(), "-o", output.getFullPathName(), "--bits", "32" };

    ASSERT_EQ (host_run::runHost (arguments).exitCode, 0);
    const auto complete = contentsOf (output);
    const auto size = static_cast<juce::int64> (complete.getSize());

    for (const auto limit : { size - 16384 - 1, size - 4096, size - 1, size })
    {
        SCOPED_TRACE ("room for " + juce::String (limit) + " of " + juce::String (size) + " bytes");
        ASSERT_TRUE (output.replaceWithText ("the previous render"));
        const auto result = host_run::runHost (arguments, true, "prlimit --fsize=" + juce::String (limit));

        if (limit < size)
        {
            EXPECT_EQ (result.exitCode, 1);
            EXPECT_EQ (result.output.trim(), "flintlow_offline_host: error: writing the output failed: " + juce::String (std::strerror (EFBIG)));
            EXPECT_EQ (output.loadFileAsString(), "the previous render");
        }
        else
        {
            EXPECT_EQ (result.exitCode, 0) << result.output;
            EXPECT_TRUE (contentsOf (output) == complete);
        }

        EXPECT_EQ (directory.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
    }
}

TEST_F (OfflineHostOutput, WritesTheSameBytesAsTheFrameworksFileStream)
{
    // As the host wrote its output before: the framework's writer on the
    // framework's file stream. Odd lengths get the writer's pad byte, and
    // long ones pass the stream's buffer more than once.
    for (const int channels : { 1, 2 })
        for (const int bits : { 16, 24, 32 })
            for (const int frames : { 1, 4001, 30011 })
            {
                SCOPED_TRACE (juce::String (channels) + " channels, " + juce::String (bits) + " bits, " + juce::String (frames) + " frames");
                const auto audio = tone (channels, frames);
                const auto ours = directory.getChildFile ("ours.wav");
                const auto theirs = directory.getChildFile ("theirs.wav");
                ASSERT_EQ (writeAsTheHostDoes (ours, audio, bits), "");

                {
                    juce::WavAudioFormat wav;
                    auto stream = std::make_unique<juce::FileOutputStream> (theirs);
                    std::unique_ptr<juce::AudioFormatWriter> writer (
                        wav.createWriterFor (stream.get(), 8000.0, static_cast<unsigned int> (channels), bits, {}, 0));
                    ASSERT_NE (writer, nullptr);
                    stream.release();

                    for (int start = 0; start < frames; start += 512)
                        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, start, std::min (512, frames - start)));
                }

                EXPECT_TRUE (contentsOf (ours) == contentsOf (theirs));
                theirs.deleteFile();
            }
}
