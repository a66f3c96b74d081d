/*
 * Checks the SettingsValue conversions from parsed JSON values to int, bool, double and text, and
 * the saturating double-to-int step, each as a table of JSON literals with expected results. Every
 * literal is parsed through SettingsJson inside a one-element array, so scalars, strings and
 * nested containers all arrive as the first element of the same kind of var. The int tables show
 * that numbers and numeric strings beyond the int range pin at the limits instead of wrapping.
 */
#include "preferences/SettingsJson.h"
#include "preferences/SettingsValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vellumtone;

namespace
{
    constexpr auto intMin = std::numeric_limits<int>::min();
    constexpr auto intMax = std::numeric_limits<int>::max();

    // Wraps the literal in brackets so SettingsJson::parse sees an array even for a bare scalar,
    // then returns its first element; if the parse gives no array, the string "unparsed" comes
    // back so the conversion still has a value to work on.
    juce::var valueOf (const char* json)
    {
        const auto parsed = SettingsJson::parse (juce::String ("[") + json + "]");
        return parsed.isArray() ? parsed[0] : juce::var ("unparsed");
    }
}

TEST (SettingsValueConversion, ToIntFollowsVarAndSaturatesOutOfRangeNumbers)
{
    // Fractions truncate toward zero (150.9 gives 150, -150.9 gives -150). Strings yield a leading
    // signed integer after whitespace, so "  -42abc" gives -42, while "+5" gives 0. Objects and
    // arrays give 0. Numbers or strings past the int range, overflowing exponents such as 1e99999
    // included, pin to intMin or intMax.
    const struct { const char* json; int expected; } cases[] =
    {
        { "150",                 150 },
        { "150.9",               150 },
        { "-150.9",              -150 },
        { "true",                1 },
        { "false",               0 },
        { "null",                0 },
        { "{}",                  0 },
        { "[1]",                 0 },
        { "\"150\"",             150 },
        { "\"  -42abc\"",        -42 },
        { "\"+5\"",              0 },
        { "\"abc\"",             0 },
        { "\"\"",                0 },
        { "2147483647",          intMax },
        { "-2147483648",         intMin },
        { "2147483648",          intMax },
        { "10000000000",         intMax },
        { "-10000000000",        intMin },
        { "1e10",                intMax },
        { "-1e20",               intMin },
        { "1e300",               intMax },
        { "1e99999",             intMax },
        { "-1e99999",            intMin },
        { "\"99999999999\"",     intMax },
        { "\"-2147483648\"",     intMin },
        { "\"-99999999999999999999999\"", intMin },
    };

    // The JSON literal is streamed with each failure so that a failing row names itself.
    for (const auto& c : cases)
        EXPECT_EQ (SettingsValue::toInt (valueOf (c.json)), c.expected) << "for " << c.json;
}

TEST (SettingsValueConversion, ToBoolFollowsVar)
{
    // Any nonzero number is true, including 0.5 and values beyond int. A string is true for yes or
    // true in any case with surrounding spaces ignored, or for a nonzero number, so "no", "0",
    // "false" and the empty string are false. Objects and arrays are true.
    const struct { const char* json; bool expected; } cases[] =
    {
        { "true", true }, { "false", false }, { "null", false },
        { "2", true }, { "0", false }, { "0.5", true }, { "0.0", false }, { "10000000000", true },
        { "\"yes\"", true }, { "\" TRUE \"", true }, { "\"Yes\"", true }, { "\"no\"", false },
        { "\"1\"", true }, { "\"0\"", false }, { "\"\"", false }, { "\"false\"", false },
        { "\"4294967296\"", true }, { "\"-2147483648\"", true },
        { "{}", true }, { "[]", true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (SettingsValue::toBool (valueOf (c.json)), c.expected) << "for " << c.json;
}

TEST (SettingsValueConversion, ToDoubleFollowsVar)
{
    const auto infinity = std::numeric_limits<double>::infinity();

    // Strings are read as a leading number after whitespace, so " 1.5e2x" gives 150. "inf" and
    // exponents too large for a double give infinity, and an exponent too small gives 0. Booleans
    // give 1 or 0, and null, objects and arrays give 0.
    const struct { const char* json; double expected; } cases[] =
    {
        { "0.25", 0.25 }, { "-3", -3.0 }, { "true", 1.0 }, { "false", 0.0 }, { "null", 0.0 },
        { "{}", 0.0 }, { "[]", 0.0 }, { "\"0.25\"", 0.25 }, { "\" 1.5e2x\"", 150.0 }, { "\"abc\"", 0.0 },
        { "\"inf\"", infinity }, { "\"-inf\"", -infinity },
        { "\"1e99999999999\"", infinity }, { "\"-1e+99999999999\"", -infinity }, { "\"1e-99999999999\"", 0.0 },
        { "10000000000", 1.0e10 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (SettingsValue::toDouble (valueOf (c.json)), c.expected) << "for " << c.json;

    // NaN never compares equal to itself, so it is checked with isnan instead of in the table.
    EXPECT_TRUE (std::isnan (SettingsValue::toDouble (valueOf ("\"nan\""))));
}

TEST (SettingsValueConversion, ToTextFollowsVar)
{
    // Booleans render as "1" and "0", null as empty text and arrays as "[Array]"; 1e10 keeps its
    // integer digits rather than an exponent form.
    const struct { const char* json; const char* expected; } cases[] =
    {
        { "\"text\"", "text" }, { "7", "7" }, { "-7", "-7" }, { "2.5", "2.5" },
        { "true", "1" }, { "false", "0" }, { "null", "" }, { "[1]", "[Array]" },
        { "10000000000", "10000000000" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (SettingsValue::toText (valueOf (c.json)), juce::String (c.expected)) << "for " << c.json;

    // An object's text includes an address, so only its prefix is fixed.
    EXPECT_TRUE (SettingsValue::toText (valueOf ("{}")).startsWith ("Object 0x"));
}

TEST (SettingsValueConversion, SaturatedIntTruncatesTowardZero)
{
    // Truncation toward zero keeps 2147483646.5 at 2147483646; values at or beyond either limit,
    // infinities included, saturate, and NaN maps to 0.
    const struct { double value; int expected; } cases[] =
    {
        { 0.0, 0 }, { 2.9, 2 }, { -2.9, -2 }, { 2147483646.5, 2147483646 }, { 2147483647.0, intMax },
        { 2147483648.0, intMax }, { -2147483648.0, intMin }, { -2147483649.0, intMin },
        { std::numeric_limits<double>::infinity(), intMax }, { -std::numeric_limits<double>::infinity(), intMin },
        { std::numeric_limits<double>::quiet_NaN(), 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (SettingsValue::saturatedInt (c.value), c.expected) << "for " << c.value;
}
