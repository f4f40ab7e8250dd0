#include "editor/FlintlowAudioProcessorEditor.h"

#include "editor/EditorPalette.h"

FlintlowAudioProcessorEditor::FlintlowAudioProcessorEditor (FlintlowAudioProcessor& p)
    : AudioProcessorEditor (p)
    , processorRef (p)
{
    // TODO: construction
    setSize (500, 340);
}

FlintlowAudioProcessorEditor::~FlintlowAudioProcessorEditor()
{
    setLookAndFeel (nullptr);
}

void FlintlowAudioProcessorEditor::resized()
{
    // TODO: layout
}

void FlintlowAudioProcessorEditor::timerCallback()
{
    // TODO: polling
}

juce::AudioProcessorEditor* FlintlowAudioProcessor::createEditor()
{
    return new FlintlowAudioProcessorEditor (*this);
}
