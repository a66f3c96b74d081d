#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

namespace vellumtone::test
{

/** Any text in the binary framing copyXmlToBinary writes: "VC2!", the text's length, the text and
    a NUL. Lets a test hand the processor text that no juce::XmlElement would ever produce.
*/
inline juce::MemoryBlock framedStateText (std::string_view text)
{
    juce::MemoryBlock blob ("VC2!", 4);
    const auto length = (juce::uint32) text.size();
    blob.append (&length, 4);
    blob.append (text.data(), text.size());
    blob.append ("", 1);
    return blob;
}

} // namespace vellumtone::test
