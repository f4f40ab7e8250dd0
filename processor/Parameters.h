#pragma once

// The plug-in's seven parameters in one table: what the constructor registers,
// what the setters limit to, what the seeding after learning and the state
// restore limit to. The order of the table is the order of registration, which
// the host sees as the parameters' indices.

#include <juce_audio_processors/juce_audio_processors.h>

struct ParameterInfo
{
    const char* id;
    const char* name;
    bool isSwitch;
    float lowest;  // a switch: 0
    float highest; // a switch: 1
    float step;
    float skew;
    float defaultValue; // a switch: 0 for off, 1 for on
    const char* unit;   // for readers of the table; the host is given no label

    /** Limits a value to the range; NaN is left for the caller to refuse. */
    double limit (double value) const noexcept
    {
        const auto low = static_cast<double> (lowest), high = static_cast<double> (highest);
        return value < low ? low : (value > high ? high : value);
    }
};

namespace parameters
{
enum Index
{
    outputGainIndex,
    aggressiveTestIndex,
    glueModeIndex,
    thresholdIndex,
    attackIndex,
    releaseIndex,
    mixIndex,
    count
};

inline constexpr ParameterInfo table[count] = {
    // id               name               switch  lowest  highest  step  skew  default  unit
    { "outputGain", "Output Gain", false, -18.0f, 18.0f, 0.1f, 1.0f, 0.0f, "dB" },
    { "aggressiveTest", "Aggressive Test", true, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, "" },
    { "glueMode", "Glue Mode", true, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, "" },
    { "threshold", "Threshold", false, -60.0f, 0.0f, 0.1f, 1.0f, -18.0f, "dB" },
    { "attack", "Attack", false, 0.5f, 100.0f, 0.1f, 0.4f, 18.0f, "ms" },
    { "release", "Release", false, 10.0f, 1000.0f, 1.0f, 0.4f, 200.0f, "ms" },
    { "mix", "Mix", false, 0.0f, 100.0f, 0.1f, 1.0f, 100.0f, "%" },
};

inline constexpr const ParameterInfo& outputGain = table[outputGainIndex];
inline constexpr const ParameterInfo& aggressiveTest = table[aggressiveTestIndex];
inline constexpr const ParameterInfo& glueMode = table[glueModeIndex];
inline constexpr const ParameterInfo& threshold = table[thresholdIndex];
inline constexpr const ParameterInfo& attack = table[attackIndex];
inline constexpr const ParameterInfo& release = table[releaseIndex];
inline constexpr const ParameterInfo& mix = table[mixIndex];

/** A parameter that takes a value which is not finite as no change.

    The host's wrapper hands the host's normalised values on unchecked, NaN
    and infinity among them, and what a parameter holds is read by the chain,
    handed to learning and saved. The framework's own parameter types store
    whatever they are given and keep their setValue to themselves, so this one
    owns the framework's parameter of the row, unregistered, and passes it
    only finite values; its storage, range, steps and texts are what the host
    sees, unchanged. Our own writes and the listeners' notification go
    through this object, as the host's do. */
class FiniteParameter : public juce::RangedAudioParameter
{
public:
    float getValue() const override { return framework().getValue(); }
    void setValue (float newValue) override;
    float getDefaultValue() const override { return framework().getDefaultValue(); }
    int getNumSteps() const override { return framework().getNumSteps(); }
    bool isDiscrete() const override { return framework().isDiscrete(); }
    bool isBoolean() const override { return framework().isBoolean(); }
    juce::String getText (float normalisedValue, int maximumLength) const override { return framework().getText (normalisedValue, maximumLength); }
    float getValueForText (const juce::String& text) const override { return framework().getValueForText (text); }
    const juce::NormalisableRange<float>& getNormalisableRange() const override { return owned->getNormalisableRange(); }

protected:
    FiniteParameter (const ParameterInfo& info, std::unique_ptr<juce::RangedAudioParameter> frameworkParameter);

    /** The framework's parameter seen through the public interface, where its
        overrides are reachable. */
    const juce::AudioProcessorParameter& framework() const noexcept { return *owned; }

private:
    std::unique_ptr<juce::RangedAudioParameter> owned;
};

/** A continuous parameter: the framework's float parameter, finite only. */
class FloatParameter final : public FiniteParameter
{
public:
    explicit FloatParameter (const ParameterInfo& info);

    float get() const noexcept { return frameworkFloat.get(); }
    operator float() const noexcept { return get(); }

    /** Sets the value, snapped to the range, and tells the host; a value that
        is not finite is no change. */
    FloatParameter& operator= (float newValue);

private:
    const juce::AudioParameterFloat& frameworkFloat;
};

/** A switch: the framework's bool parameter, on from halfway, finite only. */
class SwitchParameter final : public FiniteParameter
{
public:
    explicit SwitchParameter (const ParameterInfo& info);

    bool get() const noexcept { return frameworkBool.get(); }
    operator bool() const noexcept { return get(); }

    /** Sets the switch and tells the host, unless it is set so already. */
    SwitchParameter& operator= (bool newValue);

private:
    const juce::AudioParameterBool& frameworkBool;
};

/** The parameter object for a row of the table (version 0 IDs). */
std::unique_ptr<juce::RangedAudioParameter> create (const ParameterInfo& info);

/** Sets a float parameter to `value` limited to its range; NaN, which would
    reach the chain through the parameter and never leave it, is refused. */
void assignLimited (FloatParameter& parameter, const ParameterInfo& info, double value);
} // namespace parameters
