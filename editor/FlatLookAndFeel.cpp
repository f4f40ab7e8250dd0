#include "editor/FlatLookAndFeel.h"

#include "editor/EditorPalette.h"

FlatLookAndFeel::FlatLookAndFeel()
{
    setColourScheme (juce::LookAndFeel_V4::getDarkColourScheme());
}

FlatLookAndFeel::~FlatLookAndFeel() = default;

void FlatLookAndFeel::drawRotarySlider (juce::Graphics&, int, int, int, int, float, float, float, juce::Slider&)
{
    // TODO: knob drawing
}

juce::Rectangle<int> FlatLookAndFeel::getTooltipBounds (const juce::String&, juce::Point<int>, juce::Rectangle<int>)
{
    return {};
}
