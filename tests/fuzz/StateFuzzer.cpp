// Hands arbitrary bytes to setStateInformation, as a host with a damaged
// project would, then processes audio (see StateFuzzChecks.h).

#include "StateFuzzChecks.h"

#include <cstdlib>
#include <iostream>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // A host has a message thread; the processor is created on it.
    static juce::ScopedJuceInitialiser_GUI juce;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto failure = state_fuzz::restoreAndProcess (data, size);

    if (failure.isNotEmpty())
    {
        std::cerr << failure << "\n";
        std::abort();
    }

    return 0;
}
