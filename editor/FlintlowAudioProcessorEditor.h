#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/FlatLookAndFeel.h"
#include "processor/FlintlowAudioProcessor.h"

#include <memory>

struct FlintlowEditorTestAccess;

/** The plug-in's fixed 500 x 340 window. It keeps no plug-in state: it polls
    the processor 30 times a second and writes the user's actions through the
    processor's setters. */
class FlintlowAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     private juce::Timer
{
public:
    explicit FlintlowAudioProcessorEditor (FlintlowAudioProcessor& p);
    ~FlintlowAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    friend struct FlintlowEditorTestAccess;

    void timerCallback() override;

    void drawTitle (juce::Graphics& g, juce::Rectangle<int> box);
    void drawGainReductionMeter (juce::Graphics& g, juce::Rectangle<float> area, float reductionDb);
    void drawLearningOverlay (juce::Graphics& g, juce::Rectangle<float> area);

    FlintlowAudioProcessor& processorRef;
    // Declared before the controls, so that it is destroyed after them.
    std::unique_ptr<FlatLookAndFeel> flatLookAndFeel;

    juce::Slider thresholdSlider;
    juce::Slider attackSlider;
    juce::Slider releaseSlider;
    juce::Slider mixSlider;
    juce::TextButton glueButton;
    juce::TextButton learnButton;

    float displayedGainReduction = 0.0f;
    bool wasLearned = false;
    float overlayAlpha = 1.0f;
    float overlayPhase = 0.0f;
    int dotCount = 0;
    int tickCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlintlowAudioProcessorEditor)
};
