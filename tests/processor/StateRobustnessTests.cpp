/*
 * Restores damaged, extreme or oddly shaped saved-state chunks into fresh processors and checks
 * that nothing crashes, hangs or produces non-finite audio. Some tests pin down exactly which
 * learned values are replaced and which are kept. Others check how readStateNumber agrees with
 * juce::String::getDoubleValue, and where it deliberately departs from it for overlong exponents.
 * Still others list text shapes that must be refused before they reach the framework's XML parser;
 * expectRefused confirms that such a refusal leaves a learned processor's observable state
 * unchanged. Most tests then run processAndCheckFinite to show that the chain still produces
 * sound.
 */
#include "StateFuzzChecks.h"
#include "StateTestHelpers.h"
#include "processor/StateCodec.h"

#include <cmath>
#include <string>
#include <utility>

using namespace state_test;

namespace
{
/** Processes loud then quiet noise and checks every output sample. Returns
    the peak of the last block. */
float processAndCheckFinite (FlintlowAudioProcessor& p, int blocks)
{
    juce::AudioBuffer<float> buffer (2, testBlock);
    juce::MidiBuffer midi;
    juce::Random random (11);
    float lastPeak = 0.0f;

    for (int b = 0; b < blocks; ++b)
    {
        // Each 40-block cycle has 30 loud blocks followed by 10 quiet ones, so the chain both
        // compresses and releases.
        const float amplitude = b % 40 < 30 ? 0.8f : 0.02f;

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < testBlock; ++i)
                buffer.setSample (c, i, amplitude * (2.0f * random.nextFloat() - 1.0f));

        p.processBlock (buffer, midi);

        // The peak is reset for every block, so the returned value reflects the last block only.
        lastPeak = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < testBlock; ++i)
            {
                const auto y = buffer.getSample (c, i);
                if (! std::isfinite (y))
                {
                    // Stops at the first non-finite sample and reports one failure, instead of
                    // flooding the log with one per sample.
                    ADD_FAILURE() << "non-finite output in block " << b;
                    return 0.0f;
                }
                lastPeak = std::max (lastPeak, std::abs (y));
            }
    }

    return lastPeak;
}

/** A chunk that a learned processor must refuse, changing nothing. */
void expectRefused (const char* name, const juce::MemoryBlock& chunk)
{
    SCOPED_TRACE (name);
    FlintlowAudioProcessor p;
    p.prepareToPlay (testRate, testBlock);
    // Distinct settings and a threshold of -33, both away from the defaults, ensure that any
    // change a refused chunk made would show in the comparison.
    makeLearned (p, distinctSettings());
    p.setThreshold (-33.0);
    const auto before = Observables::of (p);

    restore (p, chunk);
    expectSame (before, Observables::of (p));
}
} // namespace

TEST (SavedStateRobustness, ValuesThatWouldBreakTheChainAreReplacedAndSoundOnesKept)
{
    struct Case
    {
        const char* attributes;
        double ratio, knee, maxGR, relFast, relSlow, autoGain;
    };

    // Defaults for what is not named: ratio 2, knee 6, maxGR 10, relFast 180, relSlow 650, autoGain 0.
    const Case cases[] = {
        { R"(ratio="nan")", 2.0, 6.0, 10.0, 180.0, 650.0, 0.0 },
        { R"(ratio="inf" knee="-inf")", 2.0, 6.0, 10.0, 180.0, 650.0, 0.0 },
        { R"(knee="1e300")", 2.0, 1000.0, 10.0, 180.0, 650.0, 0.0 },
        { R"(maxGR="-1e300")", 2.0, 6.0, 0.0, 180.0, 650.0, 0.0 },
        { R"(maxGR="1e300" knee="1e300" ratio="4")", 4.0, 1000.0, 120.0, 180.0, 650.0, 0.0 },
        { R"(ratio="1e300" knee="999")", 1e300, 999.0, 10.0, 180.0, 650.0, 0.0 },
        { R"(relFast="1e300" relSlow="1e-300")", 2.0, 6.0, 10.0, 1e6, 0.001, 0.0 },
        { R"(relFast="-1e300" relSlow="1e309")", 2.0, 6.0, 10.0, -1e6, 650.0, 0.0 },
        { R"(autoGain="nan")", 2.0, 6.0, 10.0, 180.0, 650.0, 0.0 },
        { R"(autoGain="1e999")", 2.0, 6.0, 10.0, 180.0, 650.0, 0.0 },
        // Exponents beyond the parser's int: infinity or zero, as their sign says.
        { R"(ratio="1e99999999999" knee="-1e4294967296" relFast="2e+4294967296")", 2.0, 6.0, 10.0, 180.0, 650.0, 0.0 },
        { R"(maxGR="1e-99999999999" autoGain="5e-4294967296" relSlow="-3e-4294967296")", 2.0, 6.0, 0.0, 180.0, 0.0, 0.0 },
        // Finite and sound: kept as read.
        { R"(ratio="1e6" knee="-3" maxGR="40" relFast="-5" relSlow="0" autoGain="-30")", 1e6, -3.0, 40.0, -5.0, 0.0, -30.0 },
        { R"(ratio="0.25" relSlow="-650" autoGain="1e200")", 0.25, 6.0, 10.0, 180.0, -650.0, 1e200 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attributes);
        FlintlowAudioProcessor p;
        p.prepareToPlay (testRate, testBlock);
        // Every case restores learned="1" together with its own attributes, so any field it does
        // not name falls to its default.
        restore (p, chunkFromText (std::string (R"(<FlintlowState learned="1" )") + c.attributes + "/>"));

        ASSERT_TRUE (p.isLearned());
        const auto& s = Access::learnedSettings (p);
        EXPECT_EQ (s.ratio, c.ratio);
        EXPECT_EQ (s.knee, c.knee);
        EXPECT_EQ (s.maxGR, c.maxGR);
        EXPECT_EQ (s.relFast, c.relFast);
        EXPECT_EQ (s.relSlow, c.relSlow);
        EXPECT_EQ (s.autoGain, c.autoGain);

        // Whatever extreme values were kept, 200 blocks must stay finite and must not go silent.
        EXPECT_GT (processAndCheckFinite (p, 200), 0.0f) << "the output must not fall silent";
        EXPECT_TRUE (std::isfinite (p.getGainReductionDb()));
    }
}

TEST (SavedStateRobustness, NumbersReadAsTheParserReadsThemAndOverlongExponentsAsTheirInfinityOrZero)
{
    const auto same = [] (double a, double b)
    { return (std::isnan (a) && std::isnan (b)) || (a == b && std::signbit (a) == std::signbit (b)); };

    const std::string mantissa300 = "1" + std::string (299, '0');
    const std::string mantissa26 = "1" + std::string (25, '0'); // 8 digits beyond the 18 kept

    // Texts the parser reads without overflowing: the same value as it gives.
    const std::string safe[] = {
        "1e0000000000005",
        "1e-0000000000005",
        "1e+0000000000005",
        "2.5E+3",
        "1e309",
        "1e310",
        "1e-308",
        "1e-309",
        "1e2147483647",
        "-1e2147483647",
        "1e-2147483647",
        "-1e-2147483647",
        mantissa26 + "e2147483639",
        mantissa300 + "e-2147483647",
        mantissa300 + "e-300",
        mantissa300 + "e-600",
        "1" + std::string (20000, '0') + "e-19990",
        "0." + std::string (400, '0') + "1e700",
        "123456789012345678901234567890e-12",
        "-0e-400",
        "0e400",
        "nan",
        "-inf",
        "+inf",
        "1.5e",
        "1.5e-",
        "e99999999999",
        ".e99999999999",
        "-.e-99999999999",
        "x1e99999999999",
        " \t12.5e3xyz",
        "0x1p3",
        "",
    };

    // For every text whose exponent fits the parser's int, readStateNumber must give exactly what
    // getDoubleValue gives. This includes malformed texts such as "1.5e" and leading whitespace.
    for (const auto& text : safe)
    {
        SCOPED_TRACE (text.substr (0, 60));
        const juce::String value (text);
        EXPECT_TRUE (same (readStateNumber (value), value.getDoubleValue()));
    }

    // Texts whose exponent, alone or with the digits beyond the kept ones,
    // leaves the parser's int: the value of the same mantissa with an exponent
    // the parser reads safely that lies beyond the same bound.
    const std::pair<std::string, std::string> overlong[] = {
        { "1e99999999999", "1e400" },
        { "-1e99999999999", "-1e400" },
        { "1E+99999999999", "1e400" },
        { "1e-99999999999", "1e-400" },
        { "-1e-99999999999", "-1e-400" },
        { "1e2147483648", "1e400" },
        { "1e-2147483648", "1e-400" },
        { "1e4294967296", "1e400" },
        { "5e-4294967296", "5e-400" },
        { "1e000000000099999999999", "1e400" },
        { "0e99999999999", "0e400" },
        { "-0.0e-99999999999", "-0e-400" },
        { mantissa26 + "e2147483640", "1e400" },
        { mantissa300 + "e-99999999999", mantissa300 + "e-999" },
        { "-" + mantissa300 + "." + std::string (300, '9') + "e-99999999999", "-" + mantissa300 + "e-999" },
        { std::string (300, '9') + "e" + std::string (300, '9'), "1e400" },
        { " 2.5e99999999999 trailing", "2.5e400" },
    };

    for (const auto& [text, equivalent] : overlong)
    {
        SCOPED_TRACE (text.substr (0, 60));
        // The expected value comes from an equivalent text with a small exponent. The assertion
        // checks the table itself, so that each row really tests overflow to infinity or underflow
        // to zero with the right sign.
        const auto expected = juce::String (equivalent).getDoubleValue();
        ASSERT_TRUE (std::isinf (expected) || expected == 0.0);
        EXPECT_TRUE (same (readStateNumber (juce::String (text)), expected));
    }
}

TEST (SavedStateRobustness, UserValuesThatAreNotNumbersDoNotReachTheParameters)
{
    FlintlowAudioProcessor p;
    p.prepareToPlay (testRate, testBlock);
    // Both the learned threshold and attack are present, and every user override is NaN or
    // infinite.
    restore (p, chunkFromText (R"(<FlintlowState learned="1" threshold="-25" attack="nan")"
                               R"( thresholdUser="nan" attackUser="nan" releaseUser="inf" mixUser="-inf"/>)"));

    EXPECT_EQ (p.getThreshold(), -25.0) << "NaN counts as missing: the learned threshold";
    EXPECT_EQ (p.getAttack(), 18.0) << "the learned attack was NaN too: its default";
    EXPECT_EQ (p.getRelease(), 1000.0) << "infinity is limited by the parameter";
    // As with release, minus infinity is limited to the bottom of mix's 0..100 range.
    EXPECT_EQ (p.getMix(), 0.0);
    EXPECT_GT (processAndCheckFinite (p, 50), 0.0f);
}

TEST (SavedStateRobustness, DamagedChunksNeitherCrashNorBreakProcessing)
{
    // The source is never prepared, since only its saved bytes are needed.
    const auto valid = []
    {
        FlintlowAudioProcessor source;
        makeLearned (source, distinctSettings());
        return save (source);
    }();

    std::vector<std::pair<std::string, juce::MemoryBlock>> chunks;

    // Every truncation of a real chunk, its length field left as it was.
    for (size_t size = 0; size < valid.getSize(); ++size)
        chunks.emplace_back ("truncated to " + std::to_string (size), juce::MemoryBlock (valid.getData(), size));

    auto oversized = valid;
    // Overwrites bytes 4 to 7 of an otherwise valid chunk with large values; this is the case
    // labelled "oversized length".
    static_cast<unsigned char*> (oversized.getData())[4] = 0xff;
    static_cast<unsigned char*> (oversized.getData())[5] = 0xff;
    static_cast<unsigned char*> (oversized.getData())[6] = 0xff;
    static_cast<unsigned char*> (oversized.getData())[7] = 0x7f;
    chunks.emplace_back ("oversized length", oversized);
    // A ratio of 100000 nines exercises the number reader on very long digit runs.
    chunks.emplace_back ("huge number", chunkFromText ("<FlintlowState learned=\"1\" ratio=\"" + std::string (100000, '9') + "\"/>"));

    // The explicit length of 40 keeps the zero byte, and the bytes after it, inside the text.
    chunks.emplace_back ("embedded zero", chunkFromText (std::string ("<FlintlowState learned=\"1\"\0 ratio=\"nan\"/>", 40)));

    for (const auto& [name, chunk] : chunks)
    {
        SCOPED_TRACE (name);
        FlintlowAudioProcessor p;
        p.prepareToPlay (testRate, testBlock);
        restore (p, chunk);
        // Two blocks are enough here, because only a crash or a non-finite sample would count as a
        // failure.
        processAndCheckFinite (p, 2);
    }
}

TEST (SavedStateRobustness, TextTheParserCannotTakeSafelyIsRefused)
{
    // The framework's parser overflows its stack on deep nesting and on a
    // recursive entity, hangs on a processing instruction before text inside
    // an element, and reads past its buffer on malformed UTF-8. Our own chunks
    // never hold such text, so it changes nothing.
    const std::pair<const char*, juce::MemoryBlock> chunks[] = {
        { "not UTF-8", chunkFromText ("<FlintlowState learned=\"1\" ratio=\"\xff\xfe"
                                      "3\" knee=\"\xc3\"/>") },
        { "run of 0xff in a value", chunkFromText ("<FlintlowState learned=\"1\" knee=\"1e" + std::string (100, '\xff') + "Slow=\"1e-300\"/>") },
        { "overlong encoding", chunkFromText ("<FlintlowState learned=\"1\" ratio=\"\xc0\xbc\"/>") },
        { "truncated multi-byte character", []
          {
              auto chunk = chunkFromText ("<FlintlowState learned=\"1\" ratio=\"\xf0");
              chunk.setSize (chunk.getSize() - 1); // the last byte is a lead byte
              return chunk;
          }() },
        { "deep nesting", []
          {
              std::string text;
              // 200000 opening tags with no closing ones give the depth that the comment above
              // describes.
              for (int i = 0; i < 200000; ++i)
                  text += "<a>";
              return chunkFromText (text);
          }() },
        { "processing instruction inside the element", chunkFromText (R"(<?xml version="1.0"?><FlintlowState learned="1"><?x?>text</FlintlowState>)") },
        { "recursive entity", chunkFromText (R"(<!DOCTYPE FlintlowState [<!ENTITY a "x&a;">]><FlintlowState learned="1" ratio="&a;"/>)") },
    };

    for (const auto& [name, chunk] : chunks)
        expectRefused (name, chunk);

    FlintlowAudioProcessor p;
    // Values holding two-byte and four-byte UTF-8 characters are not numbers, but the chunk must
    // still be read and mark the processor as learned.
    restore (p, chunkFromText ("<FlintlowState learned=\"1\" ratio=\"\xc3\xa9\" knee=\"\xf0\x9f\x8e\xb8\"/>"));
    EXPECT_TRUE (p.isLearned()) << "well-formed UTF-8 beyond ASCII is read";
}

TEST (SavedStateRobustness, OnlyTextShapedLikeOurChunkReachesTheParser)
{
    // The parser sees one element with attributes, after an optional XML
    // declaration; every other shape is refused before it, and changes nothing.
    const auto rawChunk = [] (const std::string& bytes)
    { return juce::MemoryBlock (bytes.data(), bytes.size()); };

    const std::pair<const char*, juce::MemoryBlock> refused[] = {
        { "character reference cut off by the end of the text", rawChunk (std::string ("VC2!\x06\0\0\0<a>&#x", 14)) },
        { "reference cut off inside a value", chunkFromText (R"(<FlintlowState learned="1" ratio="&#x)") },
        { "reference without its semicolon", chunkFromText (R"(<FlintlowState learned="1" ratio="&#51"/>)") },
        { "text inside the element", chunkFromText (R"(<FlintlowState learned="1">text</FlintlowState>)") },
        { "a child element", chunkFromText (R"(<FlintlowState learned="1"><a/></FlintlowState>)") },
        { "a comment", chunkFromText (R"(<!-- c --><FlintlowState learned="1"/>)") },
        { "a processing instruction after the declaration", chunkFromText (R"(<?xml version="1.0"?><?pi?><FlintlowState learned="1"/>)") },
        { "markup inside the declaration", chunkFromText (R"(<?xml version="1.0" <a>?><FlintlowState learned="1"/>)") },
        { "an entity of a DTD", chunkFromText (R"(<FlintlowState learned="1" ratio="&nbsp;"/>)") },
        { "a reference to NUL", chunkFromText (R"(<FlintlowState learned="1" ratio="&#0;"/>)") },
        { "a reference to a surrogate", chunkFromText (R"(<FlintlowState learned="1" ratio="&#xD800;"/>)") },
        { "a reference beyond Unicode", chunkFromText (R"(<FlintlowState learned="1" ratio="&#x110000;"/>)") },
        { "a reference of too many digits", chunkFromText (R"(<FlintlowState learned="1" ratio="&#99999999999999;"/>)") },
        { "attributes without space between them", chunkFromText (R"(<FlintlowState learned="1"ratio="3"/>)") },
        { "'<' inside a value", chunkFromText (R"(<FlintlowState learned="1" ratio="<3"/>)") },
        { "a control character inside a value", chunkFromText ("<FlintlowState learned=\"1\" ratio=\"3\x01\"/>") },
        { "an unclosed value", chunkFromText (R"(<FlintlowState learned="1" ratio="3)") },
        { "an unclosed element", chunkFromText (R"(<FlintlowState learned="1")") },
        { "an end tag of another name", chunkFromText (R"(<FlintlowState learned="1"></Other>)") },
        { "a second element", chunkFromText (R"(<FlintlowState learned="1"/><FlintlowState/>)") },
        { "text after the element", chunkFromText (R"(<FlintlowState learned="1"/>trailing)") },
        { "an attribute without a value", chunkFromText (R"(<FlintlowState learned/>)") },
        { "the text ends at a zero byte", chunkFromText (std::string ("<FlintlowState learned=\"1\"\0/>", 29)) },
    };

    // Each refused shape is checked against its own freshly learned processor.
    for (const auto& [name, chunk] : refused)
        expectRefused (name, chunk);

    const char* const accepted[] = {
        R"(<FlintlowState learned="1" ratio="3.5"/>)",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FlintlowState learned=\"1\" ratio=\"3.5\"/>",
        " \t\r\n<FlintlowState learned = '1'\n ratio='3.5' /> \n",
        R"(<FlintlowState learned="1" ratio="3.5"></FlintlowState>)",
        "<FlintlowState learned=\"1\" ratio=\"3.5\">\n  </FlintlowState >",
        R"(<FlintlowState learned="1" ratio="&#51;.&#x35;" note="&amp;&lt;&gt;&quot;&apos;&AMP;"/>)",
        R"(<flintlowstate learned="1" ratio="3.5" x:y-z.w_v="&#x10FFFF;"/>)",
    };

    for (const auto* text : accepted)
    {
        SCOPED_TRACE (text);
        FlintlowAudioProcessor p;
        restore (p, chunkFromText (text));
        EXPECT_TRUE (p.isLearned());
        // Reading the ratio back as 3.5 shows that the attributes really reached the settings, not
        // just the learned flag.
        EXPECT_EQ (p.getRatio(), 3.5);
    }
}

TEST (SavedStateRobustness, FuzzerFindingsRestoreCleanly)
{
    const juce::File directory (FLINTLOW_STATE_REGRESSIONS);
    const auto findings = directory.findChildFiles (juce::File::findFiles, false);
    // Fails when the directory is empty or missing, so the test cannot pass without checking any
    // files.
    ASSERT_FALSE (findings.isEmpty()) << directory.getFullPathName();

    for (const auto& file : findings)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes)) << file.getFileName();
        // restoreAndProcess must return no message for any stored finding.
        EXPECT_EQ (state_fuzz::restoreAndProcess (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize()), juce::String())
            << file.getFileName();
    }
}
