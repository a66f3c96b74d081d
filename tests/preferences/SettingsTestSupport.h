#pragma once

#include "preferences/SharedSettings.h"
#include "preferences/ToolShortcutRegistry.h"
#include "TemporaryHome.h"

#include <gtest/gtest.h>

namespace vellumtone::test
{

/** Puts the process-wide registry back to its default bindings: loading a file with "shortcuts"
    or "modifiers" changes it for the rest of the process.
*/
inline void resetRegistry()
{
    auto& registry = getToolShortcutRegistry();
    registry.current = registry.defaults;

    for (auto& [id, binding] : registry.modifiers)
        binding.modifier = binding.defaultModifier;
}

/** Every settings test starts without a family folder and with a registry at its defaults.

    On Linux the folder lies in the test's own HOME; on Windows it is the shell's roaming folder,
    which HOME does not move (the Windows test runner sets a user's own folder aside for the run),
    so it is removed here before and after each test.
*/
class SettingsTest  : public ::testing::Test
{
protected:
    SettingsTest()              { reset(); }
    ~SettingsTest() override    { reset(); }

    void reset() const
    {
        resetRegistry();
        settingsFile().getParentDirectory().deleteRecursively();
    }

    juce::File settingsFile() const     { return home.settingsFile(); }

    void writeSettings (const juce::String& text) const
    {
        settingsFile().getParentDirectory().createDirectory();
        ASSERT_TRUE (settingsFile().replaceWithText (text));
    }

    juce::String readSettings() const   { return settingsFile().loadFileAsString(); }

    juce::MemoryBlock settingsBytes() const
    {
        juce::MemoryBlock bytes;
        settingsFile().loadFileAsData (bytes);
        return bytes;
    }

    TemporaryHome home;
};

} // namespace vellumtone::test
