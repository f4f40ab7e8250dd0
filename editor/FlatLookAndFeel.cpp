/*
 * Draws the editor's rotary knobs as a shaded disc with a glowing pointer, on the framework's dark
 * colour scheme, and gives tooltips empty bounds. drawRotarySlider insets the slider's box by 4,
 * fills an outer gradient disc, an inner disc 2.5 further in and a faint highlight over the inner
 * disc's top 45%, then strokes the pointer four times from the same two points. It uses only the
 * position and angles the slider passes in.
 */
#include "editor/FlatLookAndFeel.h"

#include "editor/EditorPalette.h"

#include <cmath>

FlatLookAndFeel::FlatLookAndFeel()
{
    setColourScheme (juce::LookAndFeel_V4::getDarkColourScheme());
}

FlatLookAndFeel::~FlatLookAndFeel() = default;

void FlatLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                        float sliderPosProportional, float rotaryStartAngle,
                                        float rotaryEndAngle, juce::Slider&)
{
    // The slider itself is not consulted: hover and disabled states draw alike.
    const juce::Rectangle<float> k (static_cast<float> (x) + 4.0f, static_cast<float> (y) + 4.0f,
                                    std::max (static_cast<float> (width) - 8.0f, 0.0f),
                                    std::max (static_cast<float> (height) - 8.0f, 0.0f));

    g.setGradientFill (juce::ColourGradient (knobLight.brighter (0.15f), k.getX(), k.getY(),
                                             knobDark.darker (0.3f), k.getRight(), k.getBottom(), false));
    g.fillEllipse (k);

    const juce::Rectangle<float> inner (k.getX() + 2.5f, k.getY() + 2.5f,
                                        std::max (k.getWidth() - 5.0f, 0.0f),
                                        std::max (k.getHeight() - 5.0f, 0.0f));

    g.setGradientFill (juce::ColourGradient (knobDark.brighter (0.05f), inner.getX(), inner.getY(),
                                             knobDark.darker (0.2f), inner.getRight(), inner.getBottom(), false));
    g.fillEllipse (inner);

    g.setColour (juce::Colours::white.withAlpha (0.04f));
    g.fillEllipse (inner.getX(), inner.getY(), inner.getWidth(), std::max (inner.getHeight() * 0.45f, 0.0f));

    // Clamped, so an out-of-range position still points between the two end angles.
    const float position = juce::jlimit (0.0f, 1.0f, sliderPosProportional);
    const float angle = rotaryStartAngle + position * (rotaryEndAngle - rotaryStartAngle);

    const float cx = k.getX() + k.getWidth() * 0.5f;
    const float cy = k.getY() + k.getHeight() * 0.5f;
    const float radius = k.getWidth() * 0.5f;
    // Angles run clockwise from straight up: the sine moves the point right and the negated cosine
    // moves it up, so angle 0 points at twelve o'clock.
    const float s = std::sin (angle);
    const float c = std::cos (angle);
    // The pointer runs from 30% of the radius out to 12 inside the rim; for a 70-pixel knob, k is
    // 62 wide, radius 31, so from 9.3 to 19 from the centre.
    const juce::Point<float> from (cx + 0.3f * radius * s, cy - 0.3f * radius * c);
    const juce::Point<float> to (cx + (radius - 12.0f) * s, cy - (radius - 12.0f) * c);

    const auto drawPointerStroke = [&g, from, to] (float thickness, juce::Colour colour)
    {
        juce::Path pointer;
        pointer.startNewSubPath (from);
        pointer.lineTo (to);
        g.setColour (colour);
        g.strokePath (pointer,
                      juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded),
                      juce::AffineTransform());
    };

    // Widest and faintest first: a soft glow around a solid core.
    drawPointerStroke (14.0f, cyanAccent.withAlpha (0.07f));
    drawPointerStroke (8.0f, cyanAccent.withAlpha (0.18f));
    drawPointerStroke (4.5f, cyanAccent.withAlpha (0.4f));
    drawPointerStroke (3.0f, cyanAccent);
}

juce::Rectangle<int> FlatLookAndFeel::getTooltipBounds (const juce::String&, juce::Point<int>, juce::Rectangle<int>)
{
    // Tooltips never show.
    return {};
}
