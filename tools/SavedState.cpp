/*
 * Converts between the state blob JUCE's VST3 hosting exchanges with an instance and the plug-in's
 * own component bytes inside it. readFrom unwraps the Base64 text under the component child, and
 * applyTo wraps bytes the same way for setStateInformation. findElement then locates and decodes
 * the binary XML element within those bytes.
 */
#include "SavedState.h"

#include <cstring>

namespace vellumtone::host
{

namespace
{
    // The tags under which JUCE's VST3 hosting keeps the plug-in's bytes.
    constexpr const char* hostStateTag = "VST3PluginState";
    constexpr const char* componentTag = "IComponent";

    constexpr char binaryXmlMagic[] = { 'V', 'C', '2', '!' };
}

SavedState::SavedState (juce::MemoryBlock componentBytes)
    : bytes (std::move (componentBytes))
{
}

SavedState SavedState::readFrom (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);

    juce::MemoryBlock component;

    // A blob that isn't binary XML, has another tag or lacks the component child leaves the bytes
    // empty instead of failing.
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (xml->hasTagName (hostStateTag))
            if (auto* child = xml->getChildByName (componentTag))
                component.fromBase64Encoding (child->getAllSubText());

    return SavedState (std::move (component));
}

SavedState SavedState::fromProcessorElement (const juce::XmlElement& element)
{
    juce::MemoryBlock component;
    // Writes the element in binary XML form with nothing after it.
    juce::AudioProcessor::copyXmlToBinary (element, component);
    return SavedState (std::move (component));
}

void SavedState::applyTo (juce::AudioPluginInstance& instance) const
{
    juce::XmlElement hostState (hostStateTag);
    hostState.createNewChildElement (componentTag)->addTextElement (bytes.toBase64Encoding());

    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (hostState, blob);
    instance.setStateInformation (blob.getData(), (int) blob.getSize());
}

int SavedState::findBinaryXmlStart() const
{
    const auto* data = static_cast<const char*> (bytes.getData());
    const auto size = (int) bytes.getSize();

    // Returns the first match; bytes shorter than the magic give -1.
    for (int i = 0; i + (int) sizeof (binaryXmlMagic) <= size; ++i)
        if (std::memcmp (data + i, binaryXmlMagic, sizeof (binaryXmlMagic)) == 0)
            return i;

    return -1;
}

std::unique_ptr<juce::XmlElement> SavedState::findElement() const
{
    const auto start = findBinaryXmlStart();

    if (start < 0)
        return nullptr;

    // The rest of the bytes are passed whole; any trailer lies past the length stored in the
    // binary XML header.
    return juce::AudioProcessor::getXmlFromBinary (static_cast<const char*> (bytes.getData()) + start,
                                                   (int) bytes.getSize() - start);
}

} // namespace vellumtone::host
