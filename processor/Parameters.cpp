/*
 * Builds the plug-in's parameter objects from rows of the parameter table. create picks a
 * SwitchParameter or a FloatParameter by the row's isSwitch flag, and each wraps a framework bool
 * or float parameter made here from the row's range, step, skew and default. Host writes and the
 * typed assignments both reach the owned parameter through FiniteParameter::setValue, which drops
 * values that are not finite.
 */
#include "processor/Parameters.h"

#include <cmath>

namespace parameters
{
namespace
{
std::unique_ptr<juce::RangedAudioParameter> frameworkFloatFor (const ParameterInfo& info)
{
    // The final false turns off symmetric skew, so a skew below 1 (attack and release use 0.4)
    // spreads the low end of the range over more of the normalised scale.
    const juce::NormalisableRange<float> range{ info.lowest, info.highest, info.step, info.skew, false };
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID{ info.id, 0 }, info.name, range, info.defaultValue);
}

std::unique_ptr<juce::RangedAudioParameter> frameworkSwitchFor (const ParameterInfo& info)
{
    // A switch starts on when its row's default is at least 0.5, so a default of 0 means off and 1
    // means on.
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID{ info.id, 0 }, info.name, info.defaultValue >= 0.5f);
}
} // namespace

//==============================================================================
FiniteParameter::FiniteParameter (const ParameterInfo& info, std::unique_ptr<juce::RangedAudioParameter> frameworkParameter)
    : juce::RangedAudioParameter (juce::ParameterID{ info.id, 0 }, info.name)
    , owned (std::move (frameworkParameter))
{
}

void FiniteParameter::setValue (float newValue)
{
    // NaN or infinity leaves the stored value as it was. The call goes through the base reference
    // because the framework types do not make setValue reachable on their own interface.
    if (std::isfinite (newValue))
        static_cast<juce::AudioProcessorParameter&> (*owned).setValue (newValue);
}

//==============================================================================
FloatParameter::FloatParameter (const ParameterInfo& info)
    : FiniteParameter (info, frameworkFloatFor (info))
    , frameworkFloat (static_cast<const juce::AudioParameterFloat&> (framework()))
{
}

FloatParameter& FloatParameter::operator= (float newValue)
{
    // An unchanged value sends no notification. For example, a threshold of -18 in the range
    // -60..0 with skew 1 becomes 0.7 normalised.
    if (std::isfinite (newValue) && get() != newValue)
        setValueNotifyingHost (convertTo0to1 (newValue));

    return *this;
}

SwitchParameter::SwitchParameter (const ParameterInfo& info)
    : FiniteParameter (info, frameworkSwitchFor (info))
    , frameworkBool (static_cast<const juce::AudioParameterBool&> (framework()))
{
}

SwitchParameter& SwitchParameter::operator= (bool newValue)
{
    if (get() != newValue)
        setValueNotifyingHost (newValue ? 1.0f : 0.0f);

    return *this;
}

//==============================================================================
std::unique_ptr<juce::RangedAudioParameter> create (const ParameterInfo& info)
{
    if (info.isSwitch)
        return std::make_unique<SwitchParameter> (info);

    return std::make_unique<FloatParameter> (info);
}

void assignLimited (FloatParameter& parameter, const ParameterInfo& info, double value)
{
    if (std::isnan (value))
        return;

    // The clamp is done in double before narrowing, so an attack of 250 ms is stored as 100.
    // Infinity also clamps to one end, because only NaN is refused.
    parameter = static_cast<float> (info.limit (value));
}
} // namespace parameters
