/*
 * A bundle of static accessors, each taking the editor by reference and either calling one of its
 * private methods or handing back a private member by reference or pointer, so that whatever a
 * test writes through it changes that editor directly.
 */
#pragma once

// Reaches the editor's private members from tests, so that a test can drive
// its ticks directly and set the overlay's and the meter's inputs.

#include "editor/FlintlowAudioProcessorEditor.h"

struct FlintlowEditorTestAccess
{
    using E = FlintlowAudioProcessorEditor;

    // Runs the timer callback at once, so a test steps the editor tick by tick without waiting on
    // a real timer.
    static void tick (E& e) { e.timerCallback(); }

    static juce::Slider& thresholdSlider (E& e) { return e.thresholdSlider; }
    static juce::Slider& attackSlider (E& e) { return e.attackSlider; }
    static juce::Slider& releaseSlider (E& e) { return e.releaseSlider; }
    static juce::Slider& mixSlider (E& e) { return e.mixSlider; }
    static juce::TextButton& glueButton (E& e) { return e.glueButton; }
    static juce::TextButton& learnButton (E& e) { return e.learnButton; }
    static FlatLookAndFeel* lookAndFeel (E& e) { return e.flatLookAndFeel.get(); }

    // Non-const references: a test can set these values before calling tick and read them again
    // after it.
    static float& displayedGainReduction (E& e) { return e.displayedGainReduction; }
    static bool& wasLearned (E& e) { return e.wasLearned; }
    static float& overlayAlpha (E& e) { return e.overlayAlpha; }
    static float& overlayPhase (E& e) { return e.overlayPhase; }
    static int& dotCount (E& e) { return e.dotCount; }
    static int& tickCount (E& e) { return e.tickCount; }

    // Paints the overlay into any graphics context and area, with no paint pass of the component.
    static void drawLearningOverlay (E& e, juce::Graphics& g, juce::Rectangle<float> area)
    {
        e.drawLearningOverlay (g, area);
    }
};
