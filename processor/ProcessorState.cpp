#include "processor/FlintlowAudioProcessor.h"

#include <cmath>
#include <cstring>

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

double finiteOr (double value, double fallback)
{
    return std::isfinite (value) ? value : fallback;
}

double clampTo (double value, double lowest, double highest)
{
    return value < lowest ? lowest : (value > highest ? highest : value);
}

/** Values that would break the chain are replaced; sound ones are kept as read.
    A non-finite value takes its default, as if it were missing. The ceiling is
    kept from 0 (a negative one boosts without bound) to 120 dB (the gain never
    falls below the meters' floor); the knee is kept below 1000 dB (a vast one
    overflows the knee arithmetic into NaN); the release times are kept within
    1e6 ms, and a positive slow release at 0.001 ms or more, so that their
    proportion stays finite. */
void sanitise (LearnedSettings& s)
{
    const LearnedSettings defaults;

    s.threshold = finiteOr (s.threshold, defaults.threshold);
    s.ratio = finiteOr (s.ratio, defaults.ratio);
    s.attack = finiteOr (s.attack, 18.0);
    s.relFast = finiteOr (s.relFast, defaults.relFast);
    s.relSlow = finiteOr (s.relSlow, defaults.relSlow);
    s.knee = finiteOr (s.knee, defaults.knee);
    s.maxGR = finiteOr (s.maxGR, defaults.maxGR);
    s.autoGain = finiteOr (s.autoGain, defaults.autoGain);
    s.peakDb = finiteOr (s.peakDb, defaults.peakDb);
    s.rmsDb = finiteOr (s.rmsDb, defaults.rmsDb);
    s.drDb = finiteOr (s.drDb, defaults.drDb);
    s.outDrDb = finiteOr (s.outDrDb, defaults.outDrDb);
    s.drPct = finiteOr (s.drPct, defaults.drPct);

    s.maxGR = clampTo (s.maxGR, 0.0, 120.0);
    s.knee = std::min (s.knee, 1000.0);
    s.relFast = clampTo (s.relFast, -1.0e6, 1.0e6);
    s.relSlow = clampTo (s.relSlow, -1.0e6, 1.0e6);

    if (s.relSlow > 0.0 && s.relSlow < 0.001)
        s.relSlow = 0.001;
}

/** A user value; NaN cannot be limited by a parameter, so it counts as missing. */
float readUserValue (const juce::XmlElement& xml, const char* name, double fallback)
{
    const auto value = xml.getDoubleAttribute (name, fallback);
    return static_cast<float> (std::isnan (value) ? fallback : value);
}
} // namespace

void FlintlowAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    bool wasLearned = false;
    LearnedSettings s;

    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        wasLearned = learned.load();
        s = learnedSettings;
    }

    juce::XmlElement xml (stateTag);
    xml.setAttribute ("learned", wasLearned ? 1 : 0);
    xml.setAttribute ("transient", s.transient ? 1 : 0);
    xml.setAttribute ("sustained", s.sustained ? 1 : 0);
    xml.setAttribute ("threshold", s.threshold);
    xml.setAttribute ("ratio", s.ratio);
    xml.setAttribute ("attack", s.attack);
    xml.setAttribute ("relFast", s.relFast);
    xml.setAttribute ("relSlow", s.relSlow);
    xml.setAttribute ("knee", s.knee);
    xml.setAttribute ("maxGR", s.maxGR);
    xml.setAttribute ("autoGain", s.autoGain);
    xml.setAttribute ("thresholdUser", static_cast<double> (thresholdParam->get()));
    xml.setAttribute ("attackUser", static_cast<double> (attackParam->get()));
    xml.setAttribute ("releaseUser", static_cast<double> (releaseParam->get()));
    xml.setAttribute ("mixUser", static_cast<double> (mixParam->get()));
    xml.setAttribute ("peakDb", s.peakDb);
    xml.setAttribute ("rmsDb", s.rmsDb);
    xml.setAttribute ("drDb", s.drDb);
    xml.setAttribute ("outDrDb", s.outDrDb);
    xml.setAttribute ("drPct", s.drPct);
    xml.setAttribute ("glueMode", glueModeParam->get() ? 1 : 0);

    destData.reset();
    copyXmlToBinary (xml, destData);
}

void FlintlowAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    if (! isSafeToParse (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (stateTag))
        return;

    // Reading the element touches nothing shared, so it is done before the
    // lock; everything the other threads see changes in one hold of it.
    LearnedSettings s;
    const bool restoredLearned = xml->getBoolAttribute ("learned", false);
    s.transient = xml->getBoolAttribute ("transient", false);
    s.sustained = xml->getBoolAttribute ("sustained", false);
    s.threshold = xml->getDoubleAttribute ("threshold", -18.0);
    s.ratio = xml->getDoubleAttribute ("ratio", 2.0);
    s.attack = xml->getDoubleAttribute ("attack", 18.0);
    s.relFast = xml->getDoubleAttribute ("relFast", 180.0);
    s.relSlow = xml->getDoubleAttribute ("relSlow", 650.0);
    s.knee = xml->getDoubleAttribute ("knee", 6.0);
    s.maxGR = xml->getDoubleAttribute ("maxGR", 10.0);
    s.autoGain = xml->getDoubleAttribute ("autoGain", 0.0);
    s.peakDb = xml->getDoubleAttribute ("peakDb", -120.0);
    s.rmsDb = xml->getDoubleAttribute ("rmsDb", -120.0);
    s.drDb = xml->getDoubleAttribute ("drDb", 0.0);
    s.outDrDb = xml->getDoubleAttribute ("outDrDb", 0.0);
    s.drPct = xml->getDoubleAttribute ("drPct", 0.0);
    sanitise (s);

    const auto thresholdUser = readUserValue (*xml, "thresholdUser", s.threshold);
    const auto attackUser = readUserValue (*xml, "attackUser", s.attack);
    const auto releaseUser = readUserValue (*xml, "releaseUser", s.relSlow);
    const auto mixUser = readUserValue (*xml, "mixUser", 100.0);
    const bool glueUser = xml->getBoolAttribute ("glueMode", false);

    // A state that is not learned lets the capture run; if a launch gave its
    // storage away, new storage is reserved here rather than on the audio
    // thread. Declared before the lock so that what it takes over is freed
    // after the lock has been left.
    std::vector<float> freshStorage;

    if (! restoredLearned)
    {
        std::size_t wanted = 0;
        {
            const juce::SpinLock::ScopedLockType lock (stateLock);
            wanted = capturedSamples.empty() ? captureStorageWanted() : 0;
            wanted = capturedSamples.capacity() < wanted ? wanted : 0;
        }

        try
        {
            freshStorage.reserve (wanted);
        }
        catch (const std::exception&)
        {
        }
    }

    const juce::SpinLock::ScopedLockType lock (stateLock);

    if (capturedSamples.empty() && capturedSamples.capacity() < freshStorage.capacity())
        capturedSamples.swap (freshStorage);

    learned = restoredLearned;
    learnedSettings = s;

    if (restoredLearned)
        *outputGainParam = static_cast<float> (clampTo (s.autoGain, -18.0, 18.0));

    *thresholdParam = thresholdUser;
    *attackParam = attackUser;
    *releaseParam = releaseUser;
    *mixParam = mixUser;
    *glueModeParam = glueUser;

    learningProgress = restoredLearned ? 1.0f : 0.0f;

    // The chain's fade counters belong to the audio thread: it restarts the
    // fade itself at the start of its next block.
    pendingChainChanges.restartFade = true;
    pendingChainChanges.newFadeLength = static_cast<int> (sampleRate * 0.5);
}
