#pragma once

#include "preferences/SharedSettings.h"
#include "preferences/ToolShortcutRegistry.h"
#include "TemporaryHome.h"

#include <gtest/gtest.h>

#if ! JUCE_WINDOWS
 #include <cstdio>
 #include <sys/stat.h>
#endif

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

/** What stands in the folder, hidden files included: a temporary file left behind shows here. */
inline juce::Array<juce::File> filesIn (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFilesAndDirectories, false);
}

#if ! JUCE_WINDOWS
/** The whole mode (permission, set-ID and sticky bits) of what stands at the path, links
    followed; -1 when nothing is there.
*/
inline int modeOf (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}

/** A mode as the shell shows it (0644), for comparisons whose failures can be read. */
inline juce::String octal (int mode)
{
    char text[16];
    std::snprintf (text, sizeof (text), "%04o", (unsigned) mode);
    return text;
}

/** Sets the process's umask for its lifetime: the mode of a new file depends on it. */
struct ScopedUmask
{
    explicit ScopedUmask (mode_t mask)  : previous (::umask (mask)) {}
    ~ScopedUmask()                      { ::umask (previous); }

    const mode_t previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedUmask)
};
#endif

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
