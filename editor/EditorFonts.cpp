/*
 * Builds every editor font from one typeface family, chosen once: the preferred family if the
 * system lists it, else the default sans-serif.
 */
#include "editor/EditorFonts.h"

namespace
{
const juce::String& editorFamily()
{
    // Looked up on the first call only; every later font reuses the stored name.
    static const juce::String family = []
    {
        const juce::String wanted ("Avenir Next");
        return juce::Font::findAllTypefaceNames().contains (wanted)
                   ? wanted
                   : juce::Font::getDefaultSansSerifFontName();
    }();

    return family;
}
} // namespace

juce::Font makeEditorFont (float height, bool bold)
{
    return { editorFamily(), height, bold ? juce::Font::bold : juce::Font::plain };
}
