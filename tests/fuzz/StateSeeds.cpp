// Writes real state chunks, one file each, as the fuzzer's starting corpus.

#include "processor/FlintlowAudioProcessor.h"

#include <iostream>

namespace
{
// Writes a seed corpus of state chunks for the state fuzzer, one file per case, into the directory
// named by the only argument, resolved against the working directory. Each chunk comes either from
// a live processor through getStateInformation or from XML text turned into binary by
// copyXmlToBinary, and write replaces any file already of that name. The cases are a fresh
// processor, one with user-set values, a learned state, a relearning begun from it, and XML with
// no attributes, extra markup, a lower-case tag or non-finite and extreme numbers.
void write (const juce::File& directory, const juce::String& name, const juce::MemoryBlock& chunk)
{
    directory.getChildFile (name).replaceWithData (chunk.getData(), chunk.getSize());
}

juce::MemoryBlock chunkOf (FlintlowAudioProcessor& processor)
{
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    return chunk;
}

juce::MemoryBlock chunkFromText (const juce::String& text)
{
    juce::MemoryBlock chunk;
    // The text is parsed first and then stored in the processor's binary form, so these chunks can
    // carry attributes and tags that no processor would write.
    FlintlowAudioProcessor::copyXmlToBinary (*juce::parseXML (text), chunk);
    return chunk;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " <corpus directory>\n";
        return 2;
    }

    // Processors are created while a GUI initialiser is alive, just as the fuzzer sets one up in
    // LLVMFuzzerInitialize.
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File directory (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    directory.createDirectory();

    {
        FlintlowAudioProcessor fresh;
        write (directory, "fresh", chunkOf (fresh));

        fresh.setThreshold (-31.4);
        fresh.setAttack (42.0);
        fresh.setRelease (777.0);
        fresh.setMix (66.6);
        fresh.setGlueMode (true);
        write (directory, "user-values", chunkOf (fresh));
    }

    // A learned state as a result leaves it: the restore path that sets the output gain.
    const auto learned = chunkFromText (
        R"(<FlintlowState learned="1" transient="1" sustained="0" threshold="-23.5" ratio="3.25" attack="7.5")"
        R"( relFast="120.0" relSlow="420.0" knee="5.0" maxGR="12.0" autoGain="4.2" thresholdUser="-23.5")"
        R"( attackUser="7.5" releaseUser="420.0" mixUser="100.0" peakDb="-1.5" rmsDb="-17.25" drDb="11.0")"
        R"( outDrDb="6.5" drPct="40.9" glueMode="0"/>)");
    write (directory, "learned", learned);

    {
        FlintlowAudioProcessor relearning;
        // Restoring the learned chunk before startLearning makes the saved chunk that of a
        // relearning that begins from a learned state.
        relearning.setStateInformation (learned.getData(), static_cast<int> (learned.getSize()));
        relearning.startLearning();
        write (directory, "relearning", chunkOf (relearning));
    }

    write (directory, "no-attributes", chunkFromText ("<FlintlowState/>"));
    write (directory, "discarded-analysis",
           chunkFromText (R"(<FlintlowState learned="1" analysisDiscarded="1" note="&#x33;&amp;&apos;"></FlintlowState>)"));
    write (directory, "other-case", chunkFromText (R"(<flintlowstate learned="1" autoGain="25"/>)"));
    write (directory, "hostile-values",
           chunkFromText (R"(<FlintlowState learned="1" ratio="nan" knee="1e300" maxGR="-1e300")"
                          R"( relFast="1e300" relSlow="1e-300" autoGain="inf" thresholdUser="nan"/>)"));
    return 0;
}
