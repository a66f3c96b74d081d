#include "PluginLoader.h"
#include "PrivateDevShm.h"
#include "SavedState.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
    /** The bundle opens the product's real bus names. With a private /dev/shm, in a mount
        namespace of its own, the fuzzer never meets a running instance and leaves nothing behind.
        Where namespaces are not available it runs on the machine's /dev/shm.
    */
    void usePrivateSharedMemory()
    {
        if (! vellumtone::test::mountPrivateDevShm (16 * 1024 * 1024))
            fprintf (stderr, "vst3 state fuzzer: no private /dev/shm, using the machine's\n");
    }

    /** The built bundle, hosted through JUCE's VST3 hosting as a DAW hosts it. */
    struct HostedPlugin
    {
        HostedPlugin()
        {
            const auto bundle = juce::File (VELLUMTONE_BUNDLE_BINARY_DIR).getParentDirectory().getParentDirectory();

            if (! loader.load (bundle) || (instance = loader.createInstance (48000.0, 512)) == nullptr)
            {
                fprintf (stderr, "vst3 state fuzzer: %s\n", loader.getError().toRawUTF8());
                std::abort();
            }
        }

        const juce::ScopedJuceInitialiser_GUI juce;
        vellumtone::host::PluginLoader loader;
        std::unique_ptr<juce::AudioPluginInstance> instance;
    };

    HostedPlugin& hostedPlugin()
    {
        static HostedPlugin plugin;
        return plugin;
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Before anything starts a thread: a process with threads cannot enter a user namespace.
    usePrivateSharedMemory();
    hostedPlugin();
    return 0;
}

// Arbitrary bytes as the component state a host hands to the plug-in's VST3 setState: JUCE's
// wrapper takes its trailer apart first, then the processor reads its part. Neither may crash or
// hang, and the plug-in must still save a state of its own afterwards.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& instance = *hostedPlugin().instance;

    vellumtone::host::SavedState (juce::MemoryBlock (data, size)).applyTo (instance);

    const auto element = vellumtone::host::SavedState::readFrom (instance).findElement();

    if (element == nullptr || ! element->hasTagName ("VellumtoneFX")
         || ! juce::isPositiveAndBelow (element->getIntAttribute ("bus", -1), 8))
    {
        fprintf (stderr, "vst3 state fuzzer: the plug-in no longer saves its own state\n");
        std::abort();
    }

    return 0;
}
