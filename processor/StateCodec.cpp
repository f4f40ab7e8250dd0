#include "processor/StateCodec.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
const char* const stateTag = "FlintlowState";

// Our chunk is the XML declaration and one element without children, DTD or
// comments, in well-formed UTF-8. The framework's parser recurses once per
// nesting level, expands DTD entities without a limit, loops forever on a
// processing instruction followed by text inside an element and reads past
// the end of text that is not well-formed UTF-8, so a damaged or hostile chunk
// could crash or hang it; such text is not ours and is refused unparsed.
constexpr int maxOpeningBrackets = 256;

/** Length of the well-formed UTF-8 sequence at text[0], or 0. */
std::size_t utf8SequenceLength (const unsigned char* text, std::size_t available)
{
    const auto lead = text[0];

    if (lead < 0x80)
        return 1;

    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf; // range of the second byte

    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;  // no overlong forms
        high = lead == 0xed ? 0x9f : 0xbf; // no surrogates
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf; // nothing above U+10FFFF
    }
    else
        return 0;

    if (length > available || text[1] < low || text[1] > high)
        return 0;

    for (std::size_t i = 2; i < length; ++i)
        if (text[i] < 0x80 || text[i] > 0xbf)
            return 0;

    return length;
}

bool isSafeToParse (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 8)
        return true; // the framework refuses it by itself

    const auto* bytes = static_cast<const unsigned char*> (data);
    std::uint32_t length = 0;
    std::memcpy (&length, bytes + 4, sizeof (length));
    length = juce::ByteOrder::swapIfBigEndian (length);

    // The framework reads this much text, when it reads any.
    const auto end = std::min (static_cast<std::size_t> (sizeInBytes - 8), static_cast<std::size_t> (length));
    const auto* text = bytes + 8;
    int brackets = 0;

    for (std::size_t i = 0; i < end;)
    {
        const auto step = utf8SequenceLength (text + i, end - i);

        if (step == 0)
            return false;

        if (text[i] == '<')
        {
            if (++brackets > maxOpeningBrackets)
                return false;

            const auto next = i + 1 < end ? text[i + 1] : 0;

            if (next == '!' || (next == '?' && i > 0))
                return false;
        }

        i += step;
    }

    return true;
}

/** A user value; NaN cannot be limited by a parameter, so it counts as missing. */
double readUserValue (const juce::XmlElement& xml, const char* name, double fallback)
{
    const auto value = xml.getDoubleAttribute (name, fallback);
    return std::isnan (value) ? fallback : value;
}

/** A learned value: a non-finite one takes its default, as if it were missing;
    a finite one is kept within the attribute's limits. */
double readLearnedValue (const juce::XmlElement& xml, const StateAttribute& attribute)
{
    const auto value = xml.getDoubleAttribute (attribute.name, attribute.defaultValue);

    if (! std::isfinite (value))
        return attribute.defaultValue;

    const double limited = value < attribute.lowest ? attribute.lowest : (value > attribute.highest ? attribute.highest : value);
    return limited > 0.0 && limited < attribute.smallestPositive ? attribute.smallestPositive : limited;
}
} // namespace

//==============================================================================
void writeState (const SavedState& state, juce::MemoryBlock& destData)
{
    juce::XmlElement xml (stateTag);

    for (const auto& attribute : stateAttributes)
    {
        if (attribute.kind == StateAttribute::flag)
            xml.setAttribute (attribute.name, state.*attribute.flagMember ? 1 : 0);
        else
            xml.setAttribute (attribute.name, state.*attribute.numberMember);
    }

    destData.reset();
    juce::AudioProcessor::copyXmlToBinary (xml, destData);
}

std::optional<SavedState> readState (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return std::nullopt;

    if (! isSafeToParse (data, sizeInBytes))
        return std::nullopt;

    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (stateTag))
        return std::nullopt;

    // The table lists the value a user value falls back to before it.
    SavedState state;

    for (const auto& attribute : stateAttributes)
    {
        switch (attribute.kind)
        {
            case StateAttribute::flag:
                state.*attribute.flagMember = xml->getBoolAttribute (attribute.name, false);
                break;
            case StateAttribute::learnedValue:
                state.*attribute.numberMember = readLearnedValue (*xml, attribute);
                break;
            case StateAttribute::userValue:
                state.*attribute.numberMember = readUserValue (*xml, attribute.name,
                                                               attribute.fallbackMember != nullptr ? state.*attribute.fallbackMember
                                                                                                   : attribute.defaultValue);
                break;
        }
    }

    return state;
}
