// One full frame of the editor window, children included, painted with the
// framework's software renderer into a 500 x 340 image, with the learning
// overlay shown and hidden, next to one opaque fill of the same image in the
// same run. The ratio to the fill is what compares across machines.

#include "FlintlowEditorTestAccess.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace
{
using Access = FlintlowEditorTestAccess;

constexpr int frameWidth = 500;
constexpr int frameHeight = 340;

juce::Image makeFrame()
{
    return juce::Image (juce::Image::ARGB, frameWidth, frameHeight, true, juce::SoftwareImageType());
}

void opaqueFill (benchmark::State& state)
{
    auto image = makeFrame();

    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff141920));
        benchmark::ClobberMemory();
    }
}

void editorFrames (benchmark::State& state, bool overlayShown)
{
    FlintlowAudioProcessor processor;
    FlintlowAudioProcessorEditor editor (processor);
    auto image = makeFrame();

    const auto setKnob = [] (juce::Slider& s, double lo, double hi, double v)
    {
        s.setRange (lo, hi, 0.0);
        s.setValue (v, juce::dontSendNotification);
    };
    setKnob (Access::thresholdSlider (editor), -60.0, 0.0, -23.4);
    setKnob (Access::attackSlider (editor), 0.5, 100.0, 12.0);
    setKnob (Access::releaseSlider (editor), 10.0, 1000.0, 180.0);
    setKnob (Access::mixSlider (editor), 0.0, 100.0, 100.0);

    Access::displayedGainReduction (editor) = 6.0f;
    Access::overlayAlpha (editor) = overlayShown ? 1.0f : 0.0f;
    Access::dotCount (editor) = 3;

    for (auto _ : state)
    {
        // The animation moves on as the timer moves it, so the frames cover
        // every phase of the pulse and the arc.
        auto& phase = Access::overlayPhase (editor);
        phase += 1.0f / 84.0f;
        if (phase > 1.0f)
            phase -= 1.0f;

        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
        benchmark::ClobberMemory();
    }
}
} // namespace

BENCHMARK (opaqueFill)->Name ("opaqueFill")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (editorFrames, overlayShown, true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (editorFrames, overlayHidden, false)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
