// Hands arbitrary bytes to the offline host's WAV reading, as a damaged or
// hostile file would (see WavFuzzChecks.h).

#include "WavFuzzChecks.h"

#include <cstdlib>
#include <iostream>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto failure = wav_fuzz::inspectAndReadAll (data, size);

    if (! failure.empty())
    {
        std::cerr << failure << "\n";
        std::abort();
    }

    return 0;
}
