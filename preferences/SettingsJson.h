#pragma once

#include <juce_core/juce_core.h>

namespace vellumtone
{

/** Reading and writing of the family's one-line JSON settings text.

    Reading goes through juce::JSON::parse, guarded against the inputs on which JUCE 7's number
    reader overflows (very long integers, huge exponents) and against nesting deep enough to
    exhaust the stack. Writing produces the family's single-line form, with numbers formatted as
    the companion instrument writes them (at most 15 decimal places), which JUCE 7's own writer
    cannot be told to do.
*/
struct SettingsJson
{
    /** The document's root object or array; void when the text is empty or does not parse. */
    static juce::var parse (const juce::String& text);

    /** The value on one line: ": " after names, ", " between members and elements, strings
        escaped exactly as JUCE's JSON writer escapes them, no trailing line break.
    */
    static juce::String toSingleLineString (const juce::var& value);

    /** A double as the file holds it: whole values as "N.0", others with at most 15 decimal
        places and no trailing zeros, and magnitudes of 1e6 and above or 1e-5 and below in
        reduced scientific form ("1.234567890123457e6"). Non-finite values become "null".
    */
    static juce::String formatNumber (double value);

    /** Nesting deeper than this is treated as text that does not parse. */
    static constexpr int maximumNestingDepth = 256;
};

} // namespace vellumtone
