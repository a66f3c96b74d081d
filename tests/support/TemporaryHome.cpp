#include "TemporaryHome.h"

#include "engine/SharedMemoryBlock.h"
#include "engine/VoiceBusFormat.h"

#include <atomic>
#include <cstdlib>

#if JUCE_WINDOWS
 #include <process.h>
 #define getpid _getpid
#else
 #include <unistd.h>
#endif

namespace vellumtone::test
{

namespace
{
    void setEnvironment (const char* name, const juce::String& value)
    {
       #if JUCE_WINDOWS
        _putenv_s (name, value.toRawUTF8());
       #else
        setenv (name, value.toRawUTF8(), 1);
       #endif
    }

    void clearEnvironment (const char* name)
    {
       #if JUCE_WINDOWS
        _putenv_s (name, "");
       #else
        unsetenv (name);
       #endif
    }
}

TemporaryHome::TemporaryHome()
{
    if (const char* existing = std::getenv ("HOME"))
    {
        previousHome = existing;
        hadPreviousHome = true;
    }

    // Named after the process as well: test processes run side by side, and two of them picking
    // the same "next free" name would share, and then delete, one HOME.
    static std::atomic<int> counter { 0 };
    home = juce::File::getSpecialLocation (juce::File::tempDirectory)
               .getNonexistentChildFile ("vellumtone-home-" + juce::String ((int) getpid()) + "-" + juce::String (++counter) + "-",
                                         "", false);
    home.createDirectory();
    // Moves JUCE's user folders on Linux. Windows finds the roaming folder through the shell,
    // which ignores the environment; the Windows test programs set the family folder aside instead.
    setEnvironment ("HOME", home.getFullPathName());
}

TemporaryHome::~TemporaryHome()
{
    if (hadPreviousHome)
        setEnvironment ("HOME", previousHome);
    else
        clearEnvironment ("HOME");

    home.setReadOnly (false, true);
    home.deleteRecursively();
}

juce::File TemporaryHome::settingsFile() const
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
               .getChildFile ("Vellumtone")
               .getChildFile ("settings.json");
}

juce::String uniqueBusPrefix()
{
    static std::atomic<int> counter { 0 };
    return "VellumtoneTest_" + juce::String ((int) getpid()) + "_" + juce::String (++counter) + "_";
}

void removeBuses (const juce::String& prefix)
{
    for (int bus = 0; bus < voiceBusCount; ++bus)
        platform::removeSharedMemory ((prefix + juce::String::charToString ((juce::juce_wchar) voiceBusLetter (bus))).toRawUTF8());
}

} // namespace vellumtone::test
