#pragma once

// The editor's colours, shared by the window, its painting, the learning
// overlay and the knob look-and-feel.

#include <juce_graphics/juce_graphics.h>

inline const juce::Colour bgColour{ 0xff141920 };
inline const juce::Colour panelColour{ 0xff1c2330 };
inline const juce::Colour borderColour{ 0xff253045 };
inline const juce::Colour cyanAccent{ 0xff00c8ff };
inline const juce::Colour textLight{ 0xffd8e2f0 };
inline const juce::Colour textMid{ 0xff7a8fa8 };
inline const juce::Colour textDark{ 0xff415060 };
inline const juce::Colour knobDark{ 0xff1a2232 };
inline const juce::Colour knobLight{ 0xff2a3a50 };
inline const juce::Colour grGreen{ 0xff2adf80 };
inline const juce::Colour grBlue{ 0xff00aaff };
