#pragma once

// What the state fuzzer demands of every input, shared with the test that
// replays the fuzzer's findings: the restore neither crashes nor trips a
// sanitizer, and the plug-in goes on producing finite output from finite
// learned values and parameters.

#include "processor/FlintlowAudioProcessor.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace state_fuzz
{
/** Restores `data`, processes a few blocks, saves and restores again; returns
    what went wrong, or an empty string. */
inline juce::String restoreAndProcess (const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t> (std::numeric_limits<int>::max()))
        return {};

    FlintlowAudioProcessor processor;
    processor.prepareToPlay (8000.0, 256);
    processor.setStateInformation (data, static_cast<int> (size));

    const auto valuesAreFinite = [&processor]
    {
        for (const auto value : { processor.getRatio(), processor.getAutoGain(), processor.getPeakDb(),
                                  processor.getRmsDb(), processor.getDrDb(), processor.getOutDrDb(),
                                  processor.getDrPct(), processor.getThreshold(), processor.getAttack(),
                                  processor.getRelease(), processor.getMix(), processor.getOutputGain() })
            if (! std::isfinite (value))
                return false;

        return true;
    };

    if (! valuesAreFinite())
        return "a restored value is not finite";

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    juce::Random random (static_cast<juce::int64> (size));

    for (int block = 0; block < 3; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (c, i, 0.9f * (2.0f * random.nextFloat() - 1.0f));

        processor.processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                if (! std::isfinite (buffer.getSample (c, i)))
                    return "output not finite in block " + juce::String (block);
    }

    // What was restored can be saved and restored again.
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    processor.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

    if (! valuesAreFinite())
        return "a value is not finite after saving and restoring again";

    return {};
}
} // namespace state_fuzz
