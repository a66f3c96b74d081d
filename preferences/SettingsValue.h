#pragma once

#include <juce_core/juce_core.h>

namespace vellumtone
{

/** The conversions of a settings value to a member's kind.

    They give what juce::var's own conversions give, except where those are undefined: a number
    outside the 32-bit range (a large double, an int64, or text such as "-2147483648" or
    "1e99999999999") is saturated instead of being cast or accumulated past the type's limits.
*/
struct SettingsValue
{
    static int toInt (const juce::var& value);
    static bool toBool (const juce::var& value);
    static double toDouble (const juce::var& value);
    static juce::String toText (const juce::var& value);

    /** The leading integer of the text as juce::String::getIntValue reads it (white space, an
        optional minus sign, digits), saturated to the int range.
    */
    static int leadingInt (const juce::String& text);

    /** The number that juce::String::getDoubleValue reads from the text, with an exponent too
        long for JUCE's reader bounded first (it stands for an infinity or a zero either way).
    */
    static double leadingDouble (const juce::String& text);

    /** A double saturated to the int range and truncated toward zero; not-a-number gives 0. */
    static int saturatedInt (double value) noexcept;
};

} // namespace vellumtone
