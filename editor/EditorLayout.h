#pragma once

// The pure parts of the editor's painting: where everything goes for a given
// window size, and how the knob values are written. Computed afresh at every
// paint, so the drawing code holds no layout state.

#include <juce_graphics/juce_graphics.h>

#include <array>

/** Every box that paint uses, in single-precision floats as the drawing
    calls take them, truncated or rounded where a box is integral. */
struct EditorLayout
{
    juce::Rectangle<float> bounds;
    juce::Rectangle<float> panel;
    juce::Rectangle<float> header;
    juce::Rectangle<int> titleBox;
    juce::Rectangle<int> versionBox;

    int separatorY = 0;
    float separatorLeft = 0.0f;
    float separatorRight = 0.0f;

    float columnWidth = 0.0f;
    float knobSize = 0.0f;
    float halfKnob = 0.0f;
    float knobBottom = 0.0f;
    std::array<int, 4> columnX{};
    int columnBoxWidth = 0;
    int captionY = 0;
    int valueY = 0;

    juce::Rectangle<int> grBox;
    juce::Rectangle<float> meter;
    int scaleY = 0;

    /** The label boxes of "0", "-2", "-4", "-6", "-8", "-10" and "-12". */
    std::array<juce::Rectangle<int>, 7> scaleLabelBoxes;
};

constexpr int captionHeight = 16;
constexpr int valueHeight = 18;
constexpr int scaleLabelHeight = 13;

EditorLayout computeEditorLayout (int width, int height);

/** The scale label of box i of EditorLayout::scaleLabelBoxes. */
juce::String scaleLabelText (int index);

/** Column 0 threshold, 1 attack, 2 release, 3 mix. */
juce::String knobCaption (int column);

/** The value text of a knob column: the number in that column's format
    followed directly by its unit. */
juce::String knobValueText (int column, double value);

/** Where the learning overlay puts its emblem and texts within its area. */
struct OverlayLayout
{
    juce::Point<float> centre;
    juce::Point<float> emblem;
    juce::Rectangle<int> titleBox;
    juce::Rectangle<int> subtitleBox;
};

OverlayLayout computeOverlayLayout (juce::Rectangle<float> area);

/** 0 to 1 and back over one phase cycle, from the single-precision sine. */
float overlayPulse (float phase);

/** A fixed pseudo-random brightness of 0 to 255 for a scanline row. */
int scanlineHash (int y);

/** The float alpha of scanline row y at overlay opacity a. */
float scanlineAlpha (int y, float overlayAlpha);
