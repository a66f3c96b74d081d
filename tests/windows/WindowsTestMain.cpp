#include "TemporaryHome.h"

#include <gtest/gtest.h>

// The Windows programs link juce_core alone, so unlike the Linux suites they need no message
// manager; every suite still runs under a throw-away HOME and APPDATA.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    vellumtone::test::TemporaryHome home;

    return RUN_ALL_TESTS();
}
