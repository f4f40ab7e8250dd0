// The offline host with files from anywhere: hostile ones end in seconds,
// with one line and the documented exit code, and never write more than the
// input holds; ordinary ones reach the plug-in as the framework's reader gave
// them. Also what the report says about the render, and the exit codes.

#include "HostileWavFiles.h"
#include "OfflineHostRun.h"
#include "RawWav.h"
#include "tools/WavReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <random>

namespace
{
using host_run::runHost;

class OfflineHostInput : public host_run::ScratchDirectoryTest
{
protected:
    // Writes into the fixture's scratch directory and replaces any file of the same name, so cases
    // in a loop reuse one name.
    juce::File write (const juce::String& name, const raw_wav::Bytes& bytes) const
    {
        const auto file = directory.getChildFile (name);
        file.replaceWithData (bytes.data(), bytes.size());
        return file;
    }
};

std::unique_ptr<juce::AudioFormatReader> frameworkReader (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // Passing true hands the stream to the reader, which also deletes it if the file cannot be
    // opened; the result is null when the file is no WAV the framework reads.
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (new juce::FileInputStream (file), true));
}

/** Random sample bytes, with the extremes of every width at the start. */
raw_wav::Bytes sampleBytes (std::size_t count)
{
    raw_wav::Bytes bytes (count);
    // A fixed seed, so each run gets the same bytes and a failure repeats.
    std::mt19937 random (20);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t> (random());

    const std::uint8_t extremes[] = { 0x00, 0x00, 0x00, 0x80, 0xff, 0xff, 0xff, 0x7f, 0x01, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff };
    // Overwrites the first 16 random bytes with the table, which needs at least 16 bytes; every
    // caller here asks for 65536 or more.
    std::copy (std::begin (extremes), std::end (extremes), bytes.begin());
    return bytes;
}
} // namespace

TEST_F (OfflineHostInput, HostileFilesEndInSecondsWithOneLineAndRenderOnlyWhatIsThere)
{
    // Each case gives the malformed bytes, the expected exit code, what the host or the reader
    // should say, and the frames the file truly holds against those its header claims.
    for (const auto& c : hostile_wav::cases())
    {
        SCOPED_TRACE (c.what);
        const auto input = write ("in.wav", c.bytes);
        const auto output = directory.getChildFile ("out.wav");
        // Removed first, so that the exists check below reflects this run alone.
        output.deleteFile();

        const auto started = std::chrono::steady_clock::now();
        const auto result = runHost ({ input.getFullPathName(), "-o", output.getFullPathName() });
        // A wall-clock bound of 20 s per file; a file that sets the host looping or reading far
        // past its size fails here.
        EXPECT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count(), 20.0);

        EXPECT_EQ (result.exitCode, c.hostExit) << result.output;
        // The host's own words are expected when the case gives them, else the reader's refusal
        // text.
        const auto says = juce::String::fromUTF8 (*c.hostSays != '\0' ? c.hostSays : c.readerRefusal);
        EXPECT_TRUE (result.output.contains (says)) << result.output;

        if (c.hostExit != 0)
        {
            // Trimmed before splitting, so a trailing newline does not count as a second line.
            const auto lines = juce::StringArray::fromLines (result.output.trim());
            ASSERT_EQ (lines.size(), 1) << result.output;
            EXPECT_TRUE (lines[0].startsWith ("flintlow_offline_host: error: ")) << lines[0];
            // Either the full path at the end or the file name anywhere, so messages that quote
            // the path mid-line also pass.
            EXPECT_TRUE (lines[0].endsWith (input.getFullPathName()) || lines[0].contains (input.getFileName())) << lines[0];
            EXPECT_FALSE (output.exists());
            continue;
        }

        // What the header claims beyond the file is said once, and not rendered.
        EXPECT_EQ (result.output.contains ("the header claims"), c.claimedFrames > c.frames) << result.output;
        const auto reader = frameworkReader (output);
        ASSERT_NE (reader, nullptr);
        // The render must be as long as the frames the file truly holds, c.frames, not as long as
        // its header claims.
        EXPECT_EQ (reader->lengthInSamples, static_cast<juce::int64> (c.frames));
    }
}

TEST_F (OfflineHostInput, AFileWithoutAPadByteRendersAsTheSameFilePadded)
{
    // Half a second of leading silence, and data sizes whose last byte is
    // a space, a '|' and 0xa0: the first two used to be refused.
    using namespace raw_wav;
    // Tag 1, two channels, 8000 Hz, 16 bits: 4 bytes a frame, so the data sizes are 4 times the
    // frame counts below.
    const auto fmt16 = chunk ("fmt ", formatBody (1, 2, 8000, 16));

    for (const int frames : { 8008, 8031, 8040 })
    {
        SCOPED_TRACE (frames);
        const auto audio = hostile_wav::toneAfterSilence (4000, frames);
        // The two files differ only in whether a pad byte follows the odd-sized LIST body, so
        // their renders must match.
        const auto padded = write ("padded.wav", riff ({ fmt16, chunk ("LIST", text ("INFOx")), chunk ("data", audio) }));
        const auto unpadded = write ("unpadded.wav", riff ({ fmt16, chunkClaiming ("LIST", 5, text ("INFOx")), chunk ("data", audio) }));
        const auto fromPadded = directory.getChildFile ("from-padded.wav");
        const auto fromUnpadded = directory.getChildFile ("from-unpadded.wav");

        auto result = runHost ({ padded.getFullPathName(), "-o", fromPadded.getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.output;
        result = runHost ({ unpadded.getFullPathName(), "-o", fromUnpadded.getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.output;

        const auto reader = frameworkReader (fromUnpadded);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, frames);
        // Compares the whole files, header included, not only the samples.
        EXPECT_TRUE (fromUnpadded.hasIdenticalContentTo (fromPadded));
    }
}

TEST_F (OfflineHostInput, OrdinaryFilesGiveTheSamplesTheFrameworksReaderGave)
{
    // Every sample format the framework reads, plain and extensible, mono
    // and stereo, read by both; random sample bytes reach every value of the
    // narrow formats and NaN and infinity patterns among the floats. The
    // 16-bit file holds every value once.
    struct Case
    {
        // 1 is integer PCM and 3 is IEEE float, the WAV format tags.
        std::uint16_t tag;
        int bits;
        bool extensible;
    };

    const Case cases[] = {
        { 1, 8, false },
        { 1, 16, false },
        { 1, 24, false },
        { 1, 32, false },
        { 3, 32, false },
        { 1, 16, true },
        { 1, 24, true },
        { 1, 32, true },
        { 3, 32, true },
    };

    for (const auto& c : cases)
        for (const int channels : { 1, 2 })
        {
            SCOPED_TRACE (juce::String (c.bits) + "-bit tag " + juce::String (c.tag) + (c.extensible ? " extensible, " : ", ") + juce::String (channels) + " channels");
            // 65536 samples in all, whatever the channel count, so the 16-bit file holds every
            // 16-bit value once.
            const auto frames = 65536 / channels;
            auto samples = sampleBytes (static_cast<std::size_t> (frames * channels * c.bits / 8));

            // Replaces the random bytes with a little-endian counter, sample i holding i; this
            // also overwrites the extremes at the start.
            if (c.bits == 16)
                for (std::size_t i = 0; i < samples.size() / 2; ++i)
                {
                    samples[2 * i] = static_cast<std::uint8_t> (i);
                    samples[2 * i + 1] = static_cast<std::uint8_t> (i >> 8);
                }

            const auto format = c.extensible ? raw_wav::extensibleFormatBody (c.tag, channels, 44100, c.bits, c.bits)
                                             : raw_wav::formatBody (c.tag, channels, 44100, c.bits);
            const auto file = write ("ordinary.wav", raw_wav::riff ({ raw_wav::chunk ("fmt ", format), raw_wav::chunk ("data", samples) }));

            // As the host used to read it.
            const auto theirs = frameworkReader (file);
            ASSERT_NE (theirs, nullptr);
            ASSERT_EQ (theirs->lengthInSamples, frames);
            juce::AudioBuffer<float> expected (channels, frames);
            ASSERT_TRUE (theirs->read (&expected, 0, frames, 0, true, true));

            std::string problem;
            auto source = wav::FileSource::open (file.getFullPathName().toStdString(), problem);
            ASSERT_NE (source, nullptr) << problem;
            const auto inspection = wav::inspect (*source);
            ASSERT_TRUE (inspection.layout.has_value()) << inspection.problem;
            // Our inspection must reach the framework's frame count before any sample is compared.
            ASSERT_EQ (inspection.layout->frames, static_cast<std::uint64_t> (frames));

            juce::AudioBuffer<float> ours (channels, frames);
            wav::Reader reader (*source, *inspection.layout);
            ASSERT_TRUE (reader.read (0, static_cast<std::size_t> (frames), ours.getArrayOfWritePointers()));

            // memcmp compares bit patterns, so identical NaN samples count as equal, which == on
            // floats would not.
            for (int ch = 0; ch < channels; ++ch)
                EXPECT_EQ (std::memcmp (ours.getReadPointer (ch), expected.getReadPointer (ch), sizeof (float) * static_cast<std::size_t> (frames)), 0)
                    << "channel " << ch;
        }
}

TEST_F (OfflineHostInput, TheWritersRiffSizeIsTheAudioItsPadAndTheHeader)
{
    // The size the guard against a wrapped RIFF size reckons with, from the
    // writer as the host sets it up.
    for (const int channels : { 1, 2 })
        for (const int bits : { 16, 24, 32 })
            for (const int frames : { 0, 1, 3, 1000 })
            {
                SCOPED_TRACE (juce::String (channels) + " channels, " + juce::String (bits) + " bits, " + juce::String (frames) + " frames");
                juce::MemoryBlock bytes;
                {
                    juce::WavAudioFormat wav;
                    std::unique_ptr<juce::AudioFormatWriter> writer (
                        wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), 44100.0, static_cast<unsigned int> (channels), bits, {}, 0));
                    ASSERT_NE (writer, nullptr);
                    juce::AudioBuffer<float> silence (channels, frames);
                    silence.clear();
                    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (silence, 0, frames));
                }

                // For example one channel, 24 bits and one frame give 3 data bytes, odd, so one
                // pad byte is added before the header bytes.
                const auto dataBytes = static_cast<std::uint64_t> (frames * channels * bits / 8);
                const auto riffSize = juce::ByteOrder::littleEndianInt (static_cast<const char*> (bytes.getData()) + 4);
                EXPECT_EQ (riffSize, dataBytes + (dataBytes & 1) + wav::writerHeaderBytes);
                // The file is the RIFF size plus the 8 bytes of the RIFF id and its size field.
                EXPECT_EQ (bytes.getSize(), riffSize + 8);
            }
}

TEST_F (OfflineHostInput, ExitCodesFollowOneRule)
{
    const auto input = write ("in.wav", raw_wav::riff ({ raw_wav::chunk ("fmt ", raw_wav::formatBody (1, 1, 8000, 16)),
                                                         raw_wav::chunk ("data", raw_wav::pcm16Tone (1, 800)) }));
    // A .wav name over plain text, so only the contents make it no WAV file.
    const auto text = write ("text.wav", raw_wav::text ("not audio"));
    const auto in = input.getFullPathName();

    struct Case
    {
        const char* what;
        juce::StringArray arguments;
        int exitCode;
    };

    // 2: the command line asks for what the host cannot do; 1: a file, the
    // plug-in or the render failed.
    const Case cases[] = {
        { "unknown option", { in, "--nope" }, 2 },
        { "value out of range", { in, "--block", "0" }, 2 },
        { "a value --set cannot take", { in, "--set", "Threshold=abc" }, 2 },
        { "a parameter that does not exist", { in, "--set", "Ratio=2" }, 2 },
        { "output is the input", { in, "-o", in }, 2 },
        { "missing input", { directory.getChildFile ("none.wav").getFullPathName() }, 1 },
        { "not a WAV file", { text.getFullPathName() }, 1 },
        { "missing module", { in, "--plugin", directory.getChildFile ("none.vst3").getFullPathName() }, 1 },
        { "output folder missing", { in, "-o", "/nonexistent-dir/out.wav" }, 1 },
        { "rendered", { in, "-o", directory.getChildFile ("out.wav").getFullPathName() }, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto result = runHost (c.arguments);
        EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
    }
}

TEST_F (OfflineHostInput, TheReportSaysWhatHappened)
{
    // 16000 stereo frames, 2 s at 8000 Hz.
    const auto input = write ("in.wav", raw_wav::riff ({ raw_wav::chunk ("fmt ", raw_wav::formatBody (1, 2, 8000, 16)),
                                                         raw_wav::chunk ("data", raw_wav::pcm16Tone (2, 16000)) }));
    const auto in = input.getFullPathName();
    const auto out = directory.getChildFile ("out.wav").getFullPathName();

    // A second of float samples beyond full scale, which a bypassed plug-in
    // passes on as they are.
    std::vector<float> loudSamples;
    // 8000 frames, one second at 8000 Hz, pushed frame by frame with the channels interleaved;
    // amplitude 1.5 lies beyond full scale.
    for (int i = 0; i < 8000; ++i)
        for (int c = 0; c < 2; ++c)
            loudSamples.push_back (static_cast<float> (raw_wav::toneAt (c, i, 1.5)));
    // Tag 3, 32-bit float, so the values above 1.0 survive in the input file.
    const auto loud = write ("loud.wav", raw_wav::riff ({ raw_wav::chunk ("fmt ", raw_wav::formatBody (3, 2, 8000, 32)),
                                                          raw_wav::chunk ("data", raw_wav::float32Samples (loudSamples)) }))
                          .getFullPathName();

    struct Case
    {
        const char* what;
        juce::StringArray arguments;
        juce::StringArray says;
        juce::StringArray doesNotSay;
    };

    // The demo at 48 kHz learns from a 10 s render, as in the other tests
    // of the host, and the progress line gives the report's time.
    const Case cases[] = {
        { "a value that learning replaces",
          { "--seconds", "10", "-o", out, "--set", "Threshold=-18", "--set", "Mix=50" },
          { "took effect at 8.07 s (frame 387584)", "learned; the settings took effect at 8.07 s", "learning replaced --set Threshold=-18 with ", "Mix               50.0 %" },
          { "learning replaced --set Mix" } },
        { "bypassed",
          { in, "-o", out, "--set", "Bypass=On" },
          { "bypassed: the plug-in passed the audio on unchanged and did not listen" },
          { "the input ended before" } },
        { "a value that underflows a double",
          { in, "-o", out, "--set", "Threshold=-1e-320" },
          { "Threshold         " },
          { "error" } },
        { "blocks of one frame",
          { in, "-o", out, "-b", "1" },
          { "\n  blocks  1 frame\n" },
          { "1 frames" } },
        // Bypassed, the plug-in's gain changes nothing: only a float output helps.
        { "clipped while bypassed",
          { loud, "-o", out, "--bits", "16", "--set", "Bypass=On" },
          { "lie beyond full scale and were cut to it in the 16-bit output; render to 32-bit float (--bits 32); bypassed, the plug-in passes the input on as it is\n" },
          { "Output Gain by" } },
        { "clipped while bypassed, with the gain lowered",
          { loud, "-o", out, "--bits", "24", "--set", "Bypass=On", "--set", "Output Gain=-12" },
          { "lie beyond full scale and were cut to it in the 24-bit output; render to 32-bit float (--bits 32); bypassed, the plug-in passes the input on as it is\n" },
          { "Output Gain by" } },
        { "clipped and not bypassed",
          { loud, "-o", out, "--bits", "16" },
          { "render to 32-bit float (--bits 32), or lower Output Gain by " },
          { "bypassed" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto result = runHost (c.arguments, false);
        ASSERT_EQ (result.exitCode, 0) << result.output;

        // Every fragment in says must appear and none in doesNotSay, so the report says the one
        // thing and not its rival.
        for (const auto& part : c.says)
            EXPECT_TRUE (result.output.contains (part)) << part << "\n"
                                                        << result.output;
        for (const auto& part : c.doesNotSay)
            EXPECT_FALSE (result.output.contains (part)) << part << "\n"
                                                         << result.output;
    }
}

TEST_F (OfflineHostInput, ARepeatedParameterOrAFractionOfAHertzIsRefused)
{
    const auto in = write ("in.wav", raw_wav::riff ({ raw_wav::chunk ("fmt ", raw_wav::formatBody (1, 2, 8000, 16)),
                                                      raw_wav::chunk ("data", raw_wav::pcm16Tone (2, 800)) }))
                        .getFullPathName();
    const auto output = directory.getChildFile ("out.wav");
    const auto out = output.getFullPathName();

    struct Case
    {
        const char* what;
        juce::StringArray arguments;
        const char* says;
    };

    const Case cases[] = {
        { "one parameter twice", { in, "-o", out, "--set", "Mix=10", "--set", "Mix=90" }, "--set gives Mix twice (\"Mix=10\", then \"Mix=90\"); give each parameter once" },
        { "its name in another case", { in, "-o", out, "--set", "Glue Mode=On", "--set", "glue MODE=Off" }, "--set gives glue MODE twice" },
        { "a rate just under a whole hertz", { "--seconds", "1", "-o", out, "-r", "44100.9999" }, "-r takes a whole number from 8000 to 384000, not \"44100.9999\"" },
        { "half a hertz with an input file", { in, "-o", out, "--rate", "8000.5" }, "--rate takes a whole number from 8000 to 384000, not \"8000.5\"" },
        { "white space alone", { in, "-o", out, "-b", " " }, "-b takes a whole number from 1 to 65536, not \" \"" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto result = runHost (c.arguments);
        // Every case is a command-line problem, so each must end with exit code 2.
        EXPECT_EQ (result.exitCode, 2) << result.output;

        const auto lines = juce::StringArray::fromLines (result.output.trim());
        ASSERT_EQ (lines.size(), 1) << result.output;
        EXPECT_TRUE (lines[0].startsWith ("flintlow_offline_host: error: ")) << lines[0];
        EXPECT_TRUE (lines[0].contains (c.says)) << lines[0];
        // A refused command writes no output.
        EXPECT_FALSE (output.exists());
    }

    // Each parameter once is taken, and so is a whole rate written with a fraction.
    auto result = runHost ({ in, "-o", out, "--set", "Mix=10", "--set", "Threshold=-20" });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains ("Mix               10.0 %")) << result.output;
    EXPECT_TRUE (result.output.contains ("Threshold         -20.0 dBFS")) << result.output;

    // 44100.0 is a whole number written with a fraction, so it must be taken.
    result = runHost ({ "--seconds", "1", "-o", out, "-r", "44100.0" });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains ("stereo, 44100 Hz")) << result.output;
    const auto reader = frameworkReader (output);
    ASSERT_NE (reader, nullptr);
    // The file written must carry the rate the report names.
    EXPECT_EQ (reader->sampleRate, 44100.0);
}

TEST_F (OfflineHostInput, EveryNumberTakesWhiteSpaceOnEitherSideAlike)
{
    const auto in = write ("in.wav", raw_wav::riff ({ raw_wav::chunk ("fmt ", raw_wav::formatBody (1, 2, 8000, 16)),
                                                      raw_wav::chunk ("data", raw_wav::pcm16Tone (2, 8000)) }))
                        .getFullPathName();
    const auto out = directory.getChildFile ("out.wav").getFullPathName();

    struct Case
    {
        const char* option;
        const char* value;
        juce::StringArray rest;
        const char* says; // where the report shows the value, if it does
    };

    // The -r case needs the demo, since an input file plays at its own rate; one second keeps the
    // run short.
    const juce::StringArray shortDemo{ "--seconds", "1" };
    const Case cases[] = {
        { "-b", "100", { in }, "blocks  100 frames" },
        { "--bits", "24", { in }, "(24-bit)" },
        { "--tempo", "90", { in }, "" },
        { "--start", "2.5", { in }, "" },
        { "--loop", "0:1", { in }, "host loop wrapped" },
        { "-r", "22050", shortDemo, "stereo, 22050 Hz" },
        { "--seconds", "1.5", {}, "built-in demo: 1.5 s" },
    };

    // Each value is tried three ways: with a space before, with a space after, and with a tab
    // before and a newline after.
    for (const auto& c : cases)
        for (const auto& value : { " " + juce::String (c.value), juce::String (c.value) + " ", "\t" + juce::String (c.value) + "\n" })
        {
            SCOPED_TRACE (juce::String (c.option) + " \"" + value + "\"");
            juce::StringArray arguments{ "-o", out, c.option, value };
            // The input, if any, comes after the options.
            arguments.addArray (c.rest);

            const auto result = runHost (arguments);
            ASSERT_EQ (result.exitCode, 0) << result.output;
            // An empty says means the report does not show that value, so only the exit code
            // counts.
            if (*c.says != '\0')
                EXPECT_TRUE (result.output.contains (c.says)) << result.output;
        }
}

TEST_F (OfflineHostInput, OptionsForTheDemoAloneAreNotedWithAnInputFile)
{
    const auto in = write ("in.wav", raw_wav::riff ({ raw_wav::chunk ("fmt ", raw_wav::formatBody (1, 2, 8000, 16)),
                                                      raw_wav::chunk ("data", raw_wav::pcm16Tone (2, 16000)) }))
                        .getFullPathName();
    const auto out = directory.getChildFile ("out.wav").getFullPathName();
    const auto demo = directory.getChildFile ("demo-in.wav");
    // Each of these options acts only on the built-in demo.
    const juce::StringArray demoOptions{ "-o", out, "--seconds", "1", "--mono", "-r", "44100", "--save-demo", demo.getFullPathName() };

    auto arguments = demoOptions;
    // With an input file added, the demo options must be noted but not applied.
    arguments.add (in);
    auto result = runHost (arguments);
    ASSERT_EQ (result.exitCode, 0) << result.output;

    // The input is 16000 stereo frames at 8000 Hz, hence its own rate, 2.0 s and stereo in the
    // notes.
    const juce::StringArray notes{
        "note: --rate applies to the demo only; the input plays at its own 8000 Hz\n",
        "note: --seconds applies to the demo only; the input plays in full (2.0 s)\n",
        "note: --mono applies to the demo only; the input plays as it is, in stereo\n",
        "note: --save-demo applies to the demo only; nothing is written to " + demo.getFullPathName() + "\n",
    };

    for (const auto& note : notes)
        EXPECT_TRUE (result.output.contains (note)) << note << "\n"
                                                    << result.output;
    // --save-demo writes nothing when an input file is rendered.
    EXPECT_FALSE (demo.exists());

    // With the demo they do what they say, without a note.
    result = runHost (demoOptions);
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_FALSE (result.output.contains ("applies to the demo only")) << result.output;
    EXPECT_TRUE (result.output.contains ("built-in demo: 1.0 s, mono, 44100 Hz")) << result.output;
    EXPECT_TRUE (demo.existsAsFile());
}

TEST (RunScript, HelpListsTheHostsOptionsWithoutBuilding)
{
    // A build folder that does not exist, as on a fresh clone.
    const auto build = juce::File::createTempFile ("flintlow-no-build");
    juce::ChildProcess script;
    // sh -c receives the build path as $0 and the script as $1, so neither is pasted into the
    // command string.
    ASSERT_TRUE (script.start (juce::StringArray{ "/bin/sh", "-c", "FLINTLOW_BUILD_DIR=\"$0\" exec bash \"$1\" --help",
                                                  build.getFullPathName(), FLINTLOW_SOURCE_DIR "/scripts/run.sh" }));
    const auto help = script.readAllProcessOutput();
    script.waitForProcessToFinish (10000);
    EXPECT_EQ (script.getExitCode(), 0u) << help;

    juce::ChildProcess host;
    ASSERT_TRUE (host.start (juce::StringArray{ FLINTLOW_OFFLINE_HOST, "--help" }));
    const auto options = host.readAllProcessOutput();
    host.waitForProcessToFinish (10000);

    EXPECT_TRUE (options.contains ("--set N=V")) << options;
    EXPECT_FALSE (build.exists());

    // With the defaults that apply to what run.sh runs: its own output for
    // the demo and the module it installs.
    const juce::String hostsDemoOutput ("(default: flintlow-demo-out.wav in the current folder)");
    const juce::String hostsModule ("(default: the one this build made)");
    ASSERT_TRUE (options.contains (hostsDemoOutput) && options.contains (hostsModule)) << options;
    // Puts run.sh's own defaults in place of the host's two default texts; run.sh's help must then
    // hold the host's option text with those two lines changed.
    const auto defaultsOfRunSh = options.replace (hostsDemoOutput, "(default: " + build.getFullPathName() + "/demo-out.wav)")
                                     .replace (hostsModule, "(default: " + juce::File ("~/.vst3/Flintlow.vst3").getFullPathName() + ")");
    EXPECT_TRUE (help.contains (defaultsOfRunSh)) << help;
}

namespace
{
/** How many samples of a float WAV lie beyond full scale, and in how many
    runs of frames. */
struct OverFullScale
{
    // Counts channel samples beyond 1.0, while places counts runs of consecutive frames in which
    // any channel is beyond it.
    juce::int64 samples = 0;
    juce::int64 places = 0;
    // The peak in dB, with -200 dB standing for silence.
    double peakDb = 0.0;
};

OverFullScale overFullScaleIn (const juce::File& floatFile)
{
    const auto reader = frameworkReader (floatFile);
    EXPECT_NE (reader, nullptr);
    // After the failed expectation, an all-zero result makes the caller's checks on places fail as
    // well.
    if (reader == nullptr)
        return {};

    const auto frames = static_cast<int> (reader->lengthInSamples);
    juce::AudioBuffer<float> audio (static_cast<int> (reader->numChannels), frames);
    reader->read (&audio, 0, frames, 0, true, true);

    OverFullScale over;
    over.peakDb = juce::Decibels::gainToDecibels (audio.getMagnitude (0, frames), -200.0f);
    bool previousOver = false;
    for (int i = 0; i < frames; ++i)
    {
        bool frameOver = false;
        for (int c = 0; c < audio.getNumChannels(); ++c)
            if (std::abs (audio.getSample (c, i)) > 1.0f)
            {
                ++over.samples;
                frameOver = true;
            }

        // A place starts where a frame beyond full scale follows one within it: frames over at 3,
        // 4, 5 and 9 give 2 places.
        over.places += frameOver && ! previousOver ? 1 : 0;
        previousOver = frameOver;
    }

    return over;
}
} // namespace

TEST_F (OfflineHostInput, AnIntegerOutputThatClipsSaysSoAndFloatKeepsEverySample)
{
    // A second of a tone at -6 dBFS lifted by 12 dB: too short to learn, so
    // the gain stays as set.
    const auto input = write ("in.wav", raw_wav::riff ({ raw_wav::chunk ("fmt ", raw_wav::formatBody (1, 2, 8000, 16)),
                                                         raw_wav::chunk ("data", raw_wav::pcm16Tone (2, 8000)) }));
    const auto out = directory.getChildFile ("out.wav");
    // A -6 dBFS tone lifted by 12 dB peaks near +6 dBFS.
    const juce::StringArray loud{ input.getFullPathName(), "-o", out.getFullPathName(), "--set", "Output Gain=12" };

    auto result = runHost (loud);
    ASSERT_EQ (result.exitCode, 0) << result.output;
    const auto over = overFullScaleIn (out);
    // More than one place shows that the tone crosses full scale again and again.
    ASSERT_GT (over.places, 1);
    EXPECT_TRUE (result.output.contains ("the output peaks above full scale (" + juce::String (over.samples) + " samples); the 32-bit float file keeps them as they are"))
        << result.output;
    // The float file keeps every sample, so nothing is reported as clipped.
    EXPECT_FALSE (result.output.containsIgnoreCase ("clipped")) << result.output;

    for (const auto* bits : { "16", "24" })
    {
        SCOPED_TRACE (bits);
        auto arguments = loud;
        arguments.addArray ({ "--bits", bits });
        result = runHost (arguments);
        ASSERT_EQ (result.exitCode, 0) << result.output;

        // The counts come from the float render, so the integer render must cut the same samples
        // in the same places.
        const juce::String clipped = "\n  clipped: " + juce::String (over.samples) + " samples in " + juce::String (over.places) + " places lie beyond full scale and were cut to it in the " + bits + "-bit output; render to 32-bit float (--bits 32), or lower Output Gain by ";
        ASSERT_TRUE (result.output.contains (clipped)) << result.output;

        // By enough to bring the peak to full scale, and not much more.
        const auto lowerBy = result.output.fromFirstOccurrenceOf (clipped, false, false).upToFirstOccurrenceOf ("\n", false, false);
        EXPECT_TRUE (lowerBy.endsWith (" dB or more")) << lowerBy;
        // At least the peak above full scale and under 0.15 dB more, so the suggestion rounds up
        // and only a little.
        EXPECT_GE (lowerBy.getDoubleValue(), over.peakDb) << lowerBy;
        EXPECT_LT (lowerBy.getDoubleValue(), over.peakDb + 0.15) << lowerBy;
    }

    // Within full scale, nothing is said.
    result = runHost ({ input.getFullPathName(), "-o", out.getFullPathName(), "--bits", "16" });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    // Without the lift, the -6 dBFS tone stays within full scale.
    EXPECT_FALSE (result.output.contains ("full scale")) << result.output;
}

TEST_F (OfflineHostInput, TheNotesSayOnlyWhatIsTrue)
{
    using namespace raw_wav;
    const auto fmt16 = chunk ("fmt ", formatBody (1, 2, 8000, 16));
    auto cutInAFrame = pcm16Tone (2, 8000);
    // Dropping 2 bytes leaves half of a 4-byte stereo 16-bit frame at the end.
    cutInAFrame.resize (cutInAFrame.size() - 2);
    auto fewFramesShort = pcm16Tone (2, 8000);
    // 40 bytes are 10 frames, so 7990 remain while the claimed 32000 bytes are 8000 frames.
    fewFramesShort.resize (fewFramesShort.size() - 40);

    // Ten seconds that learn, with infinities that the plug-in hears as silence.
    std::vector<float> withInfinities;
    // 80000 frames, 10 s at 8000 Hz; frames 500, 1500 and so on hold infinity on both channels, 80
    // frames in all.
    for (int i = 0; i < 80000; ++i)
        for (int c = 0; c < 2; ++c)
            withInfinities.push_back (i % 1000 == 500 ? std::numeric_limits<float>::infinity() : static_cast<float> (toneAt (c, i)));

    // plain.wav exists as a file, and is then used as a folder in an output path.
    const auto folderIsAFile = write ("plain.wav", riff ({ fmt16, chunk ("data", pcm16Tone (2, 800)) }));

    struct Case
    {
        const char* what;
        Bytes input;
        juce::StringArray extra;
        int exitCode;
        juce::String says;
        juce::StringArray doesNotSay;
    };

    const Case cases[] = {
        { "cut within its last frame",
          riff ({ fmt16, chunkClaiming ("data", 32000, cutInAFrame) }),
          {},
          0,
          "note: the file ends part-way through its last frame, which is left out",
          { "the header claims" } },
        { "ten frames short",
          riff ({ fmt16, chunkClaiming ("data", 32000, fewFramesShort) }),
          {},
          0,
          "note: the header claims 8000 frames but the file holds 7990; rendering 7990 (1.0 s)",
          { "claims 1.0 s" } },
        { "a rate of 1.536 MHz",
          riff ({ chunk ("fmt ", formatBody (1, 1, 1536000, 16)), chunk ("data", pcm16Tone (1, 15360)) }),
          {},
          0,
          "mono, 1536000 Hz, 16-bit PCM",
          { "e+" } },
        { "infinite samples in what it heard",
          riff ({ chunk ("fmt ", formatBody (3, 2, 8000, 32)), chunk ("data", float32Samples (withInfinities)) }),
          {},
          0,
          "    peak -6.0 dBFS; 99 % of its frames peak below",
          { "-inf", "+inf" } },
        { "a file where a folder should be",
          riff ({ fmt16, chunk ("data", pcm16Tone (2, 800)) }),
          { "-o", folderIsAFile.getChildFile ("out.wav").getFullPathName() },
          1,
          "cannot write output file: " + folderIsAFile.getFullPathName() + " is a file, where a folder should be",
          { "does not exist" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto input = write ("in.wav", c.input);
        juce::StringArray arguments{ input.getFullPathName() };
        arguments.addArray (c.extra);
        const auto result = runHost (arguments);

        EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
        EXPECT_TRUE (result.output.contains (c.says)) << result.output;
        for (const auto& part : c.doesNotSay)
            EXPECT_FALSE (result.output.contains (part)) << part << "\n"
                                                         << result.output;
    }
}

TEST_F (OfflineHostInput, SaveDemoIsWrittenOnlyOnceTheCommandCanRun)
{
    const auto demo = directory.getChildFile ("demo-in.wav");
    const auto out = directory.getChildFile ("out.wav").getFullPathName();

    struct Case
    {
        const char* what;
        juce::StringArray extra;
        int exitCode;
    };

    const Case cases[] = {
        { "a parameter that does not exist", { "--set", "Nope=1" }, 2 },
        { "a value a parameter cannot take", { "--set", "Threshold=abc" }, 2 },
        { "a module that does not exist", { "--plugin", directory.getChildFile ("none.vst3").getFullPathName() }, 1 },
        { "an output folder that does not exist", { "-o", directory.getChildFile ("none/out.wav").getFullPathName() }, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Placeholder text before each run; finding it unchanged afterwards shows that nothing was
        // written.
        ASSERT_TRUE (demo.replaceWithText ("the previous demo"));
        juce::StringArray arguments{ "--seconds", "1", "--save-demo", demo.getFullPathName(), "-o", out };
        arguments.addArray (c.extra);

        const auto result = runHost (arguments);
        EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
        EXPECT_EQ (demo.loadFileAsString(), "the previous demo");
    }

    const auto result = runHost ({ "--seconds", "1", "--save-demo", demo.getFullPathName(), "-o", out });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    const auto reader = frameworkReader (demo);
    ASSERT_NE (reader, nullptr);
    // One second of demo at 48 kHz is 48000 frames.
    EXPECT_EQ (reader->lengthInSamples, 48000);
}

TEST_F (OfflineHostInput, SmallBlocksCostTheHostLittleAndLearnWithinFiveMilliseconds)
{
    const auto out = directory.getChildFile ("out.wav").getFullPathName();

    // Eight seconds of silence, which is never learned from: with one-frame
    // blocks, the host used to ask for the plug-in's state after each, and
    // took 30 times as long as the plug-in.
    const auto silence = write ("silence.wav", raw_wav::riff ({ raw_wav::chunk ("fmt ", raw_wav::formatBody (1, 2, 48000, 16)),
                                                                raw_wav::chunk ("data", raw_wav::Bytes (8 * 48000 * 4, 0)) }));
    auto result = runHost ({ silence.getFullPathName(), "-o", out, "-b", "1" });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    // getDoubleValue reads the leading number after each label in the report's speed line.
    const auto speed = result.output.fromFirstOccurrenceOf ("speed   plug-in ", false, false);
    const auto plugInSeconds = speed.getDoubleValue();
    const auto wholeRunSeconds = speed.fromFirstOccurrenceOf ("(whole run ", false, false).getDoubleValue();
    ASSERT_GT (plugInSeconds, 0.0) << result.output;
    // The whole run may take at most 5 times the plug-in's time, plus 2 s for start-up and files.
    EXPECT_LT (wholeRunSeconds, 5.0 * plugInSeconds + 2.0) << result.output;

    // The demo learns where the plug-in took its result over, give or take
    // a block and the 5 ms between the host's questions (240 frames at 48 kHz).
    const auto tookEffectFrame = [&] (const char* block)
    {
        result = runHost ({ "--seconds", "10", "-o", out, "-b", block });
        EXPECT_EQ (result.exitCode, 0) << result.output;
        // The frame number is read from the text after "(frame " in the took-effect line.
        return result.output.fromFirstOccurrenceOf ("took effect at ", false, false).fromFirstOccurrenceOf ("(frame ", false, false).getLargeIntValue();
    };

    const auto everyBlock = tookEffectFrame ("256");
    const auto every5ms = tookEffectFrame ("100");
    ASSERT_GT (everyBlock, 0);
    // 256 + 240 + 100 = 596 frames: a block of each size plus the 5 ms between the host's
    // questions.
    EXPECT_LE (std::abs (every5ms - everyBlock), 256 + 240 + 100) << every5ms << " against " << everyBlock;
}
