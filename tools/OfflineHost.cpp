// Offline host: runs the built Flintlow VST3 module over a WAV file (or the
// built-in demo) in host-sized blocks, as a DAW would, and reports what the
// plug-in did.

#include "DemoMaterial.h"
#include "HostOptions.h"
#include "HostPlayHead.h"
#include "HostReport.h"
#include "HostedPlugin.h"
#include "tools/WavReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <limits>
#include <thread>
#include <unistd.h>

namespace
{
/** A failure that ends the run with one line on stderr, and its exit code. */
struct HostError
{
    juce::String message;
    int exitCode = exitFailed;
};

juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

juce::String secondsOf (std::uint64_t frames, double sampleRate)
{
    return juce::String (static_cast<double> (frames) / sampleRate, 1) + " s";
}

/** Where the frames come from: a WAV file streamed from disk, or the demo. */
class InputSource
{
public:
    static InputSource openFile (const juce::File& file)
    {
        if (! file.existsAsFile())
            throw HostError{ (file.isDirectory() ? "input is a directory: " : "input file not found: ") + file.getFullPathName() };

        std::string problem;
        auto bytes = wav::FileSource::open (file.getFullPathName().toStdString(), problem);

        if (bytes == nullptr)
            throw HostError{ fromUtf8 (problem) + ": " + file.getFullPathName() };

        const auto inspection = wav::inspect (*bytes);

        if (! inspection.layout.has_value())
            throw HostError{ fromUtf8 (inspection.problem) + ": " + file.getFullPathName() };

        const auto& layout = *inspection.layout;
        const auto& format = layout.format;

        if (format.channels < 1 || format.channels > 2)
            throw HostError{ "unsupported channel count " + juce::String (format.channels) + " in " + file.getFileName() + ": the plug-in takes mono or stereo" };

        if (! (format.sampleRate >= 1000 && format.sampleRate <= 1536000))
            throw HostError{ "unsupported sample rate " + juce::String (format.sampleRate) + " Hz in " + file.getFileName() };

        if (layout.frames == 0)
            throw HostError{ "the input holds no audio (0 frames)" + (layout.claimedFrames > 0 ? ", though its header claims " + secondsOf (layout.claimedFrames, format.sampleRate) : juce::String()) + ": " + file.getFullPathName() };

        InputSource source;
        source.name = file.getFullPathName();
        source.format = fromUtf8 (format.describe());
        source.channels = format.channels;
        source.sampleRate = static_cast<double> (format.sampleRate);
        source.length = static_cast<juce::int64> (layout.frames);
        source.claimedLength = static_cast<juce::int64> (std::min<std::uint64_t> (layout.claimedFrames, std::numeric_limits<juce::int64>::max()));
        source.reader = std::make_unique<wav::Reader> (*bytes, layout);
        source.bytes = std::move (bytes);
        return source;
    }

    static InputSource makeDemo (const HostOptions& options)
    {
        InputSource source;
        source.name = "built-in demo";
        source.channels = options.demoChannels;
        source.sampleRate = options.demoRate;
        source.demo = makeDemoMaterial (options.demoRate, options.demoChannels, options.demoSeconds);
        source.length = source.demo.getNumSamples();
        return source;
    }

    void read (juce::AudioBuffer<float>& destination, juce::int64 start, int frames)
    {
        if (reader != nullptr)
        {
            if (! reader->read (static_cast<std::uint64_t> (start), static_cast<std::size_t> (frames), destination.getArrayOfWritePointers()))
                throw HostError{ "reading the input failed at frame " + juce::String (start) + " (has the file changed?)" };
            return;
        }

        for (int c = 0; c < channels; ++c)
            destination.copyFrom (c, 0, demo, c, static_cast<int> (start), frames);
    }

    juce::String name;
    juce::String format; // of a file's samples
    int channels = 0;
    double sampleRate = 0.0;
    juce::int64 length = 0;
    juce::int64 claimedLength = 0; // what a file's header claims
    juce::AudioBuffer<float> demo;

private:
    std::unique_ptr<wav::FileSource> bytes;
    std::unique_ptr<wav::Reader> reader; // reads `bytes`
};

bool sameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;

    std::error_code ignored;
    return std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), ignored);
}

/** A WAV writer on a temporary file beside the target, which replaces the
    target only once the whole render has been written. */
struct OutputFile
{
    OutputFile (const juce::File& target, double sampleRate, int channels, int bits, juce::int64 frames)
        : temporary (target, juce::TemporaryFile::useHiddenFile)
    {
        const auto dataBytes = static_cast<std::uint64_t> (frames) * static_cast<std::uint64_t> (channels * bits / 8);
        if (wav::riffSizeWraps (dataBytes))
            throw HostError{ "the output would hold " + juce::String (dataBytes) + " bytes of audio, just under 4 GiB, where the WAV writer's RIFF size overflows; choose other --bits" };

        if (target.isDirectory())
            throw HostError{ "output is a directory: " + target.getFullPathName() };

        if (! target.getParentDirectory().isDirectory())
            throw HostError{ "cannot write output file: the folder " + target.getParentDirectory().getFullPathName() + " does not exist" };

        auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());
        if (stream->failedToOpen())
            throw HostError{ "cannot write output file: " + target.getFullPathName() };

        juce::WavAudioFormat wav;
        writer.reset (wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (channels), bits, {}, 0));
        if (writer == nullptr)
            throw HostError{ "cannot write a " + juce::String (bits) + "-bit WAV at " + juce::String (sampleRate) + " Hz" };
        stream.release();
    }

    void write (const juce::AudioBuffer<float>& buffer, int frames)
    {
        if (! writer->writeFromAudioSampleBuffer (buffer, 0, frames))
            throw HostError{ "writing the output failed (disk full?)" };
    }

    void commit()
    {
        writer.reset();
        if (! temporary.overwriteTargetFileWithTemporary())
            throw HostError{ "cannot replace the output file: " + temporary.getTargetFile().getFullPathName() };
    }

    juce::TemporaryFile temporary;
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

/** Progress on stderr: a refreshed line on a terminal, a line per tenth of a
    long input elsewhere, and the moment the plug-in reports itself learned. */
class Progress
{
public:
    Progress (bool enabled, double totalSeconds)
        : on (enabled)
        , total (totalSeconds)
        , terminal (isatty (STDERR_FILENO) != 0)
    {
    }

    void update (double seconds, bool learned)
    {
        if (! on)
            return;

        const auto percent = total > 0.0 ? static_cast<int> (100.0 * seconds / total) : 100;
        const auto line = "  " + juce::String (seconds, 1) + " / " + juce::String (total, 1) + " s  " + juce::String (percent) + "%  " + (learned ? "learned, compressing" : "listening");

        if (terminal)
            std::cerr << "\r" << line << "   " << std::flush;
        else if (total >= 60.0 && percent / 10 > lastTenth)
            std::cerr << line << "\n";

        lastTenth = std::max (lastTenth, percent / 10);
    }

    void note (const juce::String& text)
    {
        if (! on)
            return;

        if (terminal)
            std::cerr << "\r" << text << "                    \n";
        else
            std::cerr << text << "\n";
    }

    void finish()
    {
        if (on && terminal)
            std::cerr << "\n";
    }

private:
    bool on;
    double total;
    bool terminal;
    int lastTenth = 0;
};

/** With --realtime, holds each block back until its audio would have played
    live. Offline renders run at full speed: the plug-in takes the analysis
    result over at a fixed block there, so pacing would change nothing. */
void paceInRealTime (std::chrono::steady_clock::time_point renderStart, juce::int64 framesRendered, double sampleRate)
{
    const auto due = std::chrono::duration<double> (static_cast<double> (framesRendered) / sampleRate);
    std::this_thread::sleep_until (renderStart + std::chrono::duration_cast<std::chrono::steady_clock::duration> (due));
}

bool isLearned (juce::AudioPluginInstance& instance)
{
    const auto state = hosted_plugin::flintlowState (instance);
    return state != nullptr && state->getBoolAttribute ("learned");
}

/** A whole number without its ".0", others as they are. */
juce::String plainNumber (double value)
{
    return value == std::floor (value) ? juce::String (static_cast<juce::int64> (value)) : juce::String (value);
}

/** A parameter by name, whatever the case of the letters. */
juce::AudioProcessorParameter& findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
{
    juce::StringArray names;

    for (auto* parameter : instance.getParameters())
    {
        const auto own = parameter->getName (256);
        if (own.equalsIgnoreCase (name))
            return *parameter;
        names.add (own);
    }

    throw HostError{ "the plug-in has no parameter named \"" + name + "\"; its parameters are: " + names.joinIntoString (", "), exitUsage };
}

/** Sets a parameter from the text of --set, refusing what it cannot take
    instead of letting the plug-in clamp it or read it as 0. */
void setParameterFromText (juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    const auto name = parameter.getName (256);

    if (parameter.isBoolean() || parameter.getNumSteps() == 2)
    {
        const auto word = text.trim().toLowerCase();
        const bool on = word == "on" || word == "true" || word == "yes" || word == "1";
        const bool off = word == "off" || word == "false" || word == "no" || word == "0";

        if (! on && ! off)
            throw HostError{ name + " takes On or Off, not \"" + text + "\"", exitUsage };

        parameter.setValue (on ? 1.0f : 0.0f);
        return;
    }

    const auto value = parseNumber (text);
    const auto lowest = parseNumber (parameter.getText (0.0f, 64).trim());
    const auto highest = parseNumber (parameter.getText (1.0f, 64).trim());
    const auto range = lowest && highest ? " from " + plainNumber (*lowest) + " to " + plainNumber (*highest) + unitForParameter (name) : juce::String();

    if (! value.has_value() || (lowest && highest && (*value < *lowest || *value > *highest)))
        throw HostError{ name + " takes a number" + range + ", not \"" + text + "\"", exitUsage };

    parameter.setValue (parameter.getValueForText (plainNumber (*value)));
}

/** Follows what the plug-in listens to before it has learned: from the first
    frame above its gate (-60 dBFS), in a host loop only from the loop start
    or a wrap on, when the plug-in arms its capture. */
class ListeningTracker
{
public:
    ListeningTracker (double rate, bool loopingToUse, double loopStartToUse)
        : sampleRate (rate)
        , looping (loopingToUse)
        , loopStart (loopStartToUse)
        , armed (! loopingToUse)
    {
    }

    void block (const juce::AudioBuffer<float>& buffer, int frames, juce::int64 position, double ppq)
    {
        if (looping && ! armed)
        {
            const bool wrapped = lastPpq >= 0.0 && (lastPpq > ppq + 0.0001 || (lastPpq < loopStart && ppq >= loopStart));
            armed = wrapped || std::abs (ppq - loopStart) < 0.02;
        }

        lastPpq = ppq;
        heardBefore = heard;

        if (! armed)
            return;

        // The plug-in analyses at most 8 s outside a loop and 30 s in one.
        const auto analysedFrames = static_cast<juce::int64> (std::ceil ((looping ? 30.0 : 8.0) * sampleRate));

        for (int i = 0; i < frames; ++i)
        {
            if (start < 0)
            {
                float peak = 0.0f;
                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    peak = std::max (peak, std::abs (buffer.getSample (c, i)));

                if (! (peak > 0.001f))
                    continue;

                start = position + i;
            }

            if (position + i - start < analysedFrames)
                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    heard.add (std::abs (buffer.getSample (c, i)));
        }
    }

    juce::int64 startFrame() const { return start; }
    const PeakMeter& levelsBeforeLatestBlock() const { return heardBefore; }

private:
    double sampleRate;
    bool looping;
    double loopStart;
    bool armed;
    double lastPpq = -1.0;
    juce::int64 start = -1;
    PeakMeter heard, heardBefore;
};

int run (const HostOptions& options)
{
    const auto wallStart = std::chrono::steady_clock::now();

    auto source = options.input == juce::File() ? InputSource::makeDemo (options) : InputSource::openFile (options.input);
    const auto outputFile = options.output == juce::File() ? defaultOutputFor (options) : options.output;

    if (options.input != juce::File() && sameFile (options.input, outputFile))
        throw HostError{ "the output would overwrite the input: " + outputFile.getFullPathName(), exitUsage };

    if (options.rateGiven && options.input != juce::File())
        std::cerr << "note: --rate applies to the demo only; the input plays at its own "
                  << juce::String (source.sampleRate, 0) << " Hz\n";

    if (source.claimedLength > source.length)
        std::cerr << "note: the header claims " << secondsOf (static_cast<std::uint64_t> (source.claimedLength), source.sampleRate)
                  << " but the file holds " << secondsOf (static_cast<std::uint64_t> (source.length), source.sampleRate)
                  << "; rendering " << secondsOf (static_cast<std::uint64_t> (source.length), source.sampleRate) << "\n";

    if (options.saveDemo != juce::File() && options.input == juce::File())
    {
        if (sameFile (options.saveDemo, outputFile))
            throw HostError{ "--save-demo and the output name the same file", exitUsage };

        OutputFile demoFile (options.saveDemo, source.sampleRate, source.channels, 32, source.length);
        demoFile.write (source.demo, source.demo.getNumSamples());
        demoFile.commit();
    }

    OutputFile output (outputFile, source.sampleRate, source.channels, options.outputBits, source.length);

    // Declared before the instance, which keeps a pointer to it.
    HostPlayHead playHead (source.sampleRate, options.tempo, options.startPpq);
    if (options.loop)
        playHead.setLoop (options.loopStartPpq, options.loopEndPpq);

    juce::String error;
    const auto description = hosted_plugin::describe (options.plugin, error);
    auto instance = description.has_value()
                        ? hosted_plugin::load (options.plugin, source.sampleRate, options.blockSize, error)
                        : nullptr;

    if (instance == nullptr)
        throw HostError{ "cannot load the plug-in: " + error };

    RenderSummary summary;

    for (const auto& [name, text] : options.parameterSettings)
    {
        auto& parameter = findParameter (*instance, name);
        setParameterFromText (parameter, text);
        summary.givenSettings.push_back ({ parameter.getParameterIndex(), text, parameter.getCurrentValueAsText() });
    }

    const auto* bypass = instance->getBypassParameter();
    summary.bypassed = bypass != nullptr && bypass->getValue() >= 0.5f;

    // A VST3 host tells the plug-in with the process mode, set up on
    // activation; offline, the plug-in makes its learning repeatable.
    instance->setNonRealtime (! options.realtime);

    if (! hosted_plugin::prepare (*instance, source.channels, source.sampleRate, options.blockSize))
        throw HostError{ "the plug-in refused a " + juce::String (source.channels) + "-channel layout" };

    instance->setPlayHead (&playHead);

    summary.inputName = source.name;
    summary.inputFormat = source.format;
    summary.outputFile = outputFile;
    summary.outputBits = options.outputBits;
    summary.channels = source.channels;
    summary.sampleRate = source.sampleRate;
    summary.blockSize = options.blockSize;
    summary.frames = source.length;
    summary.realtime = options.realtime;
    summary.looping = options.loop;

    Progress progress (! options.quiet, static_cast<double> (source.length) / source.sampleRate);
    juce::AudioBuffer<float> block (source.channels, options.blockSize);
    juce::AudioBuffer<float> input (source.channels, options.blockSize);
    juce::MidiBuffer midi;
    const auto pollInterval = static_cast<juce::int64> (source.sampleRate);
    juce::int64 nextPoll = pollInterval;
    bool learned = isLearned (*instance);
    ListeningTracker listening (source.sampleRate, options.loop, options.loopStartPpq);
    GainChangeMeter gainChange;
    juce::int64 measureGainFrom = 0;
    double madeUpDb = 0.0;
    std::chrono::steady_clock::duration processing{};

    const auto renderStart = std::chrono::steady_clock::now();

    for (juce::int64 position = 0; position < source.length;)
    {
        const auto wanted = static_cast<int> (std::min<juce::int64> (options.blockSize, source.length - position));
        const auto frames = playHead.framesBeforeWrap (wanted);

        block.setSize (source.channels, frames, false, false, true);
        source.read (block, position, frames);
        summary.inputLevels.add (block, frames);

        if (! learned)
            listening.block (block, frames, position, playHead.getPpq());

        input.makeCopyOf (block, true);

        midi.clear();
        const auto blockStart = std::chrono::steady_clock::now();
        instance->processBlock (block, midi);
        processing += std::chrono::steady_clock::now() - blockStart;

        if (options.realtime)
            paceInRealTime (renderStart, position + frames, source.sampleRate);

        if (learned && position + frames > measureGainFrom)
            gainChange.add (input, block, static_cast<int> (std::max<juce::int64> (measureGainFrom - position, 0)), frames, madeUpDb);

        summary.outputLevels.add (block, frames);
        output.write (block, frames);
        playHead.advance (frames);
        position += frames;

        // The learned flag reaches a host only through the saved state, which
        // is asked after every block until then. The plug-in takes a result
        // over at the start of a block, so the settings took effect at the
        // start of this one; offline, the capture ended with the block before.
        if (! learned)
        {
            if (const auto state = hosted_plugin::flintlowState (*instance); state != nullptr && state->getBoolAttribute ("learned"))
            {
                learned = true;
                summary.learnedAtFrame = position - frames;
                summary.listenedFromFrame = listening.startFrame();
                summary.listenedLevels = listening.levelsBeforeLatestBlock();
                madeUpDb = std::clamp (state->getDoubleAttribute ("autoGain"), -18.0, 18.0);
                // The output gain glides to the make-up gain over 20 ms; a
                // missing make-up there is not a gain reduction.
                measureGainFrom = position + static_cast<juce::int64> (std::ceil (0.05 * source.sampleRate));
                progress.note ("  learned; the settings took effect at " + secondsText (summary.learnedAtFrame, source.sampleRate));
            }
        }

        if (position >= nextPoll || position == source.length)
        {
            nextPoll += pollInterval;
            progress.update (static_cast<double> (position) / source.sampleRate, learned);
        }
    }

    summary.gainChange = gainChange;

    progress.finish();
    output.commit();
    instance->releaseResources();

    hosted_plugin::refreshParameterView (*instance);

    summary.processingSeconds = std::chrono::duration<double> (processing).count();
    summary.wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
    summary.loopWraps = options.loop ? playHead.getWraps() : -1;
    printReport (*instance, *description, summary);
    return exitRendered;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    juce::String error;
    const auto options = parseHostOptions (arguments, error);

    if (! options.has_value())
    {
        std::cerr << "flintlow_offline_host: error: " << error << "\n";
        return exitUsage;
    }

    if (options->help)
    {
        std::cout << hostUsage();
        return exitRendered;
    }

    juce::ScopedJuceInitialiser_GUI messageThread;

    try
    {
        return run (*options);
    }
    catch (const HostError& failure)
    {
        std::cerr << "flintlow_offline_host: error: " << failure.message << "\n";
        return failure.exitCode;
    }
    catch (const std::exception& failure)
    {
        std::cerr << "flintlow_offline_host: error: " << failure.what() << "\n";
    }

    return exitFailed;
}
