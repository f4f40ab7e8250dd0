// Offline host: runs the built Flintlow VST3 module over a WAV file (or the
// built-in demo) in host-sized blocks, as a DAW would, and reports what the
// plug-in did.

#include "DemoMaterial.h"
#include "HostOptions.h"
#include "HostOutput.h"
#include "HostPlayHead.h"
#include "HostReport.h"
#include "HostedPlugin.h"
#include "tools/WavReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>
#include <optional>
#include <thread>
#include <unistd.h>

namespace
{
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
        // Cut inside its audio, the file holds all of it after the data's start.
        source.cutInLastFrame = layout.claimedFrames == layout.frames + 1 && bytes->size() - layout.dataOffset > layout.frames * format.bytesPerFrame();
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
            // Read ahead: a read of the file for each small block would cost
            // the host more than the plug-in takes for it.
            if (start < aheadStart || start + frames > aheadStart + ahead.getNumSamples())
            {
                const auto count = static_cast<int> (std::min<juce::int64> (std::max (frames, readAheadFrames), length - start));
                ahead.setSize (channels, count, false, false, true);
                aheadStart = start;

                if (! reader->read (static_cast<std::uint64_t> (start), static_cast<std::size_t> (count), ahead.getArrayOfWritePointers()))
                {
                    ahead.setSize (channels, 0);
                    throw HostError{ "reading the input failed at frame " + juce::String (start) + " (has the file changed?)" };
                }
            }

            for (int c = 0; c < channels; ++c)
                destination.copyFrom (c, 0, ahead, c, static_cast<int> (start - aheadStart), frames);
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
    bool cutInLastFrame = false;   // the file ends within the last frame its header claims
    juce::AudioBuffer<float> demo;

private:
    static constexpr int readAheadFrames = 4096;

    std::unique_ptr<wav::FileSource> bytes;
    std::unique_ptr<wav::Reader> reader; // reads `bytes`
    juce::AudioBuffer<float> ahead;      // frames read from aheadStart on
    juce::int64 aheadStart = 0;
};

/** The options that shape the demo do nothing to an input file: say so
    instead of dropping them unseen. */
void noteDemoOnlyOptions (const HostOptions& options, const InputSource& source)
{
    if (options.rateGiven)
        std::cerr << "note: --rate applies to the demo only; the input plays at its own "
                  << plainNumber (source.sampleRate) << " Hz\n";

    if (options.secondsGiven)
        std::cerr << "note: --seconds applies to the demo only; the input plays in full ("
                  << secondsOf (static_cast<std::uint64_t> (source.length), source.sampleRate) << ")\n";

    if (options.monoGiven)
        std::cerr << "note: --mono applies to the demo only; the input plays as it is, in "
                  << (source.channels == 1 ? "mono" : "stereo") << "\n";

    if (options.saveDemo != juce::File())
        std::cerr << "note: --save-demo applies to the demo only; nothing is written to "
                  << options.saveDemo.getFullPathName() << "\n";
}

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
    or a wrap on, when the plug-in arms its capture. Playback past the loop
    end, which never wraps, it listens to as to playback without a loop. */
class ListeningTracker
{
public:
    ListeningTracker (double rate, bool loopingToUse, double loopStartToUse, double loopEndToUse)
        : sampleRate (rate)
        , looping (loopingToUse)
        , loopStart (loopStartToUse)
        , loopEnd (loopEndToUse)
        , armed (! loopingToUse)
    {
    }

    void block (const juce::AudioBuffer<float>& buffer, int frames, juce::int64 position, double ppq)
    {
        const bool inLoop = looping && ppq <= loopEnd + 0.0001;

        if (inLoop && ! armed)
        {
            const bool wrapped = lastPpq >= 0.0 && (lastPpq > ppq + 0.0001 || (lastPpq < loopStart && ppq >= loopStart));
            armed = wrapped || std::abs (ppq - loopStart) < 0.02;
        }

        lastPpq = ppq;
        heardBefore = heard;

        if (inLoop && ! armed)
            return;

        // The plug-in analyses at most 8 s outside a loop and 30 s in one.
        const auto analysedFrames = static_cast<juce::int64> (std::ceil ((inLoop ? 30.0 : 8.0) * sampleRate));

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
    bool listensInLoop() const { return looping && armed; }
    const PeakMeter& levelsBeforeLatestBlock() const { return heardBefore; }

private:
    double sampleRate;
    bool looping;
    double loopStart;
    double loopEnd;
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

    if (options.input != juce::File() && namesSameFile (options.input, outputFile))
        throw HostError{ "the output would overwrite the input: " + outputFile.getFullPathName(), exitUsage };

    if (options.input != juce::File())
        noteDemoOnlyOptions (options, source);

    if (source.claimedLength > source.length)
    {
        const auto claimed = secondsOf (static_cast<std::uint64_t> (source.claimedLength), source.sampleRate);
        const auto held = secondsOf (static_cast<std::uint64_t> (source.length), source.sampleRate);

        // Seconds that read alike would say nothing.
        if (source.cutInLastFrame)
            std::cerr << "note: the file ends part-way through its last frame, which is left out\n";
        else if (claimed == held)
            std::cerr << "note: the header claims " << source.claimedLength << " frames but the file holds " << source.length
                      << "; rendering " << source.length << " (" << held << ")\n";
        else
            std::cerr << "note: the header claims " << claimed << " but the file holds " << held << "; rendering " << held << "\n";
    }

    const bool savesDemo = options.saveDemo != juce::File() && options.input == juce::File();
    if (savesDemo && namesSameFile (options.saveDemo, outputFile))
        throw HostError{ "--save-demo and the output name the same file", exitUsage };

    OutputFile output (outputFile, source.sampleRate, source.channels, options.outputBits, source.length);
    // Refused here if it cannot be written, but written only further on.
    std::optional<OutputFile> demoFile;
    if (savesDemo)
        demoFile.emplace (options.saveDemo, source.sampleRate, source.channels, 32, source.length, OutputRole::demoCopy);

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

    // Only now that nothing on the command line can be refused.
    if (demoFile.has_value())
    {
        demoFile->write (source.demo, source.demo.getNumSamples());
        demoFile->commit();
    }

    summary.inputName = source.name;
    summary.inputFormat = source.format;
    summary.outputFile = outputFile;
    summary.outputBits = options.outputBits;
    summary.channels = source.channels;
    summary.sampleRate = source.sampleRate;
    summary.blockSize = options.blockSize;
    summary.frames = source.length;
    summary.realtime = options.realtime;

    Progress progress (! options.quiet, static_cast<double> (source.length) / source.sampleRate);
    juce::AudioBuffer<float> block (source.channels, options.blockSize);
    juce::AudioBuffer<float> input (source.channels, options.blockSize);
    juce::MidiBuffer midi;
    const auto pollInterval = static_cast<juce::int64> (source.sampleRate);
    juce::int64 nextPoll = pollInterval;
    // Asking for the saved state costs about as much as the plug-in takes
    // for a block of 256 frames: smaller blocks ask every 5 ms of audio.
    const auto learnedPollInterval = options.blockSize >= 256 ? juce::int64{ 1 } : static_cast<juce::int64> (std::ceil (0.005 * source.sampleRate));
    juce::int64 nextLearnedPoll = 0;
    bool learned = isLearned (*instance);
    ListeningTracker listening (source.sampleRate, options.loop, options.loopStartPpq, options.loopEndPpq);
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
        summary.overFullScale.add (block, frames);
        output.write (block, frames);
        playHead.advance (frames);
        position += frames;

        // The learned flag reaches a host only through the saved state, which
        // is asked after every block until then (with small blocks, every few
        // of them). The plug-in takes a result over at the start of a block,
        // so the settings took effect at the start of this one; offline, the
        // capture ended with the block before.
        if (! learned && (position >= nextLearnedPoll || position == source.length))
        {
            nextLearnedPoll = position + learnedPollInterval;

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
    summary.looping = listening.listensInLoop();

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

    // Before the plug-in is loaded, which may start threads of its own.
    removeTemporaryFilesOnSignals();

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
