#include "engine/SavedStateReader.h"
#include "SavedStateBytes.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <chrono>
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

    const std::optional<SavedStateReader::Attributes> refused;

    std::string describe (const std::optional<SavedStateReader::Attributes>& attributes)
    {
        if (! attributes.has_value())
            return "(refused)";

        return "bus " + describe (attributes->bus) + ", enabled " + describe (attributes->enabled)
             + ", gainDb " + describe (attributes->gainDb);
    }

    /** What JUCE 7's own reading of the state gave the processor: the element through
        getXmlFromBinary, if its tag is ours, and the three attributes from it. Only for texts
        that parser reads safely.
    */
    std::optional<SavedStateReader::Attributes> readWithJuce (const juce::MemoryBlock& blob)
    {
        const auto element = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());

        if (element == nullptr || ! element->hasTagName ("VellumtoneFX"))
            return {};

        const auto attribute = [&element] (const char* name) -> std::optional<std::string>
        {
            if (! element->hasAttribute (name))
                return {};

            return element->getStringAttribute (name).toStdString();
        };

        return SavedStateReader::Attributes { attribute ("bus"), attribute ("enabled"), attribute ("gainDb") };
    }

    std::optional<SavedStateReader::Attributes> readWithJuce (std::string_view text)
    {
        return readWithJuce (test::framedStateText (text));
    }

    std::string nestedChildren (int levels)
    {
        std::string text;

        for (int i = 0; i < levels; ++i)
            text += "<a>";

        for (int i = 0; i < levels; ++i)
            text += "</a>";

        return text;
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

// Spellings a person may give a state by hand, each meaning bus C, sending off and a -6 dB trim:
// JUCE 7's parser restored every one of them, so they restore here, to JUCE's very values.
TEST (SavedStateReader, RestoresWhatJucesParserRestored)
{
    const std::string attributes = "bus=\"2\" enabled=\"0\" gainDb=\"-6.0\"";
    const std::string element = "<VellumtoneFX " + attributes + "/>";

    struct Case { const char* what; std::string text; const char* bus; const char* enabled; };

    const Case cases[] = {
        { "a comment before the element",          "<!-- saved by hand -->\n" + element,                        "2", "0" },
        { "a comment after the element",           element + "\n<!-- saved by hand -->",                        "2", "0" },
        { "a DOCTYPE",                             "<!DOCTYPE VellumtoneFX>\n" + element,                       "2", "0" },
        { "a processing instruction before",       "<?host version=\"3\"?>" + element,                          "2", "0" },
        { "text after the element",                element + "\nsaved by hand",                                 "2", "0" },
        { "a second element after it",             element + "<VellumtoneFX bus=\"5\"/>",                       "2", "0" },
        { "an unknown entity in an attribute",     "<VellumtoneFX bus=\"2&nbsp;\" enabled=\"0\" gainDb=\"-6.0\"/>", "2nbsp", "0" },
        { "an unknown entity in the content",      "<VellumtoneFX " + attributes + ">&nbsp;</VellumtoneFX>",    "2", "0" },
        { "a raw '<' in an attribute value",       "<VellumtoneFX bus=\"2\" enabled=\"0<1\" gainDb=\"-6.0\"/>", "2", "0<1" },
        { "form feeds between attributes",         "<VellumtoneFX bus=\"2\"\fenabled=\"0\"\fgainDb=\"-6.0\"/>",  "2", "0" },
        { "an attribute name that starts with a digit", "<VellumtoneFX 2nd=\"x\" " + attributes + "/>",         "2", "0" },
        { "child elements nested 33 deep",         "<VellumtoneFX " + attributes + ">" + nestedChildren (33) + "</VellumtoneFX>", "2", "0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto expected = SavedStateReader::Attributes { c.bus, c.enabled, "-6.0" };

        EXPECT_EQ (describe (readWithJuce (c.text)), describe (expected));
        EXPECT_EQ (describe (readText (c.text)), describe (expected));
    }
}

// The corners of JUCE's reading: what it makes of texts cut short, of errors that a later
// harmless one clears, of entity names it parses again as elements, and of character references
// beyond its limits. Each is compared with JUCE's own reading of the same bytes.
TEST (SavedStateReader, ReadsEveryTextAsJucesParserDid)
{
    const char* texts[] = {
        // Accepted by JUCE.
        "<VellumtoneFX bus=\"3\"",                               // cut off inside the start tag
        "<VellumtoneFX bus=\"",
        "<VellumtoneFX bus=\"&",
        "<VellumtoneFX bus=3 enabled=\"0\"/>",                    // an unquoted value ends the tag
        "<VellumtoneFX bus=\"1\"enabled=\"0\"/>",
        "< VellumtoneFX bus=\"1\"/>",
        "<VellumtoneFX<!-- c -->bus=\"1\" <?x?>enabled=\"0\"<!---->/>",  // comments and PIs between attributes
        "<VellumtoneFX bus = \"1\" enabled\f=\v'0'/>",
        "<VellumtoneFX bus=\"1\"></Other>",                       // any end tag closes the element
        "<VellumtoneFX bus=\"1\"><a></VellumtoneFX>",
        "<VellumtoneFX bus=\"1\"><a></",
        "<VellumtoneFX bus=\"1\" bus=\"6\" Bus=\"7\"/>",
        "<VellumtoneFX bus=\"&amp;&LT;&Gt;&quot;&APOS;\"/>",
        "<VellumtoneFX bus=\"&#x41;&#X42;&#67;&#x1F600;&#0;&#x0;\"/>",
        "<VellumtoneFX bus=\"&#x110000;&#xD800;&#xFFFFFFFF;&#4294967361;\"/>",   // values no character has
        "<VellumtoneFX bus=\"&#x000000041;&#0000000000065;&#99999999999999999999;\"/>",
        "<VellumtoneFX bus=\"&#1!;&#1\xc3\xa9;&#12345678901\xf0\x9f\x98\x80;\"/>",
        "<VellumtoneFX bus=\"&#;&#x;&#xg;&#q;&amp\"/>",
        "<VellumtoneFX bus=\"&\" enabled=\"0;\"/>",              // the entity's name runs to the next ';'
        "<VellumtoneFX bus=\"1\">&<a/>;</VellumtoneFX>",           // an entity name parsed as elements
        "<VellumtoneFX bus=\"1\">&<a>;&x;</VellumtoneFX>",         // its error, cleared by a later entity
        "<VellumtoneFX bus=\"1\"><a><!x>&foo;</a></VellumtoneFX>",
        "<VellumtoneFX bus=\"1\"><a>&#x41</a></VellumtoneFX>",
        "<VellumtoneFX bus=\"1\"><![CDATA[<?x?>b]]>text<?x?><b/>\r\n</VellumtoneFX>",
        "<VellumtoneFX bus=\"1\"><?x?><b/></VellumtoneFX>",
        "<VellumtoneFX bus=\"1\">b<?x?></VellumtoneFX>",
        "<!DOCTYPE VellumtoneFX [ <!ELEMENT VellumtoneFX EMPTY> ]><VellumtoneFX bus=\"1\"/>",
        "<!DOCTYPE    ><VellumtoneFX bus=\"&x;\"/>",
        "<?xml version=\"1.0\"?><?xml version=\"1.0\"?><VellumtoneFX bus=\"1\"/>",
        "\t\n\v\f\r <VellumtoneFX bus=\"1\"/>",

        // Refused by JUCE.
        "",
        "   ",
        "VellumtoneFX bus=1",
        "<VellumtoneFX bus=\"1\">",                                // no end tag
        "<VellumtoneFX bus=\"1\"><a>",
        "<VellumtoneFX bus=\"1\"><a></a>",
        "<VellumtoneFX bus=\"1\">&<a>;</VellumtoneFX>",
        "<VellumtoneFX bus=\"1\"><a><!x></a>&foo;</VellumtoneFX>",
        "<VellumtoneFX bus=\"1\"><!DOCTYPE x></VellumtoneFX>",
        "<VellumtoneFX bus=\"1\"><!-- unterminated </VellumtoneFX>",
        "<VellumtoneFX bus=\"1\"><![CDATA[ unterminated </VellumtoneFX>",
        "<VellumtoneFX bus/>",
        "<VellumtoneFX bus",
        "<VellumtoneFX bus=\"1/>",
        "<VellumtoneFX bus=\"&amp;",
        "<VellumtoneFX b\xc3\xa9=\"1\"/>",                          // a name outside ASCII
        "<VellumtoneFX\xc2\xa0" "bus=\"1\"/>",                          // white space outside ASCII
        "<!-- unterminated <VellumtoneFX/>",
        "<?pi <VellumtoneFX/>",
        "<?xml version=\"1.0\"<VellumtoneFX/>",
        "<!DOCTYPE VellumtoneFX <VellumtoneFX/>",
        "<!DOCTYPE a><!DOCTYPE b><VellumtoneFX/>",
        "\xef\xbb\xbf<VellumtoneFX/>",                                // a byte-order mark
        "<1VellumtoneFX/>",
        "<OtherTag bus=\"1\"/>",
        "<VellumtoneFXState bus=\"1\"/>",
        "<Outer><VellumtoneFX bus=\"1\"/></Outer>",
    };

    for (const auto* text : texts)
    {
        SCOPED_TRACE (text);
        EXPECT_EQ (describe (readText (text)), describe (readWithJuce (text)));
    }
}

// Texts JUCE's parser cannot take (it loops for ever on some and reads past the end of others,
// so it is not run on them), text that is not well-formed UTF-8, and entities beside a DOCTYPE,
// whose declarations are not read here: none is a state of ours.
TEST (SavedStateReader, RefusesWhatJucesParserCannotReadSafely)
{
    const std::pair<const char*, std::string_view> texts[] = {
        { "a processing instruction, then text, in the content", "<VellumtoneFX bus=\"3\"><?x?>b</VellumtoneFX>" },
        { "the same after text, a comment and blanks",  "<VellumtoneFX bus=\"3\">a<!-- c --> <?x?> <?y?>\tb</VellumtoneFX>" },
        { "the same in a child",                        "<VellumtoneFX bus=\"3\"><a><?x?>b</a></VellumtoneFX>" },
        { "the same in an entity read as elements",     "<VellumtoneFX bus=\"3\">&<a><?x?>b;</VellumtoneFX>" },
        { "a hexadecimal reference cut off by the end", "<VellumtoneFX bus=\"&#x41" },
        { "the same without digits, in the content",    "<VellumtoneFX bus=\"1\">&#x" },
        { "the same at the end of an entity read as elements", "<VellumtoneFX bus=\"1\">&<a b='&#x41;'/></VellumtoneFX>" },
        { "an entity the DOCTYPE declares",             "<!DOCTYPE VellumtoneFX [<!ENTITY two \"2\">]><VellumtoneFX bus=\"&two;\"/>" },
        { "an unknown entity beside a DOCTYPE",         "<!DOCTYPE VellumtoneFX SYSTEM \"state.dtd\"><VellumtoneFX bus=\"1&nbsp;\"/>" },
        { "a Latin-1 byte",                             "<VellumtoneFX bus=\"1\xe9\"/>" },
        { "a stray continuation byte",                  "<VellumtoneFX bus=\"1\" enabled=\"\x80\"/>" },
        { "a byte that never starts a character",       "<VellumtoneFX bus=\"1\xff\"/>" },
        { "an overlong '<'",                            "<VellumtoneFX bus=\"1\"\xc0\xbc/>" },
        { "an overlong '<' of three bytes",             "<VellumtoneFX bus=\"1\">\xe0\x80\xbc/VellumtoneFX>" },
        { "a surrogate",                                "<VellumtoneFX bus=\"1\xed\xa0\x80\"/>" },
        { "a code past U+10FFFF",                       "<VellumtoneFX bus=\"1\xf4\x90\x80\x80\"/>" },
        { "a sequence cut short inside the text",       "<VellumtoneFX bus=\"1\xe2\x82\"/>" },
        { "a sequence cut short by the end, 2 of 3",    "<VellumtoneFX bus=\"1\"/>\xe2\x82" },
        { "a sequence cut short by the end, 1 of 2",    "<VellumtoneFX bus=\"1\"/>\xc3" },
        { "a sequence cut short by the end, 3 of 4",    "<VellumtoneFX bus=\"1\"/>\xf0\x9f\x98" },
    };

    for (const auto& [what, text] : texts)
    {
        SCOPED_TRACE (what);
        EXPECT_EQ (describe (readText (text)), describe (refused));
    }
}

// Elements nested to any depth are passed over without recursion: JUCE recursed once per level,
// and this deep a nesting would have overflowed its stack.
TEST (SavedStateReader, ElementsNestedToAnyDepthArePassedOver)
{
    const auto text = "<VellumtoneFX bus=\"4\">" + nestedChildren (200000) + "</VellumtoneFX>";
    EXPECT_EQ (describe (readText (text)), describe (SavedStateReader::Attributes { "4", {}, {} }));

    // Left open, they leave the element without its end, which is refused as JUCE refused it.
    EXPECT_EQ (describe (readText (text.substr (0, text.size() / 2))), describe (refused));
}

// Texts on which JUCE's parser searches the rest of the text over and over again. The reader's
// time is linear in the text: 2 MB of each take milliseconds (a fraction of a second under
// AddressSanitizer), where a quadratic pass would take hours.
TEST (SavedStateReader, HostileTextsAreReadInLinearTime)
{
    constexpr size_t size = 2 << 20;

    const auto repeated = [] (std::string_view head, std::string_view unit, std::string_view tail)
    {
        std::string text (head);
        text.reserve (size);

        while (text.size() + unit.size() + tail.size() <= size)
            text += unit;

        return text + std::string (tail);
    };

    const std::pair<const char*, std::string> texts[] = {
        { "ampersands in an attribute",                   repeated ("<VellumtoneFX bus=\"", "&", "") },
        { "ampersands in the content",                    repeated ("<VellumtoneFX>", "&", "") },
        { "unknown entities in the content",              repeated ("<VellumtoneFX>", "&a;", "") },
        { "entity names read as elements",                repeated ("<VellumtoneFX>", "&<a b='c'/>;", "</VellumtoneFX>") },
        { "unclosed elements, then an end tag without '>'", repeated ("<VellumtoneFX>", "<a>", "</") },
        { "unclosed elements, then open comments",        repeated ("<VellumtoneFX>", "<a>", "<!--<!--<!--") },
        { "open comments",                                repeated ("<VellumtoneFX>", "<!--", "") },
        { "open processing instructions",                 repeated ("", "<?", "") },
        { "processing instructions and text",             repeated ("<VellumtoneFX>", "<?x?> ", "b</VellumtoneFX>") },
        { "comments and text",                            repeated ("<VellumtoneFX>", "<!-- c --> ", "b</VellumtoneFX>") },
        { "an unterminated DOCTYPE",                      repeated ("<!DOCTYPE ", "<", "") },
        { "character references",                         repeated ("<VellumtoneFX bus=\"", "&#1234567890123&#x123456789", "\"/>") },
    };

    for (const auto& [what, text] : texts)
    {
        SCOPED_TRACE (what);
        const auto started = std::chrono::steady_clock::now();
        readText (text);
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

        // Generous for a sanitized build on a busy machine.
        EXPECT_LT (seconds, 5.0);
    }
}

// The framing is JUCE's: the stored length bounds the text, and the text ends at its first NUL
// for everything but a character reference cut off by that NUL, which JUCE steps over.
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

    // After a hexadecimal reference JUCE skips one character, even a NUL, and reads on behind it.
    const auto steppedOver = test::framedStateText (std::string_view ("<VellumtoneFX bus=\"&#x32\0\" enabled=\"0\"/>", 40));
    EXPECT_EQ (describe (read (steppedOver)), describe (SavedStateReader::Attributes { "2", "0", {} }));
    EXPECT_EQ (describe (read (steppedOver)), describe (readWithJuce (steppedOver)));

    // The bytes behind it must then be well-formed as well, and the NUL must not be the last byte.
    EXPECT_FALSE (read (test::framedStateText (std::string_view ("<VellumtoneFX bus=\"&#x32\0\" enabled=\"\xff\"/>", 40))).has_value());
    EXPECT_FALSE (read (test::framedStateText (std::string_view ("<VellumtoneFX bus=\"&#x32\0", 25))).has_value());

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
        "000000000000000000000000000000000000012.5", "-0e5", "-.0", "-0.", "-0.e5", "-0.0e-5", "0.0e-400", "-0e-400",
        ".000000000000000001e-308", "99999e309", "0.000000000000000001e-290", "-99999999999999999999e300",
        "1" + std::string (400, '0'), "1" + std::string (300, '0') + "e-300", "0." + std::string (400, '0') + "1e5",
        "0000000.00000000000000000000000100000000000000000000000000000002e20020!22", // the zeros kept, not the number, are all zero
        "2147483647", "2147483648", "-2147483648", "-2147483649", "+-5", "-+5", "++5", " \f\v+7",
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
        { "0.000e400", 0.0 },
        { "-0.0e400", -0.0 },
        { "-0e400", 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_TRUE (sameDouble (SavedStateReader::readDouble (c.text), c.expected)) << SavedStateReader::readDouble (c.text);
    }
}
