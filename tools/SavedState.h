#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vellumtone::host
{

/** The bytes a VST3 plug-in hands its host as its component state, seen from the host.

    JUCE's VST3 hosting keeps a plug-in's state as its own XML ("VST3PluginState") that carries
    the component's bytes in Base64; this class unwraps those bytes and wraps them back, so that a
    test can look at exactly what the plug-in saved and give it exactly the bytes it wants to.
*/
class SavedState
{
public:
    SavedState() = default;
    explicit SavedState (juce::MemoryBlock componentBytes);

    /** What the instance saves now, through the host's getStateInformation. */
    static SavedState readFrom (juce::AudioPluginInstance& instance);

    /** A state in the processor's own binary XML form ("VC2!"), with no wrapper trailer. */
    static SavedState fromProcessorElement (const juce::XmlElement& element);

    /** Hands the bytes to the instance through the host's setStateInformation. */
    void applyTo (juce::AudioPluginInstance& instance) const;

    const juce::MemoryBlock& getComponentBytes() const noexcept     { return bytes; }

    /** Where the binary XML form's magic "VC2!" starts in the bytes; -1 when it is absent. */
    int findBinaryXmlStart() const;

    /** The XML element stored in binary XML form inside the bytes, wherever it starts (JUCE's
        VST3 wrapper appends its own trailer after it); nullptr when there is none.
    */
    std::unique_ptr<juce::XmlElement> findElement() const;

private:
    juce::MemoryBlock bytes;
};

} // namespace vellumtone::host
