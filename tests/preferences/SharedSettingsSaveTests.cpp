/*
 * Tests for the SharedSettings record and its settings file in the fixture's test home. Building a
 * record loads settings.json. A missing file, or an object without a usable sessionId, is written
 * back as one normalized line with a new 32-digit identifier. A file that has an identifier, does
 * not parse or cannot be read keeps its bytes. On POSIX, runSaveHelper spawns a save helper with a
 * failure library preloaded, which lets the tests cover failing writes, failing renames,
 * permissions and symbolic links. The last test checks that getSharedSettings hands every thread
 * the same record.
 */
#include "SettingsTestSupport.h"

#include <csignal>
#include <string>
#include <string_view>
#include <vector>
#include <thread>

#if ! JUCE_WINDOWS
 #include "ChildProcess.h"

 #include <spawn.h>
 #include <sys/resource.h>
 #include <sys/stat.h>
 #include <unistd.h>

 // The process environment array; runSaveHelper walks it to pass the parent's variables on to the
 // helper.
 extern char** environ;
#endif

using namespace vellumtone;

namespace
{
    using SharedSettingsSaveTest = test::SettingsTest;
    using test::filesIn;

    // The exact text a record writes when no file exists, with @ID@ replaced by the new sessionId.
    // The comparison is byte for byte, so key order and number spelling matter. For example,
    // brushSimplify 0.300000011920929 is the float 0.3 widened to double and printed to 15
    // significant digits.
    const char* const defaultsLine =
        "{\"customScanPaths\": [], \"seenNewsIds\": [], \"lastSeenWhatsNewVersion\": \"\", \"showWhatsNewOnStartup\": true, "
        "\"sessionId\": \"@ID@\", \"showQuickStartOnOpen\": true, \"rightClickMode\": 0, \"uiScale\": 100, \"uiScalePlugin\": -1, "
        "\"showSynthQuickStart\": true, \"showModeOnboarding\": true, \"realisticPianoKeys\": true, \"pointTimeRail\": false, "
        "\"scanOverlayOnTop\": false, \"scanPanelSections\": 1, \"jiRootSource\": 0, \"viewBeforeBarOne\": false, "
        "\"pitchBendRange\": 48, \"recordOffsetMs\": 0, \"followOffset\": 0.0, \"trackpadScrollSpeed\": 4.0, "
        "\"autoExpandTimeline\": false, \"hideGhostsDuringPlayback\": false, \"mpeHighSampleRecording\": false, "
        "\"recordSimplifyMode\": 0, \"recordSimplifyStrength\": 1.0, \"recordSimplifyStrengthExpr\": 0.75, "
        "\"recordCaptureLFOs\": true, \"midiInputsChosen\": false, \"preserveFineTuning\": false, \"voicePolishPass\": true, "
        "\"recordDefaultsV2\": true, \"mixerPanelOpen\": true, \"synthOpensDetached\": true, \"mixerPanelX\": -1, "
        "\"mixerPanelY\": -1, \"keyAnalysisBars\": 4, \"cameraFollowSmoothing\": 0.5, \"cameraRightClickFollow\": true, "
        "\"cameraShakeAmount\": 0.0, \"brushSimplify\": 0.300000011920929, \"recordCountIn\": true, \"brushSnapStart\": true, "
        "\"pianoKeyUserWidth\": 0, \"synthSpaceLock\": false, \"gridOpacity\": 0.649999976158142, \"themeGridOpacity\": {}, "
        "\"themeGridTone\": {}, \"pluginHostingMode\": 0, \"quickBarCollapsed\": false, \"keyboardLayout\": 0, "
        "\"useSoftwareRenderer\": false, \"settingsSchemaVersion\": 0, \"detachedSynthOnTop\": true, "
        "\"usageTelemetryEnabled\": false}";

    // Returns an object's property names in stored order, or an empty array for a var that is not
    // an object (array, string, void), because getDynamicObject is null for those.
    juce::StringArray keysOf (const juce::var& object)
    {
        juce::StringArray keys;

        if (auto* o = object.getDynamicObject())
            for (const auto& property : o->getProperties())
                keys.add (property.name.toString());

        return keys;
    }

   #if ! JUCE_WINDOWS
    /*  Runs the save helper in the given mode with HOME set to the given folder and, when a shim
        mode is given, with the failure library preloaded in that mode (see SettingsFailureShim.c),
        logging to `shimLog` in "watch" mode; returns its exit code, or -1 when it did not exit
        by itself.
    */
    int runSaveHelper (const char* mode, const juce::File& home, const char* shimMode = nullptr, const juce::File& shimLog = {})
    {
        // HOME comes first and points at the test folder, so the helper reads and writes the
        // settings file under the test home rather than the real one.
        std::vector<std::string> environment { "HOME=" + home.getFullPathName().toStdString() };

        // The preload and its two control variables are added only when a shim mode is given;
        // without one the helper runs unaltered, which gives the cases that expect a normal
        // rewrite.
        if (shimMode != nullptr)
        {
            environment.push_back (std::string ("LD_PRELOAD=") + VELLUMTONE_SETTINGS_FAILURE_SHIM);
            environment.push_back (std::string ("VELLUMTONE_SETTINGS_SHIM=") + shimMode);
            // The log path is passed even when shimLog is the default empty File, giving an empty
            // value.
            environment.push_back ("VELLUMTONE_SETTINGS_SHIM_LOG=" + shimLog.getFullPathName().toStdString());
        }

        // Copies the parent's environment except HOME, LD_PRELOAD and every
        // VELLUMTONE_SETTINGS_SHIM* entry, so the values set above are the only ones the helper
        // sees. rfind (prefix, 0) == 0 is a starts-with test.
        for (auto** variable = environ; *variable != nullptr; ++variable)
        {
            const std::string_view entry (*variable);

            if (entry.rfind ("HOME=", 0) != 0 && entry.rfind ("LD_PRELOAD=", 0) != 0 && entry.rfind ("VELLUMTONE_SETTINGS_SHIM", 0) != 0)
                environment.emplace_back (entry);
        }

        // These pointers point into the strings held by environment, so that vector must not grow
        // or change from here until the spawn.
        std::vector<char*> environmentPointers;

        for (auto& entry : environment)
            environmentPointers.push_back (entry.data());

        // posix_spawn takes a null-terminated environment array, just as it takes a
        // null-terminated argv.
        environmentPointers.push_back (nullptr);

        // Mutable copies, because argv takes char* and not const char*.
        std::string helper (VELLUMTONE_SETTINGS_SAVE_HELPER), modeArgument (mode);
        char* arguments[] = { helper.data(), modeArgument.data(), nullptr };
        pid_t child = 0;

        // A failed spawn returns -1, the same value as an abnormal end, so a caller that expects 0
        // fails either way.
        if (posix_spawn (&child, helper.c_str(), nullptr, nullptr, arguments, environmentPointers.data()) != 0)
            return -1;

        const auto outcome = test::waitForChildProcess ((int) child);
        // Only a normal exit yields its code. A signal or any other outcome maps to -1.
        return outcome.kind == test::ChildOutcome::Kind::exited ? outcome.code : -1;
    }
   #endif
}

//==============================================================================
TEST_F (SharedSettingsSaveTest, WithoutAFileWritesTheDefaultsOnOneLine)
{
    // The fixture starts with no settings file, so constructing the record must create it.
    const SharedSettings settings;

    ASSERT_TRUE (settingsFile().existsAsFile());
    EXPECT_EQ (readSettings(), juce::String (defaultsLine).replace ("@ID@", settings.sessionId));

    // Plain UTF-8 without a byte-order mark and without a line break at the end.
    const auto bytes = settingsBytes();
    // The size is checked first so that indexing the first and last bytes is valid.
    ASSERT_GT (bytes.getSize(), 0u);
    EXPECT_EQ (static_cast<const char*> (bytes.getData())[0], '{');
    EXPECT_EQ (static_cast<const char*> (bytes.getData())[bytes.getSize() - 1], '}');

    // Nothing but the file itself is left in the folder.
    EXPECT_EQ (filesIn (settingsFile().getParentDirectory()), juce::Array<juce::File> { settingsFile() });
}

// The identifier is a version 4 UUID in 32 lowercase hex digits without dashes. Digit 12 is the
// version nibble '4', and digit 16 is the variant nibble, one of 8, 9, a or b.
TEST_F (SharedSettingsSaveTest, TheNewIdentifierIsAVersionFourUuid)
{
    const SharedSettings settings;
    const auto& id = settings.sessionId;

    ASSERT_EQ (id.length(), 32);
    EXPECT_TRUE (id.containsOnly ("0123456789abcdef")) << id;
    EXPECT_EQ (id[12], (juce::juce_wchar) '4');
    EXPECT_TRUE (juce::String ("89ab").containsChar (id[16])) << id;

    // The next record finds that identifier in the file; without the file it makes a new one.
    EXPECT_EQ (SharedSettings().sessionId, id);
    // With the file gone, the next record counts as a first use and has to generate a new
    // identifier.
    ASSERT_TRUE (settingsFile().deleteFile());
    EXPECT_NE (SharedSettings().sessionId, id);
}

TEST_F (SharedSettingsSaveTest, AFileWithAnIdentifierIsNeverWritten)
{
    // An identifier, an out-of-range uiScale and an unknown key. Because an identifier is present,
    // none of this is normalized on disk.
    writeSettings ("{ \"sessionId\" : \"abc\", \"uiScale\": 999, \"unknown\": [1,2] }\n");
    const auto before = settingsBytes();
    // The modification time is backdated so that any rewrite would show. The check divides by 1000
    // and so compares whole seconds only.
    const auto oldTime = juce::Time (2001, 0, 1, 12, 0);
    ASSERT_TRUE (settingsFile().setLastModificationTime (oldTime));

    {
        const SharedSettings settings;
        EXPECT_EQ (settings.sessionId, "abc");
        // 999 loads as 200, so the loaded uiScale is clamped to 200 in memory while the file keeps
        // 999.
        EXPECT_EQ (settings.uiScale, 200);
    }

    EXPECT_EQ (settingsBytes(), before);
    EXPECT_EQ (settingsFile().getLastModificationTime().toMilliseconds() / 1000, oldTime.toMilliseconds() / 1000);
}

TEST_F (SharedSettingsSaveTest, AFileWithoutAnIdentifierIsRewrittenFromTheLoadedValues)
{
    // The path is JSON-quoted so it can be spliced into the document and compared with the
    // writer's own quoting.
    const auto browse = juce::JSON::toString (home.folder().getChildFile ("browse").getFullPathName());

    // Two passes: one without a sessionId member and one with an empty sessionId. Both count as
    // lacking an identifier, so both are rewritten.
    for (const auto* idMember : { "", "\"sessionId\": \"\", " })
    {
        SCOPED_TRACE (idMember);
        writeSettings (juce::String ("{") + idMember
                       + "\"unknownKey\": 5, \"uiScale\": 250, \"brushSimplify\": 0, \"recordDefaultsV2\": true, "
                         "\"recordSimplifyMode\": 2, \"themeGridTone\": {\"b\": 0.5, \"a\": -3}, \"seenNewsIds\": [\"n1\", \"n1\", \"n2\"], "
                         "\"lastBrowseDirectory\": " + browse + ", \"keyAnalysisBars\": 3}");
        const SharedSettings settings;

        const auto text = readSettings();
        const auto written = juce::JSON::parse (text);

        // The rewrite uses only known members, so unknown keys are dropped.
        EXPECT_FALSE (text.contains ("unknownKey"));
        // Key order comes from the writer and not from the input. seenNewsIds ["n1", "n1", "n2"]
        // comes out as ["n1", "n2"]: duplicates are removed and first-seen order is kept.
        EXPECT_TRUE (text.startsWith ("{\"customScanPaths\": [], \"seenNewsIds\": [\"n1\", \"n2\"], \"lastSeenWhatsNewVersion\": \"\", "
                                      "\"showWhatsNewOnStartup\": true, \"sessionId\": \"" + settings.sessionId + "\", ")) << text;
        // The input 250 is clamped to 200, the same bound as in the previous test.
        EXPECT_TRUE (text.contains ("\"uiScale\": 200, ")) << text;
        // brushSimplify 0 is raised to a float 0.05, printed after widening to double.
        EXPECT_TRUE (text.contains ("\"brushSimplify\": 0.050000000745058, ")) << text;
        EXPECT_TRUE (text.contains ("\"recordSimplifyMode\": 2, ")) << text;
        // The input 3 comes back as 4.
        EXPECT_TRUE (text.contains ("\"keyAnalysisBars\": 4, ")) << text;
        // Neither member was in the input, yet the rewrite holds trackpadScrollSpeed 3.0 and
        // settingsSchemaVersion 1, where the defaults line has 4.0 and 0.
        EXPECT_TRUE (text.contains ("\"trackpadScrollSpeed\": 3.0, ")) << text;
        EXPECT_TRUE (text.contains ("\"settingsSchemaVersion\": 1, ")) << text;
        // The map is written with its keys sorted, and the input -3 is clamped to -1.0.
        EXPECT_TRUE (text.contains ("\"themeGridTone\": {\"a\": -1.0, \"b\": 0.5}, ")) << text;
        // Optional members such as lastBrowseDirectory are written after usageTelemetryEnabled, at
        // the end of the line.
        EXPECT_TRUE (text.endsWith ("\"usageTelemetryEnabled\": false, \"lastBrowseDirectory\": " + browse + "}")) << text;
        // The count of 56 checks that no member is dropped or doubled beyond the three named as
        // absent.
        EXPECT_EQ (keysOf (written).size(), 56);   // all 59 but "defaultMidiDirectory", "shortcuts", "modifiers"
    }
}

TEST_F (SharedSettingsSaveTest, WhatIsWrittenLoadsBackUnchanged)
{
    // A folder name with non-ASCII text and brackets checks both the path round trip and the
    // escaping.
    const auto folder = home.folder().getChildFile (juce::String::fromUTF8 ("Ordner \xc3\xa4 [x]"));
    ASSERT_TRUE (folder.createDirectory());

    SharedSettings original;
    // The same folder appears twice, and equality after loading means both entries survive.
    original.customScanPaths = { folder, folder };
    original.defaultMidiDirectory = folder;
    original.lastBrowseDirectory = home.folder();
    // An empty string and a non-ASCII mark must both come back.
    original.seenNewsIds = juce::StringArray (juce::Array<juce::String> { "news-1", juce::String::fromUTF8 ("\xe2\x9c\x93"), "" });
    original.lastSeenWhatsNewVersion = "0.9.94";
    original.showWhatsNewOnStartup = false;
    original.uiScale = 175;
    original.uiScalePlugin = 125;
    original.followOffset = 1.0 / 3.0;
    original.trackpadScrollSpeed = 2.2f;
    original.recordSimplifyMode = 1;
    original.recordSimplifyStrength = 0.1f;
    original.recordSimplifyStrengthExpr = 0.9f;
    // An extreme int checks that integers are not narrowed or clamped on their way through the
    // file.
    original.mixerPanelX = -2000000000;
    original.keyAnalysisBars = 32;
    // Float members are compared exactly, so the writer must print enough digits to get the same
    // float back.
    original.cameraShakeAmount = 1.0e-6f;
    original.gridOpacity = 0.123456789f;
    original.themeGridOpacity = { { "Midnight", 0.2f }, { juce::String::fromUTF8 ("N\xc3\xa4me"), 1.0f } };
    original.themeGridTone = { { "a", -0.3f } };
    original.useSoftwareRenderer = true;
    // Loading must not lower a schema version that is above what a rewrite writes.
    original.settingsSchemaVersion = 3;
    original.save();

    const SharedSettings loaded;

    EXPECT_EQ (loaded.sessionId, original.sessionId);
    EXPECT_EQ (loaded.customScanPaths, original.customScanPaths);
    EXPECT_EQ (loaded.defaultMidiDirectory, original.defaultMidiDirectory);
    EXPECT_EQ (loaded.lastBrowseDirectory, original.lastBrowseDirectory);
    EXPECT_EQ (loaded.seenNewsIds, original.seenNewsIds);
    EXPECT_EQ (loaded.lastSeenWhatsNewVersion, original.lastSeenWhatsNewVersion);
    EXPECT_EQ (loaded.showWhatsNewOnStartup, original.showWhatsNewOnStartup);
    EXPECT_EQ (loaded.uiScale, original.uiScale);
    EXPECT_EQ (loaded.uiScalePlugin, original.uiScalePlugin);
    EXPECT_NEAR (loaded.followOffset, original.followOffset, 1.0e-15);     // the file keeps 15 decimals
    EXPECT_EQ (loaded.trackpadScrollSpeed, original.trackpadScrollSpeed);
    EXPECT_EQ (loaded.recordSimplifyMode, original.recordSimplifyMode);
    EXPECT_EQ (loaded.recordSimplifyStrength, original.recordSimplifyStrength);
    EXPECT_EQ (loaded.recordSimplifyStrengthExpr, original.recordSimplifyStrengthExpr);
    EXPECT_EQ (loaded.mixerPanelX, original.mixerPanelX);
    EXPECT_EQ (loaded.keyAnalysisBars, original.keyAnalysisBars);
    EXPECT_EQ (loaded.cameraShakeAmount, original.cameraShakeAmount);
    EXPECT_EQ (loaded.gridOpacity, original.gridOpacity);
    EXPECT_EQ (loaded.themeGridOpacity, original.themeGridOpacity);
    EXPECT_EQ (loaded.themeGridTone, original.themeGridTone);
    EXPECT_EQ (loaded.useSoftwareRenderer, original.useSoftwareRenderer);
    EXPECT_EQ (loaded.settingsSchemaVersion, original.settingsSchemaVersion);

    // Text outside ASCII is escaped the way JUCE escapes it, so the file itself is plain ASCII.
    EXPECT_TRUE (readSettings().contains ("\\u00e4")) << readSettings();
}

TEST_F (SharedSettingsSaveTest, OnlyChangedBindingsAreWritten)
{
    // The key "X" is stored as "x", and the written entry also holds an "alt" of "m" that was not
    // in the input. The modifiers member is left out because it was not changed.
    writeSettings ("{\"shortcuts\": {\"toolPencil\": {\"key\": \"X\"}}}");
    SharedSettings changedShortcut;
    auto text = readSettings();

    EXPECT_TRUE (text.endsWith ("\"usageTelemetryEnabled\": false, \"shortcuts\": {\"toolPencil\": {\"key\": \"x\", \"alt\": \"m\"}}}")) << text;
    EXPECT_FALSE (text.contains ("\"modifiers\""));

    // Clears the process-wide shortcut registry so that the changed shortcut above does not carry
    // over into the second record.
    test::resetRegistry();
    writeSettings ("{\"modifiers\": {\"addPitchPoints\": \"Alt\"}}");
    const SharedSettings changedModifier;
    text = readSettings();

    // The changed modifier is written (as "ctrl"), and shortcuts is left out because, with a fresh
    // registry, none of them differ.
    EXPECT_TRUE (text.endsWith ("\"usageTelemetryEnabled\": false, \"modifiers\": {\"addPitchPoints\": \"ctrl\"}}")) << text;
    EXPECT_FALSE (text.contains ("\"shortcuts\""));
}

TEST_F (SharedSettingsSaveTest, AShortcutKeyOutsideAsciiIsKeptAsItIs)
{
    // Cyrillic capital Zhe and Latin capital E with acute are not folded; only A to Z are.
    writeSettings (juce::String::fromUTF8 ("{\"shortcuts\": {\"toolCut\": {\"key\": \"\xd0\x96\", \"alt\": \"\xc3\x89x\"}, "
                                           "\"toolSelect\": {\"key\": \"Q\"}}}"));
    const SharedSettings settings;
    // The registry filled during the load. Slots 4 and 3 are the ones this test expects toolCut
    // and toolSelect to occupy.
    const auto& registry = getToolShortcutRegistry();

    EXPECT_EQ (registry.current.at (4).key, (juce::juce_wchar) 0x416);
    // The alt text "Éx" keeps only its first character, É.
    EXPECT_EQ (registry.current.at (4).alt, (juce::juce_wchar) 0xc9);
    EXPECT_EQ (registry.current.at (3).key, (juce::juce_wchar) 'q');
    EXPECT_TRUE (readSettings().contains ("\"toolCut\": {\"key\": \"\\u0416\", \"alt\": \"\\u00c9\"}")) << readSettings();
}

//==============================================================================
TEST_F (SharedSettingsSaveTest, AFileThatDoesNotParseIsLeftByteForByte)
{
    // Empty text, JSON null, a number, a string, a truncated object, a byte-order mark before
    // garbage, and a bad value. None yields an object, so each gives defaults and a new identifier
    // while the file keeps its bytes.
    const char* texts[] = { "", "null", "42", "\"x\"", "{\"uiScale\": 150, \"customScanPaths\": [", "\xef\xbb\xbf garbage", "{\"a\": -}" };

    for (const auto* text : texts)
    {
        SCOPED_TRACE (text);
        writeSettings (text);
        const auto before = settingsBytes();

        const SharedSettings settings;

        EXPECT_EQ (settings.sessionId.length(), 32);
        EXPECT_EQ (settings.uiScale, 100);
        EXPECT_EQ (settingsBytes(), before);
    }
}

TEST_F (SharedSettingsSaveTest, TextAfterTheDocumentIsIgnoredUnlessTheDocumentIsBroken)
{
    // Three hundred nested brackets. As trailing text after a complete document they are never
    // parsed. As a value inside the document they make the parse fail, as the last case shows.
    const auto deep = juce::String::repeatedString ("[", 300) + juce::String::repeatedString ("]", 300);

    // Each case pairs the file text with whether it should load: a complete leading object loads
    // whatever follows it, and a broken one is rejected even with the same trailing text.
    const struct { juce::String text; bool loads; } cases[] =
    {
        { "{\"uiScale\": 150}\n- changed by hand\n",                              true },
        { "{\"uiScale\": 150}\n" + juce::String::repeatedString ("{", 300),        true },
        { " {\"uiScale\": 150, \"note\": \"} -\"} - " + deep,                      true },
        { "{\"uiScale\": 150, \"a\": -}\n- changed by hand",                      false },
        { "{\"uiScale\": 150, \"a\": " + deep + "}\nnote",                        false },
    };

    for (const auto& c : cases)
    {
        // The trace is cut to 60 characters, with newlines shown as \n, so it stays on one line.
        SCOPED_TRACE (c.text.substring (0, 60).replace ("\n", "\\n"));
        writeSettings (c.text);
        const auto before = settingsBytes();

        const SharedSettings settings;

        if (c.loads)
        {
            // Lacking an identifier, the file is written back from what was loaded.
            EXPECT_EQ (settings.uiScale, 150);
            // A file that loads has no identifier, so the constructor rewrites it with the new
            // one.
            EXPECT_TRUE (readSettings().contains ("\"sessionId\": \"" + settings.sessionId + "\", ")) << readSettings();
            EXPECT_TRUE (readSettings().contains ("\"uiScale\": 150, ")) << readSettings();
        }
        else
        {
            EXPECT_EQ (settings.uiScale, 100);
            // A rejected file is left byte for byte, as in the previous test.
            EXPECT_EQ (settingsBytes(), before);
        }
    }
}

TEST_F (SharedSettingsSaveTest, AFileWhoseReadFailsIsLeftAlone)
{
   #if ! JUCE_LINUX
    GTEST_SKIP() << "relies on /proc";
   #else
    // A read that fails for everybody, root included: /proc/self/mem at offset 0 gives EIO.
    writeSettings ("{}");
    ASSERT_TRUE (settingsFile().deleteFile());
    ASSERT_EQ (symlink ("/proc/self/mem", settingsFile().getFullPathName().toRawUTF8()), 0);

    {
        const SharedSettings settings;
        EXPECT_EQ (settings.sessionId.length(), 32);
        // A file that exists but cannot be read is not counted as missing. It is not written, and
        // the identifier stays in memory.
        EXPECT_FALSE (settings.settingsFileWasMissing);
    }

    // The link is left as a link with its target unchanged, so no rewrite replaced it with a
    // regular file.
    EXPECT_TRUE (settingsFile().isSymbolicLink());
    EXPECT_EQ (settingsFile().getLinkedTarget(), juce::File ("/proc/self/mem"));
   #endif
}

TEST_F (SharedSettingsSaveTest, AFileWithoutReadPermissionIsLeftAlone)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "relies on POSIX permissions";
   #else
    const juce::String oldText ("{\"uiScale\": 150}");
    writeSettings (oldText);
    const auto path = settingsFile().getFullPathName();
    // Mode 0 removes every permission bit.
    ASSERT_EQ (chmod (path.toRawUTF8(), 0), 0);

    // Root reads through mode 000, so the record is built in a child that has given up root.
    const auto outcome = test::runInChildProcess ([&path]
    {
        // The child exits with 2 when it runs as root and cannot switch to the unprivileged ids.
        if (geteuid() == 0 && (setgid (65534) != 0 || setuid (65534) != 0))
            return 2;

        // Guards that the case really tests a file that exists but cannot be read. Otherwise the
        // child exits with 3 rather than pass for the wrong reason.
        if (access (path.toRawUTF8(), R_OK) == 0 || ! juce::File (path).existsAsFile())
            return 3;

        const SharedSettings settings;
        return settings.uiScale == 100 && settings.sessionId.length() == 32 && ! settings.settingsFileWasMissing ? 0 : 1;
    });

    // The mode is restored before any ASSERT can return early, so the file is readable again for
    // readSettings and later steps.
    ASSERT_EQ (chmod (path.toRawUTF8(), 0600), 0);

    ASSERT_EQ (outcome.kind, test::ChildOutcome::Kind::exited) << outcome.describe();
    EXPECT_EQ (outcome.code, 0) << "2: could not drop root, 3: the file stayed readable or was not seen, 1: wrong record";
    EXPECT_EQ (readSettings(), oldText);
   #endif
}

TEST_F (SharedSettingsSaveTest, AWriteThatFailsLeavesTheOldFile)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "relies on RLIMIT_FSIZE";
   #else
    // No identifier, so the constructor writes; a file-size limit cuts the write short, as a
    // full disk would, for root too.
    const juce::String oldText ("{\"uiScale\": 150, \"brushSimplify\": 0.5}");
    writeSettings (oldText);

    // Both the old limit and the old SIGXFSZ handler are kept so they can be restored. Ignoring
    // SIGXFSZ makes an over-limit write fail with an error instead of killing the test process.
    rlimit previous {};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &previous), 0);
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);

    rlimit small = previous;
    // A 100-byte limit is far smaller than the rewritten line, which is longer than defaultsLine,
    // so the write is cut short.
    small.rlim_cur = 100;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);

    juce::String sessionId;
    {
        const SharedSettings settings;
        sessionId = settings.sessionId;
    }

    // The limit and handler are restored before the checks, so later writes in this test and in
    // others are not cut short.
    setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_EQ (sessionId.length(), 32);
    EXPECT_EQ (readSettings(), oldText);
    // The failed save leaves no temporary file next to settings.json.
    EXPECT_EQ (filesIn (settingsFile().getParentDirectory()), juce::Array<juce::File> { settingsFile() });

    // With the limit lifted the same file is rewritten.
    const SharedSettings settings;
    EXPECT_TRUE (readSettings().contains ("\"uiScale\": 150, "));
   #endif
}

TEST_F (SharedSettingsSaveTest, AReplaceThatFailsLeavesTheFileByteForByte)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "injects the failures through LD_PRELOAD";
   #else
    // With the failures, the temporary file is written completely, then the rename onto
    // settings.json fails as it does across file systems, and any write into settings.json would
    // fail as on a full disk. A copy in place of the rename would empty the file for good (an
    // empty file is never rewritten), so the file must keep its bytes and the temporary must go.
    // Without them, the same helper rewrites the file.
    const juce::String firstUse ("{\"uiScale\": 150, \"brushSimplify\": 0.5}\n");
    const juce::String withId ("{\"sessionId\": \"abc\", \"uiScale\": 150}");

    // Each case gives the helper mode, the starting text, whether the shim injects failures, and
    // the text expected after a rewrite. A null expected text means the file must keep its bytes.
    const struct { const char* mode; juce::String text; bool failures; const char* written; } cases[] =
    {
        { "first-use", firstUse, true,  nullptr },
        { "save",      withId,   true,  nullptr },
        { "first-use", firstUse, false, "\"uiScale\": 150, " },
        { "save",      withId,   false, "\"uiScale\": 175, " },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.mode) + (c.failures ? " with failures" : " without failures"));
        // Each case starts from a cleared home, so files from the previous case cannot affect it.
        reset();
        writeSettings (c.text);
        const auto before = settingsBytes();

        // The helper must exit 0 even when its save fails; a failed save is not fatal. In "save"
        // mode the expected file shows uiScale 175 after a successful save.
        EXPECT_EQ (runSaveHelper (c.mode, home.folder(), c.failures ? "replace-fails" : nullptr), 0);

        if (c.written == nullptr)
            EXPECT_EQ (settingsBytes(), before);
        else
            EXPECT_TRUE (readSettings().contains (c.written) && readSettings().contains ("\"sessionId\": ")) << readSettings();

        EXPECT_EQ (filesIn (settingsFile().getParentDirectory()), juce::Array<juce::File> { settingsFile() });
    }
   #endif
}

TEST_F (SharedSettingsSaveTest, ALinkedFileIsReplacedWhereTheLinksEndAndEveryLinkStays)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "relies on POSIX symbolic links";
   #else
    // settings.json kept in a dotfiles folder and linked into place: the file that the links end
    // at gets the new text and the links stay as they were. When the links lead nowhere a file
    // could be written (a folder missing, as on a drive that is not mounted, a loop, a folder
    // at the end), nothing is written at all.
    const auto dotfiles = home.folder().getChildFile ("dotfiles");
    const auto target = dotfiles.getChildFile ("vellumtone.json");
    const auto hop = home.folder().getChildFile ("links").getChildFile ("hop");
    const auto loop = settingsFile().getSiblingFile ("loop");
    const auto unmounted = home.folder().getChildFile ("unmounted").getChildFile ("settings.json");
    const juce::File tilde (dotfiles.getFullPathName() + "/~vellumtone.json");    // not a home folder

    // `at` is where the link is made; pointsTo is its stored text, and a relative target is
    // resolved from the link's own folder.
    struct Link { juce::File at; juce::String pointsTo; };

    const struct
    {
        const char* what;
        std::vector<Link> links;    // settings.json's own first
        bool targetHoldsDocument;   // one without an identifier, so it is written back
        juce::File writtenFile;     // where the new text lands, or nowhere
    } cases[] =
    {
        { "an absolute link",                       { { settingsFile(), target.getFullPathName() } },           true,  target },
        { "a relative link",                        { { settingsFile(), "../../dotfiles/vellumtone.json" } },   true,  target },
        { "a chain ending in a relative link",      { { settingsFile(), hop.getFullPathName() },
                                                      { hop, "../dotfiles/vellumtone.json" } },                  true,  target },
        { "a link to a name with a leading tilde",  { { settingsFile(), "../../dotfiles/~vellumtone.json" } },  true,  tilde },
        { "a dangling link into a folder",          { { settingsFile(), target.getFullPathName() } },           false, target },
        { "a dangling link into a missing folder",  { { settingsFile(), unmounted.getFullPathName() } },        false, {} },
        { "a loop of links",                        { { settingsFile(), "loop" }, { loop, "settings.json" } },   false, {} },
        { "a link to a folder",                     { { settingsFile(), dotfiles.getFullPathName() } },         false, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        reset();

        // The folders of earlier cases are removed, so each case starts with only the links and
        // files it makes.
        for (const auto& folder : { dotfiles, hop.getParentDirectory(), unmounted.getParentDirectory() })
            folder.deleteRecursively();

        ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (dotfiles.createDirectory());
        ASSERT_TRUE (hop.getParentDirectory().createDirectory());

        // Only cases that expect a loaded document write one where the links end. The dangling
        // cases leave that spot empty.
        if (c.targetHoldsDocument)
            ASSERT_TRUE (c.writtenFile.replaceWithText ("{\"uiScale\": 150}"));

        for (const auto& link : c.links)
            ASSERT_EQ (symlink (link.pointsTo.toRawUTF8(), link.at.getFullPathName().toRawUTF8()), 0);

        juce::String sessionId;
        {
            const SharedSettings settings;
            sessionId = settings.sessionId;
            EXPECT_EQ (settings.uiScale, c.targetHoldsDocument ? 150 : 100);
            // A dangling link counts as a missing file. A fresh file is written where the link
            // ends only when that folder exists ("a dangling link into a folder" writes target
            // with uiScale 100).
            EXPECT_EQ (settings.settingsFileWasMissing, ! c.targetHoldsDocument);
        }

        for (const auto& link : c.links)
        {
            EXPECT_TRUE (link.at.isSymbolicLink()) << link.at.getFullPathName();
            // getNativeLinkedTarget returns the stored text, so a relative link must still be
            // relative after the save.
            EXPECT_EQ (link.at.getNativeLinkedTarget(), link.pointsTo);
        }

        if (c.writtenFile != juce::File())
        {
            const auto text = c.writtenFile.loadFileAsString();
            EXPECT_TRUE (text.contains ("\"sessionId\": \"" + sessionId + "\"")) << text;
            EXPECT_TRUE (text.contains (c.targetHoldsDocument ? "\"uiScale\": 150, " : "\"uiScale\": 100, ")) << text;
            // The dotfiles folder holds only the written file: no temporary file and no extra
            // copy.
            EXPECT_EQ (filesIn (dotfiles), juce::Array<juce::File> { c.writtenFile });
        }
        else
        {
            EXPECT_TRUE (filesIn (dotfiles).isEmpty());
            EXPECT_FALSE (unmounted.getParentDirectory().exists());
        }

        // No temporary file stays behind in any of the folders involved.
        EXPECT_TRUE (home.folder().findChildFiles (juce::File::findFilesAndDirectories, true, "*_temp*",
                                                   juce::File::FollowSymlinks::no).isEmpty());
    }
   #endif
}

//==============================================================================
TEST_F (SharedSettingsSaveTest, AFileRewrittenAtFirstUseKeepsItsPermissions)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "relies on POSIX permissions";
   #else
    // No identifier, so the record writes the file back at once (at the window's first paint):
    // an owner-only file must not come out readable by everyone, nor a shared one narrowed,
    // at the file itself or at the end of a link.
    const test::ScopedUmask umask (022);
    const auto dotfile = home.folder().getChildFile ("dotfiles").getChildFile ("vellumtone.json");

    for (const bool linked : { false, true })
    {
        // Under the scoped umask 022, a file created plainly with 0666 comes out 0644. That is
        // wider than 0600 and narrower than 0664, so each of these modes survives only if the save
        // sets it on purpose.
        for (const int mode : { 0600, 0640, 0664 })
        {
            SCOPED_TRACE (test::octal (mode) + (linked ? ", linked" : ""));
            reset();
            // The dotfiles folder is rebuilt each pass, so a linked pass never finds a file from
            // the plain pass.
            dotfile.getParentDirectory().deleteRecursively();
            const auto file = linked ? dotfile : settingsFile();
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
            ASSERT_TRUE (file.replaceWithText ("{\"uiScale\": 150}"));
            ASSERT_EQ (chmod (file.getFullPathName().toRawUTF8(), (mode_t) mode), 0);

            if (linked)
                ASSERT_EQ (symlink (dotfile.getFullPathName().toRawUTF8(), settingsFile().getFullPathName().toRawUTF8()), 0);

            juce::String sessionId;
            {
                const SharedSettings settings;
                sessionId = settings.sessionId;
                EXPECT_EQ (settings.uiScale, 150);
            }

            // Modes are compared as octal strings, so a failure shows, for example, 0644 against
            // 0600.
            EXPECT_EQ (test::octal (test::modeOf (file)), test::octal (mode));
            EXPECT_TRUE (file.loadFileAsString().contains ("\"sessionId\": \"" + sessionId + "\", ")) << file.loadFileAsString();
            // The link at settings.json must stay a link after the rewrite at its end.
            EXPECT_EQ (settingsFile().isSymbolicLink(), linked);
            EXPECT_EQ (filesIn (file.getParentDirectory()), juce::Array<juce::File> { file });
        }
    }
   #endif
}

TEST_F (SharedSettingsSaveTest, AReadOnlyFileIsLeftAsItIsAndTheIdentifierStaysInMemory)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "relies on POSIX permissions (RoamingSettings covers Windows' read-only attribute)";
   #else
    // The user made the file read-only: it is read, and neither rewritten at first use nor by a
    // later save, for root too. The new identifier lives in memory, as with any file that cannot
    // be written, so the next record makes another.
    const juce::String oldText ("{\"uiScale\": 150}");
    const auto oldTime = juce::Time (2001, 0, 1, 12, 0);

    for (const int mode : { 0444, 0400, 0440 })
    {
        SCOPED_TRACE (test::octal (mode));
        reset();
        writeSettings (oldText);
        ASSERT_TRUE (settingsFile().setLastModificationTime (oldTime));
        ASSERT_EQ (chmod (settingsFile().getFullPathName().toRawUTF8(), (mode_t) mode), 0);

        juce::String sessionId;
        {
            // Not const, because the test changes uiScale and calls save on this record.
            SharedSettings settings;
            sessionId = settings.sessionId;
            EXPECT_EQ (settings.uiScale, 150);
            EXPECT_EQ (settings.sessionId.length(), 32);
            EXPECT_FALSE (settings.settingsFileWasMissing);

            settings.uiScale = 175;
            // The save on a read-only file must also write nothing.
            settings.save();
        }

        {
            const SharedSettings next;
            EXPECT_EQ (next.uiScale, 150);
            EXPECT_EQ (next.sessionId.length(), 32);
            // The first record's identifier was never stored, so the next record generates a
            // different one.
            EXPECT_NE (next.sessionId, sessionId);
        }

        EXPECT_EQ (test::octal (test::modeOf (settingsFile())), test::octal (mode));
        EXPECT_EQ (settingsFile().getLastModificationTime().toMilliseconds() / 1000, oldTime.toMilliseconds() / 1000);
        EXPECT_EQ (filesIn (settingsFile().getParentDirectory()), juce::Array<juce::File> { settingsFile() });
        // Write permission is restored so the next pass can write the file again.
        ASSERT_EQ (chmod (settingsFile().getFullPathName().toRawUTF8(), 0600), 0);
        EXPECT_EQ (readSettings(), oldText);
    }
   #endif
}

TEST_F (SharedSettingsSaveTest, TheTemporaryFileHasTheKeptBitsBeforeAnyTextGoesIn)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "watches the save through LD_PRELOAD";
   #else
    // The text must never be readable more widely than the file it replaces, even for a moment:
    // the temporary file is made owner-only and given the kept bits before its first write, so
    // nobody whom the file keeps out can open the temporary in between and read the text later.
    const auto log = home.folder().getChildFile ("shim.log");

    // 0604 grants others read without group read, which checks that the kept bits are copied as
    // they are rather than rounded to a pattern.
    for (const int mode : { 0600, 0640, 0604, 0664 })
    {
        SCOPED_TRACE (test::octal (mode));
        reset();
        log.deleteFile();
        writeSettings ("{\"uiScale\": 150}");
        ASSERT_EQ (chmod (settingsFile().getFullPathName().toRawUTF8(), (mode_t) mode), 0);

        EXPECT_EQ (runSaveHelper ("first-use", home.folder(), "watch", log), 0);

        juce::StringArray events;
        // The shim writes one event per line. trimEnd drops the final line break so no empty event
        // is added.
        events.addLines (log.loadFileAsString().trimEnd());

        // At least the permission change and one write must be logged.
        ASSERT_GE (events.size(), 2) << log.loadFileAsString();
        // The first event must be "fchmod <created mode> <new mode>".
        const auto first = juce::StringArray::fromTokens (events[0], " ", "");
        ASSERT_EQ (first.size(), 3) << events[0];
        EXPECT_EQ (first[0], "fchmod");
        // The created mode is read as octal and masked with 077. For example "0600" & 077 is 0,
        // while "0644" would leave 044 and fail: the temporary must start owner-only.
        EXPECT_EQ (std::stoi (first[1].toStdString(), nullptr, 8) & 077, 0) << "made with " << first[1] << ", open to others before the chmod";
        EXPECT_EQ (first[2], test::octal (mode));

        // Every later event is a write made while the temporary already has the kept mode.
        for (int i = 1; i < events.size(); ++i)
            EXPECT_EQ (events[i], "write " + test::octal (mode));

        EXPECT_EQ (test::octal (test::modeOf (settingsFile())), test::octal (mode));
        EXPECT_TRUE (readSettings().contains ("\"sessionId\": ")) << readSettings();
    }
   #endif
}

TEST_F (SharedSettingsSaveTest, WhenThePermissionsCannotBeSetNothingIsSaved)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "injects the failure through LD_PRELOAD";
   #else
    // A temporary file that cannot be given the replaced file's bits would widen them in the
    // rename: the file keeps its bytes and mode, and the temporary goes.
    const juce::String oldText ("{\"uiScale\": 150}");
    writeSettings (oldText);
    ASSERT_EQ (chmod (settingsFile().getFullPathName().toRawUTF8(), 0600), 0);

    // In chmod-fails mode, setting the temporary's mode fails. The helper still exits 0 and saves
    // nothing.
    EXPECT_EQ (runSaveHelper ("first-use", home.folder(), "chmod-fails"), 0);

    EXPECT_EQ (readSettings(), oldText);
    EXPECT_EQ (test::octal (test::modeOf (settingsFile())), "0600");
    EXPECT_EQ (filesIn (settingsFile().getParentDirectory()), juce::Array<juce::File> { settingsFile() });
   #endif
}

//==============================================================================
TEST_F (SharedSettingsSaveTest, TheSettingsFileLivesInTheFamilyFolder)
{
    const auto first = SharedSettings::getSettingsFile();

    // The path is the platform's user application data folder, then Vellumtone, then
    // settings.json.
    EXPECT_EQ (first, juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                          .getChildFile ("Vellumtone").getChildFile ("settings.json"));
    // After the call the folder exists but the file does not, and the folder is empty.
    EXPECT_TRUE (first.getParentDirectory().isDirectory());
    EXPECT_FALSE (first.exists());
    // A second call gives the same path.
    EXPECT_EQ (SharedSettings::getSettingsFile(), first);
    EXPECT_EQ (first.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (SharedSettingsSaveTest, AFileWhereTheFolderBelongsIsLeftAlone)
{
    // A plain file sits where the Vellumtone folder belongs.
    const auto blocker = settingsFile().getParentDirectory();
    ASSERT_TRUE (blocker.getParentDirectory().createDirectory());
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));

    // The path is still reported as usual even though its folder cannot exist.
    EXPECT_EQ (SharedSettings::getSettingsFile(), settingsFile());

    const SharedSettings settings;

    // The settings count as missing and a new identifier is made. The blocking file is neither
    // replaced nor removed.
    EXPECT_TRUE (settings.settingsFileWasMissing);
    EXPECT_EQ (settings.sessionId.length(), 32);
    EXPECT_EQ (blocker.loadFileAsString(), "not a folder");
}

TEST_F (SharedSettingsSaveTest, TheFolderIsCreatedAgainForTheSave)
{
    writeSettings ("{\"uiScale\": 120}");
    SharedSettings settings;
    // The folder is deleted after the load, so save has to create it again before writing.
    ASSERT_TRUE (settingsFile().getParentDirectory().deleteRecursively());

    settings.save();

    EXPECT_TRUE (readSettings().contains ("\"uiScale\": 120, "));
}

//==============================================================================
TEST (SharedSettingsInstance, IsCreatedOnceForTheProcess)
{
    // Four threads race on the first call to getSharedSettings. Each must get the same object that
    // a later call returns, and that object has a full 32-digit identifier.
    SharedSettings* seen[4] {};
    std::vector<std::thread> threads;

    for (auto& slot : seen)
        threads.emplace_back ([&slot] { slot = &getSharedSettings(); });

    for (auto& t : threads)
        t.join();

    for (auto* s : seen)
        EXPECT_EQ (s, &getSharedSettings());

    EXPECT_EQ (getSharedSettings().sessionId.length(), 32);
}
