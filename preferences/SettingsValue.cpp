#include "preferences/SettingsValue.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vellumtone
{

namespace
{
    constexpr auto intMinimum = std::numeric_limits<int>::min();
    constexpr auto intMaximum = std::numeric_limits<int>::max();

    bool isDigit (juce::juce_wchar c) noexcept    { return c >= '0' && c <= '9'; }
}

int SettingsValue::saturatedInt (double value) noexcept
{
    if (std::isnan (value))
        return 0;

    if (value <= (double) intMinimum)
        return intMinimum;

    if (value >= (double) intMaximum)
        return intMaximum;

    return (int) value;
}

int SettingsValue::leadingInt (const juce::String& text)
{
    auto t = text.getCharPointer().findEndOfWhitespace();
    const auto negative = *t == '-';

    if (negative)
        ++t;

    // One past the int range in magnitude is enough to know the value saturates.
    constexpr auto limit = (long long) intMaximum + 1;
    long long magnitude = 0;

    while (isDigit (*t))
    {
        magnitude = std::min (limit, magnitude * 10 + (long long) (t.getAndAdvance() - '0'));
    }

    const auto value = negative ? -magnitude : magnitude;
    return (int) juce::jlimit ((long long) intMinimum, (long long) intMaximum, value);
}

double SettingsValue::leadingDouble (const juce::String& text)
{
    // Finds the exponent digits the way juce::CharacterFunctions::readDoubleValue walks the
    // text: white space, a sign, digits with at most one point, then 'e', a sign and digits.
    auto t = text.getCharPointer().findEndOfWhitespace();

    if (*t == '-' || *t == '+')
        ++t;

    bool pointFound = false;

    for (;; ++t)
    {
        if (isDigit (*t))
            continue;

        if (*t == '.' && ! pointFound)
        {
            pointFound = true;
            continue;
        }

        break;
    }

    if (*t != 'e' && *t != 'E')
        return text.getDoubleValue();

    auto digits = t + 1;

    if (*digits == '-' || *digits == '+')
        ++digits;

    while (*digits == '0')
        ++digits;

    auto end = digits;
    int significantDigits = 0;

    while (isDigit (*end))
    {
        ++end;
        ++significantDigits;
    }

    // JUCE's reader accumulates the exponent in an int; nine digits cannot overflow it and
    // already lie far beyond the range of a double.
    if (significantDigits <= 9)
        return text.getDoubleValue();

    return (juce::String (text.getCharPointer(), digits) + "999999999" + juce::String (end)).getDoubleValue();
}

int SettingsValue::toInt (const juce::var& value)
{
    if (value.isInt64())
        return (int) juce::jlimit ((juce::int64) intMinimum, (juce::int64) intMaximum, static_cast<juce::int64> (value));

    if (value.isDouble())
        return saturatedInt (static_cast<double> (value));

    if (value.isString())
        return leadingInt (value.toString());

    return static_cast<int> (value);
}

bool SettingsValue::toBool (const juce::var& value)
{
    if (value.isString())
    {
        const auto text = value.toString();
        const auto trimmed = text.trim();
        return leadingInt (text) != 0
                || trimmed.equalsIgnoreCase ("true")
                || trimmed.equalsIgnoreCase ("yes");
    }

    return static_cast<bool> (value);
}

double SettingsValue::toDouble (const juce::var& value)
{
    if (value.isString())
        return leadingDouble (value.toString());

    return static_cast<double> (value);
}

juce::String SettingsValue::toText (const juce::var& value)
{
    return value.toString();
}

} // namespace vellumtone
