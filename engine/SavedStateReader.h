#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellumtone
{

/** Reads the processor's saved element out of the bytes a host hands back.

    A host's bytes are outside input, and JUCE 7's XML parser, which earlier builds handed them
    to, can be made to hang or to read past their end. This reader takes the same steps as that
    parser (JUCE 7.0.5's XmlDocument behind AudioProcessor::getXmlFromBinary, in the C locale), so
    every state that parser read safely restores the same attribute values as before, and every
    state it refused is refused. It refuses besides only:
    - text that is not well-formed UTF-8, which that parser can step past the end of;
    - the two texts on which it hangs or reads past the end: a processing instruction in an
      element's content followed by text ("<a><?x?>b"), and a hexadecimal character reference
      cut off by the end of the text ("&#x41", also at the end of an unknown entity's name that
      it parses again as elements);
    - an entity reference in a document with a DOCTYPE declaration: JUCE would look its
      replacement up in the declaration, which is not done here.

    No element is built and nothing recurses: elements nested to any depth are passed over with a
    count. Every step is bounded by the bytes given, and the time is linear in their number.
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

    /** The attributes of the document's element when its tag equals `tagName` without regard to
        letter case; nothing for bytes of any other kind.
    */
    static std::optional<Attributes> read (const void* data, int sizeInBytes, std::string_view tagName);

    /** The leading integer of the text, as juce::String::getIntValue (atoi) reads it (blanks, an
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
};

} // namespace vellumtone
