#include "editor/FlintlowAudioProcessorEditor.h"

#include "editor/EditorFonts.h"
#include "editor/EditorPalette.h"

void FlintlowAudioProcessorEditor::paint (juce::Graphics& g)
{
    // TODO: painting
    g.fillAll (bgColour);
}

void FlintlowAudioProcessorEditor::drawTitle (juce::Graphics&, juce::Rectangle<int>)
{
}

void FlintlowAudioProcessorEditor::drawGainReductionMeter (juce::Graphics&, juce::Rectangle<float>, float)
{
}

void FlintlowAudioProcessorEditor::drawLearningOverlay (juce::Graphics&, juce::Rectangle<float>)
{
}
