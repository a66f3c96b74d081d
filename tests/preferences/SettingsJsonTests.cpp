/*
 * Checks SettingsJson against juce::JSON. Writing must match JUCE's single-line output for
 * everything except doubles: formatNumber keeps ".0" on whole values, writes infinity and NaN as
 * null, and uses exponent form for the magnitudes listed. Parsing results are compared by writing
 * both sides with toSingleLineString. SettingsJson parses as JUCE does where JUCE reads a
 * document, and it ignores text after the root. It gives void for a root that is not an object or
 * array, for a fault inside the root, and for nesting deeper than maximumNestingDepth. It also
 * keeps the value of numbers too long for JUCE's reader.
 */
#include "preferences/SettingsJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vellumtone;

namespace
{
    // Wraps the text in brackets, because parse gives void for a bare number or other scalar root.
    // The result is void when the wrapped text does not parse.
    juce::var firstElementOf (const juce::String& json)
    {
        const auto parsed = SettingsJson::parse ("[" + json + "]");
        return parsed.isArray() ? parsed[0] : juce::var();
    }

    juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        auto* result = new juce::DynamicObject();
        juce::var resultVar (result);

        for (const auto& [name, value] : properties)
            result->setProperty (name, value);

        return resultVar;
    }
}

//==============================================================================
TEST (SettingsJsonNumbers, FormatsDoublesAsTheFamilyFileHoldsThem)
{
    // (double) 0.65f shows how widening exposes the float's rounding, so it is written as
    // 0.649999976158142, not 0.65. Infinity and NaN have no JSON literal and become null.
    const struct { double value; const char* text; } cases[] =
    {
        { 4.0,                          "4.0" },
        { 1.0,                          "1.0" },
        { 0.0,                          "0.0" },
        { -0.0,                         "-0.0" },
        { 12.0,                         "12.0" },
        { 999999.0,                     "999999.0" },
        { -150.0,                       "-150.0" },
        { 0.5,                          "0.5" },
        { 0.75,                         "0.75" },
        { -2.5,                         "-2.5" },
        { 0.1,                          "0.1" },
        { 3.14159,                      "3.14159" },
        { 1.0 / 3.0,                    "0.333333333333333" },
        { (double) 0.65f,               "0.649999976158142" },
        { (double) 0.3f,                "0.300000011920929" },
        { (double) 0.05f,               "0.050000000745058" },
        { 123456.789,                   "123456.789" },
        { 999999.5,                     "999999.5" },
        { 0.000012345,                  "0.000012345" },
        { 1234567.8901234567,           "1.234567890123457e6" },
        { 1.0e6,                        "1.0e6" },
        { -2147483648.0,                "-2.147483648e9" },
        { 1.0e300,                      "1.0e300" },
        { 1.0e-5,                       "1.0e-5" },
        { 1.5e-7,                       "1.5e-7" },
        { -1.0e-300,                    "-1.0e-300" },
        { std::numeric_limits<double>::denorm_min(), "4.940656458412465e-324" },
        { std::numeric_limits<double>::infinity(),   "null" },
        { std::numeric_limits<double>::quiet_NaN(),  "null" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (SettingsJson::formatNumber (c.value), juce::String (c.text)) << "for " << c.value;
}

TEST (SettingsJsonNumbers, WritesIntegersWithoutDecimals)
{
    // Integers are written without decimals, while the double 4.0 keeps ".0", so an int and a
    // whole double stay distinct in the text.
    EXPECT_EQ (SettingsJson::toSingleLineString (100), "100");
    EXPECT_EQ (SettingsJson::toSingleLineString (-1), "-1");
    EXPECT_EQ (SettingsJson::toSingleLineString ((juce::int64) 1 << 40), "1099511627776");
    EXPECT_EQ (SettingsJson::toSingleLineString (4.0), "4.0");
}

//==============================================================================
TEST (SettingsJsonWriting, KeepsJuceLayoutAndEscapingForEverythingButNumbers)
{
    // Control characters, quotes, a backslash, a letter outside ASCII and one outside the BMP.
    const auto awkward = juce::String::fromUTF8 ("a\"b\\c/\n\t\r\x01 \xd0\x96 \xf0\x9f\x98\x80 \x7f");

    // The reference is JSON::toString with allOnOneLine set. These values hold no doubles, so
    // JUCE's output must be matched exactly.
    const juce::var values[] =
    {
        awkward,
        juce::var(),
        true,
        juce::Array<juce::var>(),
        juce::Array<juce::var> { 1, "x", false, juce::var() },
        object ({}),
        object ({ { "a", 1 }, { "b", juce::Array<juce::var> { "c" } }, { "nested", object ({ { "d", "e" } }) } }),
        object ({ { "key\"with\\escapes", awkward } }),
    };

    for (const auto& value : values)
        EXPECT_EQ (SettingsJson::toSingleLineString (value), juce::JSON::toString (value, true));
}

TEST (SettingsJsonWriting, PutsEverythingOnOneLineWithSpacedSeparators)
{
    const auto text = SettingsJson::toSingleLineString (object ({
        { "list", juce::Array<juce::var> { 0.25, 2 } },
        { "map", object ({ { "x", (double) 0.65f } }) },
        { "empty", object ({}) } }));

    // Separators are ", " between items and ": " after keys, and an empty object is written as
    // "{}".
    EXPECT_EQ (text, "{\"list\": [0.25, 2], \"map\": {\"x\": 0.649999976158142}, \"empty\": {}}");
}

//==============================================================================
TEST (SettingsJsonReading, ParsesOrdinaryDocumentsAsJuceDoes)
{
    // These include forms that JUCE accepts leniently: a minus sign followed by a space,
    // single-quoted strings, the largest int64, and text after the object. SettingsJson must give
    // the same value for each.
    const char* documents[] =
    {
        "{}",
        "[1, 2]",
        "{\"a\": 1, \"b\": -2.5e3, \"c\": \"x\\u0416\", \"d\": [true, null], \"e\": {\"f\": 9223372036854775807}}",
        "{\"a\": - 5, \"b\": 'single', \"c\": \"-1234567890123456789012\"}",
        "  {\"trailing\": 1}  garbage after the object",
    };

    for (const auto* document : documents)
    {
        const auto ours = SettingsJson::parse (document);
        const auto juces = juce::JSON::parse (juce::String (document));
        EXPECT_EQ (SettingsJson::toSingleLineString (ours), SettingsJson::toSingleLineString (juces)) << document;
    }
}

TEST (SettingsJsonReading, TextAfterTheRootIsIgnoredAsJuceIgnoresIt)
{
    // JUCE's parser stops after the root's closing bracket, so a hand-written note after the
    // document (or anything else) does not count; brackets and quotes inside strings do not end
    // the root early.
    const auto deep = juce::String::repeatedString ("[", SettingsJson::maximumNestingDepth)
                    + juce::String::repeatedString ("]", SettingsJson::maximumNestingDepth);

    // Each document has text after its root that would fail if it were read: unclosed brackets, a
    // lone "-", an overflowing number, or a second too-deep nest after a root at exactly the
    // limit. Brackets and quotes inside strings must not close the root early.
    const juce::String documents[] =
    {
        "{\"uiScale\": 150}\n- changed by hand",
        "{\"uiScale\": 150}\n" + juce::String::repeatedString ("{", 1000),
        "{\"uiScale\": 150}\n" + juce::String::repeatedString ("[", 1000) + " -",
        "[1, 2] -",
        "[] - 99999999999999999999999e99999999999 -",
        " \n\t{\"a\": \"}]\", \"b\": '}]', \"c\": \"\\\"}\", \"d\": '\\'}'} - note",
        "{\"a\": [1, {\"b\": -2, \"c\": [\"[\"]}]} -x {{{",
        deep + " - " + deep + "[",
    };

    for (const auto& document : documents)
    {
        const auto ours = SettingsJson::parse (document);
        const auto juces = juce::JSON::parse (document);

        // The trailing text must not turn the result void; a root object or array must come back.
        EXPECT_TRUE (ours.isObject() || ours.isArray()) << document;
        EXPECT_EQ (SettingsJson::toSingleLineString (ours), SettingsJson::toSingleLineString (juces)) << document;
    }
}

TEST (SettingsJsonReading, BrokenInputInsideTheRootIsStillRefused)
{
    // One bracket deeper than the limit.
    const auto tooDeep = juce::String::repeatedString ("[", SettingsJson::maximumNestingDepth + 1)
                       + juce::String::repeatedString ("]", SettingsJson::maximumNestingDepth + 1);

    // Each fault lies inside the root: a "-" with no digits where a value belongs, or nesting past
    // the limit. Quoted "}" or "]" must not hide that fault by ending the root early, and text
    // that follows does not rescue it.
    const juce::String texts[] =
    {
        "{\"a\": -} - changed by hand",
        "{\"a\": - x} {\"b\": 1}",
        "{\"a\": \"}\", \"b\": -}",
        "{\"a\": '}', \"b\": -}",
        "{\"a\": \"\\\"}\", \"b\": -}",
        "[1, [2], -] []",
        tooDeep + "\nnote",
        "{\"a\": " + tooDeep + "} x",
        "{\"a\": \"]\", \"b\": " + tooDeep + "}",
    };

    for (const auto& text : texts)
        EXPECT_TRUE (SettingsJson::parse (text).isVoid()) << "for " << text;
}

TEST (SettingsJsonReading, TextsThatDoNotParseGiveVoid)
{
    // Scalar roots, truncated documents, a single-quoted key and a minus with no digits all give
    // void.
    const char* texts[] = { "", "   ", "null", "42", "\"text\"", "true", "{\"uiScale\": 150", "{\"a\": 1,", "[1, 2", "{'a': 1}", "{\"a\": -,}", "{\"a\": -}", "[-x99999999999999999999]" };

    for (const auto* text : texts)
        EXPECT_TRUE (SettingsJson::parse (text).isVoid()) << "for " << text;
}

TEST (SettingsJsonReading, NumbersBeyondJuceReaderLimitsKeepTheirValue)
{
    const auto infinity = std::numeric_limits<double>::infinity();

    // 9223372036854775808 is one past the largest int64 and so becomes a double. Exponents of
    // eleven digits overflow to infinity or underflow to zero. The exponent 0000000000000000000002
    // is read as 2, giving 1.5 × 100 = 150.
    const struct { const char* json; double value; } cases[] =
    {
        { "123456789012345678901234567890",         1.2345678901234568e29 },
        { "-99999999999999999999",                  -1.0e20 },
        { "9223372036854775808",                    9223372036854775808.0 },
        { "12345678901234567890123.5e-3",           1.23456789012345678901235e19 },
        { "1e99999999999",                          infinity },
        { "-1E+99999999999",                        -infinity },
        { "1e-99999999999",                         0.0 },
        { "1.5e0000000000000000000002",             150.0 },
        { "99999999999999999999999e-99999999999",   0.0 },
    };

    for (const auto& c : cases)
    {
        const auto value = firstElementOf (c.json);
        // Each of these must come back as a double, not as an int or int64 value.
        ASSERT_TRUE (value.isDouble()) << c.json;
        EXPECT_DOUBLE_EQ (static_cast<double> (value), c.value) << c.json;
    }

    // Leading zeros do not count towards the reader's limit.
    EXPECT_EQ (firstElementOf ("000000000000000000000000000000012"), juce::var (12));

    // The largest int64 itself still fits an int64 and must stay one.
    const auto largest = firstElementOf ("9223372036854775807");
    ASSERT_TRUE (largest.isInt64());
    EXPECT_EQ (static_cast<juce::int64> (largest), std::numeric_limits<juce::int64>::max());
}

TEST (SettingsJsonReading, LeavesDigitsInsideStringsAlone)
{
    // Long digit runs and exponents inside strings stay text, even after escaped quotes of either
    // kind.
    const auto parsed = SettingsJson::parse ("{\"a\": \"12345678901234567890123\", \"b\": 'x\\'1e99999999999', \"c\": \"\\\"99999999999999999999\"}");

    EXPECT_EQ (parsed["a"].toString(), "12345678901234567890123");
    EXPECT_EQ (parsed["b"].toString(), "x'1e99999999999");
    EXPECT_EQ (parsed["c"].toString(), "\"99999999999999999999");
}

TEST (SettingsJsonReading, NestingBeyondTheLimitDoesNotParse)
{
    // Builds depth nested empty arrays, for example "[[]]" for depth 2.
    const auto nested = [] (int depth)
    {
        return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth);
    };

    // Exactly the limit parses, and one level more gives void.
    EXPECT_TRUE (SettingsJson::parse (nested (SettingsJson::maximumNestingDepth)).isArray());
    EXPECT_TRUE (SettingsJson::parse (nested (SettingsJson::maximumNestingDepth + 1)).isVoid());

    // Brackets inside strings do not count.
    EXPECT_TRUE (SettingsJson::parse ("[\"" + juce::String::repeatedString ("[", 1000) + "\"]").isArray());
}
