/*
 * Prints the offline host's report on a finished render to standard output, from a RenderSummary
 * and the plug-in instance. The meters defined here are fed block by block during the render
 * through their add methods and are read only at report time, through peakDb and rmsDb.
 * printReport writes the header lines and the levels table first, then the warnings about
 * non-finite and over-full-scale samples, then the learning section built from the plug-in's saved
 * state, then the final parameter values. Any level without a finite value prints as "none" rather
 * than as an infinity.
 */
#include "HostReport.h"

#include "HostedPlugin.h"

#include <cmath>
#include <iostream>

namespace
{
/** A level, where there is a finite one. */
juce::String decibels (double db, int decimals = 1)
{
    // A meter that saw only zeros gives log10(0) = -inf, and one that saw no samples gives
    // -HUGE_VAL; both reach this branch.
    if (! std::isfinite (db))
        return "none";

    // Only positive levels get a sign added, e.g. 1.04 becomes "+1.0"; zero and negative ones keep
    // the text juce::String gives them, e.g. "-3.0".
    return (db > 0.0 ? "+" : "") + juce::String (db, decimals);
}

/** "peak +1.0 dBFS", or that there is none: a stretch of silence, or of
    samples that are not finite, has no level. */
juce::String peakText (double db)
{
    return std::isfinite (db) ? "peak " + decibels (db) + " dBFS" : juce::String ("no finite peak");
}

/** A column of the levels table: the level, or "none" where it has none. */
juce::String levelCell (double db, int width)
{
    // The five spaces stand in for " dBFS", so that a "none" cell is as wide as a level cell and
    // the columns stay aligned.
    return std::isfinite (db) ? decibels (db).paddedLeft (' ', width) + " dBFS" : juce::String ("none").paddedLeft (' ', width) + "     ";
}

// Exactly one outcome is printed: the checks run from a missing state, through bypass, not
// learned, a restored state, discarded analysis and silence, to the full account, and each early
// return ends the section.
void printLearning (const juce::XmlElement* state, const RenderSummary& summary)
{
    std::cout << "\nLearning\n";

    if (state == nullptr)
    {
        std::cout << "  the plug-in's state holds no learned values\n";
        return;
    }

    // An attribute missing from the state reads as 0.0, getDoubleAttribute's default.
    const auto value = [state] (const char* name)
    { return state->getDoubleAttribute (name); };

    if (summary.bypassed)
    {
        std::cout << "  bypassed: the plug-in passed the audio on unchanged and did not listen\n";
        return;
    }

    if (! state->getBoolAttribute ("learned"))
    {
        std::cout << "  not learned: the input ended before the plug-in had heard enough (about 8 s above\n"
                     "  -60 dBFS, or one cycle of a host loop). Until then it does not compress; only its\n"
                     "  low-level stage lifts quiet passages.\n";
        return;
    }

    // A negative frame means learning did not happen during this render, so there are no frames to
    // turn into times.
    if (summary.learnedAtFrame < 0)
    {
        std::cout << "  learned before the render began (a restored state)\n";
        return;
    }

    const auto rate = summary.sampleRate;
    const auto from = summary.listenedFromFrame;
    const auto to = summary.learnedAtFrame;

    // The plug-in replaces a result that its material drove out of range by
    // the default settings, whose figures would read here as silence heard.
    if (state->getBoolAttribute ("analysisDiscarded"))
    {
        std::cout << "  analysis discarded: the material held samples far outside the audio range ("
                  << peakText (summary.listenedLevels.peakDb()) << "), so from " << secondsText (to, rate)
                  << " it kept the default settings: threshold " << decibels (value ("threshold")) << " dBFS, ratio "
                  << juce::String (value ("ratio"), 2) << ":1, attack " << juce::String (value ("attack"), 1) << " ms, release "
                  << juce::String (juce::roundToInt (value ("relFast"))) << " / " << juce::String (juce::roundToInt (value ("relSlow")))
                  << " ms, knee " << juce::String (value ("knee"), 1) << " dB, ceiling " << juce::String (value ("maxGR"), 1)
                  << " dB, make-up " << decibels (value ("autoGain")) << " dB\n";
        return;
    }

    // A negative start frame, or a 99th-percentile peak at or below -120 dB, is reported as
    // silence heard.
    if (from < 0 || value ("peakDb") <= -120.0)
    {
        std::cout << "  heard nothing above -60 dBFS, so it kept its settings (from " << secondsText (to, rate) << ")\n";
        return;
    }

    // The stretch is analysed for at most 30 s in loop mode and 8 s otherwise; the note below
    // appears only past half a second over, so 8.4 s against 8 s prints nothing.
    const auto limit = summary.looping ? 30.0 : 8.0;
    const auto listenedSeconds = static_cast<double> (to - from) / rate;

    if (summary.realtime)
        std::cout << "  listened    from " << secondsText (from, rate) << " (the first sound above -60 dBFS"
                  << (summary.looping ? " after the loop start" : "") << ") until before "
                  << secondsText (to, rate) << "; in real-time mode the analysis runs while the audio plays on\n";
    else
        std::cout << "  listened    to " << secondsText (from, rate) << " - " << secondsText (to, rate) << " of the input, from the first sound above -60 dBFS"
                  << (summary.looping ? " after the loop start" : "") << "\n";

    if (listenedSeconds > limit + 0.5)
        std::cout << "              and analysed the first " << juce::String (limit, 0) << " s of that stretch\n";

    std::cout << "  took effect at " << secondsText (to, rate) << " (frame " << to << "), fading in over 0.5 s\n";

    // Transient is tested first, so a state with both flags set reads as transient.
    const auto materialClass = state->getBoolAttribute ("transient")   ? "transient"
                               : state->getBoolAttribute ("sustained") ? "sustained"
                                                                       : "neither transient nor sustained";

    std::cout << "\n  What it heard in the stretch it analysed\n";
    std::cout << "    " << peakText (summary.listenedLevels.peakDb()) << "; 99 % of its frames peak below "
              << decibels (value ("peakDb")) << " dBFS\n";
    std::cout << "    RMS " << decibels (value ("rmsDb")) << " dBFS (K-weighted, frames above -60 dBFS); material " << materialClass << "\n";
    std::cout << "    loudness range " << juce::String (value ("drDb"), 1)
              << " dB between its quiet and loud passages (20th to 95th percentile)\n";
    // The analysis's own estimate (range less 0.65 x its target reduction,
    // at least 0), not a measurement: small ranges come out at 0 dB, which
    // read as "100 % removed" and misled.
    std::cout << "    the analysis estimates a range of about " << juce::String (value ("outDrDb"), 1)
              << " dB after compression (a rough model, not measured)\n";

    std::cout << "\n  Settings it chose\n";
    std::cout << "    threshold " << decibels (value ("threshold")) << " dBFS, ratio " << juce::String (value ("ratio"), 2)
              << ":1, attack " << juce::String (value ("attack"), 1) << " ms, release " << juce::String (juce::roundToInt (value ("relFast")))
              << " ms fast / " << juce::String (juce::roundToInt (value ("relSlow"))) << " ms slow\n";
    std::cout << "    knee " << juce::String (value ("knee"), 1) << " dB, gain-reduction ceiling " << juce::String (value ("maxGR"), 1)
              << " dB, make-up gain " << decibels (value ("autoGain")) << " dB\n";

    const auto& gain = summary.gainChange;
    std::cout << "\n  Gain reduction applied (measured on the output from " << secondsText (to, rate) << " on, make-up gain taken off)\n";

    // Only frames whose loudest input channel exceeded 0.001 are counted, so zero frames means
    // nothing that loud came after the learning point.
    if (gain.frames == 0)
        std::cout << "    none measured: nothing above -60 dBFS followed\n";
    else
        std::cout << "    average " << juce::String (gain.averageReductionDb(), 1) << " dB, maximum " << juce::String (gain.maxReductionDb, 1)
                  << " dB; quiet passages lifted by up to " << juce::String (gain.maxLiftDb, 1) << " dB\n";
}

/** The --set values that the plug-in has since replaced: learning seeds
    threshold, attack and release and sets the output gain. */
void printReplacedSettings (juce::AudioPluginInstance& instance, const RenderSummary& summary)
{
    for (const auto& given : summary.givenSettings)
    {
        // Each given setting is looked up by the index recorded with it; a null parameter is
        // skipped.
        auto* parameter = instance.getParameters()[given.parameterIndex];

        // By the texts: a value's round trip through the plug-in's state may
        // move it by a rounding step.
        if (parameter != nullptr && parameter->getCurrentValueAsText() != given.shown)
        {
            const auto name = parameter->getName (64);
            std::cout << "  learning replaced --set " << name << "=" << given.text << " with "
                      << parameter->getCurrentValueAsText() << unitForParameter (name) << "\n";
        }
    }
}

/** An integer format cuts samples beyond full scale to it; float keeps them. */
void printOverFullScale (const RenderSummary& summary)
{
    const auto& over = summary.overFullScale;
    if (over.samples == 0)
        return;

    // Here 32 bits means the float format, which stores samples beyond full scale unchanged.
    if (summary.outputBits == 32)
    {
        std::cout << "  the output peaks above full scale (" << over.samples << " samples); the 32-bit float file keeps them as they are\n";
        return;
    }

    // A place is a run of consecutive frames with at least one channel beyond full scale, as
    // OverFullScaleMeter counts them.
    std::cout << "  clipped: " << over.samples << " samples in " << over.places << (over.places == 1 ? " place" : " places")
              << " lie beyond full scale and were cut to it in the " << summary.outputBits << "-bit output; render to 32-bit float"
              << " (--bits 32)";

    // Bypassed, the plug-in's gain does nothing: the input itself is that loud.
    if (summary.bypassed)
    {
        std::cout << "; bypassed, the plug-in passes the input on as it is\n";
        return;
    }

    // Lowering by the peak's excess, rounded up, brings it to full scale.
    const auto excess = std::ceil (std::max (summary.outputLevels.peakDb(), 0.1) * 10.0) / 10.0;
    std::cout << ", or lower Output Gain by " << juce::String (excess, 1) << " dB or more\n";
}

void printNonFinite (const char* where, juce::int64 count, const juce::String& fate)
{
    if (count > 0)
        std::cout << "  the " << where << " holds " << count << " samples that are not finite (NaN or infinite), left out of its levels; " << fate << "\n";
}
} // namespace

juce::String secondsText (juce::int64 frame, double sampleRate)
{
    // Two decimals, e.g. frame 96000 at 48000 Hz gives "2.00 s".
    return juce::String (static_cast<double> (frame) / sampleRate, 2) + " s";
}

juce::String plainNumber (double value)
{
    // Whole values below 10^15 print without a fraction, e.g. 44100.0 gives "44100"; the bound
    // keeps the cast to int64 in range, and every other value takes juce::String's own double
    // formatting.
    return value == std::floor (value) && std::abs (value) < 1.0e15 ? juce::String (static_cast<juce::int64> (value)) : juce::String (value);
}

juce::String unitForParameter (const juce::String& parameterName)
{
    // Matched on the exact name; any other parameter gets no unit.
    if (parameterName == "Output Gain")
        return " dB";
    if (parameterName == "Threshold")
        return " dBFS";
    if (parameterName == "Attack" || parameterName == "Release")
        return " ms";
    if (parameterName == "Mix")
        return " %";
    return {};
}

// A peak of zero gives -inf, which the report shows as "none".
double PeakMeter::peakDb() const { return 20.0 * std::log10 (static_cast<double> (peak)); }

void GainChangeMeter::add (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output,
                           int firstFrame, int endFrame, double makeUpDb)
{
    for (int i = firstFrame; i < endFrame; ++i)
    {
        // The channel with the largest absolute input sample in the frame is measured on both
        // input and output; a tie keeps the lower channel.
        int loudest = 0;
        for (int c = 1; c < input.getNumChannels(); ++c)
            if (std::abs (input.getSample (c, i)) > std::abs (input.getSample (loudest, i)))
                loudest = c;

        const auto in = std::abs (static_cast<double> (input.getSample (loudest, i)));
        // Written as a negation so that a NaN input is skipped too; 0.001 is -60 dBFS.
        if (! (in > 0.001))
            continue;

        const auto out = std::abs (static_cast<double> (output.getSample (loudest, i)));
        // An output at or below 10^-9 of the input is floored at -180 dB instead of taking a
        // logarithm of zero. Make-up gain is taken off, e.g. in 0.5, out 0.25, make-up 2 dB gives
        // -6.02 - 2 = -8.02 dB, a reduction of 8.02 dB.
        const auto gainDb = (out > 1.0e-9 * in ? 20.0 * std::log10 (out / in) : -180.0) - makeUpDb;

        // Frames that were lifted add nothing to the sum but still count in frames, so the average
        // reduction covers every measured frame.
        sumOfReductionDb += std::max (-gainDb, 0.0);
        maxReductionDb = std::max (maxReductionDb, -gainDb);
        maxLiftDb = std::max (maxLiftDb, gainDb);
        ++frames;
    }
}

void OverFullScaleMeter::add (const juce::AudioBuffer<float>& buffer, int numFrames)
{
    for (int i = 0; i < numFrames; ++i)
    {
        int over = 0;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            over += std::abs (buffer.getSample (c, i)) > 1.0f ? 1 : 0;

        samples += over;
        // lastFrameOver carries over between calls, so a run that crosses a block boundary counts
        // as one place.
        places += over > 0 && ! lastFrameOver ? 1 : 0;
        lastFrameOver = over > 0;
    }
}

void LevelMeter::add (const juce::AudioBuffer<float>& buffer, int numFrames)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const auto* data = buffer.getReadPointer (c);

        for (int i = 0; i < numFrames; ++i)
        {
            const auto x = static_cast<double> (data[i]);

            // Non-finite samples are counted apart and left out of both the peak and the RMS.
            if (! std::isfinite (x))
            {
                ++nonFinite;
                continue;
            }

            peak = std::max (peak, std::abs (x));
            sumOfSquares += x * x;
            ++samples;
        }
    }
}

double LevelMeter::peakDb() const { return 20.0 * std::log10 (peak); }

double LevelMeter::rmsDb() const
{
    // With no finite samples the RMS is -HUGE_VAL, which prints as "none".
    return samples > 0 ? 10.0 * std::log10 (sumOfSquares / static_cast<double> (samples)) : -HUGE_VAL;
}

void printReport (juce::AudioPluginInstance& instance, const juce::PluginDescription& description, const RenderSummary& summary)
{
    const auto seconds = static_cast<double> (summary.frames) / summary.sampleRate;

    std::cout << "\n"
              << description.name << " " << description.version << " by " << description.manufacturerName << " ("
              << description.pluginFormatName << ", " << description.fileOrIdentifier << ")\n";
    std::cout << "  input   " << summary.inputName << ": " << juce::String (seconds, 1) << " s, "
              << (summary.channels == 1 ? "mono" : "stereo") << ", " << plainNumber (summary.sampleRate) << " Hz"
              << (summary.inputFormat.isEmpty() ? juce::String() : ", " + summary.inputFormat) << "\n";
    std::cout << "  output  " << summary.outputFile.getFullPathName() << " ("
              << (summary.outputBits == 32 ? juce::String ("32-bit float") : juce::String (summary.outputBits) + "-bit") << ")\n";
    std::cout << "  mode    " << (summary.realtime ? "real time, paced as live playback" : "offline, as a DAW's export: the same input gives the same file") << "\n";
    std::cout << "  blocks  " << summary.blockSize << (summary.blockSize == 1 ? " frame" : " frames");
    // A negative wrap count marks a render without a host loop, and the loop part is then left
    // out.
    if (summary.loopWraps >= 0)
        std::cout << ", host loop wrapped " << summary.loopWraps << (summary.loopWraps == 1 ? " time" : " times");
    std::cout << "\n";

    // A processing time of zero gives 0 rather than a division by zero; 60 s of audio processed in
    // 0.5 s gives 120.0x.
    const auto realTime = summary.processingSeconds > 0.0 ? seconds / summary.processingSeconds : 0.0;
    std::cout << "  speed   plug-in " << juce::String (summary.processingSeconds, 3) << " s for "
              << juce::String (seconds, 1) << " s of audio = " << juce::String (realTime, 1) << "x real time"
              << " (whole run " << juce::String (summary.wallSeconds, 2) << " s)\n";

    std::cout << "\nLevels measured by the host      peak      RMS\n";
    std::cout << "  input                    " << levelCell (summary.inputLevels.peakDb(), 8) << levelCell (summary.inputLevels.rmsDb(), 7) << "\n";
    std::cout << "  output                   " << levelCell (summary.outputLevels.peakDb(), 8) << levelCell (summary.outputLevels.rmsDb(), 7) << "\n";

    // The plug-in silences such samples before it listens or processes;
    // bypassed, it does not see them.
    printNonFinite ("input", summary.inputLevels.nonFinite,
                    summary.bypassed ? "bypassed, the plug-in passes them on" : "the plug-in hears them as silence");
    printNonFinite ("output", summary.outputLevels.nonFinite, "they are written as they are");
    printOverFullScale (summary);

    // The state may be null, which printLearning reports as holding no learned values.
    const auto state = hosted_plugin::flintlowState (instance);
    printLearning (state.get(), summary);
    printReplacedSettings (instance, summary);

    std::cout << "\nParameters\n";
    // Every parameter is listed with its name padded to 18 columns, followed by its current text
    // and the unit that unitForParameter gives.
    for (auto* parameter : instance.getParameters())
    {
        const auto name = parameter->getName (64);
        std::cout << "  " << name.paddedRight (' ', 18) << parameter->getCurrentValueAsText() << unitForParameter (name) << "\n";
    }
}
