#pragma once

// Shared by the editor's in-process tests: a prepared processor with an open
// editor, a way to make the processor learn as the audio thread does, and a
// window-less peer that feeds the editor real mouse events without a display.

#include "FlintlowEditorTestAccess.h"
#include "FlintlowProcessorTestAccess.h"

#include <gtest/gtest.h>

#include <memory>

namespace editor_test
{
using Access = FlintlowProcessorTestAccess;
using EditorAccess = FlintlowEditorTestAccess;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** Stands in for a native window: it shows nothing, but the framework's mouse
    events that it receives reach the components as in a host. */
class HeadlessPeer final : public juce::ComponentPeer
{
public:
    HeadlessPeer (juce::Component& c, int flags)
        : ComponentPeer (c, flags)
    {
    }

    void* getNativeHandle() const override { return nullptr; }
    void setVisible (bool) override {}
    void setTitle (const juce::String&) override {}
    void setBounds (const juce::Rectangle<int>&, bool) override {}
    juce::Rectangle<int> getBounds() const override { return component.getLocalBounds(); }
    juce::Point<float> localToGlobal (juce::Point<float> p) override { return p; }
    juce::Point<float> globalToLocal (juce::Point<float> p) override { return p; }
    using ComponentPeer::globalToLocal;
    using ComponentPeer::localToGlobal;
    void setMinimised (bool) override {}
    bool isMinimised() const override { return false; }
    void setFullScreen (bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon (const juce::Image&) override {}
    bool contains (juce::Point<int> p, bool) const override { return component.getLocalBounds().contains (p); }
    OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop (bool) override { return false; }
    void toFront (bool) override {}
    void toBehind (ComponentPeer*) override {}
    bool isFocused() const override { return true; }
    void grabFocus() override {}
    void repaint (const juce::Rectangle<int>&) override {}
    void performAnyPendingRepaintsNow() override {}
    void setAlpha (float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return {}; }
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}
};

/** A desktop window with no display behind it, holding one component at its
    top left, and a mouse to click, double-click, drag and hover with. */
class HeadlessWindow final : public juce::Component
{
public:
    explicit HeadlessWindow (juce::Component& content)
    {
        setBounds (content.getBounds().withPosition (0, 0));
        addAndMakeVisible (content);
        addToDesktop (0);
        setVisible (true);
    }

    ~HeadlessWindow() override
    {
        // Leave the mouse nowhere, so that no later test finds it over a deleted component.
        send ({ -100, -100 }, {});
        removeAllChildren();
    }

    juce::ComponentPeer* createNewPeer (int flags, void*) override { return new HeadlessPeer (*this, flags); }

    /** Presses the left button at `p`, with extra modifiers such as alt. */
    void press (juce::Point<int> p, juce::ModifierKeys extra = {})
    {
        send (p, extra.withFlags (juce::ModifierKeys::leftButtonModifier));
    }

    void moveTo (juce::Point<int> p) { send (p, juce::ModifierKeys::leftButtonModifier); }

    void release (juce::Point<int> p) { send (p, {}); }

    void click (juce::Point<int> p, juce::ModifierKeys extra = {})
    {
        press (p, extra);
        release (p);
    }

    void doubleClick (juce::Point<int> p)
    {
        click (p);
        click (p);
    }

private:
    void send (juce::Point<int> p, juce::ModifierKeys mods)
    {
        // Events 10 ms apart, so that two clicks make a double-click.
        time += 10;
        juce::ModifierKeys::currentModifiers = mods;
        if (auto* peer = getPeer())
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p.toFloat(), mods,
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    }

    static inline juce::int64 time = 1000000;
};

/** A prepared processor; `open` puts an editor on it. */
struct EditorFixture : public ::testing::Test
{
    EditorFixture() { processor.prepareToPlay (rate, blockSize); }

    ~EditorFixture() override
    {
        peer.reset();
        editor.reset();
    }

    FlintlowAudioProcessorEditor& open()
    {
        peer.reset();
        editor.reset (dynamic_cast<FlintlowAudioProcessorEditor*> (processor.createEditor()));
        peer = std::make_unique<HeadlessWindow> (*editor);
        return *editor;
    }

    void tick (int times = 1)
    {
        for (int i = 0; i < times; ++i)
            EditorAccess::tick (*editor);
    }

    /** One silent block. */
    void processBlock()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    /** Posts a result as the analysis thread does; the next block takes it over. */
    void learn (double threshold, double attack, double relSlow)
    {
        AnalysisResult result;
        result.threshold = threshold;
        result.attack = attack;
        result.relSlow = relSlow;
        Access::analysing (processor) = true;
        processor.publishAnalysisResult (result);
        processBlock();
        ASSERT_TRUE (processor.isLearned());
    }

    juce::Slider& knob (int i)
    {
        juce::Slider* const knobs[] = { &EditorAccess::thresholdSlider (*editor), &EditorAccess::attackSlider (*editor),
                                        &EditorAccess::releaseSlider (*editor), &EditorAccess::mixSlider (*editor) };
        return *knobs[i];
    }

    /** Whether the component itself takes mouse clicks. */
    static bool takesClicks (const juce::Component& c)
    {
        bool self = false, children = false;
        c.getInterceptsMouseClicks (self, children);
        return self;
    }

    static juce::Point<int> centreOf (const juce::Component& c) { return c.getBounds().getCentre(); }

    FlintlowAudioProcessor processor;
    std::unique_ptr<FlintlowAudioProcessorEditor> editor;
    std::unique_ptr<HeadlessWindow> peer;
};
} // namespace editor_test
