/*
 * Checks the editor's pure layout helpers: value texts and captions per knob column, scale labels,
 * the geometry for a given window size, the learning overlay's placement, its pulse, and the
 * scanline brightness per row. Each function is fed sizes or values directly, with no component
 * involved.
 */
#include "editor/EditorLayout.h"

#include <gtest/gtest.h>

namespace
{
// Column 0 is threshold, 1 attack, 2 release and 3 mix, matching knobCaption.
struct ValueTextCase
{
    int column;
    double value;
    const char* expected;
};

TEST (EditorLayout, KnobValueTexts)
{
    // dB shows one decimal, ms shows one decimal below 10 and whole numbers from 10, and mix shows
    // a whole percent. The choice uses the raw value, so 9.96 becomes "10.0 ms".
    const ValueTextCase cases[] = {
        { 0, -18.0, "-18.0 dB" },
        { 0, -0.04, "-0.0 dB" }, // the sign survives rounding to zero
        { 0, 0.0, "0.0 dB" },
        { 0, -60.0, "-60.0 dB" },
        { 1, 5.0, "5.0 ms" },
        { 1, 0.5, "0.5 ms" },
        { 1, 9.96, "10.0 ms" }, // below 10, so still one decimal
        { 1, 10.0, "10 ms" },
        { 1, 18.5, "19 ms" }, // half away from zero
        { 1, 18.49, "18 ms" },
        { 2, 9.5, "9.5 ms" },
        { 2, 200.0, "200 ms" },
        { 2, 1000.0, "1000 ms" },
        { 3, 100.0, "100%" },
        { 3, 99.5, "100%" },
        { 3, 0.4, "0%" },
        { 3, 0.5, "1%" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (knobValueText (c.column, c.value), juce::String (c.expected))
            << "column " << c.column << ", value " << c.value;
}

TEST (EditorLayout, CaptionsAndScaleLabels)
{
    EXPECT_EQ (knobCaption (0), "THRESHOLD");
    EXPECT_EQ (knobCaption (1), "ATTACK");
    EXPECT_EQ (knobCaption (2), "RELEASE");
    EXPECT_EQ (knobCaption (3), "MIX");

    const char* labels[] = { "0", "-2", "-4", "-6", "-8", "-10", "-12" };
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (scaleLabelText (i), juce::String (labels[i]));
}

TEST (EditorLayout, GeometryAtTheWindowSize)
{
    // The panel is inset 12 on each side: 500 - 24 = 476 and 340 - 24 = 316. The header is inset
    // 16 more and 52 tall, so the separator lies at 12 + 52 = 64.
    const auto l = computeEditorLayout (500, 340);

    EXPECT_EQ (l.bounds, juce::Rectangle<float> (0.0f, 0.0f, 500.0f, 340.0f));
    EXPECT_EQ (l.panel, juce::Rectangle<float> (12.0f, 12.0f, 476.0f, 316.0f));
    EXPECT_EQ (l.header, juce::Rectangle<float> (28.0f, 12.0f, 444.0f, 52.0f));
    EXPECT_EQ (l.titleBox, juce::Rectangle<int> (28, 26, 200, 24));
    EXPECT_EQ (l.versionBox, juce::Rectangle<int> (28, 12, 444, 52));

    EXPECT_EQ (l.separatorY, 64);
    EXPECT_EQ (l.separatorLeft, 28.0f);
    EXPECT_EQ (l.separatorRight, 472.0f);

    // 476 split four ways gives 119, and the columns start at 12 + 119 · i.
    EXPECT_EQ (l.columnWidth, 119.0f);
    EXPECT_EQ (l.knobSize, 70.0f); // 73.78 capped
    EXPECT_EQ (l.halfKnob, 35.0f);
    EXPECT_EQ (l.knobBottom, 160.0f);
    EXPECT_EQ (l.columnX, (std::array<int, 4>{ 12, 131, 250, 369 }));
    EXPECT_EQ (l.columnBoxWidth, 119);
    EXPECT_EQ (l.captionY, 168);
    EXPECT_EQ (l.valueY, 186);

    EXPECT_EQ (l.grBox, juce::Rectangle<int> (24, 249, 28, 12));
    EXPECT_EQ (l.meter, juce::Rectangle<float> (52.0f, 250.0f, 416.0f, 10.0f));
    EXPECT_EQ (l.scaleY, 264);

    const int labelX[] = { 48, 111, 180, 250, 319, 388, 456 };
    const int labelW[] = { 16, 20, 20, 20, 20, 20, 24 };
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ (l.scaleLabelBoxes[i], juce::Rectangle<int> (labelX[i], 264, labelW[i], 13)) << "label " << i;
}

// The panel clamps 20 - 24 to width 0, but the meter keeps a negative width. In both sizes the
// meter's top sits 90 above the bottom: 340 - 90 = 250 and 100 - 90 = 10.
TEST (EditorLayout, SmallWindowsClampThePanelButNotTheMeter)
{
    // Sizes the fixed window never takes; the formulas still hold.
    const auto l = computeEditorLayout (20, 100);

    EXPECT_EQ (l.panel, juce::Rectangle<float> (12.0f, 12.0f, 0.0f, 76.0f));
    EXPECT_EQ (l.header.getWidth(), 0.0f);
    EXPECT_EQ (l.meter, juce::Rectangle<float> (52.0f, 10.0f, -60.0f, 10.0f));
    EXPECT_EQ (l.knobSize, 0.0f);
    EXPECT_EQ (l.grBox, juce::Rectangle<int> (24, 9, 28, 12));
}

TEST (EditorLayout, OverlayGeometryAtTheWindowSize)
{
    // The emblem sits 12 above the centre; the title box starts 14 below it and is 32 tall, with
    // the subtitle's 20 rows right after.
    const auto o = computeOverlayLayout ({ 0.0f, 0.0f, 500.0f, 340.0f });

    EXPECT_EQ (o.centre, juce::Point<float> (250.0f, 170.0f));
    EXPECT_EQ (o.emblem, juce::Point<float> (250.0f, 158.0f));
    EXPECT_EQ (o.titleBox, juce::Rectangle<int> (0, 184, 500, 32));
    EXPECT_EQ (o.subtitleBox, juce::Rectangle<int> (0, 216, 500, 20));
}

// 0.5 + 0.5 · sin(2π · phase): a quarter cycle peaks at 1, and three quarters reaches 0.
TEST (EditorLayout, PulseFollowsTheSine)
{
    EXPECT_FLOAT_EQ (overlayPulse (0.0f), 0.5f);
    EXPECT_FLOAT_EQ (overlayPulse (0.25f), 1.0f);
    EXPECT_NEAR (overlayPulse (0.5f), 0.5f, 1e-6f);
    EXPECT_NEAR (overlayPulse (0.75f), 0.0f, 1e-6f);
}

// Row 4 hashes to 196, 8 to 136, 12 to 76 and 16 to 16, so at full alpha the bytes fall 3, 2, 1,
// 0.
TEST (EditorLayout, ScanlineAlphaBytes)
{
    const auto alphaByte = [] (int y, float a)
    { return juce::Colours::white.withAlpha (scanlineAlpha (y, a)).getAlpha(); };

    EXPECT_EQ (alphaByte (4, 1.0f), 3);
    EXPECT_EQ (alphaByte (8, 1.0f), 2);
    EXPECT_EQ (alphaByte (12, 1.0f), 1);
    EXPECT_EQ (alphaByte (16, 1.0f), 0);

    // Same hash for y and y * 177 in the low byte, and no shift below 8192.
    for (int y = 0; y < 8192; y += 4)
        ASSERT_EQ (scanlineHash (y), (y * 177) & 255) << "row " << y;

    for (int y = 4; y < 340; y += 4)
    {
        EXPECT_LE (alphaByte (y, 1.0f), 4) << "row " << y;
        EXPECT_EQ (alphaByte (y, 0.04f), 0) << "row " << y;
    }

    // Beyond 8192 the arithmetic shift joins in; rows that large only
    // matter in that the arithmetic stays defined.
    EXPECT_EQ (scanlineHash (8192), ((8192 * -79) ^ 1) & 255);
    // The expected values read as y · -79 xor y shifted right by 13. Since -79 and 177 agree
    // modulo 256, the low byte matches below 8192, and -4 shifts arithmetically to -1.
    EXPECT_EQ (scanlineHash (-4), ((-4 * -79) ^ -1) & 255);
}
} // namespace
