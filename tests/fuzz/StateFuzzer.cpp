// Hands arbitrary bytes to setStateInformation, as a host with a damaged
// project would, then processes audio: nothing may crash, hang or trip a
// sanitizer, and the plug-in must keep producing finite output from finite
// learned values.

#include "processor/FlintlowAudioProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace
{
void require (bool condition)
{
    if (! condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // A host has a message thread; the processor is created on it.
    static juce::ScopedJuceInitialiser_GUI juce;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t> (std::numeric_limits<int>::max()))
        return 0;

    FlintlowAudioProcessor processor;
    processor.prepareToPlay (8000.0, 256);
    processor.setStateInformation (data, static_cast<int> (size));

    for (const auto value : { processor.getRatio(), processor.getAutoGain(), processor.getPeakDb(),
                              processor.getRmsDb(), processor.getThreshold(), processor.getAttack(),
                              processor.getRelease(), processor.getMix(), processor.getOutputGain() })
        require (std::isfinite (value));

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
                require (std::isfinite (buffer.getSample (c, i)));
    }

    // What was restored can be saved and restored again.
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    processor.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    require (std::isfinite (processor.getRatio()));

    return 0;
}
