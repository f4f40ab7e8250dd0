// Opens and closes the plug-in's view 20 times while an audio thread plays
// the instance, then unloads the module and exits. Run on the module built
// with the framework's leak detector and logged assertions: a leaked editor,
// look-and-feel or control, or a look-and-feel deleted while a component
// still refers to it, prints "JUCE Assertion failure" on the error stream,
// at the close or when the module unloads at exit.

#include "HostedEditorSupport.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " <module.vst3>\n";
        return 2;
    }

    hosted_editor::installLenientXErrorHandler();

    if (hosted_editor::testDisplay() == nullptr)
    {
        std::cerr << "no X server\n";
        return 3;
    }

    int opened = 0, fixedSize = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        constexpr double rate = 48000.0;

        juce::String error;
        auto instance = hosted_plugin::load (juce::File (juce::String (argv[1])), rate, 512, error);
        if (instance == nullptr || ! hosted_plugin::prepare (*instance, 2, rate, 512))
        {
            std::cerr << "cannot load: " << error << "\n";
            return 4;
        }

        {
            hosted_editor::AudioThread audio (*instance, rate);

            for (int i = 0; i < 20; ++i)
            {
                hosted_editor::HostWindow host (std::unique_ptr<juce::AudioProcessorEditor> (instance->createEditorIfNeeded()));
                hosted_test::pumpMessages (100); // a few of the view's ticks
                ++opened;

                const auto window = hosted_editor::pluginWindowIn (host);
                const auto geometry = hosted_editor::geometryOf (window);
                fixedSize += window != 0 && geometry.getWidth() == 500 && geometry.getHeight() == 340 ? 1 : 0;
            }

            hosted_test::pumpMessages (100);
        }

        instance->releaseResources();
        instance.reset();
        hosted_test::pumpMessages (50);
    }

    // The framework has unloaded the module by now, and with it run its leak checks.
    std::cout << "opened " << opened << " views, " << fixedSize << " of them 500 x 340" << std::endl;
    return 0;
}
