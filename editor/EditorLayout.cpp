/*
 * Turns a window size into every box that painting uses, and formats the knob and scale texts. The
 * panel is inset 12 from the window, the header 16 from the panel's sides and 52 tall; the four
 * knob columns each take a quarter of the panel's width, and the meter sits 90 above the window's
 * bottom. Integral boxes are truncated or rounded as each line shows. The overlay helpers give the
 * learning overlay its centred layout, its pulse and a fixed alpha for each scanline row.
 */
#include "editor/EditorLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
// Casts toward zero, so a negative coordinate such as -0.5 becomes 0 rather than -1.
int truncated (float v) { return static_cast<int> (v); }

juce::String oneDecimal (double value)
{
    // Fixed notation keeps the sign of a negative value that rounds to zero.
    return juce::String (value, 1);
}

juce::String nearestInteger (double value)
{
    // std::round goes half away from zero.
    return juce::String (static_cast<int> (std::round (value)));
}
} // namespace

EditorLayout computeEditorLayout (int width, int height)
{
    EditorLayout l;
    const auto w = static_cast<float> (width);
    const auto h = static_cast<float> (height);

    l.bounds = { 0.0f, 0.0f, w, h };
    const auto& b = l.bounds;
    // Insets clamp at zero, so a window under 24 pixels gives an empty panel rather than one of
    // negative size.
    l.panel = { b.getX() + 12.0f, b.getY() + 12.0f, std::max (w - 24.0f, 0.0f), std::max (h - 24.0f, 0.0f) };
    const auto& p = l.panel;
    l.header = { p.getX() + 16.0f, p.getY(), std::max (p.getWidth() - 32.0f, 0.0f), 52.0f };
    const auto& s = l.header;

    // A 24-tall box centred on the 52-tall header: its top is 26 - 12 below the header's top.
    l.titleBox = { truncated (s.getX()), truncated (s.getY() + 26.0f - 12.0f), 200, 24 };
    l.versionBox = { juce::roundToInt (s.getX()), juce::roundToInt (s.getY()), juce::roundToInt (s.getWidth()), 52 };

    l.separatorY = truncated (p.getY() + 52.0f);
    l.separatorLeft = p.getX() + 16.0f;
    l.separatorRight = p.getX() + p.getWidth() - 16.0f;

    // At the editor's 500 width the panel is 476 wide, so c is 119 and knobSize is min(73.78, 70)
    // = 70, halfKnob 35.
    const float c = p.getWidth() * 0.25f;
    l.columnWidth = c;
    l.knobSize = std::min (c * 0.62f, 70.0f);
    l.halfKnob = l.knobSize * 0.5f;
    const float r = l.halfKnob;
    // Panel top, header, a 12 gap, then the knob's diameter as two halves with 14 between them; at
    // 500 x 340 that is 12 + 52 + 12 + 35 + 14 + 35 = 160.
    l.knobBottom = p.getY() + 52.0f + 12.0f + r + 14.0f + r;

    // Adding and taking away half a column leaves, up to float rounding, each column's left edge:
    // 12, 131, 250 and 369 at width 500.
    for (int i = 0; i < 4; ++i)
        l.columnX[static_cast<size_t> (i)] = truncated (static_cast<float> (i) * c + p.getX() + c * 0.5f - c * 0.5f);

    l.columnBoxWidth = truncated (c);
    l.captionY = truncated (l.knobBottom + 8.0f);
    l.valueY = truncated (l.knobBottom + 26.0f);

    // The GR label sits 12 inside the panel and 1 above the meter's top, left of the meter's own
    // inset of 40.
    l.grBox = { truncated (p.getX() + 12.0f), truncated (h - 90.0f - 1.0f), 28, 12 };
    // The width is not clamped: a window too narrow for the meter draws none.
    l.meter = { p.getX() + 40.0f, h - 90.0f, p.getWidth() - 60.0f, 10.0f };
    const auto& m = l.meter;
    l.scaleY = truncated (h - 90.0f + 10.0f + 4.0f);

    // Label v/2 is a 20-wide box starting 10 left of the tick at v/12 of the meter width, the same
    // positions drawGainReductionMeter ticks; boxes 0 and 6 sit at the meter's two ends.
    l.scaleLabelBoxes[0] = { truncated (m.getX()) - 4, l.scaleY, 16, scaleLabelHeight };
    for (int v = 2; v <= 10; v += 2)
        l.scaleLabelBoxes[static_cast<size_t> (v / 2)] = { truncated (static_cast<float> (v) / 12.0f * m.getWidth() + m.getX() - 10.0f),
                                                           l.scaleY, 20, scaleLabelHeight };
    l.scaleLabelBoxes[6] = { truncated (m.getWidth() + m.getX() - 12.0f), l.scaleY, 24, scaleLabelHeight };

    return l;
}

juce::String scaleLabelText (int index)
{
    // Index i reads as -2i dB: 3 gives "-6", and only 0 has no sign.
    return index == 0 ? juce::String ("0") : "-" + juce::String (index * 2);
}

juce::String knobCaption (int column)
{
    static const char* const captions[] = { "THRESHOLD", "ATTACK", "RELEASE", "MIX" };
    // Column must be 0 to 3; the array holds four captions.
    return captions[column];
}

juce::String knobValueText (int column, double value)
{
    switch (column)
    {
        case 0:
            return oneDecimal (value) + " dB";
        case 1:
        case 2:
            // Times under 10 ms keep one decimal, the rest are whole: 9.96 gives "10.0 ms", 10.4
            // gives "10 ms".
            return (value < 10.0 ? oneDecimal (value) : nearestInteger (value)) + " ms";
        default:
            // Column 3, and any column past it, reads as a whole percentage.
            return nearestInteger (value) + "%";
    }
}

OverlayLayout computeOverlayLayout (juce::Rectangle<float> area)
{
    OverlayLayout o;
    // The emblem sits 12 above the area's centre; the title and subtitle boxes start 14 and 46
    // below it and span the area's rounded width.
    o.centre = { area.getWidth() * 0.5f + area.getX(), area.getHeight() * 0.5f + area.getY() };
    o.emblem = { o.centre.x, o.centre.y - 12.0f };
    const int x = juce::roundToInt (area.getX());
    const int w = juce::roundToInt (area.getWidth());
    o.titleBox = { x, juce::roundToInt (o.centre.y + 26.0f - 12.0f), w, 32 };
    o.subtitleBox = { x, juce::roundToInt (o.centre.y + 58.0f - 12.0f), w, 20 };
    return o;
}

float overlayPulse (float phase)
{
    // One phase cycle is one full sine cycle lifted into 0 to 1: phase 0 gives 0.5, phase 0.25
    // gives 1.
    return std::sin (phase * 6.2831855f) * 0.5f + 0.5f;
}

int scanlineHash (int y)
{
    // y * -79 in 32-bit two's complement, without signed overflow; only the
    // low eight bits survive the mask. The shift is arithmetic, on y itself.
    const auto product = static_cast<std::uint32_t> (y) * static_cast<std::uint32_t> (-79);
    return static_cast<int> ((product ^ static_cast<std::uint32_t> (y >> 13)) & 255u);
}

float scanlineAlpha (int y, float overlayAlpha)
{
    // Brightness 0 to 255 scales to at most 0.015 alpha at full overlay opacity.
    return static_cast<float> (scanlineHash (y)) / 255.0f * 0.015f * overlayAlpha;
}
