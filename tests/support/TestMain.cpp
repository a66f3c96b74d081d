#include "TemporaryHome.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// Every suite runs under a throw-away HOME so nothing reads or writes the real ~/.config, and
// with JUCE's message manager set up for the code that needs one.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    vellumtone::test::TemporaryHome home;
    juce::ScopedJuceInitialiser_GUI juce;

    return RUN_ALL_TESTS();
}
