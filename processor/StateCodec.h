#pragma once

// The saved state: one "FlintlowState" element of 21 attributes inside the
// framework's XML chunk, written and read through one table.

#include <juce_audio_processors/juce_audio_processors.h>

#include "dsp/LearningRecords.h"

#include <limits>
#include <optional>

/** Everything the chunk holds: the learned flag, the learned settings and the
    user's values of the parameters that a restore sets. */
struct SavedState : LearnedSettings
{
    bool learned = false;
    double thresholdUser = 0.0;
    double attackUser = 0.0;
    double releaseUser = 0.0;
    double mixUser = 0.0;
    bool glueMode = false;
    bool analysisDiscarded = false;
};

struct StateAttribute
{
    enum Kind
    {
        flag,         // written as int 0 or 1; missing reads as false
        rareFlag,     // written as int 1 only when set, so that chunks without it stay as they were
        learnedValue, // a double; missing or non-finite reads as the default, then limited
        userValue     // a double; missing or NaN reads as the fallback value or the default
    };

    const char* name;
    Kind kind;
    bool SavedState::*flagMember;
    double SavedState::*numberMember;
    double defaultValue;
    double lowest;
    double highest;
    double smallestPositive;            // a positive value below it is raised to it; 0: none
    double SavedState::*fallbackMember; // a user value's fallback, read before it
};

namespace state_attributes
{
constexpr double unlimited = std::numeric_limits<double>::infinity();

constexpr StateAttribute flagAttribute (const char* name, bool SavedState::*member,
                                        StateAttribute::Kind kind = StateAttribute::flag)
{
    return { name, kind, member, nullptr, 0.0, -unlimited, unlimited, 0.0, nullptr };
}

constexpr StateAttribute learnedAttribute (const char* name, double SavedState::*member, double defaultValue,
                                           double lowest = -unlimited, double highest = unlimited, double smallestPositive = 0.0)
{
    return { name, StateAttribute::learnedValue, nullptr, member, defaultValue, lowest, highest, smallestPositive, nullptr };
}

constexpr StateAttribute userAttribute (const char* name, double SavedState::*member, double SavedState::*fallback, double defaultValue = 0.0)
{
    return { name, StateAttribute::userValue, nullptr, member, defaultValue, -unlimited, unlimited, 0.0, fallback };
}
} // namespace state_attributes

/** The attributes in the order they are written. The learned limits keep a
    restored state from breaking the chain: a negative ceiling boosts without
    bound and one above 120 dB takes the gain below the meters' floor; a vast
    knee overflows the knee arithmetic into NaN; release times beyond 1e6 ms,
    or a positive slow release under 0.001 ms, make their proportion infinite.
    The attack's default is 18, not the learned settings' initial 5. */
inline constexpr StateAttribute stateAttributes[] = {
    state_attributes::flagAttribute ("learned", &SavedState::learned),
    state_attributes::flagAttribute ("transient", &SavedState::transient),
    state_attributes::flagAttribute ("sustained", &SavedState::sustained),
    state_attributes::learnedAttribute ("threshold", &SavedState::threshold, -18.0),
    state_attributes::learnedAttribute ("ratio", &SavedState::ratio, 2.0),
    state_attributes::learnedAttribute ("attack", &SavedState::attack, 18.0),
    state_attributes::learnedAttribute ("relFast", &SavedState::relFast, 180.0, -1.0e6, 1.0e6),
    state_attributes::learnedAttribute ("relSlow", &SavedState::relSlow, 650.0, -1.0e6, 1.0e6, 0.001),
    state_attributes::learnedAttribute ("knee", &SavedState::knee, 6.0, -state_attributes::unlimited, 1000.0),
    state_attributes::learnedAttribute ("maxGR", &SavedState::maxGR, 10.0, 0.0, 120.0),
    state_attributes::learnedAttribute ("autoGain", &SavedState::autoGain, 0.0),
    state_attributes::userAttribute ("thresholdUser", &SavedState::thresholdUser, &SavedState::threshold),
    state_attributes::userAttribute ("attackUser", &SavedState::attackUser, &SavedState::attack),
    state_attributes::userAttribute ("releaseUser", &SavedState::releaseUser, &SavedState::relSlow),
    state_attributes::userAttribute ("mixUser", &SavedState::mixUser, nullptr, 100.0),
    state_attributes::learnedAttribute ("peakDb", &SavedState::peakDb, -120.0),
    state_attributes::learnedAttribute ("rmsDb", &SavedState::rmsDb, -120.0),
    state_attributes::learnedAttribute ("drDb", &SavedState::drDb, 0.0),
    state_attributes::learnedAttribute ("outDrDb", &SavedState::outDrDb, 0.0),
    state_attributes::learnedAttribute ("drPct", &SavedState::drPct, 0.0),
    state_attributes::flagAttribute ("glueMode", &SavedState::glueMode),
    // Tells a host that the settings are the defaults that replaced an analysis
    // of material far beyond full scale.
    state_attributes::flagAttribute ("analysisDiscarded", &SavedState::analysisDiscarded, StateAttribute::rareFlag),
};

/** A number of a chunk's attribute, read by the framework's parser as every
    value is. The parser reads an exponent into an int, and one of about ten
    digits or more overflows it; such an exponent is shortened first to one
    with the same outcome (infinity or zero, by its sign). Every other text
    reaches the parser unchanged. */
double readStateNumber (const juce::String& text);

/** Replaces `destData` with the chunk of `state`. */
void writeState (const SavedState& state, juce::MemoryBlock& destData);

/** The state a chunk holds, or nothing when the chunk is not one of ours (or
    is damaged in a way the framework's parser could not survive). */
std::optional<SavedState> readState (const void* data, int sizeInBytes);
