/*
 * Builds the editor's controls and keeps them in step with the processor. The constructor sets up
 * four rotary knobs and the GLUE and LEARN buttons, wires each to a processor setter, and starts a
 * 30 Hz timer. Each tick smooths the gain reduction reading, advances the learning overlay's
 * animation, pulls every parameter back into its knob unless the user holds it, and fades the
 * overlay once the processor reports a learned result. resized places the knobs with the same
 * column arithmetic as computeEditorLayout.
 */
#include "editor/FlintlowAudioProcessorEditor.h"

#include "editor/EditorPalette.h"

#include <cmath>

namespace
{
// Where a double-click or an alt-click takes each knob back to.
constexpr double thresholdDefault = -18.0;
constexpr double attackDefault = 18.0;
constexpr double releaseDefault = 200.0;
constexpr double mixDefault = 100.0;

void setUpKnob (juce::Slider& knob, double minimum, double maximum, double defaultValue)
{
    knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    // The editor paints the values itself.
    knob.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    // Continuous: the parameters' own steps come back through the timer.
    knob.setRange (minimum, maximum, 0.0);
    // The default goes in silently first; the constructor then overwrites it with the processor's
    // current value.
    knob.setValue (defaultValue, juce::dontSendNotification);
    knob.setDoubleClickReturnValue (true, defaultValue, juce::ModifierKeys::altModifier);
}
} // namespace

FlintlowAudioProcessorEditor::FlintlowAudioProcessorEditor (FlintlowAudioProcessor& p)
    : AudioProcessorEditor (p)
    , processorRef (p)
{
    flatLookAndFeel = std::make_unique<FlatLookAndFeel>();
    setLookAndFeel (flatLookAndFeel.get());

    setUpKnob (thresholdSlider, -60.0, 0.0, thresholdDefault);
    // Only user moves reach the processor: the timer's and constructor's setValue calls pass
    // dontSendNotification, so polling never writes a parameter back.
    thresholdSlider.onValueChange = [this]
    { processorRef.setThreshold (thresholdSlider.getValue()); };
    setUpKnob (attackSlider, 0.5, 100.0, attackDefault);
    attackSlider.onValueChange = [this]
    { processorRef.setAttack (attackSlider.getValue()); };
    setUpKnob (releaseSlider, 10.0, 1000.0, releaseDefault);
    releaseSlider.onValueChange = [this]
    { processorRef.setRelease (releaseSlider.getValue()); };
    setUpKnob (mixSlider, 0.0, 100.0, mixDefault);
    mixSlider.onValueChange = [this]
    { processorRef.setMix (mixSlider.getValue()); };

    // The processor's current values show before the first timer tick, without being sent back.
    thresholdSlider.setValue (processorRef.getThreshold(), juce::dontSendNotification);
    attackSlider.setValue (processorRef.getAttack(), juce::dontSendNotification);
    releaseSlider.setValue (processorRef.getRelease(), juce::dontSendNotification);
    mixSlider.setValue (processorRef.getMix(), juce::dontSendNotification);

    addAndMakeVisible (thresholdSlider);
    addAndMakeVisible (attackSlider);
    addAndMakeVisible (releaseSlider);
    addAndMakeVisible (mixSlider);

    glueButton.setButtonText ("GLUE");
    glueButton.setClickingTogglesState (true);
    glueButton.setToggleState (processorRef.isGlueMode(), juce::dontSendNotification);
    glueButton.setColour (juce::TextButton::buttonColourId, knobDark);
    glueButton.setColour (juce::TextButton::buttonOnColourId, cyanAccent.withAlpha (0.25f));
    glueButton.setColour (juce::TextButton::textColourOffId, textDark);
    glueButton.setColour (juce::TextButton::textColourOnId, cyanAccent);
    // The button has already flipped its state when this runs.
    glueButton.onClick = [this]
    {
        // Each toggle sets the mode and then starts a new learning pass.
        processorRef.setGlueMode (glueButton.getToggleState());
        processorRef.startLearning();
    };
    addAndMakeVisible (glueButton);

    learnButton.setButtonText ("LEARN");
    learnButton.setTooltip ("Listen again and reset the settings to suit this audio");
    learnButton.setColour (juce::TextButton::buttonColourId, knobDark);
    learnButton.setColour (juce::TextButton::textColourOffId, textDark);
    learnButton.onClick = [this]
    { processorRef.startLearning(); };
    addAndMakeVisible (learnButton);

    // An editor opened after learning shows no overlay and starts no fade.
    wasLearned = processorRef.isLearned();
    overlayAlpha = wasLearned ? 0.0f : 1.0f;

    // setSize calls resized, so the controls must already exist here.
    setSize (500, 340);
    // At 30 Hz the overlay phase step of 1/84 gives a pulse of 2.8 seconds, and the dots advance
    // every 11 ticks.
    startTimerHz (30);
}

FlintlowAudioProcessorEditor::~FlintlowAudioProcessorEditor()
{
    // Nothing may refer to the look-and-feel once the members delete it,
    // which happens after the controls have gone.
    setLookAndFeel (nullptr);
}

void FlintlowAudioProcessorEditor::resized()
{
    const auto w = getWidth();
    // Mirrors computeEditorLayout: each knob is centred in a quarter of the panel; at width 500,
    // colW 119 and knob 70 give x of 36, 155, 274 and 393, and y 90 is knobBottom less the knob's
    // size.
    const float colW = static_cast<float> (w - 24) * 0.25f;
    const float knob = std::min (colW * 0.62f, 70.0f);
    const int side = static_cast<int> (knob);
    const float r = knob * 0.5f;

    juce::Slider* const knobs[] = { &thresholdSlider, &attackSlider, &releaseSlider, &mixSlider };

    for (int i = 0; i < 4; ++i)
    {
        const auto x = static_cast<int> (12.0f + static_cast<float> (i) * colW + colW * 0.5f - r);
        knobs[i]->setBounds (x, 90, side, side);
    }

    // Two 60-wide buttons 12 apart, centred on the window: x of 184 and 256 at width 500.
    learnButton.setBounds (w / 2 - 66, 25, 60, 26);
    glueButton.setBounds (w / 2 + 6, 25, 60, 26);
}

void FlintlowAudioProcessorEditor::timerCallback()
{
    const auto target = static_cast<float> (processorRef.getGainReductionDb());
    // A rise covers 85% of the gap per tick, a fall 12%: from 0 toward 6 dB the display reads 5.1
    // after one tick, from 6 back toward 0 it reads 5.28.
    displayedGainReduction += (target - displayedGainReduction) * (target > displayedGainReduction ? 0.85f : 0.12f);

    // Read once, so that every step below sees the same answer.
    const bool learned = processorRef.isLearned();

    if (overlayAlpha > 0.0f)
    {
        // The animation runs only while the overlay shows, and the phase wraps past 1.
        overlayPhase += 1.0f / 84.0f;
        if (overlayPhase > 1.0f)
            overlayPhase -= 1.0f;

        if (++tickCount > 10)
        {
            tickCount = 0;
            dotCount = (dotCount + 1) % 4;
        }
    }

    // A fresh result seeds these three parameters; show them even under the mouse.
    if (learned && ! wasLearned)
    {
        thresholdSlider.setValue (processorRef.getThreshold(), juce::dontSendNotification);
        attackSlider.setValue (processorRef.getAttack(), juce::dontSendNotification);
        releaseSlider.setValue (processorRef.getRelease(), juce::dontSendNotification);
    }

    // Differences of 0.001 or less leave the knob as it is.
    const auto follow = [] (juce::Slider& knob, double value)
    {
        // A knob in the user's hand is never overwritten.
        if (! knob.isMouseButtonDown (false) && std::abs (knob.getValue() - value) > 0.001)
            knob.setValue (value, juce::dontSendNotification);
    };

    follow (thresholdSlider, processorRef.getThreshold());
    follow (attackSlider, processorRef.getAttack());
    follow (releaseSlider, processorRef.getRelease());
    follow (mixSlider, processorRef.getMix());

    // The button follows the processor too, silently, so a change made elsewhere shows here.
    glueButton.setToggleState (processorRef.isGlueMode(), juce::dontSendNotification);

    // Fully opaque while unlearned; once learned it falls 0.04 per tick, gone after 25 ticks,
    // under a second.
    overlayAlpha = learned ? std::max (overlayAlpha - 0.04f, 0.0f) : 1.0f;

    // Under a visible overlay the knobs take no mouse input at all.
    const bool knobsTakeMouse = overlayAlpha < 0.05f;
    for (auto* knob : { &thresholdSlider, &attackSlider, &releaseSlider, &mixSlider })
        knob->setInterceptsMouseClicks (knobsTakeMouse, false);

    // Stored last, so the next tick can spot the change from unlearned to learned.
    wasLearned = learned;
    repaint();
}

juce::AudioProcessorEditor* FlintlowAudioProcessor::createEditor()
{
    // The caller takes ownership of the new editor.
    return new FlintlowAudioProcessorEditor (*this);
}
