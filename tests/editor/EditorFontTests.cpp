// The editor's fonts where the system may lack its typeface, and a window
// that paints whatever fonts the system has (the suite runs this binary once
// more with no fonts at all).

#include "EditorTestSupport.h"

#include "editor/EditorFonts.h"
#include "editor/EditorPalette.h"

using namespace editor_test;

namespace
{
/** The number of pixels that `text` inks in white on a transparent image. */
int inkedPixels (const juce::Font& font, const juce::String& text)
{
    juce::Image image (juce::Image::ARGB, 400, 60, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (font);
        g.drawText (text, 0, 0, 400, 60, juce::Justification::centredLeft, true);
    }

    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += image.getPixelAt (x, y).getAlpha() > 128 ? 1 : 0;
    return count;
}

bool systemHasFonts() { return ! juce::Font::findAllTypefaceNames().isEmpty(); }
} // namespace

TEST (EditorFonts, BoldTextComesOutBold)
{
    if (! systemHasFonts())
        GTEST_SKIP() << "no fonts installed";

    const auto bold = makeEditorFont (20.0f, true);
    const auto plain = makeEditorFont (20.0f, false);
    ASSERT_NE (bold.getTypefacePtr(), nullptr);
    ASSERT_NE (plain.getTypefacePtr(), nullptr);

    EXPECT_TRUE (bold.getTypefacePtr()->getName().isNotEmpty());
    EXPECT_EQ (bold.getTypefacePtr()->getName(), plain.getTypefacePtr()->getName()) << "one family";
    EXPECT_TRUE (bold.getTypefacePtr()->getStyle().containsIgnoreCase ("bold")) << bold.getTypefacePtr()->getStyle();
    EXPECT_FALSE (plain.getTypefacePtr()->getStyle().containsIgnoreCase ("bold")) << plain.getTypefacePtr()->getStyle();
    EXPECT_EQ (bold.getHeight(), 20.0f);

    // Heavier strokes: a bold caption inks clearly more than a plain one.
    for (const auto* text : { "THRESHOLD", "LEARNING", "GR", "Flintlow" })
    {
        SCOPED_TRACE (text);
        const auto boldInk = inkedPixels (makeEditorFont (20.0f, true), text);
        const auto plainInk = inkedPixels (makeEditorFont (20.0f, false), text);
        EXPECT_GT (plainInk, 0);
        EXPECT_GT (boldInk, plainInk + plainInk / 5);
    }
}

TEST (EditorFonts, AMissingFamilyStillDrawsText)
{
    if (! systemHasFonts())
        GTEST_SKIP() << "no fonts installed";

    // The framework's fallback for a family the system lacks draws text,
    // if only in a regular face.
    const juce::Font missing ("No Such Family Anywhere", 20.0f, juce::Font::bold);
    EXPECT_GT (inkedPixels (missing, "LEARN"), 0);
}

TEST (EditorFonts, TheWindowPaintsWithWhateverFontsTheSystemHas)
{
    FlintlowAudioProcessor processor;
    const std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    ASSERT_NE (editor, nullptr);

    juce::Image image (juce::Image::ARGB, 500, 340, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, false);
    }

    // The knobs are there: the threshold knob's pointer core at its default,
    // -18 dB on -60..0, is cyan.
    const float angle = juce::MathConstants<float>::pi * (1.2f + 1.6f * 0.7f);
    const auto x = 36 + static_cast<int> (std::floor (35.0f + 14.0f * std::sin (angle)));
    const auto y = 90 + static_cast<int> (std::floor (35.0f - 14.0f * std::cos (angle)));
    EXPECT_EQ (image.getPixelAt (x, y), cyanAccent);
    // Nothing of the window is left transparent in its middle.
    EXPECT_EQ (image.getPixelAt (250, 200).getAlpha(), 255);
}
