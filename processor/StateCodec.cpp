#include "processor/StateCodec.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace
{
const char* const stateTag = "FlintlowState";

// The framework's parser misreads much of what XML allows and more that it
// doesn't: it recurses once per nesting level, expands DTD entities without a
// limit, loops forever on a processing instruction followed by text, and
// steps past the end of its text on a cut-off character reference or a
// UTF-8 sequence. So it only ever sees the shape of text that our own chunks
// have, checked here first: an optional XML declaration, then one element
// with attributes and no content, all in well-formed UTF-8. Anything else is
// not ours and is refused unparsed.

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

/** Reads the chunk's text against the one shape the parser is given. */
class ChunkText
{
public:
    ChunkText (const unsigned char* textToRead, std::size_t length)
        : text (textToRead)
        , end (length)
    {
    }

    bool isOurShape()
    {
        skipWhitespace();

        if (startsWith ("<?xml") && ! declaration())
            return false;

        skipWhitespace();

        if (! element())
            return false;

        skipWhitespace();
        return position == end;
    }

private:
    const unsigned char* text;
    std::size_t end;
    std::size_t position = 0;

    int peek() const { return position < end ? text[position] : -1; }

    bool startsWith (const char* word) const
    {
        const auto length = std::strlen (word);
        return end - position >= length && std::memcmp (text + position, word, length) == 0;
    }

    bool expect (const char* word)
    {
        if (! startsWith (word))
            return false;

        position += std::strlen (word);
        return true;
    }

    static bool isWhitespace (int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    // The ASCII characters the parser takes in a name.
    static bool isNameCharacter (int c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '.' || c == '-';
    }

    bool skipWhitespace()
    {
        const auto start = position;

        while (isWhitespace (peek()))
            ++position;

        return position > start;
    }

    /** A name: where it starts and how long it is, or a length of 0. */
    std::pair<std::size_t, std::size_t> name()
        {
        const auto start = position;

        while (isNameCharacter (peek()))
            ++position;

        return { start, position - start };
    }

    /** "<?xml", white space, then names, '=' and quoted values up to "?>". */
    bool declaration()
    {
        position += 5;

        if (! skipWhitespace())
                return false;

        while (! expect ("?>"))
        {
            const auto c = peek();

            if (! (isNameCharacter (c) || isWhitespace (c) || c == '=' || c == '"' || c == '\''))
                return false;

            ++position;
        }

        return true;
    }

    /** '<', a name, attributes, then "/>" or '>' and the matching end tag. */
    bool element()
    {
        if (! expect ("<"))
            return false;

        const auto tag = name();

        if (tag.second == 0)
            return false;

        for (;;)
        {
            const bool spaced = skipWhitespace();

            if (expect ("/>"))
    return true;

            if (expect (">"))
            {
                skipWhitespace();

                if (! expect ("</"))
                    return false;

                const auto closing = name();

                if (closing.second != tag.second || std::memcmp (text + closing.first, text + tag.first, tag.second) != 0)
                    return false;

                skipWhitespace();
                return expect (">");
            }

            if (! spaced || ! attribute())
                return false;
        }
    }

    /** A name, '=' and a value in single or double quotes. */
    bool attribute()
    {
        if (name().second == 0)
            return false;

        skipWhitespace();

        if (! expect ("="))
            return false;

        skipWhitespace();
        const auto quote = peek();

        if (quote != '"' && quote != '\'')
            return false;

        ++position;

        for (;;)
        {
            const auto c = peek();

            if (c == quote)
            {
                ++position;
                return true;
            }

            if (c < 0 || c == '<' || (c < 0x20 && ! isWhitespace (c)))
                return false;

            if (c == '&')
            {
                if (! reference())
                    return false;

                continue;
            }

            const auto step = utf8SequenceLength (text + position, end - position);

            if (step == 0)
                return false;

            position += step;
        }
    }

    /** One of the five predefined entities, or a character reference to a
        character other than NUL or a surrogate, ended by ';'. */
    bool reference()
    {
        ++position; // the '&'

        if (expect ("#"))
        {
            const bool hex = expect ("x") || expect ("X");
            const auto base = hex ? 16u : 10u;
            const auto maxDigits = hex ? 6 : 7; // enough for U+10FFFF
            std::uint32_t code = 0;
            int digits = 0;

            for (;; ++digits)
            {
                const auto c = peek();
                const int digit = (c >= '0' && c <= '9')          ? c - '0'
                                  : hex && (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                  : hex && (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                                  : -1;
                if (digit < 0)
                    break;

                if (digits == maxDigits)
                    return false;

                code = code * base + static_cast<std::uint32_t> (digit);
                ++position;
            }

            return digits > 0 && expect (";") && code != 0 && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
        }

        const auto entity = name();

        if (! expect (";"))
            return false;

        const juce::String word (juce::CharPointer_ASCII (reinterpret_cast<const char*> (text + entity.first)), entity.second);

        for (const auto* known : { "amp", "quot", "apos", "lt", "gt" })
            if (word.equalsIgnoreCase (known))
                return true;

        return false;
    }
};

bool isSafeToParse (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 8)
        return true; // the framework refuses it by itself

    const auto* bytes = static_cast<const unsigned char*> (data);
    std::uint32_t length = 0;
    std::memcpy (&length, bytes + 4, sizeof (length));
    length = juce::ByteOrder::swapIfBigEndian (length);

    // The framework reads this much text, when it reads any, and its string
    // ends at a zero byte.
    const auto* text = bytes + 8;
    const auto available = std::min (static_cast<std::size_t> (sizeInBytes - 8), static_cast<std::size_t> (length));
    const auto* zero = static_cast<const unsigned char*> (std::memchr (text, 0, available));

    return ChunkText (text, zero != nullptr ? static_cast<std::size_t> (zero - text) : available).isOurShape();
}

/** The text with an exponent that would overflow the framework's parser
    replaced by a short one of the same outcome, or the text as it is.

    The parser keeps 18 significant digits and counts every further digit
    before the point into the exponent. It reads the exponent's digits into an
    int (leading zeros skipped) and adds that count; beyond +309 it gives
    infinity and below -308 zero, whatever the digits. An exponent whose value
    or sum leaves the int (undefined behaviour) is therefore already beyond
    either bound, and an exponent just past that bound stands for it. The
    scan follows the parser's own: the same white space, sign, digits, point
    and exponent characters. */
juce::String withReadableExponent (const juce::String& text)
{
    constexpr std::int64_t largestInt = std::numeric_limits<int>::max();
    constexpr int keptDigits = 18;

    auto p = text.getCharPointer().findEndOfWhitespace();

    if (*p == '-' || *p == '+')
        ++p;

    std::int64_t extraDigits = 0; // the parser's count of the digits beyond the kept ones
    int significantDigits = 0;
    bool anyDigit = false, pointFound = false;

    for (;;)
    {
        if (p.isDigit())
        {
            const auto digit = *p - '0';
            ++p;
            anyDigit = true;

            if (pointFound)
                continue;

            if (significantDigits >= keptDigits)
                ++extraDigits;
            else if (significantDigits > 0 || digit != 0)
                ++significantDigits;
        }
        else if (! pointFound && *p == '.')
        {
            ++p;
            pointFound = true;
        }
        else
        {
            break;
        }
    }

    // Without a digit the parser gives 0 before it looks for an exponent.
    if (! anyDigit || (*p != 'e' && *p != 'E'))
        return text;

    ++p;
    const bool negativeExponent = *p == '-';

    if (*p == '-' || *p == '+')
        ++p;

    const auto exponentStart = p;
    std::int64_t exponent = 0; // held below a bound far beyond the int's range

    while (p.isDigit())
    {
        exponent = std::min<std::int64_t> (exponent * 10 + (*p - '0'), 1000 * largestInt);
        ++p;
    }

    const bool overflows = exponent > largestInt || (! negativeExponent && extraDigits + exponent > largestInt);

    if (! overflows)
        return text;

    // +310 beyond the extra digits gives infinity; -309 beyond them zero. Only
    // an integer part of more than two billion digits would need more.
    const auto shortened = negativeExponent ? std::min (extraDigits + 309, largestInt)
                                            : std::max<std::int64_t> (310 - extraDigits, 0);

    return juce::String (text.getCharPointer(), exponentStart) + juce::String (shortened) + juce::String (p);
}

/** An attribute's number, or `fallback` when the attribute is missing. */
double readNumber (const juce::XmlElement& xml, const char* name, double fallback)
{
    return xml.hasAttribute (name) ? readStateNumber (xml.getStringAttribute (name)) : fallback;
}

/** A user value; NaN cannot be limited by a parameter, so it counts as missing. */
double readUserValue (const juce::XmlElement& xml, const char* name, double fallback)
{
    const auto value = readNumber (xml, name, fallback);
    return std::isnan (value) ? fallback : value;
}

/** A learned value: a non-finite one takes its default, as if it were missing;
    a finite one is kept within the attribute's limits. */
double readLearnedValue (const juce::XmlElement& xml, const StateAttribute& attribute)
{
    const auto value = readNumber (xml, attribute.name, attribute.defaultValue);

    if (! std::isfinite (value))
        return attribute.defaultValue;

    const double limited = value < attribute.lowest ? attribute.lowest : (value > attribute.highest ? attribute.highest : value);
    return limited > 0.0 && limited < attribute.smallestPositive ? attribute.smallestPositive : limited;
}
} // namespace

//==============================================================================
double readStateNumber (const juce::String& text)
{
    return withReadableExponent (text).getDoubleValue();
}

void writeState (const SavedState& state, juce::MemoryBlock& destData)
{
    juce::XmlElement xml (stateTag);

    for (const auto& attribute : stateAttributes)
    {
        if (attribute.kind == StateAttribute::flag)
            xml.setAttribute (attribute.name, state.*attribute.flagMember ? 1 : 0);
        else if (attribute.kind == StateAttribute::rareFlag)
        {
            if (state.*attribute.flagMember)
                xml.setAttribute (attribute.name, 1);
        }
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
            case StateAttribute::rareFlag:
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
