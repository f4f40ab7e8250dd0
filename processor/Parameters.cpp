#include "processor/Parameters.h"

#include <cmath>

namespace parameters
{
std::unique_ptr<juce::RangedAudioParameter> create (const ParameterInfo& info)
{
    const juce::ParameterID id{ info.id, 0 };

    if (info.isSwitch)
        return std::make_unique<juce::AudioParameterBool> (id, info.name, info.defaultValue >= 0.5f);

    const juce::NormalisableRange<float> range{ info.lowest, info.highest, info.step, info.skew, false };
    return std::make_unique<juce::AudioParameterFloat> (id, info.name, range, info.defaultValue);
}

void assignLimited (juce::AudioParameterFloat& parameter, const ParameterInfo& info, double value)
{
    if (std::isnan (value))
        return;

    parameter = static_cast<float> (info.limit (value));
}
} // namespace parameters
