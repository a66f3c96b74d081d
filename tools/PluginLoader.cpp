/*
 * Scans a bundle with JUCE's VST3 format, keeps the first description found, and builds instances
 * from it only after load succeeded.
 */
#include "PluginLoader.h"

namespace vellumtone::host
{

bool PluginLoader::load (const juce::File& bundle)
{
    // Reset first, so a failed load leaves no earlier bundle usable.
    loaded = false;
    error = {};

    if (! bundle.exists())
    {
        error = "no such bundle: " + bundle.getFullPathName();
        return false;
    }

    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
    {
        error = "no VST3 plug-in found in " + bundle.getFullPathName();
        return false;
    }

    description = *found.getFirst();
    loaded = true;
    return true;
}

std::unique_ptr<juce::AudioPluginInstance> PluginLoader::createInstance (double sampleRate, int blockSize)
{
    if (! loaded)
    {
        error = "no bundle loaded";
        return nullptr;
    }

    auto instance = format.createInstanceFromDescription (description, sampleRate, blockSize, error);

    // Keeps getError from being empty on failure.
    if (instance == nullptr && error.isEmpty())
        error = "the plug-in refused to create an instance";

    return instance;
}

} // namespace vellumtone::host
