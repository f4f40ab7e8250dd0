#pragma once

// Built-in input for the offline host when no file is given.

#include <juce_audio_basics/juce_audio_basics.h>

/** A synthesized drum-and-bass arrangement at 174 BPM: a quiet intro of pad
    and hats, a build, a loud drop, a near-silent breakdown and a second drop,
    repeated as far as `seconds` reaches. Deterministic. */
juce::AudioBuffer<float> makeDemoMaterial (double sampleRate, int numChannels, double seconds);
