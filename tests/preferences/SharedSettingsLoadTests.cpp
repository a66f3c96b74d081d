/*
 * Tests how SharedSettings fills its members when constructed or reloaded from the settings file
 * in the test home that test::SettingsTest provides. The cases cover which defaults survive a
 * missing, unreadable, oversized or malformed file, how each row converts and clamps its value,
 * which migrations run, and how lists, maps and the shortcut registry are filled. Most cases write
 * a document with writeSettings, construct SharedSettings, and compare members. On Linux the
 * hostile-file case runs each load in a child process under a deadline and an address-space cap,
 * measuring resident memory through /proc.
 */
#include "SettingsTestSupport.h"
#include "preferences/SettingsFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <thread>

#if ! JUCE_WINDOWS
 #include "ChildProcess.h"

 #include <fcntl.h>
 #include <sys/resource.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

using namespace vellumtone;

namespace
{
    // Expected results for rows that pass a saturated int through without clamping it.
    constexpr auto intMin = std::numeric_limits<int>::min();
    constexpr auto intMax = std::numeric_limits<int>::max();

    // The identifier keeps the constructor from writing the file back, so each case only loads.
    juce::String fileWith (const juce::String& members)
    {
        // With no members the document holds only the identifier; otherwise they follow after a
        // comma, so members must be JSON key/value pairs separated by commas, without braces.
        return "{\"sessionId\": \"fixed\"" + (members.isEmpty() ? juce::String() : ", " + members) + "}";
    }

    // Adds a one-row check to test::SettingsTest: write a document, construct, compare one member.
    class SharedSettingsLoadTest  : public test::SettingsTest
    {
    protected:
        // A pointer to member lets one helper serve every field of a given type; the members text
        // is printed on failure to name the row.
        template <typename Member>
        void expectLoaded (const juce::String& members, Member SharedSettings::* member, Member expected)
        {
            writeSettings (fileWith (members));
            // Construction alone performs the load, so each row checks a freshly built object.
            const SharedSettings settings;
            EXPECT_EQ (settings.*member, expected) << "from " << members;
        }
    };

    // These are the constructor defaults, not the load defaults: a load of an empty object gives
    // 3.0 for trackpadScrollSpeed and 1 for settingsSchemaVersion, so a test that expects defaults
    // after a successful parse must set those two back first.
    void expectConstructorDefaults (const SharedSettings& s)
    {
        EXPECT_TRUE (s.customScanPaths.empty());
        EXPECT_EQ (s.defaultMidiDirectory, juce::File());
        EXPECT_TRUE (s.showQuickStartOnOpen);
        EXPECT_EQ (s.rightClickMode, 0);
        EXPECT_EQ (s.uiScale, 100);
        EXPECT_EQ (s.uiScalePlugin, -1);
        EXPECT_FALSE (s.usePluginScale);
        EXPECT_TRUE (s.showSynthQuickStart);
        EXPECT_TRUE (s.showModeOnboarding);
        EXPECT_TRUE (s.realisticPianoKeys);
        EXPECT_FALSE (s.pointTimeRail);
        EXPECT_FALSE (s.scanOverlayOnTop);
        EXPECT_EQ (s.scanPanelSections, 1);
        EXPECT_EQ (s.jiRootSource, 0);
        EXPECT_FALSE (s.viewBeforeBarOne);
        EXPECT_EQ (s.pitchBendRange, 48);
        EXPECT_EQ (s.recordOffsetMs, 0);
        EXPECT_EQ (s.followOffset, 0.0);
        EXPECT_EQ (s.trackpadScrollSpeed, 4.0f);
        EXPECT_FALSE (s.autoExpandTimeline);
        EXPECT_FALSE (s.hideGhostsDuringPlayback);
        EXPECT_FALSE (s.mpeHighSampleRecording);
        EXPECT_EQ (s.recordSimplifyMode, 0);
        EXPECT_EQ (s.recordSimplifyStrength, 1.0f);
        EXPECT_EQ (s.recordSimplifyStrengthExpr, 0.75f);
        EXPECT_TRUE (s.recordCaptureLFOs);
        EXPECT_FALSE (s.midiInputsChosen);
        EXPECT_FALSE (s.preserveFineTuning);
        EXPECT_TRUE (s.voicePolishPass);
        EXPECT_FALSE (s.transientFlag);
        EXPECT_TRUE (s.mixerPanelOpen);
        EXPECT_TRUE (s.synthOpensDetached);
        EXPECT_EQ (s.mixerPanelX, -1);
        EXPECT_EQ (s.mixerPanelY, -1);
        EXPECT_EQ (s.keyAnalysisBars, 4);
        EXPECT_EQ (s.cameraFollowSmoothing, 0.5f);
        EXPECT_TRUE (s.cameraRightClickFollow);
        EXPECT_EQ (s.cameraShakeAmount, 0.0f);
        EXPECT_TRUE (s.recordCountIn);
        EXPECT_EQ (s.brushSimplify, 0.3f);
        EXPECT_TRUE (s.brushSnapStart);
        EXPECT_EQ (s.gridOpacity, 0.65f);
        EXPECT_EQ (s.pianoKeyUserWidth, 0);
        EXPECT_FALSE (s.synthSpaceLock);
        EXPECT_TRUE (s.themeGridOpacity.empty());
        EXPECT_TRUE (s.themeGridTone.empty());
        EXPECT_EQ (s.pluginHostingMode, 0);
        EXPECT_FALSE (s.quickBarCollapsed);
        EXPECT_EQ (s.transientValue, 0);
        EXPECT_EQ (s.keyboardLayout, 0);
        EXPECT_FALSE (s.useSoftwareRenderer);
        EXPECT_EQ (s.settingsSchemaVersion, 0);
        EXPECT_TRUE (s.detachedSynthOnTop);
        EXPECT_FALSE (s.usageTelemetryEnabled);
        EXPECT_EQ (s.lastBrowseDirectory, juce::File());
        EXPECT_TRUE (s.seenNewsIds.isEmpty());
        EXPECT_TRUE (s.lastSeenWhatsNewVersion.isEmpty());
        EXPECT_TRUE (s.showWhatsNewOnStartup);
    }

    // True when every tool's key and alternative key and every modifier binding in the registry
    // equal their defaults, as left by the latest load.
    bool registryAtDefaults()
    {
        const auto& registry = getToolShortcutRegistry();

        for (const auto& [id, tool] : registry.current)
            if (tool.key != registry.defaults.at (id).key || tool.alt != registry.defaults.at (id).alt)
                return false;

        for (const auto& [id, binding] : registry.modifiers)
            if (binding.modifier != binding.defaultModifier)
                return false;

        return true;
    }

   #if ! JUCE_WINDOWS
    // Counts the failed assertion parts recorded so far for the running test; comparing the count
    // before and after lets the child tell whether its own checks failed.
    int failedPartsOfThisTest()
    {
        const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
        int failed = 0;

        for (int i = 0; i < result->total_part_count(); ++i)
            failed += result->GetTestPartResult (i).failed() ? 1 : 0;

        return failed;
    }

    /*  Runs the checks in a child process and tells whether they all passed there. A load that
        blocks or reads without end must fail the test instead of hanging the suite or taking the
        machine's memory, so the child is killed at the deadline and its address space is capped.
    */
    testing::AssertionResult passesInChild (const std::function<void()>& checks)
    {
        // The lambda runs in the child, and its return value becomes the exit code: 0 when no new
        // failure was recorded, 1 otherwise; 10.0 is the deadline handed to runInChildProcess.
        const auto outcome = test::runInChildProcess ([&checks]
        {
            // Caps the child's address space at 2 GiB so a runaway read fails to allocate instead
            // of taking the machine's memory.
            const rlimit memory { 2ull << 30, 2ull << 30 };
            setrlimit (RLIMIT_AS, &memory);

            const auto failedBefore = failedPartsOfThisTest();
            checks();
            return failedPartsOfThisTest() == failedBefore ? 0 : 1;
        }, 10.0);

        // Exit code 1 means the checks ran and failed, and gtest in the child has already printed
        // them.
        if (outcome.exitedWith (1))
            return testing::AssertionFailure() << "checks failed in the child (see above)";

        // Any other outcome, such as a kill at the deadline or a crash, is reported through the
        // outcome's own description.
        if (! outcome.exitedWith (0))
            return testing::AssertionFailure() << "the load " << outcome.describe();

        return testing::AssertionSuccess();
    }

    // Uses stat rather than lstat, so a symbolic link to a FIFO also counts as a FIFO.
    bool isFifo (const juce::File& file)
    {
        struct stat info {};
        return stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode);
    }

    // A figure of this process's memory as the kernel keeps it ("VmSize:", "VmHWM:"), in bytes.
    juce::int64 memoryFigure (const char* field)
    {
        // The kernel gives these fields in kB, hence the multiplication by 1024; a missing field
        // parses as 0.
        const auto status = juce::File ("/proc/self/status").loadFileAsString();
        return status.fromFirstOccurrenceOf (field, false, false).upToFirstOccurrenceOf ("\n", false, false)
                   .trim().getLargeIntValue() * 1024;
    }

    // Brings the resident peak down to what is resident now, so that a later peak shows what
    // came after.
    bool resetPeakResident()
    {
        // The result is true only when the descriptor opened and its one byte was written; the
        // descriptor is closed either way.
        const auto descriptor = open ("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
        const auto done = descriptor >= 0 && write (descriptor, "5", 1) == 1;

        if (descriptor >= 0)
            close (descriptor);

        return done;
    }
   #endif
}

//==============================================================================
TEST_F (SharedSettingsLoadTest, NoFileKeepsTheConstructorDefaults)
{
    // With no file written, the constructor keeps every default, flags the file as missing and
    // still makes a session identifier.
    const SharedSettings settings;

    expectConstructorDefaults (settings);
    EXPECT_TRUE (settings.settingsFileWasMissing);
    EXPECT_FALSE (settings.sessionId.isEmpty());
}

TEST_F (SharedSettingsLoadTest, AFolderInTheFilesPlaceCountsAsNoFileAndStays)
{
    // A directory stands where the settings file belongs.
    ASSERT_TRUE (settingsFile().createDirectory());
    {
        const SharedSettings settings;

        expectConstructorDefaults (settings);
        EXPECT_TRUE (settings.settingsFileWasMissing);
        // The load must neither delete nor replace the directory.
        EXPECT_TRUE (settingsFile().isDirectory());
    }

    // A directory with something inside is tried too, and what it holds must still be there after
    // the load.
    ASSERT_TRUE (settingsFile().getChildFile ("inside").replaceWithText ("x"));
    {
        const SharedSettings settings;

        EXPECT_TRUE (settings.settingsFileWasMissing);
        EXPECT_TRUE (settingsFile().getChildFile ("inside").existsAsFile());
    }

    // The parent holds only that directory, so nothing was created beside it, such as a temporary
    // or replacement file.
    EXPECT_EQ (settingsFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (SharedSettingsLoadTest, OnlyARegularFileWithinTheBoundIsReadAndAnythingElseIsLeftAlone)
{
   #if ! JUCE_LINUX
    GTEST_SKIP() << "relies on FIFOs, device files, sparse files and /proc";
   #else
    // The load runs while the window first paints. A FIFO would block it until something writes
    // to it, a device such as /dev/zero would be read until memory runs out; so would a file
    // whose size says nothing of what it holds (64 GiB for a sparse one, 0 for
    // /proc/self/pagemap, which reads on for hundreds of gigabytes) or a valid document far
    // larger than any settings file. None may be read beyond the bound, nor written over.
    const auto path = [this] { return settingsFile().getFullPathName(); };
    // A FIFO outside the settings path, used as the target of the link case so that only the link
    // sits at the settings path.
    const auto otherFifo = home.folder().getChildFile ("elsewhere.fifo");
    // 64 GiB, far beyond the 64 MiB address-space allowance the load gets.
    constexpr juce::int64 sparseSize = 64ll << 30;
    // A valid document of about 160 MB; reading it whole would need more than the 64 MiB
    // allowance, so it must be refused by its size.
    constexpr juce::int64 documentSize = 160000000;

    // Filled by stat once each case is made, so sameFileAsBefore can tell whether the load
    // replaced, resized or touched the file: it compares inode, size and modification time to the
    // nanosecond.
    struct stat before {};
    const auto sameFileAsBefore = [&]
    {
        struct stat now {};
        return stat (path().toRawUTF8(), &now) == 0 && now.st_ino == before.st_ino && now.st_size == before.st_size
            && now.st_mtim.tv_sec == before.st_mtim.tv_sec && now.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
    };

    // Each row makes one kind of file at the settings path and later checks that the same thing is
    // still there after the load.
    const struct
    {
        const char* what;
        std::function<bool()> make;
        std::function<bool()> isUnchanged;
    } cases[] =
    {
        { "a FIFO",
          [&] { return mkfifo (path().toRawUTF8(), 0600) == 0; },
          [&] { return isFifo (settingsFile()) && ! settingsFile().isSymbolicLink(); } },
        { "a link to a FIFO",
          [&] { return mkfifo (otherFifo.getFullPathName().toRawUTF8(), 0600) == 0
                    && symlink (otherFifo.getFullPathName().toRawUTF8(), path().toRawUTF8()) == 0; },
          [&] { return settingsFile().getLinkedTarget() == otherFifo && isFifo (otherFifo); } },
        { "a link to /dev/zero",
          [&] { return symlink ("/dev/zero", path().toRawUTF8()) == 0; },
          [&] { return settingsFile().isSymbolicLink() && settingsFile().getLinkedTarget() == juce::File ("/dev/zero"); } },
        { "a 64 GiB sparse file",
          [&] { return settingsFile().replaceWithText ("{\"uiScale\": 150}") && truncate (path().toRawUTF8(), sparseSize) == 0; },
          [&] { return sameFileAsBefore() && settingsFile().getSize() == sparseSize; } },
        { "a link to /proc/self/pagemap",
          [&] { return symlink ("/proc/self/pagemap", path().toRawUTF8()) == 0; },
          [&] { return settingsFile().getNativeLinkedTarget() == "/proc/self/pagemap"; } },
        { "a valid 160 MB document without an identifier",
          [&]
          {
              // Writes a valid array in chunks of 4096 entries until just under documentSize,
              // leaving room for the closing bracket and brace. The document carries no sessionId,
              // so a load that accepted it would write it back and change the file.
              juce::FileOutputStream out (settingsFile());
              out << "{\"uiScale\": 150, \"seenNewsIds\": [\"news\"";

              while (out.getPosition() < documentSize - 2)
                  out << juce::String::repeatedString (", \"news\"", 4096);

              out << "]}";
              return out.getStatus().wasOk();
          },
          [&] { return sameFileAsBefore(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts from reset() and removes the outside FIFO, so mkfifo and symlink can
        // create their paths afresh.
        reset();
        otherFifo.deleteFile();
        ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (c.make());
        // existsAsFile is required of every kind, links and FIFOs included, before the load is
        // tried.
        ASSERT_TRUE (settingsFile().existsAsFile());
        // The stat snapshot follows links, so for the link cases it describes the target.
        ASSERT_EQ (stat (path().toRawUTF8(), &before), 0);

        const auto loadsNothingAtLittleCost = [&c]
        {
            // The load gets 64 MiB of address space beyond what the process holds: plenty for a
            // read within the bound, far too little for any of these files read whole. The
            // resident peak is shown as the kernel counts it, which lags by a few pages per CPU.
            rlimit memory {};
            ASSERT_EQ (getrlimit (RLIMIT_AS, &memory), 0);
            // Allows the current virtual size plus 64 MiB, never raising the hard limit above what
            // it already was.
            memory.rlim_cur = memory.rlim_max = std::min (memory.rlim_max, (rlim_t) (memoryFigure ("VmSize:") + (64 << 20)));
            ASSERT_EQ (setrlimit (RLIMIT_AS, &memory), 0);
            // The check fails if /proc/self/clear_refs cannot be written, since the peak figure
            // would then include earlier use.
            ASSERT_TRUE (resetPeakResident());

            const auto peakBefore = memoryFigure ("VmHWM:");
            const auto start = juce::Time::getMillisecondCounterHiRes();

            // Construction performs the load being measured.
            const SharedSettings settings;

            const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - start;
            // Time and peak growth are printed for information only; of the two, only the time is
            // asserted.
            std::cout << "[          ] " << c.what << ": first use took " << juce::roundToInt (elapsedMs)
                      << " ms, the resident peak grew by " << (memoryFigure ("VmHWM:") - peakBefore) / 1024 << " KiB" << std::endl;

            // Every member stays at its constructor default, the file counts as present, and a
            // 32-character session identifier is made anyway.
            expectConstructorDefaults (settings);
            EXPECT_FALSE (settings.settingsFileWasMissing);
            EXPECT_EQ (settings.sessionId.length(), 32);
            // 2000 ms catches a load that blocked, well before the child's deadline would.
            EXPECT_LT (elapsedMs, 2000.0);
        };

        // Runs in a child so that the address-space cap and any hang stay out of the test process.
        EXPECT_TRUE (passesInChild (loadsNothingAtLittleCost));

        // Checked in the parent after the child ends: the load neither replaced nor altered what
        // was at the path.
        EXPECT_TRUE (c.isUnchanged());
        // Only the settings entry remains in its folder, so no temporary or replacement file was
        // left behind.
        EXPECT_EQ (settingsFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }

    // Removes the last case's outside FIFO.
    otherFifo.deleteFile();
   #endif
}

TEST_F (SharedSettingsLoadTest, ADocumentLargerThanTheBoundIsNeitherLoadedNorWrittenOver)
{
    // Valid documents without an identifier, padded to an exact size: one that fits is loaded and
    // written back as usual; one a byte larger counts as a file that cannot be read.
    const auto documentOfSize = [] (juce::int64 size)
    {
        // The unknown key's string is padded with x so the whole text is exactly size bytes; head
        // and tail are ASCII, so characters and bytes agree.
        const juce::String head ("{\"uiScale\": 150, \"unknownKey\": \""), tail ("\"}");
        return head + juce::String::repeatedString ("x", (int) size - head.length() - tail.length()) + tail;
    };

    // The two rows straddle SettingsFile::maxBytes, showing that the bound itself is still
    // accepted.
    const struct { const char* what; juce::int64 size; bool loads; } cases[] =
    {
        { "exactly the bound",   SettingsFile::maxBytes,     true },
        { "a byte over it",      SettingsFile::maxBytes + 1, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeSettings (documentOfSize (c.size));
        ASSERT_EQ (settingsFile().getSize(), c.size);
        // Kept to show that the oversized file is left byte for byte as it was.
        const auto before = settingsBytes();

        const SharedSettings settings;

        EXPECT_FALSE (settings.settingsFileWasMissing);
        // A fresh identifier is made in both rows because the document has none.
        EXPECT_EQ (settings.sessionId.length(), 32);

        if (c.loads)
        {
            EXPECT_EQ (settings.uiScale, 150);
            // A document that fits has the new identifier written back into the file; the first
            // 200 characters are printed on failure.
            EXPECT_TRUE (readSettings().contains ("\"sessionId\": \"" + settings.sessionId + "\"")) << readSettings().substring (0, 200);
        }
        else
        {
            // The oversized document changes nothing: every default stays and the file's bytes are
            // untouched.
            expectConstructorDefaults (settings);
            EXPECT_TRUE (settingsBytes() == before);
        }
    }
}

TEST_F (SharedSettingsLoadTest, TextThatDoesNotParseKeepsTheConstructorDefaults)
{
    // Empty text, a top-level null, number or string, an object missing its closing brace, and
    // plain text: none of these changes a member, even though the truncated object names uiScale
    // and sessionId.
    const char* texts[] = { "", "null", "42", "\"text\"", "{\"uiScale\": 150, \"sessionId\": \"abc\"", "not json at all" };

    for (const auto* text : texts)
    {
        writeSettings (text);
        const SharedSettings settings;

        SCOPED_TRACE (text);
        expectConstructorDefaults (settings);
        EXPECT_FALSE (settings.settingsFileWasMissing);
    }
}

TEST_F (SharedSettingsLoadTest, AnEmptyObjectOrAnArrayGivesTheLoadDefaults)
{
    for (const auto* text : { "{}", "[1, 2]" })
    {
        SCOPED_TRACE (text);
        writeSettings (text);
        // Not const, because two members are set back below.
        SharedSettings settings;

        // What the load defaults change against the constructor defaults: the scroll speed and
        // migration 2's schema version; the identifier is new because the file had none.
        EXPECT_EQ (settings.trackpadScrollSpeed, 3.0f);
        EXPECT_EQ (settings.settingsSchemaVersion, 1);
        // Sets the two load defaults back to their constructor values so that the full default
        // check can cover the rest.
        settings.trackpadScrollSpeed = 4.0f;
        settings.settingsSchemaVersion = 0;
        expectConstructorDefaults (settings);
        EXPECT_FALSE (settings.settingsFileWasMissing);
        // Neither text carries bindings, so the shortcut registry ends at its defaults.
        EXPECT_TRUE (registryAtDefaults());
    }
}

TEST_F (SharedSettingsLoadTest, ReloadingResetsRuntimeMembersAndEmptiesLists)
{
    writeSettings (fileWith ("\"uiScale\": 150"));
    SharedSettings settings;
    // Runtime members and lists are changed before the reload to show that load() resets them
    // rather than merging into them.
    settings.transientFlag = true;
    settings.transientValue = 7;
    settings.usePluginScale = true;
    settings.seenNewsIds.add ("stale");
    settings.themeGridTone["stale"] = 0.5f;
    settings.customScanPaths.push_back (home.folder());

    // load() runs again on the existing object; usePluginScale keeps its changed value because no
    // row reads it.
    settings.load();

    EXPECT_FALSE (settings.transientFlag);
    EXPECT_EQ (settings.transientValue, 0);
    EXPECT_TRUE (settings.usePluginScale);      // never read from the file
    EXPECT_TRUE (settings.seenNewsIds.isEmpty());
    EXPECT_TRUE (settings.themeGridTone.empty());
    EXPECT_TRUE (settings.customScanPaths.empty());
    EXPECT_EQ (settings.uiScale, 150);
}

//==============================================================================
TEST_F (SharedSettingsLoadTest, IntegerRowsConvertAndClamp)
{
    // Each row clamps after a saturating conversion: uiScale to 100..200 (so true, null and text
    // that does not parse give 100), pitchBendRange to 1..96, recordOffsetMs to -150..150,
    // pluginHostingMode to 0..2. keyAnalysisBars keeps 1, 8, 16 or 32 and otherwise falls back to
    // 4. uiScalePlugin keeps negatives but lifts 0 to 100 and caps at 200, so -1e20 reaches
    // intMin. rightClickMode, scanPanelSections and pianoKeyUserWidth pass through unclamped.
    const struct { const char* members; int SharedSettings::* member; int expected; } cases[] =
    {
        { "\"uiScale\": 250",                 &SharedSettings::uiScale, 200 },
        { "\"uiScale\": 50",                  &SharedSettings::uiScale, 100 },
        { "\"uiScale\": 150.9",               &SharedSettings::uiScale, 150 },
        { "\"uiScale\": \"150\"",             &SharedSettings::uiScale, 150 },
        { "\"uiScale\": \"abc\"",             &SharedSettings::uiScale, 100 },
        { "\"uiScale\": true",                &SharedSettings::uiScale, 100 },
        { "\"uiScale\": null",                &SharedSettings::uiScale, 100 },
        { "\"uiScale\": 1e10",                &SharedSettings::uiScale, 200 },
        { "\"uiScale\": -1e20",               &SharedSettings::uiScale, 100 },
        { "\"uiScale\": 1e300",               &SharedSettings::uiScale, 200 },
        { "\"uiScale\": 4294967446",          &SharedSettings::uiScale, 200 },
        { "\"uiScale\": \"-2147483648\"",     &SharedSettings::uiScale, 100 },
        { "\"uiScalePlugin\": -5",            &SharedSettings::uiScalePlugin, -5 },
        { "\"uiScalePlugin\": 0",             &SharedSettings::uiScalePlugin, 100 },
        { "\"uiScalePlugin\": 300",           &SharedSettings::uiScalePlugin, 200 },
        { "\"uiScalePlugin\": 1e10",          &SharedSettings::uiScalePlugin, 200 },
        { "\"uiScalePlugin\": -1e20",         &SharedSettings::uiScalePlugin, intMin },
        { "\"pitchBendRange\": 0",            &SharedSettings::pitchBendRange, 1 },
        { "\"pitchBendRange\": 200",          &SharedSettings::pitchBendRange, 96 },
        { "\"recordOffsetMs\": -200",         &SharedSettings::recordOffsetMs, -150 },
        { "\"recordOffsetMs\": 151",          &SharedSettings::recordOffsetMs, 150 },
        { "\"keyAnalysisBars\": 16",          &SharedSettings::keyAnalysisBars, 16 },
        { "\"keyAnalysisBars\": 1",           &SharedSettings::keyAnalysisBars, 1 },
        { "\"keyAnalysisBars\": 32",          &SharedSettings::keyAnalysisBars, 32 },
        { "\"keyAnalysisBars\": 2",           &SharedSettings::keyAnalysisBars, 4 },
        { "\"keyAnalysisBars\": 0",           &SharedSettings::keyAnalysisBars, 4 },
        { "\"keyAnalysisBars\": 64",          &SharedSettings::keyAnalysisBars, 4 },
        { "\"keyAnalysisBars\": -1",          &SharedSettings::keyAnalysisBars, 4 },
        { "\"keyAnalysisBars\": 8.7",         &SharedSettings::keyAnalysisBars, 8 },
        { "\"pluginHostingMode\": 5",         &SharedSettings::pluginHostingMode, 2 },
        { "\"pluginHostingMode\": -1",        &SharedSettings::pluginHostingMode, 0 },
        { "\"keyboardLayout\": 3",            &SharedSettings::keyboardLayout, 2 },
        { "\"rightClickMode\": 1e10",         &SharedSettings::rightClickMode, intMax },
        { "\"rightClickMode\": -1e20",        &SharedSettings::rightClickMode, intMin },
        { "\"rightClickMode\": 10000000000",  &SharedSettings::rightClickMode, intMax },
        { "\"scanPanelSections\": -7",        &SharedSettings::scanPanelSections, -7 },
        { "\"jiRootSource\": \"12 tones\"",   &SharedSettings::jiRootSource, 12 },
        { "\"mixerPanelX\": 640",             &SharedSettings::mixerPanelX, 640 },
        { "\"mixerPanelY\": -20.5",           &SharedSettings::mixerPanelY, -20 },
        { "\"pianoKeyUserWidth\": 2147483647", &SharedSettings::pianoKeyUserWidth, intMax },
        { "",                                 &SharedSettings::mixerPanelX, -1 },
        { "",                                 &SharedSettings::pitchBendRange, 48 },
        { "",                                 &SharedSettings::keyAnalysisBars, 4 },
    };

    // Rows with empty members leave the key out, so they check the load default, which matches the
    // constructor's for these three.
    for (const auto& c : cases)
        expectLoaded (c.members, c.member, c.expected);
}

TEST_F (SharedSettingsLoadTest, FloatingRowsConvertAndClamp)
{
    // Floats clamp per row after the double conversion: brushSimplify to 0.05..1,
    // trackpadScrollSpeed to 1..5, cameraShakeAmount to 0..1. NaN, however spelled, falls back to
    // the row's default, while infinities clamp like large numbers. null and true give 0 and 1
    // before clamping.
    const struct { const char* members; float SharedSettings::* member; float expected; } cases[] =
    {
        { "\"brushSimplify\": 0",                   &SharedSettings::brushSimplify, 0.05f },
        { "\"brushSimplify\": 2",                   &SharedSettings::brushSimplify, 1.0f },
        { "\"brushSimplify\": 0.4",                 &SharedSettings::brushSimplify, 0.4f },
        { "\"trackpadScrollSpeed\": 0.5",           &SharedSettings::trackpadScrollSpeed, 1.0f },
        { "\"trackpadScrollSpeed\": 4.5",           &SharedSettings::trackpadScrollSpeed, 4.5f },
        { "",                                       &SharedSettings::trackpadScrollSpeed, 3.0f },
        { "\"trackpadScrollSpeed\": 1e300",         &SharedSettings::trackpadScrollSpeed, 5.0f },
        { "\"trackpadScrollSpeed\": \"inf\"",       &SharedSettings::trackpadScrollSpeed, 5.0f },
        { "\"trackpadScrollSpeed\": \"-inf\"",      &SharedSettings::trackpadScrollSpeed, 1.0f },
        { "\"trackpadScrollSpeed\": \"nan\"",       &SharedSettings::trackpadScrollSpeed, 3.0f },
        { "\"trackpadScrollSpeed\": \"-NaN\"",      &SharedSettings::trackpadScrollSpeed, 3.0f },
        { "\"gridOpacity\": \"nan\"",               &SharedSettings::gridOpacity, 0.65f },
        { "\"gridOpacity\": null",                  &SharedSettings::gridOpacity, 0.0f },
        { "\"gridOpacity\": true",                  &SharedSettings::gridOpacity, 1.0f },
        { "\"cameraFollowSmoothing\": \"0.25\"",    &SharedSettings::cameraFollowSmoothing, 0.25f },
        { "\"cameraFollowSmoothing\": \"nan\"",     &SharedSettings::cameraFollowSmoothing, 0.5f },
        { "\"cameraShakeAmount\": -0.5",            &SharedSettings::cameraShakeAmount, 0.0f },
        { "\"cameraShakeAmount\": 1e10",            &SharedSettings::cameraShakeAmount, 1.0f },
        { "\"cameraShakeAmount\": \"1e99999999999\"", &SharedSettings::cameraShakeAmount, 1.0f },
    };

    for (const auto& c : cases)
        expectLoaded (c.members, c.member, c.expected);

    // followOffset is a double row clamped to 0..4 with the same NaN fallback; the last row shows
    // that it keeps double precision rather than passing through float.
    const struct { const char* members; double expected; } offsets[] =
    {
        { "\"followOffset\": -1",                0.0 },
        { "\"followOffset\": 9.5",               4.0 },
        { "\"followOffset\": 2.5",               2.5 },
        { "\"followOffset\": \"nan\"",           0.0 },
        { "\"followOffset\": \"1e99999999999\"", 4.0 },
        { "\"followOffset\": 0.123456789012345678", 0.123456789012345678 },
    };

    for (const auto& c : offsets)
        expectLoaded (c.members, &SharedSettings::followOffset, c.expected);
}

TEST_F (SharedSettingsLoadTest, BooleanRowsConvert)
{
    // Booleans follow SettingsValue::toBool, so null turns a true default off, and a tiny nonzero
    // number such as 1e-300 counts as true.
    const struct { const char* members; bool SharedSettings::* member; bool expected; } cases[] =
    {
        { "\"showQuickStartOnOpen\": null",        &SharedSettings::showQuickStartOnOpen, false },
        { "",                                      &SharedSettings::showQuickStartOnOpen, true },
        { "\"showQuickStartOnOpen\": \"yes\"",     &SharedSettings::showQuickStartOnOpen, true },
        { "\"showQuickStartOnOpen\": \" TRUE \"",  &SharedSettings::showQuickStartOnOpen, true },
        { "\"showQuickStartOnOpen\": 2",           &SharedSettings::showQuickStartOnOpen, true },
        { "\"showQuickStartOnOpen\": {}",          &SharedSettings::showQuickStartOnOpen, true },
        { "\"showQuickStartOnOpen\": \"no\"",      &SharedSettings::showQuickStartOnOpen, false },
        { "\"showQuickStartOnOpen\": 0",           &SharedSettings::showQuickStartOnOpen, false },
        { "\"pointTimeRail\": true",               &SharedSettings::pointTimeRail, true },
        { "\"pointTimeRail\": \"1\"",              &SharedSettings::pointTimeRail, true },
        { "\"voicePolishPass\": false",            &SharedSettings::voicePolishPass, false },
        { "\"usageTelemetryEnabled\": 1e-300",     &SharedSettings::usageTelemetryEnabled, true },
        { "\"showWhatsNewOnStartup\": \"0\"",      &SharedSettings::showWhatsNewOnStartup, false },
        { "",                                      &SharedSettings::detachedSynthOnTop, true },
    };

    for (const auto& c : cases)
        expectLoaded (c.members, c.member, c.expected);
}

//==============================================================================
TEST_F (SharedSettingsLoadTest, RecordingDefaultsMigrateUnlessTheFileIsMarked)
{
    // The stored recording simplify values are kept only when recordDefaultsV2 converts to true;
    // otherwise they become 0, 1.0 and 0.75 whatever the file holds.
    const struct { const char* marker; int mode; float strength, expression; } cases[] =
    {
        { "\"recordDefaultsV2\": true, ",   2, 0.4f, 0.2f },
        { "\"recordDefaultsV2\": \"yes\", ", 2, 0.4f, 0.2f },
        { "",                               0, 1.0f, 0.75f },
        { "\"recordDefaultsV2\": false, ",  0, 1.0f, 0.75f },
        { "\"recordDefaultsV2\": null, ",   0, 1.0f, 0.75f },
    };

    for (const auto& c : cases)
    {
        writeSettings (fileWith (juce::String (c.marker)
                                 + "\"recordSimplifyMode\": 2, \"recordSimplifyStrength\": 0.4, \"recordSimplifyStrengthExpr\": 0.2"));
        const SharedSettings settings;

        EXPECT_EQ (settings.recordSimplifyMode, c.mode) << c.marker;
        EXPECT_EQ (settings.recordSimplifyStrength, c.strength) << c.marker;
        EXPECT_EQ (settings.recordSimplifyStrengthExpr, c.expression) << c.marker;
    }

    // The clamps apply before the migration looks at them.
    writeSettings (fileWith ("\"recordDefaultsV2\": true, \"recordSimplifyMode\": 9, \"recordSimplifyStrength\": -1, \"recordSimplifyStrengthExpr\": \"nan\""));
    // With the marker set nothing is replaced: mode 9 clamps to 2, strength -1 to 0, and the NaN
    // expression strength falls back to 0.75.
    const SharedSettings clamped;
    EXPECT_EQ (clamped.recordSimplifyMode, 2);
    EXPECT_EQ (clamped.recordSimplifyStrength, 0.0f);
    EXPECT_EQ (clamped.recordSimplifyStrengthExpr, 0.75f);
}

TEST_F (SharedSettingsLoadTest, SchemaMigrationTurnsTheSoftwareRendererOff)
{
    // A saturated schema version below 1, or none at all, runs the migration, which turns the
    // software renderer off and sets the version to 1. Versions of 1 or more keep both the
    // renderer and their value, with 1e20 pinned at intMax.
    const struct { const char* version; bool renderer; int expectedVersion; } cases[] =
    {
        { ", \"settingsSchemaVersion\": 1",  true,  1 },
        { ", \"settingsSchemaVersion\": 0",  false, 1 },
        { "",                                false, 1 },
        { ", \"settingsSchemaVersion\": -3", false, 1 },
        { ", \"settingsSchemaVersion\": 7",  true,  7 },
        { ", \"settingsSchemaVersion\": -1e20", false, 1 },
        { ", \"settingsSchemaVersion\": 1e20",  true,  intMax },
    };

    for (const auto& c : cases)
    {
        writeSettings (fileWith (juce::String ("\"useSoftwareRenderer\": true") + c.version));
        const SharedSettings settings;

        EXPECT_EQ (settings.useSoftwareRenderer, c.renderer) << c.version;
        EXPECT_EQ (settings.settingsSchemaVersion, c.expectedVersion) << c.version;
    }
}

//==============================================================================
TEST_F (SharedSettingsLoadTest, ThemeLevelsAreClampedPerName)
{
    // Tone values go through the float conversion and clamp to -1..1 per name. The NaN entry is
    // dropped rather than defaulted, and an array in place of an object leaves the opacity map
    // empty.
    writeSettings (fileWith ("\"themeGridTone\": {\"a\": -3, \"b\": 0.5, \"c\": \"0.25\", \"d\": true, \"e\": \"nan\", \"Zed\": 1e300}, "
                             "\"themeGridOpacity\": [0.5]"));
    const SharedSettings settings;

    const std::map<juce::String, float> expectedTone { { "Zed", 1.0f }, { "a", -1.0f }, { "b", 0.5f }, { "c", 0.25f }, { "d", 1.0f } };
    EXPECT_EQ (settings.themeGridTone, expectedTone);
    EXPECT_TRUE (settings.themeGridOpacity.empty());

    // Opacity clamps to 0..1, and names that differ only in case stay separate entries.
    writeSettings (fileWith ("\"themeGridOpacity\": {\"Midnight\": 1.5, \"Paper\": -0.5, \"midnight\": 0.3}"));
    const SharedSettings opacity;
    const std::map<juce::String, float> expectedOpacity { { "Midnight", 1.0f }, { "Paper", 0.0f }, { "midnight", 0.3f } };
    EXPECT_EQ (opacity.themeGridOpacity, expectedOpacity);
}

TEST_F (SharedSettingsLoadTest, NewsIdentifiersKeepFirstOccurrences)
{
    // Each element goes through the text conversion, so 7 and true become "7" and "1". Only exact
    // repeats are dropped, so "A" and the empty text stay, while the later "7" is dropped because
    // the number already gave "7".
    writeSettings (fileWith ("\"seenNewsIds\": [\"a\", \"A\", \"a\", \"\", 7, \"7\", true]"));
    const SharedSettings settings;

    EXPECT_EQ (settings.seenNewsIds, juce::StringArray ({ "a", "A", "", "7", "1" }));

    // A string in place of the array gives an empty list.
    writeSettings (fileWith ("\"seenNewsIds\": \"a\""));
    EXPECT_TRUE (SharedSettings().seenNewsIds.isEmpty());
}

TEST_F (SharedSettingsLoadTest, AHundredThousandNewsIdentifiersLoadQuicklyAndInFileOrder)
{
    // Distinct identifiers in file order, with repeats of earlier ones, upper-case twins (which
    // count as different) and a repeated empty text sprinkled in: nearly 2 MB.
    constexpr int numDistinct = 100000;
    juce::StringArray expected;
    juce::MemoryOutputStream list;
    bool first = true;

    // Appends one JSON string to the list and records it as expected only when it is new, so
    // expected holds first occurrences in file order.
    const auto write = [&] (const juce::String& id, bool isNew)
    {
        list << (first ? "" : ", ") << juce::JSON::toString (id);
        first = false;

        if (isNew)
            expected.add (id);
    };

    // Zero-padded hex gives each index its own identifier of fixed length.
    const auto idFor = [] (int i) { return "news-" + juce::String::toHexString (i).paddedLeft ('0', 8); };

    for (int i = 0; i < numDistinct; ++i)
    {
        write (idFor (i), true);

        // Repeats an earlier identifier, since i / 3 is below i for every i that meets this test.
        if (i % 7 == 3)
            write (idFor (i / 3), false);

        // Upper-casing changes the prefix as well, so the twin is always a new identifier.
        if (i % 1000 == 10)
            write (idFor (i).toUpperCase(), true);

        // The empty text is new at index 5 and a repeat at 50000.
        if (i == 5 || i == 50000)
            write ({}, i == 5);
    }

    // The first and last identifiers repeat once more at the end.
    write (idFor (0), false);
    write (idFor (numDistinct - 1), false);

    writeSettings (fileWith ("\"seenNewsIds\": [" + list.toString() + "]"));
    // Confirms the document reached the size the test is meant to exercise.
    ASSERT_GT (settingsFile().getSize(), 1600000);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const SharedSettings settings;
    const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - start;

    std::cout << "[          ] loaded " << settings.seenNewsIds.size() << " news identifiers from "
              << settingsFile().getSize() << " bytes in " << juce::roundToInt (elapsedMs) << " ms" << std::endl;

    EXPECT_EQ (settings.seenNewsIds, expected);
    // The bound is loose; it catches a load whose cost grows far faster than the list.
    EXPECT_LT (elapsedMs, 10000.0) << "the window's first paint waits for this load";
}

TEST_F (SharedSettingsLoadTest, ScanPathsKeepOnlyExistingFolders)
{
    const auto folder = home.folder().getChildFile ("plugins");
    const auto regularFile = home.folder().getChildFile ("file.txt");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (regularFile.replaceWithText ("x"));

    const auto quoted = [] (const juce::File& f) { return juce::JSON::toString (f.getFullPathName()); };
    // The list holds an existing folder twice, a missing path, a regular file, a number and null.
    // Only the folder survives, and both of its entries are kept.
    writeSettings (fileWith ("\"customScanPaths\": [" + quoted (folder) + ", " + quoted (home.folder().getChildFile ("missing"))
                             + ", " + quoted (folder) + ", " + quoted (regularFile) + ", 5, null]"));
    const SharedSettings settings;

    EXPECT_EQ (settings.customScanPaths, (std::vector<juce::File> { folder, folder }));
}

TEST_F (SharedSettingsLoadTest, FoldersAreSetOnlyFromNonEmptyText)
{
    const auto kept = home.folder().getChildFile ("kept");
    const auto missing = home.folder().getChildFile ("does not exist");

    // An empty string leaves defaultMidiDirectory unset, while a path to a folder that does not
    // exist is still taken for lastBrowseDirectory.
    writeSettings (fileWith ("\"defaultMidiDirectory\": \"\", \"lastBrowseDirectory\": " + juce::JSON::toString (missing.getFullPathName())));
    SharedSettings settings;
    EXPECT_EQ (settings.defaultMidiDirectory, juce::File());
    EXPECT_EQ (settings.lastBrowseDirectory, missing);

    settings.defaultMidiDirectory = kept;
    settings.lastBrowseDirectory = kept;
    // On reload, empty text and null leave both folders as they were set.
    writeSettings (fileWith ("\"defaultMidiDirectory\": \"\", \"lastBrowseDirectory\": null"));
    settings.load();
    EXPECT_EQ (settings.defaultMidiDirectory, kept);
    EXPECT_EQ (settings.lastBrowseDirectory, kept);

    // An array in place of the object leaves both alone too.
    writeSettings ("[1, 2]");
    // Only defaultMidiDirectory is checked here, since both were set to the same folder.
    settings.load();
    EXPECT_EQ (settings.defaultMidiDirectory, kept);
}

TEST_F (SharedSettingsLoadTest, TextRowsAreStoredAsRead)
{
    // sessionId is taken as written, with no format check, and a numeric version is stored as its
    // text.
    writeSettings ("{\"sessionId\": \"Not-A-UUID {x}\", \"lastSeenWhatsNewVersion\": 2.5}");
    const SharedSettings settings;

    EXPECT_EQ (settings.sessionId, "Not-A-UUID {x}");
    EXPECT_EQ (settings.lastSeenWhatsNewVersion, "2.5");
}

TEST_F (SharedSettingsLoadTest, BindingsReachTheRegistryOnlyAsObjects)
{
    // A string or an array for shortcuts and an array or null for modifiers: none of them reach
    // the registry.
    for (const auto* members : { "\"shortcuts\": \"q\", \"modifiers\": [\"shift\"]",
                                 "\"shortcuts\": [{\"toolPencil\": {\"key\": \"x\"}}], \"modifiers\": null" })
    {
        writeSettings (fileWith (members));
        const SharedSettings settings;
        EXPECT_TRUE (registryAtDefaults()) << members;
    }

    writeSettings (fileWith ("\"shortcuts\": {\"toolPencil\": {\"key\": \"x\"}}, \"modifiers\": {\"highlightSelect\": \"shift\"}"));
    const SharedSettings settings;
    const auto& registry = getToolShortcutRegistry();
    // Only the key named in the row changes; the alternative key keeps the 'm' the test expects as
    // its default.
    EXPECT_EQ (registry.current.at (0).key, (juce::juce_wchar) 'x');
    EXPECT_EQ (registry.current.at (0).alt, (juce::juce_wchar) 'm');
    EXPECT_EQ (registry.modifiers.at (0).modifier, (int) ToolShortcutRegistry::shift);
}

TEST_F (SharedSettingsLoadTest, TheLastOfRepeatedKeysCounts)
{
    // With a repeated key, the last value in the document is the one loaded.
    writeSettings (fileWith ("\"uiScale\": 120, \"uiScale\": 130"));
    EXPECT_EQ (SharedSettings().uiScale, 130);
}
