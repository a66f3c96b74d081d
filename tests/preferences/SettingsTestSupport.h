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

/** Every settings test runs under its own empty HOME with a registry at its defaults. */
class SettingsTest  : public ::testing::Test
{
protected:
    SettingsTest()              { resetRegistry(); }
    ~SettingsTest() override    { resetRegistry(); }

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
