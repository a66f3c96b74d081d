#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

namespace vellumtone::test
{

/** Any text in the binary framing copyXmlToBinary writes: "VC2!", the text's length and the text.
    Lets a test hand the processor text that no juce::XmlElement would ever produce.

    The block ends with the text's last byte, without the NUL copyXmlToBinary adds, so a read one
    byte past the end of the state lands outside the block, where AddressSanitizer reports it.
*/
inline juce::MemoryBlock framedStateText (std::string_view text)
{
    juce::MemoryBlock blob ("VC2!", 4);
    const auto length = (juce::uint32) text.size();
    blob.append (&length, 4);
    blob.append (text.data(), text.size());
    return blob;
}

} // namespace vellumtone::test
