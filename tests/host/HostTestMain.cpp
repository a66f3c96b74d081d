#include "HostedBundle.h"

#include <gtest/gtest.h>

namespace
{
    /** Cleans up, before JUCE shuts down, what the tests of this process left behind. */
    struct HostedBundleEnvironment  : public ::testing::Environment
    {
        void SetUp() override       { vellumtone::host::test::noteRealBusBlocksBeforeTests(); }

        void TearDown() override
        {
            vellumtone::host::test::releaseBundle();
            vellumtone::host::test::removeRealBusBlocksCreatedByTests();
        }
    };
}

// The plug-in's VST3 wrapper is hosted in this process, and JUCE's hosting side needs a message
// manager, with this thread as its message thread, as a DAW's would be.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    const juce::ScopedJuceInitialiser_GUI juce;
    ::testing::AddGlobalTestEnvironment (new HostedBundleEnvironment);

    return RUN_ALL_TESTS();
}
