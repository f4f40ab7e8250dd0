// The offline host as a user runs it: bad input ends with one line and a
// non-zero exit and leaves the input alone; a render streams every frame.

#include "ExtremeAudio.h"
#include "OfflineHostRun.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <unistd.h>

namespace
{
using host_run::runHost;
using host_run::tone;

// Writes the buffer as a new WAV file at the given rate and bit depth. The writer's destructor
// finishes the file as the function returns, so the file is complete only after writeWav has
// returned.
void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits = 16)
{
    // A FileOutputStream opened on an existing file keeps the file's bytes and writes after them.
    // Deleting the file first keeps an old file's data from staying in front of the new audio.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    // On success the writer takes over the stream, so ownership is given up only after the null
    // check. If creation fails, the unique_ptr still deletes the stream.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, static_cast<unsigned int> (audio.getNumChannels()), bits, {}, 0));
    // An ASSERT in a void helper returns only from this function. The calling test then goes on
    // with a missing or empty file and fails at its own checks.
    ASSERT_NE (writer, nullptr);
    stream.release();
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

using OfflineHost = host_run::ScratchDirectoryTest;

/** Every file below the folder, by its path from there, with its bytes. */
std::map<juce::String, juce::MemoryBlock> filesBelow (const juce::File& folder)
{
    // Each entry is keyed by its path relative to the folder, such as real/x.wav, which is how the
    // cases below name the files they expect written.
    std::map<juce::String, juce::MemoryBlock> files;

    // The search goes into subfolders. operator[] makes an empty block for each path, and
    // loadFileAsData fills it in place.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*"))
        file.loadFileAsData (files[file.getRelativePathFrom (folder)]);

    return files;
}
} // namespace

TEST_F (OfflineHost, BadInputEndsWithOneLineAndLeavesTheInputAlone)
{
    const auto input = directory.getChildFile ("in.wav");
    writeWav (input, tone (1, 4410), 44100.0);
    // These are the input's bytes before any case runs; they are compared with its bytes after all
    // the cases.
    const auto inputBytes = [&]
    {
        juce::MemoryBlock bytes;
        input.loadFileAsData (bytes);
        return bytes;
    }();

    const auto notWav = directory.getChildFile ("text.wav");
    notWav.replaceWithText ("not audio");
    const auto threeChannels = directory.getChildFile ("three.wav");
    writeWav (threeChannels, tone (3, 4410), 44100.0);
    const auto link = directory.getChildFile ("link.wav");
    // A symbolic link to the input, replacing any earlier one, so the host has to see through the
    // link to refuse it as an output.
    ASSERT_TRUE (input.createSymbolicLink (link, true));
    const auto empty = directory.getChildFile ("empty.wav");
    // Two channels and no frames give a WAV with a header and no audio, which the host must refuse
    // as empty rather than as unreadable.
    writeWav (empty, tone (2, 0), 44100.0);
    const auto in = input.getFullPathName();

    struct Case
    {
        const char* what;
        juce::StringArray arguments;
        const char* messagePart;
    };

    // Each case expects a non-zero exit and a single line holding messagePart. A short part such
    // as "--block" pins only which option was blamed; the longer parts fix the whole wording.
    const Case cases[] = {
        { "missing input", { directory.getChildFile ("none.wav").getFullPathName() }, "not found" },
        { "not a WAV", { notWav.getFullPathName() }, "not a readable WAV" },
        { "three channels", { threeChannels.getFullPathName() }, "channel count 3" },
        { "output is the input", { input.getFullPathName(), "-o", input.getFullPathName() }, "overwrite the input" },
        { "output links to the input", { input.getFullPathName(), "-o", link.getFullPathName() }, "overwrite the input" },
        { "output folder missing", { in, "-o", "/nonexistent-dir/out.wav" }, "cannot write output file: the folder /nonexistent-dir does not exist" },
        { "no audio in the input", { empty.getFullPathName() }, "the input holds no audio (0 frames)" },
        { "bad block size", { in, "--block", "0" }, "--block" },
        { "bits not a format", { in, "--bits", "8" }, "--bits takes 16, 24 or 32, not \"8\"" },
        { "bits between formats", { in, "--bits", "20" }, "--bits takes 16, 24 or 32, not \"20\"" },
        { "not a number", { in, "--set", "Threshold=abc" }, "Threshold takes a number from -60 to 0 dBFS, not \"abc\"" },
        { "not a number either", { in, "--set", "Attack=abc" }, "Attack takes a number from 0.5 to 100 ms, not \"abc\"" },
        { "below the range", { in, "--set", "Threshold=-200" }, "Threshold takes a number from -60 to 0 dBFS, not \"-200\"" },
        { "above the range", { in, "--set", "Mix=150" }, "Mix takes a number from 0 to 100 %, not \"150\"" },
        { "neither on nor off", { in, "--set", "Glue Mode=maybe" }, "Glue Mode takes On or Off, not \"maybe\"" },
        { "unknown name", { in, "--set", "Ratio=2" }, "no parameter named \"Ratio\"; its parameters are: Output Gain, Aggressive Test, Glue Mode, Threshold, Attack, Release, Mix, Bypass" },
        { "missing module", { input.getFullPathName(), "--plugin", directory.getChildFile ("none.vst3").getFullPathName() }, "plug-in" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto result = runHost (c.arguments);
        EXPECT_NE (result.exitCode, 0);

        // trim drops the trailing newline, so one error line gives one entry. Anything else
        // printed, such as a report, makes the count more than one.
        const auto lines = juce::StringArray::fromLines (result.output.trim());
        ASSERT_EQ (lines.size(), 1) << result.output;
        EXPECT_TRUE (lines[0].startsWith ("flintlow_offline_host: error: ")) << lines[0];
        EXPECT_TRUE (lines[0].contains (c.messagePart)) << lines[0];
    }

    // After every case, including the two that name the input or a link to it as the output, the
    // input must still hold its first bytes.
    juce::MemoryBlock after;
    input.loadFileAsData (after);
    EXPECT_EQ (after, inputBytes);
    // in-flintlow.wav is the default output name beside in.wav, so no case may have got as far as
    // writing one.
    EXPECT_FALSE (directory.getChildFile ("in-flintlow.wav").exists());
}

TEST_F (OfflineHost, StreamsEveryFrameInOrderWhateverTheBlocks)
{
    // Two seconds of 44.1 kHz audio through the bypassed plug-in, which hands
    // every sample back unchanged, so the file shows the host's streaming.
    const auto input = directory.getChildFile ("in.wav");
    // 88200 frames are two seconds. With --block 1000 that is 88 full blocks and one of 200, so
    // the length check below catches a last block that was dropped or padded.
    const auto audio = tone (2, 88200);
    writeWav (input, audio, 44100.0);

    struct Case
    {
        const char* what;
        juce::StringArray extra;
        const char* reportPart;
    };

    // In the last case the loop is 2.5 quarter notes, which is 1.25 s at 120 BPM, so two seconds
    // wrap once. The newline in its report part pins the singular "time", which "1 times" would
    // not match.
    const Case cases[] = {
        { "odd block size", { "--block", "100" }, "blocks  100 frames" },
        // A 0.5 s loop at 120 BPM: blocks are cut at each of the four wraps.
        { "host loop", { "--block", "1000", "--loop", "0:1", "--tempo", "120" }, "host loop wrapped 4 times" },
        { "a loop that wraps once", { "--block", "1000", "--loop", "0:2.5", "--tempo", "120" }, "host loop wrapped 1 time\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto output = directory.getChildFile ("out.wav");
        // The name in another case than the plug-in's: matched all the same.
        juce::StringArray arguments{ input.getFullPathName(), "-o", output.getFullPathName(), "--bits", "24", "--set", "bYPASS=on" };
        arguments.addArray (c.extra);

        const auto result = runHost (arguments);
        // This stops the case before the output file is opened when the render failed.
        ASSERT_EQ (result.exitCode, 0) << result.output;
        EXPECT_TRUE (result.output.contains (c.reportPart)) << result.output;
        EXPECT_TRUE (result.output.contains ("Bypass            On")) << result.output;

        juce::WavAudioFormat wav;
        // Passing true gives the reader the stream, which it deletes if it cannot read the file.
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (output), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->sampleRate, 44100.0);
        EXPECT_EQ (reader->bitsPerSample, 24u);
        // The file must have exactly the input's length, with no frames lost at block or loop cuts
        // and none added after the end.
        ASSERT_EQ (reader->lengthInSamples, audio.getNumSamples());

        juce::AudioBuffer<float> rendered (2, audio.getNumSamples());
        reader->read (&rendered, 0, audio.getNumSamples(), 0, true, true);

        // The 16-bit input values survive the float path and the 24-bit output exactly.
        juce::AudioBuffer<float> expected (2, audio.getNumSamples());
        // The expected samples come from the input as read back, not from audio, because writing
        // at 16 bits rounded each sample of the tone.
        std::unique_ptr<juce::AudioFormatReader> inputReader (wav.createReaderFor (new juce::FileInputStream (input), true));
        inputReader->read (&expected, 0, audio.getNumSamples(), 0, true, true);

        // ASSERT_EQ ends the case at the first differing sample rather than reporting up to 176400
        // of them.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                ASSERT_EQ (rendered.getSample (ch, i), expected.getSample (ch, i)) << "channel " << ch << " frame " << i;
    }
}

TEST_F (OfflineHost, RendersRepeatExactlyAndSayWhereTheSettingsTookEffect)
{
    // At 48 kHz, frame 387584 is 757 blocks of 512, or 8.07 s. The loop 0:4 spans four quarter
    // notes of 24000 frames, so it wraps at frame 96000; the settings take effect one 512-frame
    // block later, at 96512, or 2.01 s.
    struct Case
    {
        const char* what;
        juce::StringArray extra;
        const char* tookEffect;
    };

    // The demo at 48 kHz: learning ends once 8 s have passed the gate; in a
    // host loop of two seconds (four quarter notes at 120 bpm), after one cycle.
    const Case cases[] = {
        { "free-running", {}, "took effect at 8.07 s (frame 387584)" },
        { "host loop", { "--loop", "0:4", "--tempo", "120" }, "took effect at 2.01 s (frame 96512)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::MemoryBlock first;

        // Ten renders of the same case go into ten files. Each one after the first must match the
        // first byte for byte, header included.
        for (int run = 1; run <= 10; ++run)
        {
            const auto output = directory.getChildFile ("demo-" + juce::String (run) + ".wav");
            // No input file is given, so the host renders its demo for ten seconds.
            juce::StringArray arguments{ "--seconds", "10", "-o", output.getFullPathName() };
            arguments.addArray (c.extra);

            const auto result = runHost (arguments);
            ASSERT_EQ (result.exitCode, 0) << result.output;
            EXPECT_TRUE (result.output.contains ("mode    offline")) << result.output;
            EXPECT_TRUE (result.output.contains (c.tookEffect)) << result.output;

            juce::MemoryBlock bytes;
            ASSERT_TRUE (output.loadFileAsData (bytes));

            // The first run's bytes become the reference. The copy keeps them after bytes goes out
            // of scope.
            if (run == 1)
                first = bytes;
            else
                EXPECT_TRUE (bytes == first) << "render " << run << " differs from the first";
        }
    }
}

TEST_F (OfflineHost, AHostLoopWrapsOnItsEndsFrame)
{
    // Loop 4:12 runs from quarter note 4 to 12, which is frames 96000 to 288000, or 2 s to 6 s.
    // One block after the wrap is frame 288512, or 6.01 s. The second case expects frame 387584,
    // the same as a free-running demo render.
    struct Case
    {
        const char* what;
        juce::StringArray extra;
        const char* listened;
        const char* tookEffect;
        const char* wraps;
    };

    // The demo at 48 kHz, 24000 frames a quarter note at 120 bpm. The plug-in
    // listens from the loop start to the wrap and takes its result over at
    // the start of the block after the one that tells it of the wrap.
    const Case cases[] = {
        // The wrap at frame 288000, where a block of 512 begins.
        { "4:12", { "--loop", "4:12", "--tempo", "120" }, "listened    to 1.99 s - 6.01 s of the input, from the first sound above -60 dBFS after the loop start\n", "took effect at 6.01 s (frame 288512)", "host loop wrapped 2 times" },
        // Playback from after the loop end never wraps, and is learned from
        // as without a loop.
        { "starting past the loop", { "--start", "8", "--loop", "0:4", "--tempo", "120" }, "listened    to 0.00 s - 8.07 s of the input, from the first sound above -60 dBFS\n", "took effect at 8.07 s (frame 387584)", "host loop wrapped 0 times" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::StringArray arguments{ "--seconds", "10", "-o", directory.getChildFile ("demo.wav").getFullPathName() };
        arguments.addArray (c.extra);

        const auto result = runHost (arguments);
        ASSERT_EQ (result.exitCode, 0) << result.output;
        // Both listened strings end in a newline, so "above -60 dBFS\n" cannot match a line that
        // goes on with "after the loop start".
        EXPECT_TRUE (result.output.contains (c.listened)) << result.output;
        EXPECT_TRUE (result.output.contains (c.tookEffect)) << result.output;
        EXPECT_TRUE (result.output.contains (c.wraps)) << result.output;
    }
}

TEST_F (OfflineHost, OutputGoesBesideTheInputOrWhereTheDemoIsSentWithoutDashO)
{
    const auto input = directory.getChildFile ("song.wav");
    writeWav (input, tone (2, 4410), 44100.0);
    const auto demoOutput = directory.getChildFile ("demo-out.wav");

    struct Case
    {
        const char* what;
        juce::StringArray arguments;
        juce::File expected;
    };

    // The second case passes --demo-output as well. An input file's render must still go beside
    // the input, as song-flintlow.wav.
    const Case cases[] = {
        // What run.sh passes: other options leave the demo's output where it sends it.
        { "demo", { "--demo-output", demoOutput.getFullPathName(), "--seconds", "1", "--block", "256" }, demoOutput },
        { "input file", { "--demo-output", demoOutput.getFullPathName(), input.getFullPathName() }, directory.getChildFile ("song-flintlow.wav") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The demo output is removed before each case, so the checks see only what this run wrote.
        demoOutput.deleteFile();
        const auto result = runHost (c.arguments);
        ASSERT_EQ (result.exitCode, 0) << result.output;
        EXPECT_TRUE (c.expected.existsAsFile());
        EXPECT_TRUE (result.output.contains ("output  " + c.expected.getFullPathName())) << result.output;
    }

    // The last case deleted this file before it ran, so finding it here means the input file's
    // render was sent to the demo's output.
    EXPECT_FALSE (demoOutput.exists()) << "an input file's render went to the demo's output";
}

TEST_F (OfflineHost, SaysWhenTheAnalysisWasDiscardedAndWhichSettingsItKept)
{
    auto audio = extreme_audio::musicLikeNoise();
    // This puts one sample of 3e21 in the first channel at 2.5 s. Since 20 × log10 (3e21) ≈ 429.5,
    // that is the peak in dBFS the report must give.
    audio.setSample (0, extreme_audio::frameAt (2.5), 3.0e21f);
    const auto input = directory.getChildFile ("spike.wav");
    writeWav (input, audio, extreme_audio::rate, 32);

    const auto result = runHost ({ input.getFullPathName(), "-o", directory.getChildFile ("out.wav").getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains ("analysis discarded: the material held samples far outside the audio range (peak +429.5 dBFS)"))
        << result.output;
    EXPECT_TRUE (result.output.contains ("kept the default settings: threshold -18.0 dBFS, ratio 2.00:1, attack 18.0 ms, release 180 / 650 ms,"
                                         " knee 6.0 dB, ceiling 10.0 dB, make-up 0.0 dB"))
        << result.output;
    // Neither way a C library prints a NaN may appear, so every figure in the report must be a
    // number.
    EXPECT_FALSE (result.output.contains ("-nan") || result.output.contains (" nan")) << result.output;
}

TEST_F (OfflineHost, MaterialThatOverflowsTheAnalysisIsReportedDiscardedNeverAsNothingHeard)
{
    // Each damaged input must render with exit 0 and say "analysis discarded:" exactly when its
    // case is marked so. None may be reported as having heard nothing.
    for (const auto& extreme : extreme_audio::cases())
    {
        SCOPED_TRACE (extreme.name);
        auto audio = extreme_audio::musicLikeNoise();
        extreme.damage (audio);
        const auto input = directory.getChildFile ("extreme.wav");
        writeWav (input, audio, extreme_audio::rate, 32);

        const auto result = runHost ({ input.getFullPathName(), "-o", directory.getChildFile ("out.wav").getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.output;
        EXPECT_EQ (result.output.contains ("analysis discarded:"), extreme.analysisDiscarded) << result.output;
        EXPECT_FALSE (result.output.contains ("heard nothing")) << result.output;
    }
}

TEST_F (OfflineHost, PathsNameTheFilesTheSystemFindsThroughLinksAndDots)
{
    // `lnk/..` is `real`, where the system looks, and not the folder that
    // holds the link: every path the host takes names what a shell's would.
    const auto real = directory.getChildFile ("real");
    ASSERT_TRUE (real.getChildFile ("sub").createDirectory());
    // A relative link target resolves from the link's own folder, so lnk is real/sub and lnk/.. is
    // real. Collapsing lnk/.. as text would give the scratch folder instead.
    ASSERT_EQ (::symlink ("real/sub", directory.getChildFile ("lnk").getFullPathName().toRawUTF8()), 0);

    // The fixture is written again before each case, which restores any file the previous case
    // replaced. The two in.wav files differ in channels and length, so a render of the wrong one
    // shows.
    const auto writeFixture = [&]
    {
        writeWav (real.getChildFile ("in.wav"), tone (2, 4410), 44100.0);
        writeWav (directory.getChildFile ("in.wav"), tone (1, 8820), 44100.0);
        ASSERT_TRUE (directory.getChildFile ("x.wav").replaceWithText ("other data"));
    };

    writeFixture();
    const auto reference = directory.getChildFile ("reference.wav");
    // The snapshot is taken after the reference render, so reference.wav is part of the fixture
    // and serves as the bytes a correct render of real/in.wav must have.
    ASSERT_EQ (runHost ({ real.getChildFile ("in.wav").getFullPathName(), "-o", reference.getFullPathName() }).exitCode, 0);
    const auto fixture = filesBelow (directory);

    struct Case
    {
        const char* what;
        juce::StringArray arguments; // run in the scratch folder
        int exitCode;
        juce::String says;         // in the output
        juce::StringArray written; // files new or replaced, all others kept
        juce::String holdsTheReal; // which of them is the render of real/in.wav
    };

    const auto dir = directory.getFullPathName();
    // Each case is judged by its exit code, a phrase in the report and exactly which files
    // changed. Where both d.wav files are written, holdsTheReal is empty, as neither is a render
    // of real/in.wav.
    const Case cases[] = {
        { "an output through a link and ..", { "real/in.wav", "-o", "lnk/../x.wav" }, 0, "output  " + dir + "/real/x.wav", { "real/x.wav" }, "real/x.wav" },
        { "the same, as an absolute path", { dir + "/real/in.wav", "-o", dir + "/lnk/../x.wav" }, 0, "output  " + dir + "/real/x.wav", { "real/x.wav" }, "real/x.wav" },
        { "an input through a link and ..", { "lnk/../in.wav", "-o", "out.wav" }, 0, "input   " + dir + "/real/in.wav", { "out.wav" }, "out.wav" },
        { "the default output, beside that input", { "lnk/../in.wav" }, 0, "output  " + dir + "/real/in-flintlow.wav", { "real/in-flintlow.wav" }, "real/in-flintlow.wav" },
        { "an output that is the input", { "real/in.wav", "-o", "lnk/../in.wav" }, 2, "the output would overwrite the input: " + dir + "/real/in.wav", {}, {} },
        { "an output of the input's name that is another file", { "lnk/../in.wav", "-o", "in.wav" }, 0, "output  " + dir + "/in.wav", { "in.wav" }, "in.wav" },
        { "--save-demo naming the output", { "--seconds", "1", "--save-demo", "lnk/../d.wav", "-o", "real/d.wav" }, 2, "--save-demo and the output name the same file", {}, {} },
        { "--save-demo and an output of its name that is another file", { "--seconds", "1", "--save-demo", "lnk/../d.wav", "-o", "d.wav" }, 0, "output  " + dir + "/d.wav", { "d.wav", "real/d.wav" }, {} },
        // Nothing below a folder that is not there, however many `..` follow.
        { "an output below a missing folder", { "real/in.wav", "-o", "none/../x.wav" }, 1, "the folder " + dir + "/none does not exist", {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeFixture();
        // env -C runs the host in the scratch folder, so relative arguments resolve there. The
        // folder is single-quoted because the wrapper text goes into the shell command as it
        // stands.
        const auto result = runHost (c.arguments, true, "env -C " + dir.quoted ('\''));
        EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
        EXPECT_TRUE (result.output.contains (c.says)) << result.output;

        auto after = filesBelow (directory);

        for (const auto& name : c.written)
        {
            // A missing file is reported and skipped, so the rest of the list is still checked.
            if (after.count (name) != 1)
            {
                ADD_FAILURE() << name << " was not written";
                continue;
            }

            // Only the file named by holdsTheReal must equal the reference byte for byte; any
            // other written file need only begin as a WAV does, with "RIFF".
            if (name == c.holdsTheReal)
                EXPECT_TRUE (after[name] == fixture.at ("reference.wav")) << name;
            else
                EXPECT_TRUE (after[name].toString().startsWith ("RIFF")) << name;
            // Each written file is taken out of the snapshot and off the disk, since writeFixture
            // rewrites only the fixture's files and would leave this one for the next case to
            // count.
            after.erase (name);
            ::unlink (directory.getChildFile (name).getFullPathName().toRawUTF8());
        }

        // Everything else as it was, and nothing more.
        auto kept = fixture;
        // The fixture without the written names is what must remain. Comparing the sizes too
        // catches a file the host made that the case does not list.
        for (const auto& name : c.written)
            kept.erase (name);
        EXPECT_EQ (after.size(), kept.size());
        for (const auto& [name, bytes] : kept)
            EXPECT_TRUE (after.count (name) == 1 && after[name] == bytes) << name << " changed or went";
    }
}
