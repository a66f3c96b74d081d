#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vellumtone::host
{

/** Loads a VST3 bundle through JUCE's own VST3 hosting, the way a DAW does: scan the bundle for
    its plug-in class, then create as many instances of it as the caller wants.
*/
class PluginLoader
{
public:
    PluginLoader() = default;

    /** Scans the bundle. False, with the reason in getError(), when it holds no VST3 plug-in. */
    bool load (const juce::File& bundle);

    /** What the scan found: the first plug-in class in the bundle. */
    const juce::PluginDescription& getDescription() const noexcept  { return description; }

    /** A fresh instance, as a host creates one for each insert; nullptr on failure. */
    std::unique_ptr<juce::AudioPluginInstance> createInstance (double sampleRate, int blockSize);

    const juce::String& getError() const noexcept                   { return error; }

private:
    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    bool loaded = false;
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE (PluginLoader)
};

} // namespace vellumtone::host
