/*
 * Runs every test inside one framework GUI initialiser, ignoring X errors.
 */
#include "HostedEditorSupport.h"

int main (int argc, char** argv)
{
    hosted_editor::installLenientXErrorHandler();
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
