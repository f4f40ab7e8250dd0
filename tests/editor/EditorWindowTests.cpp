// The editor in process, on a real processor, without a display: its controls
// and layout, and its 30 Hz polling driven tick by tick.

#include "EditorTestSupport.h"

#include "editor/EditorPalette.h"

#include <cmath>
#include <functional>

using namespace editor_test;

namespace
{
// Values follow the order in which the fixture's knob(i) picks the sliders: threshold, attack,
// release, mix, so a Knob can index knob() directly.
enum Knob
{
    threshold,
    attack,
    release,
    mix
};

} // namespace

using EditorWindow = EditorFixture;

// Checks the fixed 500 by 340 layout: four 70-pixel knobs in a row at y 90, the two buttons above
// them, and the child order of knobs 0 to 3, then glue, then learn.
TEST_F (EditorWindow, HasAFixedSizeTheKnobTableAndTheButtonsLaidOut)
{
    auto& e = open();

    EXPECT_EQ (e.getBounds(), juce::Rectangle<int> (0, 0, 500, 340));
    EXPECT_FALSE (e.isResizable());

    struct KnobCase
    {
        int x;
        double minimum, maximum, defaultValue;
    };
    // Each entry gives a knob's left edge, its range and its double-click value, in Knob order;
    // the left edges step by 119 pixels, for example 36 + 119 = 155.
    const KnobCase knobs[] = { { 36, -60.0, 0.0, -18.0 },
                               { 155, 0.5, 100.0, 18.0 },
                               { 274, 10.0, 1000.0, 200.0 },
                               { 393, 0.0, 100.0, 100.0 } };

    // Every knob shares one look and feel and takes a continuous value, since its interval is
    // zero.
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i);
        auto& k = knob (i);
        EXPECT_EQ (k.getBounds(), juce::Rectangle<int> (knobs[i].x, 90, 70, 70));
        EXPECT_EQ (k.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (k.getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_EQ (k.getMinimum(), knobs[i].minimum);
        EXPECT_EQ (k.getMaximum(), knobs[i].maximum);
        EXPECT_EQ (k.getInterval(), 0.0);
        EXPECT_TRUE (k.isDoubleClickReturnEnabled());
        EXPECT_EQ (k.getDoubleClickReturnValue(), knobs[i].defaultValue);
        EXPECT_EQ (&k.getLookAndFeel(), EditorAccess::lookAndFeel (e));
        EXPECT_TRUE (k.isVisible());
        EXPECT_EQ (e.getIndexOfChildComponent (&k), i);
    }

    auto& learn = EditorAccess::learnButton (e);
    auto& glue = EditorAccess::glueButton (e);
    EXPECT_EQ (learn.getBounds(), juce::Rectangle<int> (184, 25, 60, 26));
    EXPECT_EQ (glue.getBounds(), juce::Rectangle<int> (256, 25, 60, 26));
    EXPECT_EQ (e.getIndexOfChildComponent (&glue), 4);
    EXPECT_EQ (e.getIndexOfChildComponent (&learn), 5);

    EXPECT_EQ (glue.getButtonText(), "GLUE");
    EXPECT_TRUE (glue.getClickingTogglesState());
    EXPECT_EQ (glue.findColour (juce::TextButton::buttonColourId), knobDark);
    EXPECT_EQ (glue.findColour (juce::TextButton::buttonOnColourId).getARGB(), 0x4000c8ffu);
    EXPECT_EQ (glue.findColour (juce::TextButton::textColourOffId), textDark);
    EXPECT_EQ (glue.findColour (juce::TextButton::textColourOnId), cyanAccent);

    EXPECT_EQ (learn.getButtonText(), "LEARN");
    EXPECT_FALSE (learn.getClickingTogglesState());
    EXPECT_EQ (learn.getTooltip(), "Listen again and reset the settings to suit this audio");
    EXPECT_EQ (learn.findColour (juce::TextButton::buttonColourId), knobDark);
    EXPECT_EQ (learn.findColour (juce::TextButton::textColourOffId), textDark);

    // No tooltip could ever show, should a host bring a tooltip window.
    EXPECT_TRUE (EditorAccess::lookAndFeel (e)->getTooltipBounds ("any text", { 200, 30 }, { 0, 0, 1920, 1080 }).isEmpty());
}

// Checks that a new editor copies the processor's parameters and glue mode, and starts with the
// overlay fully shown or hidden to match the learned state.
TEST_F (EditorWindow, StartsFromTheProcessorsValuesAndLearnedState)
{
    // Before learning: overlay up, knobs show the parameters.
    processor.setThreshold (-33.3);
    // Each value differs from its knob's double-click value, so a match below can only come from
    // reading the processor.
    processor.setAttack (44.4);
    processor.setRelease (555.0);
    processor.setMix (66.0);
    processor.setGlueMode (true);
    {
        auto& e = open();
        EXPECT_DOUBLE_EQ (knob (threshold).getValue(), processor.getThreshold());
        EXPECT_DOUBLE_EQ (knob (attack).getValue(), processor.getAttack());
        EXPECT_DOUBLE_EQ (knob (release).getValue(), processor.getRelease());
        EXPECT_DOUBLE_EQ (knob (mix).getValue(), processor.getMix());
        EXPECT_TRUE (EditorAccess::glueButton (e).getToggleState());
        EXPECT_EQ (EditorAccess::overlayAlpha (e), 1.0f);
        EXPECT_FALSE (EditorAccess::wasLearned (e));

        // From the first tick the knobs ignore the mouse; the buttons never do.
        tick();
        for (int i = 0; i < 4; ++i)
            EXPECT_FALSE (takesClicks (knob (i)));
        EXPECT_TRUE (takesClicks (EditorAccess::glueButton (e)));
        EXPECT_TRUE (takesClicks (EditorAccess::learnButton (e)));
    }

    // After learning: no overlay, no fade and no reload at the first tick.
    learn (-20.0, 10.0, 300.0);
    // Set after learning, so the knob must show -25 and not the learned -20: the editor reads the
    // current parameter.
    processor.setThreshold (-25.0);
    auto& e = open();
    EXPECT_EQ (EditorAccess::overlayAlpha (e), 0.0f);
    EXPECT_TRUE (EditorAccess::wasLearned (e));
    // Kept to show that a tick leaves the phase alone while the overlay is hidden.
    const float phase = EditorAccess::overlayPhase (e);
    tick();
    EXPECT_EQ (EditorAccess::overlayAlpha (e), 0.0f);
    EXPECT_EQ (EditorAccess::overlayPhase (e), phase) << "the hidden overlay does not animate";
    EXPECT_DOUBLE_EQ (knob (threshold).getValue(), processor.getThreshold());
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (takesClicks (knob (i)));
}

// Checks the tick that first sees the learned state: three knobs take the learned values, and the
// overlay then fades linearly to zero.
TEST_F (EditorWindow, LearningCompletesReloadsThreeKnobsAndFadesTheOverlayOut)
{
    auto& e = open();
    // These ticks let the editor see the unlearned state, so the tick after learn is a rising
    // edge.
    tick (3);
    ASSERT_EQ (EditorAccess::overlayAlpha (e), 1.0f);

    // The mix knob is off the processor by less than the sync's margin: only
    // a reload would move it, and the rising edge reloads only three knobs.
    knob (mix).setValue (processor.getMix() - 0.0005, juce::dontSendNotification);
    learn (-31.0, 42.0, 480.0);
    tick();

    EXPECT_DOUBLE_EQ (knob (threshold).getValue(), -31.0);
    EXPECT_DOUBLE_EQ (knob (attack).getValue(), 42.0);
    EXPECT_DOUBLE_EQ (knob (release).getValue(), 480.0);
    // The offset of 0.0005 is below the 0.001 margin tested later, so the ordinary sync leaves mix
    // alone as well.
    EXPECT_DOUBLE_EQ (knob (mix).getValue(), processor.getMix() - 0.0005);
    EXPECT_TRUE (EditorAccess::wasLearned (e));

    // The fade: 0.96 at the first tick that saw it, 0.04 less at each further
    // tick; the knobs take the mouse again at the 24th, and the overlay is gone
    // after the 25th.
    float expected = 1.0f;
    // Step 1 is the tick already run above. Alpha is then 1 - 0.04 * t: at t = 24 it is 0.04 and
    // the knobs take clicks again; at t = 25 it reaches zero.
    for (int t = 1; t <= 26; ++t)
    {
        SCOPED_TRACE (t);
        if (t > 1)
            tick();
        expected = std::max (expected - 0.04f, 0.0f);
        EXPECT_FLOAT_EQ (EditorAccess::overlayAlpha (e), expected);
        // Exactly zero from the 25th step on, not merely within float tolerance of it.
        if (t >= 25)
            EXPECT_EQ (EditorAccess::overlayAlpha (e), 0.0f);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (takesClicks (knob (i)), t >= 24);
    }
}

// Checks the waiting dots, which advance every 11 ticks and wrap after three, and the phase, which
// advances 1/84 per tick and stays within 0 to 1.
TEST_F (EditorWindow, OverlayAnimatesWhileShownAndResumesWhereItStopped)
{
    auto& e = open();

    // Dots at the 11th, 22nd, 33rd and 44th tick; one phase turn in 84 ticks.
    const int dotsAfter[] = { 1, 2, 3, 0 };
    for (int step = 0; step < 4; ++step)
    {
        // The first ten ticks of each group of 11 leave the count unchanged; the 11th moves it,
        // for example from 1 to 2 at tick 22.
        tick (10);
        EXPECT_EQ (EditorAccess::dotCount (e), step == 0 ? 0 : dotsAfter[step - 1]);
        tick();
        EXPECT_EQ (EditorAccess::dotCount (e), dotsAfter[step]);
    }

    for (int t = 45; t <= 200; ++t)
    {
        tick();
        const float phase = EditorAccess::overlayPhase (e);
        ASSERT_GE (phase, 0.0f);
        ASSERT_LE (phase, 1.0f);
    }
    // After 200 ticks the phase is the fractional part of 200/84, about 0.381; the tolerance
    // absorbs the float sum of 200 steps.
    EXPECT_NEAR (EditorAccess::overlayPhase (e), std::fmod (200.0 / 84.0, 1.0), 1e-4);
}

// Checks that clicking LEARN while learned shows the overlay again at once, and that its animation
// carries on from the values it held.
TEST_F (EditorWindow, LearnAfterLearningBringsTheOverlayBackAtOnce)
{
    learn (-20.0, 10.0, 300.0);
    auto& e = open();
    // Known animation state, placed so that the next counted tick moves the dots: the counter
    // stands at 10 of 11.
    EditorAccess::overlayPhase (e) = 0.5f;
    EditorAccess::dotCount (e) = 2;
    EditorAccess::tickCount (e) = 10;
    // While the overlay is hidden these ticks change none of the three values.
    tick (5);
    ASSERT_TRUE (takesClicks (knob (threshold)));

    // The click resets the processor's learned state before any tick runs.
    peer->click (centreOf (EditorAccess::learnButton (e)));
    EXPECT_FALSE (processor.isLearned());

    tick();
    EXPECT_EQ (EditorAccess::overlayAlpha (e), 1.0f) << "no fade-in";
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE (takesClicks (knob (i)));

    // The animation follows the overlay of the tick before, and then goes on
    // from where it stopped.
    EXPECT_EQ (EditorAccess::overlayPhase (e), 0.5f);
    EXPECT_EQ (EditorAccess::dotCount (e), 2);
    tick();
    // One step of 1/84 in phase; the counter reaches 11, so the dots move from 2 to 3 and the
    // counter restarts at 0.
    EXPECT_FLOAT_EQ (EditorAccess::overlayPhase (e), 0.5f + 1.0f / 84.0f);
    EXPECT_EQ (EditorAccess::dotCount (e), 3);
    EXPECT_EQ (EditorAccess::tickCount (e), 0);
}

// The shown reduction moves 85% of the way up to a higher meter value each tick, but only 12% of
// the way down to a lower one.
TEST_F (EditorWindow, MeterRisesFastAndFallsSlowly)
{
    auto& e = open();
    auto& meter = Access::gainReductionMeter (processor);

    meter = 10.0f;
    tick();
    // 0 + 0.85 * (10 - 0) = 8.5; the next tick gives 8.5 + 0.85 * 1.5 = 9.775.
    EXPECT_FLOAT_EQ (EditorAccess::displayedGainReduction (e), 8.5f);
    tick();
    EXPECT_FLOAT_EQ (EditorAccess::displayedGainReduction (e), 9.775f);

    // Set directly so that the fall starts from a known value: 10 - 0.12 * 10 = 8.8, then 8.8 *
    // 0.88 = 7.744.
    EditorAccess::displayedGainReduction (e) = 10.0f;
    meter = 0.0f;
    tick();
    EXPECT_FLOAT_EQ (EditorAccess::displayedGainReduction (e), 8.8f);
    tick();
    EXPECT_FLOAT_EQ (EditorAccess::displayedGainReduction (e), 7.744f);
}

// Checks that the tick does not overwrite a knob the mouse holds, and that once released the knob
// snaps to the parameter only when they differ by more than 0.001.
TEST_F (EditorWindow, AHeldKnobKeepsTheUsersValueUntilReleased)
{
    learn (-20.0, 10.0, 300.0);
    auto& e = open();
    tick();
    auto& k = knob (threshold);
    const auto centre = centreOf (k);

    // A drag of 37 pixels up: 37/250 of the range, between two 0.1 dB steps.
    peer->press (centre);
    peer->moveTo (centre.translated (0, -37));
    ASSERT_TRUE (k.isMouseButtonDown());
    const double dragged = k.getValue();
    // 250 pixels span the full 60 dB range, so 37 pixels add 8.88 dB: -20 becomes -11.12.
    EXPECT_NEAR (dragged, -20.0 + 60.0 * 37.0 / 250.0, 1e-9);
    // The parameter keeps 0.1 dB steps, so it lands within half a step, 0.05, of the knob.
    EXPECT_NEAR (processor.getThreshold(), dragged, 0.05 + 1e-6) << "the setter got the dragged value";
    EXPECT_NE (processor.getThreshold(), dragged) << "and the parameter stepped it";

    processor.setThreshold (-50.0); // the host moves it meanwhile
    tick (3);
    EXPECT_EQ (k.getValue(), dragged);

    peer->release (centre.translated (0, -37));
    ASSERT_FALSE (k.isMouseButtonDown());
    tick();
    EXPECT_DOUBLE_EQ (k.getValue(), -50.0);

    // Not held: differences of 0.001 or less are left alone.
    struct Case
    {
        double offset;
        bool snaps;
    };
    // 0.0009 and -0.001 stay, being within the 0.001 margin; 0.0011 and -0.5 are pulled back to
    // -50.
    for (const auto c : { Case{ 0.0009, false }, Case{ -0.001, false }, Case{ 0.0011, true }, Case{ -0.5, true } })
    {
        SCOPED_TRACE (c.offset);
        // Set without notification, so the processor keeps -50 and only the tick's sync can change
        // the knob.
        k.setValue (-50.0 + c.offset, juce::dontSendNotification);
        tick();
        EXPECT_DOUBLE_EQ (k.getValue(), c.snaps ? -50.0 : -50.0 + c.offset);
    }
}

// Checks that the reload on the rising edge of learning overrides even a knob held down by the
// mouse.
TEST_F (EditorWindow, TheRisingEdgeReloadsEvenAHeldKnob)
{
    learn (-20.0, 10.0, 300.0);
    auto& e = open();
    tick();

    peer->press (centreOf (knob (threshold)));
    ASSERT_TRUE (knob (threshold).isMouseButtonDown());
    processor.startLearning(); // from the host's side, say
    // This tick lets the editor see the unlearned state, so the tick after learn below is a rising
    // edge.
    tick();
    learn (-37.0, 25.0, 400.0);
    tick();
    EXPECT_DOUBLE_EQ (knob (threshold).getValue(), -37.0);
    peer->release (centreOf (knob (threshold)));
    // The fade has taken its first step of 0.04.
    EXPECT_EQ (EditorAccess::overlayAlpha (e), 0.96f);
}

// Checks that clicking glue first sets the mode and then restarts learning, so that the glide
// snaps to the new mode.
TEST_F (EditorWindow, GlueClickSetsTheModeThenRestartsLearning)
{
    learn (-20.0, 10.0, 300.0);
    auto& e = open();
    auto& glue = EditorAccess::glueButton (e);
    tick();

    for (const bool on : { true, false })
    {
        SCOPED_TRACE (on);
        // Learn again each pass, since the click below clears the learned state.
        learn (-20.0, 10.0, 300.0);
        // Starts the glide at the value opposite the target, so that a snap to the target shows in
        // the chain.
        Access::glueAmount (processor) = on ? 0.0f : 1.0f;
        peer->click (centreOf (glue));

        EXPECT_EQ (glue.getToggleState(), on);
        EXPECT_EQ (processor.isGlueMode(), on);
        EXPECT_FALSE (processor.isLearned());

        // startLearning snaps the glue glide, from the next block on, to the
        // mode it finds: it ran after setGlueMode.
        processBlock();
        EXPECT_EQ (Access::chain (processor).glue(), on ? 1.0f : 0.0f);
    }
}

// Checks that the tick's syncing of the controls from the processor fires neither onClick nor
// onValueChange.
TEST_F (EditorWindow, TheTimersOwnUpdatesCallNoCallback)
{
    learn (-20.0, 10.0, 300.0);
    auto& e = open();
    tick();

    auto& glue = EditorAccess::glueButton (e);
    int clicks = 0;
    glue.onClick = [&clicks]
    { ++clicks; };
    int changes = 0;
    for (int i = 0; i < 4; ++i)
        knob (i).onValueChange = [&changes]
        { ++changes; };

    // The host switches glue mode and moves every knob's parameter.
    processor.setGlueMode (true);
    processor.setThreshold (-40.0);
    processor.setAttack (60.0);
    processor.setRelease (900.0);
    processor.setMix (30.0);
    tick();

    EXPECT_TRUE (glue.getToggleState());
    EXPECT_DOUBLE_EQ (knob (mix).getValue(), 30.0);
    EXPECT_EQ (clicks, 0);
    EXPECT_EQ (changes, 0);
    // Still learned: the glue toggle moved without its click path, which would restart learning.
    EXPECT_TRUE (processor.isLearned());

    processor.setGlueMode (false);
    tick();
    EXPECT_FALSE (glue.getToggleState());
    EXPECT_EQ (clicks, 0);
}

// Checks that double-clicking and alt-clicking each return a knob, and through it the processor,
// to its default value.
TEST_F (EditorWindow, DoubleClickAndAltClickReturnKnobsToTheirDefaults)
{
    learn (-20.0, 10.0, 300.0);
    processor.setMix (40.0);
    open();
    tick();

    struct Case
    {
        Knob which;
        bool altClick;
        double defaultValue;
        std::function<double()> value;
    };
    // Threshold and release are reset by double-click, attack and mix by alt-click.
    const Case cases[] = {
        { threshold, false, -18.0, [this]
          { return processor.getThreshold(); } },
        { attack, true, 18.0, [this]
          { return processor.getAttack(); } },
        { release, false, 200.0, [this]
          { return processor.getRelease(); } },
        { mix, true, 100.0, [this]
          { return processor.getMix(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.which);
        // After learn and setMix the values are -20, 10, 300 and 40, none of them a default, so a
        // pass shows a real reset.
        ASSERT_NE (c.value(), c.defaultValue);
        const auto centre = centreOf (knob (c.which));

        if (c.altClick)
            peer->click (centre, juce::ModifierKeys::altModifier);
        else
            peer->doubleClick (centre);

        EXPECT_EQ (knob (c.which).getValue(), c.defaultValue);
        EXPECT_EQ (c.value(), c.defaultValue);
    }
}

// Checks that clicks on knobs under the overlay change no parameter, while LEARN stays usable.
TEST_F (EditorWindow, KnobsUnderTheOverlayIgnoreTheMouse)
{
    processor.setThreshold (-30.0);
    auto& e = open();
    tick();

    // Had the knob taken this double-click, the threshold would become -18.
    peer->doubleClick (centreOf (knob (threshold)));
    peer->click (centreOf (knob (attack)), juce::ModifierKeys::altModifier);
    EXPECT_EQ (processor.getThreshold(), -30.0);
    EXPECT_EQ (processor.getAttack(), 18.0);
    EXPECT_FALSE (knob (threshold).isMouseButtonDown());

    // LEARN still works over the overlay.
    learn (-20.0, 10.0, 300.0);
    // No tick has run since learn, so the overlay is still shown and knob clicks are still
    // ignored; LEARN clears the learned state anyway.
    peer->click (centreOf (EditorAccess::learnButton (e)));
    EXPECT_FALSE (processor.isLearned());
}
