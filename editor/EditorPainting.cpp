/*
 * Paints the editor for its current size, taking every box and text from computeEditorLayout and
 * the knob formatters, so nothing here keeps layout state. paint draws back to front: background,
 * panel, title, version, separator, the four knob captions and values, the gain reduction meter
 * with its scale, and the learning overlay last. The overlay reads overlayAlpha, overlayPhase and
 * dotCount, which the editor's timer advances, and draws nothing at zero alpha. Every text goes
 * through drawBoxedText, so one too long for its box ends in an ellipsis.
 */
#include "editor/FlintlowAudioProcessorEditor.h"

#include "editor/EditorFonts.h"
#include "editor/EditorLayout.h"
#include "editor/EditorPalette.h"

#include <cmath>

namespace
{
const juce::Colour titleSecondWordColour{ 0xff1a8fff };
const juce::Colour overlayVeilColour{ 0xff0d1018 };

/** Every text of the window goes through here: an integer box, ellipses when
    it does not fit. */
void drawBoxedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> box, juce::Justification justification)
{
    g.drawText (text, box, justification, true);
}

int measuredWidth (const juce::Font& font, const juce::String& word)
{
    // Lays the word out at the origin and takes the width of all its glyphs, whitespace included,
    // rounded up so the box never cuts the last glyph.
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, word, 0.0f, 0.0f);
    return static_cast<int> (std::ceil (glyphs.getBoundingBox (0, -1, true).getWidth()));
}
} // namespace

void FlintlowAudioProcessorEditor::paint (juce::Graphics& g)
{
    // Both values are the component's own size.
    const auto layout = computeEditorLayout (getLocalBounds().getWidth(), getHeight());

    g.setColour (bgColour);
    g.fillRoundedRectangle (layout.bounds, 12.0f);

    g.setColour (panelColour);
    g.fillRoundedRectangle (layout.panel, 9.0f);
    g.setColour (borderColour);
    g.drawRoundedRectangle (layout.panel, 9.0f, 1.0f);

    drawTitle (g, layout.titleBox);

    // The version the module reports to the host, from the build's one version.
    g.setFont (makeEditorFont (11.0f, false));
    g.setColour (textMid);
    // The box spans the full header width, so the text ends at the header's right edge, 16 inside
    // the panel.
    drawBoxedText (g, juce::String ("v") + JucePlugin_VersionString + "  |  Quillfen", layout.versionBox,
                   juce::Justification::centredRight);

    g.setColour (borderColour);
    // One pixel line under the 52-tall header, inset 16 at each end like the header.
    g.drawHorizontalLine (layout.separatorY, layout.separatorLeft, layout.separatorRight);

    // The texts follow the knobs themselves, so a dragged knob shows its value at once.
    const double values[] = { thresholdSlider.getValue(), attackSlider.getValue(), releaseSlider.getValue(),
                              mixSlider.getValue() };

    // Caption and value are each centred in a box of the column's full width, at captionY and
    // valueY.
    for (int i = 0; i < 4; ++i)
    {
        const int x = layout.columnX[static_cast<size_t> (i)];

        g.setFont (makeEditorFont (10.5f, true));
        g.setColour (textMid);
        drawBoxedText (g, knobCaption (i), { x, layout.captionY, layout.columnBoxWidth, captionHeight },
                       juce::Justification::centred);

        g.setFont (makeEditorFont (13.0f, false));
        g.setColour (textLight);
        drawBoxedText (g, knobValueText (i, values[i]), { x, layout.valueY, layout.columnBoxWidth, valueHeight },
                       juce::Justification::centred);
    }

    g.setFont (makeEditorFont (10.5f, true));
    g.setColour (textMid);
    drawBoxedText (g, "GR", layout.grBox, juce::Justification::centredLeft);

    // The timer's smoothed reading, not the processor's raw value, so the bar moves without jumps.
    drawGainReductionMeter (g, layout.meter, displayedGainReduction);

    g.setFont (makeEditorFont (9.0f, false));
    g.setColour (textDark);
    for (size_t i = 0; i < layout.scaleLabelBoxes.size(); ++i)
        drawBoxedText (g, scaleLabelText (static_cast<int> (i)), layout.scaleLabelBoxes[i], juce::Justification::centred);

    // Drawn last, so it lies over everything this method painted.
    drawLearningOverlay (g, layout.bounds);
}

void FlintlowAudioProcessorEditor::drawTitle (juce::Graphics& g, juce::Rectangle<int> box)
{
    // Each word gets its own colour and box, the second starting where the first's measured width
    // ends; 4 spare pixels on each box let the word fit without the ellipsis drawBoxedText would
    // add.
    const auto font = makeEditorFont (20.0f, true);
    g.setFont (font);

    const juce::String first ("Flint");
    const juce::String second ("low");

    // Measured with whatever typeface the system supplies, so that the two
    // words always join into one.
    const int firstWidth = measuredWidth (font, first);
    const int secondWidth = measuredWidth (font, second);

    g.setColour (juce::Colours::white);
    drawBoxedText (g, first, { box.getX(), box.getY(), firstWidth + 4, box.getHeight() }, juce::Justification::centredLeft);

    g.setColour (titleSecondWordColour);
    drawBoxedText (g, second, { box.getX() + firstWidth, box.getY(), secondWidth + 4, box.getHeight() },
                   juce::Justification::centredLeft);
}

void FlintlowAudioProcessorEditor::drawGainReductionMeter (juce::Graphics& g, juce::Rectangle<float> area, float reductionDb)
{
    // The bar is full at 12 dB of reduction, matching the scale's 0 to -12: 3 dB fills a quarter,
    // and anything past 12 stays full.
    const float fraction = juce::jlimit (0.0f, 1.0f, reductionDb / 12.0f);
    const float x = area.getX();
    const float y = area.getY();
    const float h = area.getHeight();

    g.setColour (knobDark);
    g.fillRoundedRectangle (area, h * 0.5f);
    g.setColour (borderColour);
    g.drawRoundedRectangle (area, h * 0.5f, 1.0f);

    // Below 0.5% fill, 0.06 dB, no bar is drawn and the track stays empty.
    if (fraction > 0.005f)
    {
        const float w = std::max (fraction * area.getWidth(), 0.0f);

        // Both gradients end at the bar's end: the whole sweep spans the bar as it is now.
        g.setGradientFill (juce::ColourGradient (grGreen.withAlpha (0.18f), x, y, grBlue.withAlpha (0.18f), x + w, y, false));
        // A faint glow 4 taller above and below, then the solid bar, then a white highlight over
        // its top 45%.
        g.fillRoundedRectangle (x, y - 4.0f, w, h + 8.0f, h);

        g.setGradientFill (juce::ColourGradient (grGreen, x, y, grBlue, x + w, y, false));
        g.fillRoundedRectangle (x, y, w, h, h * 0.5f);

        g.setColour (juce::Colours::white.withAlpha (0.1f));
        g.fillRoundedRectangle (x, y, w, std::max (h * 0.45f, 0.0f), h * 0.45f);
    }

    g.setColour (textDark.withAlpha (0.5f));
    for (int v = 2; v <= 10; v += 2)
    {
        // Ticks at 2, 4, 6, 8 and 10 dB, at v/12 of the width like the scale labels; the ends at 0
        // and 12 get none.
        const float tickX = static_cast<float> (v) / 12.0f * area.getWidth() + x;
        g.drawLine (tickX, y - 3.0f, tickX, y + h + 3.0f, 1.0f);
    }
}

void FlintlowAudioProcessorEditor::drawLearningOverlay (juce::Graphics& g, juce::Rectangle<float> area)
{
    const float a = overlayAlpha;
    // The timer holds the alpha at zero once learning has ended and the fade is done.
    if (a <= 0.0f)
        return;

    g.setColour (overlayVeilColour.withAlpha (a * 0.88f));
    g.fillRoundedRectangle (area, 12.0f);

    const float lineLeft = area.getX() + 12.0f;
    const float lineRight = area.getX() + area.getWidth() - 12.0f;
    const int lastRow = static_cast<int> (area.getY() + area.getHeight());
    // Every fourth row from 4 below the top, each with a fixed brightness from scanlineHash, so
    // the pattern stays still between frames while its strength follows the overlay alpha.
    for (int y = static_cast<int> (area.getY()) + 4; y < lastRow; y += 4)
    {
        g.setColour (juce::Colours::white.withAlpha (scanlineAlpha (y, a)));
        g.drawHorizontalLine (y, lineLeft, lineRight);
    }

    const float pulse = overlayPulse (overlayPhase);
    const auto layout = computeOverlayLayout (area);
    const float cx = layout.centre.x;
    const float cy = layout.centre.y;

    // Three halos on the emblem, widest and faintest outermost, all breathing with the pulse.
    const float radii[] = { 52.0f, 38.0f, 26.0f };
    const float strengths[] = { 0.06f, 0.14f, 0.28f };
    for (int i = 0; i < 3; ++i)
    {
        const float radius = radii[i];
        g.setColour (cyanAccent.withAlpha (strengths[i] * pulse * a));
        g.fillEllipse (cx - radius, cy - radius - 12.0f, 2.0f * radius, 2.0f * radius);
    }

    // A radial gradient from 7.2 left of and above the emblem's centre, fading toward a point 18
    // right of and below it.
    g.setGradientFill (juce::ColourGradient (cyanAccent.withAlpha (a * 0.55f), cx - 7.2f, cy - 19.2f,
                                             cyanAccent.darker (0.6f).withAlpha (a * 0.3f), cx + 18.0f, cy + 6.0f, true));
    g.fillEllipse (cx - 18.0f, cy - 18.0f - 12.0f, 36.0f, 36.0f);

    // The arc's start turns once per phase cycle, so it spins with overlayPhase while its sweep
    // stays fixed.
    const float start = overlayPhase * 6.2831855f;
    juce::Path arc;
    arc.addArc (cx - 18.0f, cy - 18.0f - 12.0f, 36.0f, 36.0f, start, start + 4.0840702f, true);
    g.setColour (cyanAccent.withAlpha (a * 0.9f));
    g.strokePath (arc, juce::PathStrokeType (2.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    static const char* const dots[] = { "", ".", "..", "..." };
    // The double modulo keeps the index within 0 to 3 even for a negative dotCount.
    const auto title = juce::String ("LEARNING") + dots[((dotCount % 4) + 4) % 4];
    g.setFont (makeEditorFont (22.0f, true));
    // The title is drawn twice in one box: a faint copy whose alpha follows the pulse, then the
    // main text at 72% to 100% of the overlay alpha.
    g.setColour (cyanAccent.withAlpha (pulse * 0.18f * a));
    drawBoxedText (g, title, layout.titleBox, juce::Justification::centred);
    g.setColour (cyanAccent.withAlpha ((pulse * 0.28f + 0.72f) * a));
    drawBoxedText (g, title, layout.titleBox, juce::Justification::centred);

    g.setFont (makeEditorFont (11.0f, false));
    g.setColour (textMid.withAlpha (a * 0.7f));
    drawBoxedText (g, "Analysing audio...", layout.subtitleBox, juce::Justification::centred);
}
