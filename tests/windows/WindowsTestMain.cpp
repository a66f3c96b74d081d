#include "TemporaryHome.h"

#include <gtest/gtest.h>

namespace
{
    /** On Windows the family's settings live in the shell's roaming folder, which belongs to the
        user whatever HOME or APPDATA say, so the tests cannot be pointed at a folder of their own
        as on Linux. A family folder that is there already (a developer's own settings, when the
        programs run on a real machine) is moved aside for the run and put back afterwards.
    */
    class RoamingFamilyFolderGuard
    {
    public:
        RoamingFamilyFolderGuard()
        {
            const auto roaming = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);

            if (roaming == juce::File())
                return;

            folder = roaming.getChildFile ("Vellumtone");

            if (folder.exists())
            {
                stash = roaming.getNonexistentChildFile ("Vellumtone-moved-aside-by-tests", "", false);

                if (! folder.moveFileTo (stash))
                    stash = juce::File();
            }
        }

        ~RoamingFamilyFolderGuard()
        {
            if (folder == juce::File())
                return;

            folder.deleteRecursively();

            if (stash != juce::File())
                stash.moveFileTo (folder);
        }

    private:
        juce::File folder, stash;

        JUCE_DECLARE_NON_COPYABLE (RoamingFamilyFolderGuard)
    };
}

// The Windows programs link juce_core alone, so unlike the Linux suites they need no message
// manager; every suite still runs under a throw-away HOME and APPDATA.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    vellumtone::test::TemporaryHome home;
    RoamingFamilyFolderGuard roaming;

    return RUN_ALL_TESTS();
}
