#include "HostedBundle.h"
#include "VoiceBusReceiver.h"

#include <gtest/gtest.h>

#include <vector>

namespace vellumtone::host::test
{

namespace
{
    std::unique_ptr<PluginLoader> loader;
    bool loadFailed = false;

    std::vector<int> busesCreatedByTests;
}

juce::File builtBundle()
{
    // The plug-in's binary sits in Contents/<architecture> inside the bundle.
    return juce::File (VELLUMTONE_BUNDLE_BINARY_DIR).getParentDirectory().getParentDirectory();
}

PluginLoader* bundleLoader()
{
    if (loader == nullptr && ! loadFailed)
    {
        loader = std::make_unique<PluginLoader>();

        if (! loader->load (builtBundle()))
        {
            ADD_FAILURE() << loader->getError();
            loader.reset();
            loadFailed = true;
        }
    }

    return loader.get();
}

std::unique_ptr<juce::AudioPluginInstance> createInstance (double sampleRate, int blockSize)
{
    auto* scanned = bundleLoader();

    if (scanned == nullptr)
        return nullptr;

    auto instance = scanned->createInstance (sampleRate, blockSize);

    if (instance == nullptr)
        ADD_FAILURE() << "no instance: " << scanned->getError();

    return instance;
}

void releaseBundle()
{
    loader.reset();
}

void noteRealBusBlocksBeforeTests()
{
    // Attaching creates a block that is missing, just as the plug-in would; what matters is
    // knowing which ones this process brought into being.
    for (int bus = 0; bus < voiceBusCount; ++bus)
        if (VoiceBusReceiver (bus).createdTheBlock())
            busesCreatedByTests.push_back (bus);
}

void removeRealBusBlocksCreatedByTests()
{
    for (auto bus : busesCreatedByTests)
        platform::removeSharedMemory (VoiceBusReceiver::blockName (bus).c_str());

    busesCreatedByTests.clear();
}

} // namespace vellumtone::host::test
