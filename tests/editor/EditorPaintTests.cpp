// The window rendered with the framework's software renderer. Probes sit on
// pixels whose colour does not depend on the typeface: the panel between the
// texts, the meter, the emblem, and rows clear of every control.

#include "FlintlowEditorTestAccess.h"

#include "editor/EditorPalette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace
{
using Access = FlintlowEditorTestAccess;

const juce::Colour veil{ 0xff0d1018 };

/** src drawn with an alpha byte over an opaque dst, as straight colour. */
juce::Colour over (juce::Colour dst, juce::Colour src, int alphaByte)
{
    const auto mix = [alphaByte] (int d, int s)
    { return static_cast<juce::uint8> (d + ((s - d) * alphaByte + 127) / 255); };

    return juce::Colour (mix (dst.getRed(), src.getRed()), mix (dst.getGreen(), src.getGreen()),
                         mix (dst.getBlue(), src.getBlue()), dst.getAlpha());
}

juce::Colour between (juce::Colour a, juce::Colour b, float t)
{
    return a.interpolatedWith (b, t);
}

/** The bar's gradient at pixel column x, for a bar from the meter's left end
    (x 52) over the given width. */
juce::Colour sweep (int x, float barWidth)
{
    return between (grGreen, grBlue, (static_cast<float> (x) + 0.5f - 52.0f) / barWidth);
}

::testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance)
{
    const int diffs[] = { actual.getAlpha() - expected.getAlpha(), actual.getRed() - expected.getRed(),
                          actual.getGreen() - expected.getGreen(), actual.getBlue() - expected.getBlue() };
    for (int d : diffs)
        if (std::abs (d) > tolerance)
            return ::testing::AssertionFailure() << "got " << actual.toDisplayString (true)
                                                 << ", expected " << expected.toDisplayString (true)
                                                 << " within " << tolerance;
    return ::testing::AssertionSuccess();
}

/** Equal opacity everywhere and equal colour where opaque: what survives a
    round trip through a file of straight colour. */
bool samePicture (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto pa = a.getPixelAt (x, y);
            const auto pb = b.getPixelAt (x, y);
            if (pa.getAlpha() != pb.getAlpha() || (pa.isOpaque() && pa != pb))
                return false;
        }
    return true;
}

bool identical (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

class EditorPaint : public ::testing::Test
{
protected:
    EditorPaint()
        : editor (std::make_unique<FlintlowAudioProcessorEditor> (processor))
    {
        setOverlay (0.0f, 0.0f, 0);
        setKnobs (-18.0, 18.0, 200.0, 100.0);
        setMeter (0.0f);
    }

    void setOverlay (float alpha, float phase, int dots)
    {
        Access::overlayAlpha (*editor) = alpha;
        Access::overlayPhase (*editor) = phase;
        Access::dotCount (*editor) = dots;
    }

    void setMeter (float db) { Access::displayedGainReduction (*editor) = db; }

    void setKnobs (double threshold, double attack, double release, double mix)
    {
        const auto set = [] (juce::Slider& s, double lo, double hi, double v)
        {
            s.setRange (lo, hi, 0.0);
            s.setValue (v, juce::dontSendNotification);
        };
        set (Access::thresholdSlider (*editor), -60.0, 0.0, threshold);
        set (Access::attackSlider (*editor), 0.5, 100.0, attack);
        set (Access::releaseSlider (*editor), 10.0, 1000.0, release);
        set (Access::mixSlider (*editor), 0.0, 100.0, mix);
    }

    /** The whole window as the user sees it, children included. */
    juce::Image render()
    {
        juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
        return image;
    }

    FlintlowAudioProcessor processor;
    std::unique_ptr<FlintlowAudioProcessorEditor> editor;
};

// Panel pixels clear of every text, control and emblem, on rows no scanline takes.
constexpr int clearX = 130;
constexpr int clearY = 298;
constexpr int meterRow = 255;

TEST_F (EditorPaint, BackgroundPanelAndOutline)
{
    const auto image = render();

    EXPECT_EQ (image.getPixelAt (0, 0), juce::Colours::transparentBlack) << "rounded window corner";
    EXPECT_EQ (image.getPixelAt (5, 170), bgColour);
    EXPECT_EQ (image.getPixelAt (250, 5), bgColour);
    EXPECT_EQ (image.getPixelAt (clearX, clearY), panelColour);
    EXPECT_EQ (image.getPixelAt (clearX, 75), panelColour);

    // The one-pixel outline sits on the panel's edge, half on each side.
    EXPECT_TRUE (near (image.getPixelAt (11, 170), over (bgColour, borderColour, 128), 2));
    EXPECT_TRUE (near (image.getPixelAt (12, 170), over (panelColour, borderColour, 128), 2));
    EXPECT_EQ (image.getPixelAt (13, 170), panelColour);
    EXPECT_TRUE (near (image.getPixelAt (clearX, 327), over (panelColour, borderColour, 128), 2));
    EXPECT_TRUE (near (image.getPixelAt (clearX, 328), over (bgColour, borderColour, 128), 2));
    EXPECT_TRUE (near (image.getPixelAt (488, 170), over (bgColour, borderColour, 128), 2));

    // The separator: one opaque row across the header strip only.
    EXPECT_EQ (image.getPixelAt (28, 64), borderColour);
    EXPECT_EQ (image.getPixelAt (clearX, 64), borderColour);
    EXPECT_EQ (image.getPixelAt (471, 64), borderColour);
    EXPECT_EQ (image.getPixelAt (27, 64), panelColour);
    EXPECT_EQ (image.getPixelAt (472, 64), panelColour);
    EXPECT_EQ (image.getPixelAt (clearX, 63), panelColour);
    EXPECT_EQ (image.getPixelAt (clearX, 65), panelColour);
}

TEST_F (EditorPaint, EmptyMeterShowsTroughAndTicksOnly)
{
    // Tick x = v/12 * 416 + 52 for v = 2..10; a one-pixel line covers the two
    // columns it straddles.
    const int tickColumns[][2] = { { 120, 121 }, { 190, 191 }, { 259, 260 }, { 328, 329 }, { 398, 399 } };
    const auto isTickColumn = [&] (int x)
    {
        for (const auto& t : tickColumns)
            if (x == t[0] || x == t[1])
                return true;
        return false;
    };
    const auto tick = textDark.withAlpha (0.5f);

    setMeter (0.0f);
    const auto image = render();

    for (int x = 60; x <= 460; ++x)
    {
        if (isTickColumn (x))
            continue;
        ASSERT_EQ (image.getPixelAt (x, meterRow), knobDark) << "x " << x;
        ASSERT_EQ (image.getPixelAt (x, 247), panelColour) << "x " << x << ", no glow";
    }

    // Each tick stands on its column over the trough and 3 pixels above and below it.
    EXPECT_TRUE (near (image.getPixelAt (121, meterRow), over (knobDark, tick, 106), 2));
    EXPECT_TRUE (near (image.getPixelAt (190, meterRow), over (knobDark, tick, 106), 2));
    EXPECT_TRUE (near (image.getPixelAt (259, meterRow), over (knobDark, tick, 64), 2));
    EXPECT_TRUE (near (image.getPixelAt (260, meterRow), over (knobDark, tick, 64), 2));
    EXPECT_TRUE (near (image.getPixelAt (329, meterRow), over (knobDark, tick, 106), 2));
    EXPECT_TRUE (near (image.getPixelAt (398, meterRow), over (knobDark, tick, 106), 2));
    EXPECT_TRUE (near (image.getPixelAt (121, 247), over (panelColour, tick, 106), 2));
    EXPECT_TRUE (near (image.getPixelAt (121, 262), over (panelColour, tick, 106), 2));
    EXPECT_EQ (image.getPixelAt (121, 246), panelColour);
    EXPECT_EQ (image.getPixelAt (121, 263), panelColour);

    // 0.06 dB is a fill of exactly 0.005, still no bar; nor is a negative
    // reading. Slightly more draws a sliver at the left end.
    for (float db : { 0.06f, -3.0f })
    {
        setMeter (db);
        EXPECT_TRUE (identical (render(), image)) << db << " dB";
    }
    setMeter (0.1f);
    EXPECT_FALSE (identical (render(), image));
}

TEST_F (EditorPaint, BarAtHalfScaleEndsMidway)
{
    setMeter (6.0f);
    const auto image = render();

    // The bar spans 52..260 with its whole sweep: green at its left end, blue
    // at its right end, whatever its length.
    EXPECT_TRUE (near (image.getPixelAt (56, meterRow), sweep (56, 208.0f), 2));
    EXPECT_TRUE (near (image.getPixelAt (156, meterRow), sweep (156, 208.0f), 2));
    EXPECT_TRUE (near (image.getPixelAt (256, meterRow), sweep (256, 208.0f), 2));

    for (int x = 262; x <= 460; ++x)
        if (x != 328 && x != 329 && x != 398 && x != 399)
            ASSERT_EQ (image.getPixelAt (x, meterRow), knobDark) << "trough after the bar at x " << x;

    // Highlight on the bar's top rows.
    EXPECT_TRUE (near (image.getPixelAt (156, 251), over (sweep (156, 208.0f), juce::Colours::white, 26), 2));

    // The glow: 4 pixels above the bar, as long as the bar, faint.
    EXPECT_TRUE (near (image.getPixelAt (150, 247), over (panelColour, sweep (150, 208.0f), 46), 2));
    EXPECT_TRUE (near (image.getPixelAt (150, 246), over (panelColour, sweep (150, 208.0f), 46), 2));
    EXPECT_EQ (image.getPixelAt (150, 245), panelColour);
    EXPECT_EQ (image.getPixelAt (300, 247), panelColour);
}

TEST_F (EditorPaint, BarAtFullScaleAndBeyondFillsTheMeter)
{
    for (float db : { 12.0f, 30.0f })
    {
        SCOPED_TRACE (db);
        setMeter (db);
        const auto image = render();

        for (int x : { 56, 262, 464 })
            EXPECT_TRUE (near (image.getPixelAt (x, meterRow), sweep (x, 416.0f), 2)) << "x " << x;
        EXPECT_TRUE (near (image.getPixelAt (440, 247), over (panelColour, sweep (440, 416.0f), 46), 2));
    }
}

TEST_F (EditorPaint, VeilBlendsOverThePanel)
{
    for (auto [alpha, veilByte] : { std::pair{ 1.0f, 224 }, std::pair{ 0.5f, 112 } })
    {
        SCOPED_TRACE (alpha);
        setOverlay (alpha, 0.0f, 0);
        const auto image = render();

        EXPECT_TRUE (near (image.getPixelAt (clearX, clearY), over (panelColour, veil, veilByte), 2));
        EXPECT_TRUE (near (image.getPixelAt (5, 170), over (bgColour, veil, veilByte), 2));
    }
}

TEST_F (EditorPaint, OverlayLiesOverTheMeter)
{
    setMeter (6.0f);
    const auto bare = render();
    setOverlay (1.0f, 0.0f, 0);
    const auto veiled = render();

    for (int x : { 100, 200, 300 })
        EXPECT_TRUE (near (veiled.getPixelAt (x, meterRow), over (bare.getPixelAt (x, meterRow), veil, 224), 2)) << "x " << x;
}

TEST_F (EditorPaint, ScanlinesHaveAFixedBrightnessPerRow)
{
    setOverlay (1.0f, 0.3f, 2);
    const auto first = render();
    setOverlay (1.0f, 0.8f, 3);
    const auto second = render();

    // Rows clear of texts and controls: above the panel, between the
    // separator and the knobs, and below the meter's scale.
    const int rows[] = { 4, 8, 68, 72, 76, 80, 84, 88, 288, 292, 296, 300, 304, 308, 312, 316, 320, 324 };
    int brighterRows = 0;

    for (int y : rows)
    {
        const auto alphaByte = juce::Colours::white.withAlpha (0.015f * static_cast<float> ((y * 177) & 255) / 255.0f).getAlpha();
        for (int x : { 20, clearX, 480 })
        {
            const auto line = first.getPixelAt (x, y);
            const auto above = first.getPixelAt (x, y - 1);
            const auto below = first.getPixelAt (x, y + 1);

            EXPECT_EQ (above, below) << "x " << x << ", row " << y;
            EXPECT_EQ (line, second.getPixelAt (x, y)) << "x " << x << ", row " << y;
            EXPECT_TRUE (near (line, over (above, juce::Colours::white, alphaByte), 1)) << "x " << x << ", row " << y;

            if (alphaByte >= 2)
            {
                ++brighterRows;
                EXPECT_GT (line.getGreen(), above.getGreen()) << "x " << x << ", row " << y;
            }
        }
    }
    EXPECT_GT (brighterRows, 0);

    // Row 16 gets alpha 0 and so looks like its neighbours.
    EXPECT_EQ (first.getPixelAt (clearX, 16), first.getPixelAt (clearX, 15));
    EXPECT_EQ (first.getPixelAt (clearX, 16), first.getPixelAt (clearX, 17));

    // Scanlines stop 12 pixels inside the window's edges.
    const auto alpha4 = juce::Colours::white.withAlpha (0.015f * 196.0f / 255.0f).getAlpha();
    ASSERT_EQ (alpha4, 3);
    EXPECT_GT (first.getPixelAt (12, 4).getGreen(), first.getPixelAt (12, 3).getGreen());
    EXPECT_EQ (first.getPixelAt (11, 4), first.getPixelAt (11, 3));
    EXPECT_EQ (first.getPixelAt (488, 4), first.getPixelAt (488, 3));
}

TEST_F (EditorPaint, EmblemBreathesWithThePulse)
{
    // (250, 135) is 23 pixels above the emblem's centre (250, 158): inside all
    // three discs, outside the glow disc and the arc.
    const juce::Point<int> emblem{ 250, 135 };
    const juce::Point<int> away{ clearX, 135 };

    const auto probe = [&] (float phase)
    {
        setOverlay (1.0f, phase, 0);
        const auto image = render();
        return std::pair{ image.getPixelAt (emblem.x, emblem.y), image.getPixelAt (away.x, away.y) };
    };

    const auto [brightest, veiled] = probe (0.25f);
    const auto [atZero, veiled0] = probe (0.0f);
    const auto [atHalf, veiled5] = probe (0.5f);
    const auto [gone, veiled75] = probe (0.75f);

    EXPECT_TRUE (near (veiled, over (panelColour, veil, 224), 2));
    EXPECT_EQ (veiled0, veiled);
    EXPECT_EQ (veiled75, veiled);

    // Pulse 1: discs at alpha bytes 15, 36 and 71, one over the other; three
    // rounded blends, so a byte per layer.
    const auto full = over (over (over (veiled, cyanAccent, 15), cyanAccent, 36), cyanAccent, 71);
    EXPECT_TRUE (near (brightest, full, 3));
    // Pulse 0.5: 8, 18 and 36.
    const auto halfway = over (over (over (veiled, cyanAccent, 8), cyanAccent, 18), cyanAccent, 36);
    EXPECT_TRUE (near (atZero, halfway, 3));
    EXPECT_TRUE (near (atHalf, halfway, 3));
    EXPECT_GT (brightest.getGreen(), atZero.getGreen() + 20);

    // Pulse 0: no disc at all.
    EXPECT_EQ (gone, veiled);
}

TEST_F (EditorPaint, ArcStartsAtThePhaseAndRunsClockwise)
{
    // Points on the arc's circle, radius 18 around (250, 158), at an angle
    // clockwise from 12 o'clock.
    const auto onRing = [] (const juce::Image& image, float degrees)
    {
        const float radians = juce::degreesToRadians (degrees);
        const auto x = static_cast<int> (std::floor (250.0f + 18.0f * std::sin (radians)));
        const auto y = static_cast<int> (std::floor (158.0f - 18.0f * std::cos (radians)));
        return image.getPixelAt (x, y).getGreen();
    };

    for (float phase : { 0.0f, 0.125f, 0.3f, 0.5f, 0.8f })
    {
        SCOPED_TRACE (phase);
        setOverlay (1.0f, phase, 0);
        const auto image = render();
        const float start = 360.0f * phase;

        // Just after the start and just before the end lie on the stroke;
        // just before the start and just after the end do not. On the stroke
        // the green byte is above 170; off it, over the glow disc's rim, below 130.
        EXPECT_GT (onRing (image, start + 12.0f), 160);
        EXPECT_GT (onRing (image, start + 120.0f), 160);
        EXPECT_GT (onRing (image, start + 222.0f), 160);
        EXPECT_LT (onRing (image, start - 12.0f), 140);
        EXPECT_LT (onRing (image, start + 246.0f), 140);
        EXPECT_LT (onRing (image, start + 300.0f), 140);
    }
}

TEST_F (EditorPaint, NoOverlayAtAlphaZeroOrBelow)
{
    setMeter (6.0f);
    const auto base = render();
    const juce::Rectangle<float> area{ 0.0f, 0.0f, 500.0f, 340.0f };

    const auto overlaid = [&] (float alpha)
    {
        auto image = base.createCopy();
        setOverlay (alpha, 0.25f, 3);
        juce::Graphics g (image);
        Access::drawLearningOverlay (*editor, g, area);
        return image;
    };

    EXPECT_TRUE (identical (overlaid (0.0f), base));
    EXPECT_TRUE (identical (overlaid (-0.5f), base));
    EXPECT_FALSE (identical (overlaid (0.01f), base)) << "the probe sees a faint overlay";

    // And through paint: the same frame as with the overlay hidden.
    setOverlay (0.0f, 0.25f, 3);
    EXPECT_TRUE (identical (render(), base));
}

TEST_F (EditorPaint, RepaintsAreIdentical)
{
    setOverlay (0.7f, 0.4f, 1);
    setMeter (4.0f);
    EXPECT_TRUE (identical (render(), render()));
}

//==============================================================================
// Snapshots of a few states, written for a person to look at. Each is read
// back to check that what lies on disk is the frame that was rendered.

void writeSnapshot (const juce::Image& image, const juce::String& name)
{
    const juce::File dir (FLINTLOW_EDITOR_SNAPSHOT_DIR);
    ASSERT_TRUE (dir.createDirectory().wasOk());
    const auto file = dir.getChildFile (name + ".png");
    file.deleteFile();

    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        juce::PNGImageFormat png;
        ASSERT_TRUE (png.writeImageToStream (image, out));
    }

    const auto back = juce::ImageFileFormat::loadFrom (file);
    ASSERT_TRUE (back.isValid());
    ASSERT_EQ (back.getBounds(), image.getBounds());
    EXPECT_TRUE (samePicture (back.convertedToFormat (juce::Image::ARGB), image));
}

TEST_F (EditorPaint, Snapshots)
{
    setOverlay (1.0f, 0.25f, 3);
    writeSnapshot (render(), "listening");

    setOverlay (0.5f, 0.6f, 1);
    setMeter (3.0f);
    writeSnapshot (render(), "fading");

    setOverlay (0.0f, 0.0f, 0);
    setMeter (6.0f);
    setKnobs (-23.4, 12.0, 180.0, 100.0);
    writeSnapshot (render(), "learned");

    setMeter (0.0f);
    setKnobs (-60.0, 0.5, 10.0, 0.0);
    writeSnapshot (render(), "knobs-min");

    setMeter (12.0f);
    setKnobs (0.0, 100.0, 1000.0, 100.0);
    writeSnapshot (render(), "knobs-max");
}
} // namespace
