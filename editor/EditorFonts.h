#pragma once

#include <juce_graphics/juce_graphics.h>

/** The editor's typeface family, at a pixel height, plain or bold.

    Where the system lacks the family, the framework would fall back to a
    typeface with a regular face only, and every bold text would come out
    regular; the system's default sans-serif family is used then instead. */
juce::Font makeEditorFont (float height, bool bold);
