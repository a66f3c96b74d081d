#include "preferences/SharedSettings.h"

#include <gtest/gtest.h>

#include "engine/WindowsHeaders.h"
#include <psapi.h>
#include <shlobj.h>
#include <winioctl.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

using namespace vellumtone;

namespace
{
    /** The user's roaming folder as the shell itself reports it, without going through JUCE. */
    juce::File shellRoamingFolder()
    {
        WCHAR path[MAX_PATH] {};

        if (SHGetFolderPathW (nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK)
            return {};

        return juce::File (juce::String (path));
    }

    juce::File familyFolder()       { return shellRoamingFolder().getChildFile ("Vellumtone"); }
    juce::File expectedFile()       { return familyFolder().getChildFile ("settings.json"); }

    // The shell's roaming folder belongs to the user, not to HOME or APPDATA, so these tests share
    // one family folder. The test programs' main moves any real one aside for the run; each test
    // here starts and ends without it.
    class RoamingSettings  : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_NE (shellRoamingFolder(), juce::File());
            ASSERT_TRUE (familyFolder().deleteRecursively());
        }

        void TearDown() override
        {
            familyFolder().deleteRecursively();
        }

        static juce::var parseFile()
        {
            return juce::JSON::parse (expectedFile().loadFileAsString());
        }

        static juce::Array<juce::File> folderContents()
        {
            // Hidden ones included: the temporary the file is written through is hidden.
            return familyFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "*",
                                                  juce::File::FollowSymlinks::no);
        }
    };
}

//==============================================================================
TEST_F (RoamingSettings, TheFileIsLookedUpInTheFamilyFolderUnderTheShellsRoamingFolder)
{
    const auto file = SharedSettings::getSettingsFile();

    EXPECT_EQ (file, expectedFile()) << file.getFullPathName();
    EXPECT_TRUE (file.getFullPathName().endsWithIgnoreCase ("\\Vellumtone\\settings.json")) << file.getFullPathName();

    // The lookup makes the folder, not the file.
    EXPECT_TRUE (familyFolder().isDirectory());
    EXPECT_FALSE (file.exists());

    // Nothing of the Linux build's ~/.config route: HOME points elsewhere during the tests.
    if (const char* home = std::getenv ("HOME"))
        EXPECT_FALSE (file.isAChildOf (juce::File (juce::String (home)))) << home;
}

TEST_F (RoamingSettings, FirstUseWritesTheWholeRecordThereOnOneLine)
{
    const SharedSettings settings;

    EXPECT_TRUE (settings.settingsFileWasMissing);
    ASSERT_TRUE (expectedFile().existsAsFile());

    const auto text = expectedFile().loadFileAsString();
    EXPECT_FALSE (text.containsAnyOf ("\r\n")) << "Windows line ends must not creep into the single line";
    EXPECT_TRUE (text.startsWithChar ('{'));
    EXPECT_TRUE (text.endsWithChar ('}'));

    const auto root = parseFile();
    ASSERT_TRUE (root.isObject());
    EXPECT_EQ (root["sessionId"].toString(), settings.sessionId);
    EXPECT_EQ (settings.sessionId.length(), 32);
    EXPECT_EQ ((int) root["uiScale"], 100);

    // The temporary sibling it was written through is gone.
    EXPECT_EQ (folderContents().size(), 1) << folderContents().getFirst().getFullPathName();
}

TEST_F (RoamingSettings, AFileWithoutAnIdentifierIsReplacedWithTheValuesItHeld)
{
    // Windows renames over an existing file only when asked to, so the rewrite of a file that is
    // already there takes another road than the first write into an empty folder.
    ASSERT_TRUE (familyFolder().createDirectory());
    ASSERT_TRUE (expectedFile().replaceWithText ("{\"uiScale\": 150, \"pitchBendRange\": 24}"));

    const SharedSettings settings;

    EXPECT_FALSE (settings.settingsFileWasMissing);
    EXPECT_EQ (settings.uiScale, 150);
    EXPECT_EQ (settings.pitchBendRange, 24);

    const auto root = parseFile();
    ASSERT_TRUE (root.isObject());
    EXPECT_EQ (root["sessionId"].toString(), settings.sessionId);
    EXPECT_EQ ((int) root["uiScale"], 150);
    EXPECT_EQ ((int) root["pitchBendRange"], 24);
    EXPECT_EQ (folderContents().size(), 1);
}

TEST_F (RoamingSettings, AFileWithAnIdentifierIsReadAndLeftAlone)
{
    juce::String firstId;

    {
        const SharedSettings first;
        firstId = first.sessionId;
    }

    const auto bytes = expectedFile().loadFileAsString();
    const auto modified = expectedFile().getLastModificationTime();

    const SharedSettings second;

    EXPECT_EQ (second.sessionId, firstId);
    EXPECT_EQ (expectedFile().loadFileAsString(), bytes);
    EXPECT_EQ (expectedFile().getLastModificationTime(), modified);
}

TEST_F (RoamingSettings, AFileHeldOpenByAnotherProgramStaysAsItWas)
{
    // The companion instrument may hold the file while this one writes; unlike POSIX, Windows then
    // refuses to replace it, and the file must come out of that intact, with no temporary left.
    ASSERT_TRUE (familyFolder().createDirectory());
    const juce::String original ("{\"uiScale\": 125}");
    ASSERT_TRUE (expectedFile().replaceWithText (original));

    const auto holder = CreateFileW (expectedFile().getFullPathName().toWideCharPointer(), GENERIC_READ,
                                     FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE (holder, INVALID_HANDLE_VALUE);

    {
        const SharedSettings settings;
        EXPECT_EQ (settings.uiScale, 125);
        EXPECT_EQ (settings.sessionId.length(), 32);
    }

    CloseHandle (holder);

    EXPECT_EQ (expectedFile().loadFileAsString(), original);

    // The temporary that the text was written to is gone, and the refused move left nothing of
    // its own behind either (as ReplaceFile does under Wine).
    EXPECT_EQ (folderContents(), juce::Array<juce::File> { expectedFile() });
}

TEST_F (RoamingSettings, AReadOnlyFileIsReadAndLeftAsItWas)
{
    // The user made the file read-only: Windows refuses to move anything over it, so it keeps its
    // bytes and its attribute, as the POSIX build leaves a file whose owner cannot write it. The
    // new identifier lives in memory only, and the next record makes another.
    ASSERT_TRUE (familyFolder().createDirectory());
    const juce::String original ("{\"uiScale\": 150}");
    ASSERT_TRUE (expectedFile().replaceWithText (original));
    const auto path = expectedFile().getFullPathName();
    ASSERT_TRUE (SetFileAttributesW (path.toWideCharPointer(), FILE_ATTRIBUTE_READONLY));

    // A read-only file cannot be deleted either: the attribute goes before TearDown's cleanup.
    struct ClearAttribute
    {
        juce::String path;
        ~ClearAttribute()   { SetFileAttributesW (path.toWideCharPointer(), FILE_ATTRIBUTE_NORMAL); }
    };

    const ClearAttribute clear { path };

    juce::String firstId;

    {
        const SharedSettings settings;
        firstId = settings.sessionId;
        EXPECT_EQ (settings.uiScale, 150);
        EXPECT_EQ (settings.sessionId.length(), 32);
        EXPECT_FALSE (settings.settingsFileWasMissing);
    }

    {
        const SharedSettings next;
        EXPECT_EQ (next.uiScale, 150);
        EXPECT_NE (next.sessionId, firstId);
    }

    const auto attributes = GetFileAttributesW (path.toWideCharPointer());
    EXPECT_NE (attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE (attributes & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ (expectedFile().loadFileAsString(), original);
    EXPECT_EQ (folderContents(), juce::Array<juce::File> { expectedFile() });
}

TEST_F (RoamingSettings, AFileLockedForAMomentIsNeitherReadNorReplacedOnceFree)
{
    // Windows lets a program open a file for itself alone, which POSIX has no way to do: loading
    // then finds a file it cannot read. The lock is let go a moment later, while a save, were one
    // made, would still be retrying its replacement: good settings must not give way to defaults.
    ASSERT_TRUE (familyFolder().createDirectory());
    const juce::String original ("{\"uiScale\": 175}");
    ASSERT_TRUE (expectedFile().replaceWithText (original));

    const auto holder = CreateFileW (expectedFile().getFullPathName().toWideCharPointer(), GENERIC_READ | GENERIC_WRITE,
                                     0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE (holder, INVALID_HANDLE_VALUE);

    std::thread releaser ([holder]
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (150));
        CloseHandle (holder);
    });

    {
        const SharedSettings settings;
        EXPECT_EQ (settings.uiScale, 100);
        EXPECT_EQ (settings.sessionId.length(), 32);
        EXPECT_FALSE (settings.settingsFileWasMissing);
    }

    releaser.join();

    EXPECT_EQ (expectedFile().loadFileAsString(), original);
    EXPECT_TRUE (familyFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "*settings*",
                                                juce::File::FollowSymlinks::no)
                     == juce::Array<juce::File> { expectedFile() });
}

TEST_F (RoamingSettings, AHugeFileIsNeitherReadWholeNorReplaced)
{
    // A settings file grown to 64 GiB (sparse, so that it costs the disk nothing) holds far more
    // than the load reads: it counts as a file that cannot be read, at once and without the
    // memory its size announces, and is left as it is.
    ASSERT_TRUE (familyFolder().createDirectory());
    ASSERT_TRUE (expectedFile().replaceWithText ("{\"uiScale\": 150}"));
    constexpr LONGLONG size = 64ll << 30;

    {
        const auto handle = CreateFileW (expectedFile().getFullPathName().toWideCharPointer(), GENERIC_WRITE, 0, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE (handle, INVALID_HANDLE_VALUE);

        DWORD unused = 0;
        LARGE_INTEGER end {};
        end.QuadPart = size;
        const auto grown = DeviceIoControl (handle, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &unused, nullptr)
                        && SetFilePointerEx (handle, end, nullptr, FILE_BEGIN)
                        && SetEndOfFile (handle);
        CloseHandle (handle);
        ASSERT_TRUE (grown);
    }

    // The peak cannot be reset, so its growth only shows a load that goes beyond the earlier
    // peak; reading the file whole would go far beyond it.
    const auto peakMemory = []
    {
        PROCESS_MEMORY_COUNTERS counters {};
        counters.cb = sizeof (counters);
        return GetProcessMemoryInfo (GetCurrentProcess(), &counters, sizeof (counters)) ? (juce::int64) counters.PeakWorkingSetSize : -1;
    };

    const auto peakBefore = peakMemory();
    const auto start = juce::Time::getMillisecondCounterHiRes();

    {
        const SharedSettings settings;
        EXPECT_EQ (settings.uiScale, 100);
        EXPECT_EQ (settings.sessionId.length(), 32);
        EXPECT_FALSE (settings.settingsFileWasMissing);
    }

    const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - start;
    const auto peakGrowth = peakMemory() - peakBefore;
    std::cout << "[          ] first use took " << juce::roundToInt (elapsedMs) << " ms, the peak working set grew by "
              << peakGrowth / 1024 << " KiB" << std::endl;

    ASSERT_GT (peakBefore, 0);
    EXPECT_LT (elapsedMs, 2000.0);
    EXPECT_LT (peakGrowth, 64 << 20);
    EXPECT_EQ (expectedFile().getSize(), size);
    EXPECT_EQ (folderContents(), juce::Array<juce::File> { expectedFile() });
}
