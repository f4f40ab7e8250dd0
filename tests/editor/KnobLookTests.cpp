// The knob as the look-and-feel draws it, probed pixel by pixel on the
// software renderer where no text is involved.

#include "EditorTestSupport.h"

#include "editor/EditorPalette.h"
#include "editor/FlatLookAndFeel.h"

#include <cmath>

using namespace editor_test;

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float startAngle = 1.2f * pi; // the framework's default rotary angles
constexpr float endAngle = 2.8f * pi;

juce::Image blankKnobImage()
{
    return juce::Image (juce::Image::ARGB, 70, 70, true, juce::SoftwareImageType());
}

juce::Image drawKnob (float position)
{
    FlatLookAndFeel lookAndFeel;
    juce::Slider slider;
    auto image = blankKnobImage();
    juce::Graphics g (image);
    lookAndFeel.drawRotarySlider (g, 0, 0, 70, 70, position, startAngle, endAngle, slider);
    return image;
}

/** The pixel that holds the point `distance` pixels from the knob's centre
    along the pointer's angle for `position`. */
juce::Colour alongPointer (const juce::Image& image, float position, float distance)
{
    const float angle = startAngle + position * (endAngle - startAngle);
    const auto x = static_cast<int> (std::floor (35.0f + distance * std::sin (angle)));
    const auto y = static_cast<int> (std::floor (35.0f - distance * std::cos (angle)));
    return image.getPixelAt (x, y);
}

bool sameImage (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

void expectNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    EXPECT_EQ (actual.getAlpha(), expected.getAlpha());
    EXPECT_NEAR (actual.getRed(), expected.getRed(), tolerance) << actual.toDisplayString (true) << " vs " << expected.toDisplayString (true);
    EXPECT_NEAR (actual.getGreen(), expected.getGreen(), tolerance) << actual.toDisplayString (true) << " vs " << expected.toDisplayString (true);
    EXPECT_NEAR (actual.getBlue(), expected.getBlue(), tolerance) << actual.toDisplayString (true) << " vs " << expected.toDisplayString (true);
}

/** A linear gradient's colour at pixel (x, y), from its two end points. */
juce::Colour gradientAt (int x, int y, juce::Colour c1, juce::Point<float> p1, juce::Colour c2, juce::Point<float> p2)
{
    const juce::Point<float> p (static_cast<float> (x) + 0.5f, static_cast<float> (y) + 0.5f);
    const auto axis = p2 - p1;
    const float t = juce::jlimit (0.0f, 1.0f, (p - p1).getDotProduct (axis) / axis.getDotProduct (axis));
    return c1.interpolatedWith (c2, t);
}
} // namespace

TEST (KnobLook, PointerFollowsTheClampedPosition)
{
    const float positions[] = { 0.0f, 0.5f, 1.0f };

    for (const float position : positions)
    {
        SCOPED_TRACE (position);
        const auto image = drawKnob (position);

        // The opaque core, all along the pointer from 9.3 to 19 pixels out.
        for (const float distance : { 11.0f, 14.0f, 17.0f })
            EXPECT_EQ (alongPointer (image, position, distance), cyanAccent) << "at " << distance;

        // And nowhere along the other positions' angles.
        for (const float other : positions)
            if (other != position)
                EXPECT_NE (alongPointer (image, other, 14.0f), cyanAccent) << "towards " << other;
    }

    // 0 points to the lower left, 0.5 straight up, 1 to the lower right.
    EXPECT_EQ (drawKnob (0.5f).getPixelAt (35, 21), cyanAccent);
    EXPECT_EQ (drawKnob (0.0f).getPixelAt (35 - 9, 35 + 12), cyanAccent);
    EXPECT_EQ (drawKnob (1.0f).getPixelAt (35 + 8, 35 + 12), cyanAccent);

    EXPECT_TRUE (sameImage (drawKnob (-0.5f), drawKnob (0.0f)));
    EXPECT_TRUE (sameImage (drawKnob (1.5f), drawKnob (1.0f)));
    EXPECT_FALSE (sameImage (drawKnob (0.0f), drawKnob (1.0f)));
}

TEST (KnobLook, DiscsAreLitFromTheTopLeft)
{
    const auto image = drawKnob (0.5f);

    // Outside the outer disc nothing is drawn.
    EXPECT_EQ (image.getPixelAt (5, 5).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (64, 64).getAlpha(), 0);

    const juce::Colour outerStart (0xff455366), outerEnd (0xff141a26);
    const juce::Colour innerStart (0xff242c3b), innerEnd (0xff151c29);
    EXPECT_EQ (knobLight.brighter (0.15f), outerStart);
    EXPECT_EQ (knobDark.darker (0.3f), outerEnd);
    EXPECT_EQ (knobDark.brighter (0.05f), innerStart);
    EXPECT_EQ (knobDark.darker (0.2f), innerEnd);

    const auto outer = [&] (int x, int y)
    { return gradientAt (x, y, outerStart, { 4.0f, 4.0f }, outerEnd, { 66.0f, 66.0f }); };
    const auto inner = [&] (int x, int y)
    { return gradientAt (x, y, innerStart, { 6.5f, 6.5f }, innerEnd, { 63.5f, 63.5f }); };
    // The highlight over the top 45 % of the inner disc: white at alpha 10/255.
    const auto highlighted = [] (juce::Colour c)
    { return c.overlaidWith (juce::Colour (0x0affffff)); };

    // Whole pixels inside the 2.5 pixel ring, near its top-left and bottom-right edges.
    expectNear (image.getPixelAt (13, 14), highlighted (outer (13, 14)), 3);
    expectNear (image.getPixelAt (56, 55), outer (56, 55), 3);
    // Inside the inner disc, near the same edges.
    expectNear (image.getPixelAt (16, 16), highlighted (inner (16, 16)), 3);
    expectNear (image.getPixelAt (53, 53), inner (53, 53), 3);
    // Below the highlight on the left, level with the centre.
    expectNear (image.getPixelAt (10, 40), inner (10, 40), 3);
}

TEST (KnobLook, HoverAndDisabledDrawTheSameKnob)
{
    FlatLookAndFeel lookAndFeel;
    juce::Slider slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
    slider.setLookAndFeel (&lookAndFeel);
    slider.setRange (0.0, 100.0, 0.0);
    slider.setValue (30.0, juce::dontSendNotification);
    slider.setBounds (0, 0, 70, 70);
    slider.setVisible (true);

    const auto render = [&]
    {
        auto image = blankKnobImage();
        juce::Graphics g (image);
        slider.paintEntireComponent (g, false);
        return image;
    };

    const auto enabled = render();
    EXPECT_TRUE (sameImage (enabled, drawKnob (0.3f)));

    slider.setEnabled (false);
    EXPECT_TRUE (sameImage (render(), enabled)) << "disabled";
    slider.setEnabled (true);

    {
        HeadlessWindow peer (slider);
        // Pressed: the mouse over it and held down (a hover with no button
        // would need the position of a real pointer).
        peer.press ({ 35, 35 });
        ASSERT_TRUE (slider.isMouseOverOrDragging());
        EXPECT_TRUE (sameImage (render(), enabled)) << "under the mouse";
        peer.release ({ 35, 35 });
    }

    slider.setLookAndFeel (nullptr);
}
