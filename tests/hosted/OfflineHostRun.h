#pragma once

// Runs the offline host as a user does, with two limits that a fault cannot
// pass: output files stop at 64 MiB (a write beyond then fails, as on a full
// disk, instead of filling the disk of the machine that runs the tests) and a
// run that hangs is killed after a minute. SIGXFSZ reaches the host at its
// default action, whatever the tests were started with: the host itself must
// turn a write past the limit into an error.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>

namespace host_run
{
/** A sine of half full scale, a slightly higher one in each further channel. */
inline juce::AudioBuffer<float> tone (int channels, int frames)
{
    juce::AudioBuffer<float> audio (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, 0.5f * static_cast<float> (std::sin (0.01 * i * (c + 1))));
    return audio;
}

struct RunResult
{
    int exitCode = -1;
    juce::String output; // stdout and stderr
};

constexpr int fileSizeLimitBlocks = 131072; // of 512 bytes, as the shell counts
constexpr int timeLimitSeconds = 60;

/** `wrapper` is a command put before the host: another user's, or a smaller
    file size limit (`prlimit --fsize=N`). */
inline RunResult runHost (const juce::StringArray& arguments, bool quiet = true, const juce::String& wrapper = {})
{
    // The shell sets the limits for the processes it starts. A shell cannot
    // undo a signal it was started ignoring; env can. The shell waits, rather
    // than becoming the host, so that a host ended by a signal exits with
    // 128 and its number: the framework reads such an end as 0.
    juce::StringArray command{ "/bin/sh", "-c",
                               "ulimit -f " + juce::String (fileSizeLimitBlocks) + " && env --default-signal=XFSZ timeout -s KILL " + juce::String (timeLimitSeconds) + " " + wrapper + " \"$0\" \"$@\"; exit $?",
                               FLINTLOW_OFFLINE_HOST };
    if (quiet)
        command.add ("--quiet");
    command.addArray (arguments);

    juce::ChildProcess process;
    RunResult result;

    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;

    result.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (1000 * (timeLimitSeconds + 10));
    result.exitCode = static_cast<int> (process.getExitCode());
    return result;
}

/** A scratch directory for a test's files, removed afterwards. */
class ScratchDirectoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        directory = juce::File::createTempFile ("flintlow-host-test");
        ASSERT_TRUE (directory.createDirectory());
    }

    void TearDown() override { directory.deleteRecursively(); }

    juce::File directory;
};
} // namespace host_run
