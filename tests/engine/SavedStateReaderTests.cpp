#include "engine/SavedStateReader.h"
#include "SavedStateBytes.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace vellumtone;

namespace
{
    std::optional<SavedStateReader::Attributes> readText (std::string_view text)
    {
        const auto blob = test::framedStateText (text);
        return SavedStateReader::read (blob.getData(), (int) blob.getSize(), "VellumtoneFX");
    }

    std::string describe (const std::optional<std::string>& value)
    {
        return value.has_value() ? "\"" + *value + "\"" : "(absent)";
    }

    size_t longestDigitRun (std::string_view text)
    {
        size_t longest = 0, run = 0;

        for (auto c : text)
            longest = std::max (longest, run = (c >= '0' && c <= '9') ? run + 1 : 0);

        return longest;
    }

    bool sameDouble (double a, double b)
    {
        return (std::isnan (a) && std::isnan (b)) || std::memcmp (&a, &b, sizeof (double)) == 0;
    }
}

//==============================================================================
// What the processor writes, what JUCE 8 would write, and other spellings of the same element.
TEST (SavedStateReader, ReadsTheOneElementInEveryWellFormedSpelling)
{
    struct Case { const char* text; const char* bus; const char* enabled; const char* gainDb; };

    const Case cases[] = {
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<VellumtoneFX bus=\"2\" enabled=\"1\" gainDb=\"-6.0\"/>", "2", "1", "-6.0" },
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VellumtoneFX bus=\"0\" enabled=\"0\" gainDb=\"0.0\"/>", "0", "0", "0.0" },
        { "<VellumtoneFX bus=\"3\" enabled=\"1\" gainDb=\"1.5\"/>", "3", "1", "1.5" },
        { "<VellumtoneFX gainDb='12.5' bus='5' enabled=\"0\"/>", "5", "0", "12.5" },
        { "  \r\n<VellumtoneFX\n\tbus = \"1\"\n/>\n ", "1", nullptr, nullptr },
        { "<vellumtonefx bus=\"4\"></vellumtonefx>", "4", nullptr, nullptr },
        { "<VellumtoneFX bus=\"&#55;\" enabled=\"&#x79;es\" gainDb=\"&#x2D;3\"/>", "7", "yes", "-3" },
        { "<VellumtoneFX bus=\"&amp;&lt;&gt;&quot;&apos;\"/>", "&<>\"'", nullptr, nullptr },
        { "<VellumtoneFX bus=\"\xc3\xa9&#233;&#x1F600;&#x00000041;&#000000000066;\"/>", "\xc3\xa9\xc3\xa9\xf0\x9f\x98\x80" "AB", nullptr, nullptr },
        // Repeated attributes: the first one counts.
        { "<VellumtoneFX bus=\"1\" bus=\"6\"/>", "1", nullptr, nullptr },
        // Attributes the processor does not know, and content, are passed over.
        { "<VellumtoneFX other=\"x\" bus=\"2\">text<Child a=\"1\"><!-- note --><![CDATA[<?x?>]]></Child>&amp;</VellumtoneFX>", "2", nullptr, nullptr },
        { "<VellumtoneFX/>", nullptr, nullptr, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto attributes = readText (c.text);
        ASSERT_TRUE (attributes.has_value());

        const auto expect = [] (const std::optional<std::string>& actual, const char* expected)
        {
            EXPECT_EQ (describe (actual), describe (expected != nullptr ? std::optional<std::string> (expected) : std::nullopt));
        };

        expect (attributes->bus, c.bus);
        expect (attributes->enabled, c.enabled);
        expect (attributes->gainDb, c.gainDb);
    }
}

// Anything else is not a state of ours, however JUCE's parser would take it: that parser hangs
// on some of these and reads past the end of others.
TEST (SavedStateReader, RefusesEveryOtherText)
{
    const char* texts[] = {
        "",
        "   ",
        "VellumtoneFX bus=1",
        "<VellumtoneFX bus=\"3\"><?x?>b</VellumtoneFX>",       // the parser's endless loop
        "<V>&#x",                                               // the parser's read past the end
        "<VellumtoneFX bus=\"1\"",                              // unclosed start tag
        "<VellumtoneFX bus=\"1\">",                             // no end tag
        "<VellumtoneFX bus=\"1\"></Other>",                     // mismatched end tag
        "<VellumtoneFX bus=\"1\"/><Second/>",                   // a second element
        "<VellumtoneFX bus=\"1\"/>trailing",
        "<VellumtoneFX bus=1/>",                                // unquoted value
        "<VellumtoneFX bus=\"1\"enabled=\"0\"/>",               // no space between attributes
        "<VellumtoneFX bus/>",
        "<VellumtoneFX bus=\"1/>",                              // unterminated value
        "<VellumtoneFX bus=\"<1\"/>",
        "<VellumtoneFX bus=\"&unknown;\"/>",
        "<VellumtoneFX bus=\"&AMP;\"/>",
        "<VellumtoneFX bus=\"&amp\"/>",
        "<VellumtoneFX bus=\"&#;\"/>",
        "<VellumtoneFX bus=\"&#0;\"/>",
        "<VellumtoneFX bus=\"&#xD800;\"/>",
        "<VellumtoneFX bus=\"&#x110000;\"/>",
        "<VellumtoneFX bus=\"&#99999999999999999999;\"/>",
        "<VellumtoneFX bus=\"&#x000000041;\"/>",                // more digits than JUCE takes
        "<VellumtoneFX bus=\"&#0000000000065;\"/>",
        "<VellumtoneFX bus=\"&#X41;\"/>",
        "<VellumtoneFX b\xc3\xa9=\"1\"/>",                        // a name outside ASCII
        "<VellumtoneFX><!-- unterminated </VellumtoneFX>",
        "<VellumtoneFX><![CDATA[ unterminated </VellumtoneFX>",
        "<VellumtoneFX><!DOCTYPE x></VellumtoneFX>",
        "<!DOCTYPE VellumtoneFX><VellumtoneFX/>",
        "<!-- comment --><VellumtoneFX/>",
        "<?pi?><VellumtoneFX/>",
        "<?xml version=\"1.0\"<VellumtoneFX/>",                 // unterminated declaration
        "\xef\xbb\xbf<VellumtoneFX/>",                          // byte-order mark
        "< VellumtoneFX/>",
        "<1VellumtoneFX/>",
        "<OtherTag bus=\"1\"/>",
        "<VellumtoneFXState bus=\"1\"/>",
        "<Outer><VellumtoneFX bus=\"1\"/></Outer>",
        "<VellumtoneFX bus=\"\xff\"/>",                         // not UTF-8
        "<VellumtoneFX bus=\"\xe2\x82\"/>",
    };

    for (const auto* text : texts)
    {
        SCOPED_TRACE (text);
        EXPECT_FALSE (readText (text).has_value());
    }

    // Children nested inside the element: up to the limit they are passed over, past it refused.
    const auto nested = [] (int levels)
    {
        std::string text = "<VellumtoneFX bus=\"1\">";

        for (int i = 0; i < levels; ++i)
            text += "<a>";

        for (int i = 0; i < levels; ++i)
            text += "</a>";

        return text + "</VellumtoneFX>";
    };

    EXPECT_TRUE (readText (nested (SavedStateReader::maximumDepth - 1)).has_value());
    EXPECT_FALSE (readText (nested (SavedStateReader::maximumDepth)).has_value());
    EXPECT_FALSE (readText (nested (100000)).has_value());
}

// The framing is JUCE's: the stored length bounds the text, and the text ends at its first NUL.
TEST (SavedStateReader, TheFramingBoundsWhatIsRead)
{
    const std::string element = "<VellumtoneFX bus=\"6\"/>";
    const auto valid = test::framedStateText (element);
    const auto read = [] (const juce::MemoryBlock& blob) { return SavedStateReader::read (blob.getData(), (int) blob.getSize(), "VellumtoneFX"); };

    ASSERT_TRUE (read (valid).has_value());
    EXPECT_EQ (*read (valid)->bus, "6");

    // A stored length beyond the bytes given reads only what is there.
    auto longLength = valid;
    const juce::uint32 huge = 0x7fffffff;
    std::memcpy (static_cast<char*> (longLength.getData()) + 4, &huge, 4);
    EXPECT_TRUE (read (longLength).has_value());

    // A stored length that ends inside the element cuts it short.
    auto shortLength = valid;
    const auto cut = (juce::uint32) element.size() - 3;
    std::memcpy (static_cast<char*> (shortLength.getData()) + 4, &cut, 4);
    EXPECT_FALSE (read (shortLength).has_value());

    // Bytes after a NUL are not part of the text, whatever they hold.
    juce::MemoryBlock afterNul ("VC2!", 4);
    const std::string withNul = element + std::string (1, '\0') + "\xfa<garbage";
    const auto withNulLength = (juce::uint32) withNul.size();
    afterNul.append (&withNulLength, 4);
    afterNul.append (withNul.data(), withNul.size());
    EXPECT_TRUE (read (afterNul).has_value());

    auto noMarker = valid;
    static_cast<char*> (noMarker.getData())[3] = '?';
    EXPECT_FALSE (read (noMarker).has_value());

    auto negativeLength = valid;
    const juce::uint32 minusOne = 0xffffffff;
    std::memcpy (static_cast<char*> (negativeLength.getData()) + 4, &minusOne, 4);
    EXPECT_FALSE (read (negativeLength).has_value());

    EXPECT_FALSE (SavedStateReader::read (valid.getData(), 8, "VellumtoneFX").has_value());
    EXPECT_FALSE (SavedStateReader::read (valid.getData(), -1, "VellumtoneFX").has_value());
    EXPECT_FALSE (SavedStateReader::read (nullptr, 64, "VellumtoneFX").has_value());
}

//==============================================================================
// Every number JUCE reads without overflowing is read to the very same double.
TEST (SavedStateReader, NumbersReadAsJuceReadsThem)
{
    std::vector<std::string> texts = {
        "0", "-0", "0.0", "-0.0", "0.", ".", "-.5", "+4", "-+5", "12", "-6", "3.7", "  5", "\t-2.25e1x",
        "1e", "1e+", "1e-", "1E3", "2.5e-3", "007", "0.000000000000000000001", "123456789012345678901234567890",
        "1234567890.12345678901234567890", "1.7976931348623157e308", "1.8e308", "4.9e-324", "2e-308", "1e-309",
        "1e309", "1e310", "9e-400", "-9e-400", "nan", "NaN", "-nan", "inf", "-Inf", "INFINITY", "in", "na", "x1",
        "", "  ", "-", "e5", "0e5", "1.5.5", "6.0", "-6.0", "48", "0.25", "770", "771", "1e400", "-1e400",
        "100000000000000000000000000000000000e-30", "0.0000000000000000000000000000001e35",
        "000000000000000000000000000000000000012.5",
    };

    // Doubles as JUCE writes them into the state, and as plain decimal text.
    std::mt19937_64 random (12345);

    for (int i = 0; i < 2000; ++i)
    {
        const auto bits = random();
        double value;
        std::memcpy (&value, &bits, sizeof (value));

        if (std::isfinite (value))
        {
            texts.push_back (juce::String (value, 17).toStdString());
            texts.push_back (juce::var (value).toString().toStdString()); // as an XML attribute holds it
        }

        texts.push_back (juce::String ((float) (random() % 200000) / 1000.0f - 100.0f).toStdString());
    }

    for (const auto& text : texts)
    {
        SCOPED_TRACE (text);
        const auto expected = juce::String (text).getDoubleValue();
        const auto actual = SavedStateReader::readDouble (text);
        EXPECT_TRUE (sameDouble (actual, expected)) << "read " << actual << ", JUCE reads " << expected;

        // JUCE's integers wrap past int's range where the reader saturates; shorter ones agree.
        if (longestDigitRun (text) < 10)
            EXPECT_EQ (SavedStateReader::readLeadingInt (text), juce::String (text).getIntValue());
    }
}

// Exponents of any length give the value they stand for: JUCE's reader overflows on ten or more
// digits, which turned 5e4294967297 into 5e1 and 1e-4294967297 into 1e-1.
TEST (SavedStateReader, LongExponentsReadWithoutOverflowing)
{
    constexpr auto infinity = std::numeric_limits<double>::infinity();

    struct Case { const char* text; double expected; };

    const Case cases[] = {
        { "5e4294967297", infinity },
        { "-5e4294967297", -infinity },
        { "1e-4294967297", 0.0 },
        { "-1e-4294967297", -0.0 },
        { "1e99999999999999999999999999999999999", infinity },
        { "1e-99999999999999999999999999999999999", 0.0 },
        { "0.5e0000000000000000000000001", 5.0 },
        { "7e-00000000000000000000000000000000000", 7.0 },
        { "0e4294967297", 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_TRUE (sameDouble (SavedStateReader::readDouble (c.text), c.expected)) << SavedStateReader::readDouble (c.text);
    }
}
