#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellumtone
{

/** Reads the processor's saved element out of the bytes a host hands back.

    A host's bytes are outside input, and JUCE 7's XML parser can be made to hang or to read past
    the end of them. So the state is read here, by a strict reader of the one shape the processor
    writes: JUCE's binary framing ("VC2!", the text's length, the text), an optional XML
    declaration, one element with attributes in any order and either quoting, the standard entity
    and character references, and white space. Like the attributes it does not know, the element's
    content (text, comments, CDATA and child elements) is passed over. Anything else, including
    text that is not well-formed UTF-8, is not a state of ours.

    Every step is bounded by the bytes given: no read outside them, no recursion deeper than a
    fixed limit, and no number that can overflow.
*/
class SavedStateReader
{
public:
    /** The three attributes the processor reads, as they stand in the text after references are
        replaced; empty when the element lacks one.
    */
    struct Attributes
    {
        std::optional<std::string> bus, enabled, gainDb;
    };

    /** The attributes of the element, when the bytes hold one element whose tag equals `tagName`
        without regard to letter case; nothing for bytes of any other kind.
    */
    static std::optional<Attributes> read (const void* data, int sizeInBytes, std::string_view tagName);

    /** The leading integer of the text, as juce::String::getIntValue reads it (blanks, an
        optional sign, digits), but saturated to int's range instead of wrapping.
    */
    static int readLeadingInt (std::string_view text) noexcept;

    /** True when the first character after any blanks is 1, t, T, y or Y, as
        juce::XmlElement::getBoolAttribute decides.
    */
    static bool readFlag (std::string_view text) noexcept;

    /** The leading number of the text, as juce::String::getDoubleValue reads it (the same
        significant digits, the same ranges that give zero or infinity, "nan" and "inf"), but with
        an exponent of any length read without overflowing, and a mantissa of zeros read as zero
        whatever its exponent (JUCE reads "0e400" as infinity).
    */
    static double readDouble (std::string_view text) noexcept;

    /** Elements nested deeper than this are not a state of ours. */
    static constexpr int maximumDepth = 32;
};

} // namespace vellumtone
