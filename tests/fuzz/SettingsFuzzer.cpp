/*
 * Writes each fuzz input as the settings file inside a throw-away HOME, then constructs a
 * SharedSettings, which reads that file and may write it back, and checks that every member lies
 * within its range. If the file's bytes changed, the rewritten file must parse as a JSON object,
 * and a second load from it must give the same values without changing its bytes again. The
 * shortcut registry is reset before each load so both loads start from the same defaults. Each run
 * ends by requiring that the settings folder holds nothing but the settings file.
 */
#include "preferences/SettingsJson.h"
#include "preferences/SharedSettings.h"
#include "preferences/ToolShortcutRegistry.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

using namespace vellumtone;

namespace
{
    /** A HOME of the fuzzer's own for the whole run, so the real settings are never touched. */
    struct FuzzHome
    {
        // Picks a temporary folder name that does not exist yet and creates it, so each fuzzing
        // process gets a settings home of its own.
        FuzzHome()
        {
            folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("vellumtone-settings-fuzz-", "", false);
            folder.createDirectory();
            // The final 1 replaces any HOME already set; this must happen before the settings file
            // path is first asked for.
            setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        }

        // Runs at static destruction when the process exits, removing the folder and every file
        // the runs left in it.
        ~FuzzHome()     { folder.deleteRecursively(); }

        juce::File folder;
    };

    // Aborting makes the fuzzer record the current input as a crash.
    void check (bool condition)
    {
        if (! condition)
            std::abort();
    }

    template <typename Type>
    bool within (Type value, Type lowest, Type highest)
    {
        // Both bounds are inclusive, so within (150, -150, 150) is true.
        return value >= lowest && value <= highest;     // false for not-a-number
    }

    // JUCE's MemoryBlock comparison hands memcmp a null pointer for empty blocks.
    bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
    {
        // Sizes are compared first, so memcmp only ever sees non-empty blocks.
        return a.getSize() == b.getSize()
            && (a.getSize() == 0 || std::memcmp (a.getData(), b.getData(), a.getSize()) == 0);
    }

    void resetRegistry()
    {
        auto& registry = getToolShortcutRegistry();
        // Copying the defaults over the current bindings, modifiers included, keeps one input's
        // shortcuts from carrying over into the next load.
        registry.current = registry.defaults;

        for (auto& [id, binding] : registry.modifiers)
            binding.modifier = binding.defaultModifier;
    }

    void checkRanges (const SharedSettings& s)
    {
        check (s.sessionId.isNotEmpty());
        check (within (s.uiScale, 100, 200));
        // A negative plugin scale is accepted with no range check, while 0 to 99 or anything above
        // 200 fails.
        check (s.uiScalePlugin < 0 || within (s.uiScalePlugin, 100, 200));
        check (within (s.pitchBendRange, 1, 96));
        check (within (s.recordOffsetMs, -150, 150));
        check (within (s.followOffset, 0.0, 4.0));
        check (within (s.trackpadScrollSpeed, 1.0f, 5.0f));
        check (within (s.recordSimplifyMode, 0, 2));
        check (within (s.recordSimplifyStrength, 0.0f, 1.0f));
        check (within (s.recordSimplifyStrengthExpr, 0.0f, 1.0f));
        // Only these five bar counts are allowed; for example 2 or 12 aborts.
        check (std::set<int> { 1, 4, 8, 16, 32 }.count (s.keyAnalysisBars) == 1);
        check (within (s.cameraFollowSmoothing, 0.0f, 1.0f));
        check (within (s.cameraShakeAmount, 0.0f, 1.0f));
        check (within (s.brushSimplify, 0.05f, 1.0f));
        check (within (s.gridOpacity, 0.0f, 1.0f));
        check (within (s.pluginHostingMode, 0, 2));
        check (within (s.keyboardLayout, 0, 2));
        // These members must be back at their reset values after a load, whatever the file held.
        check (! s.transientFlag && s.transientValue == 0 && ! s.usePluginScale);

        for (const auto& [name, level] : s.themeGridOpacity)
            check (within (level, 0.0f, 1.0f));

        for (const auto& [name, level] : s.themeGridTone)
            check (within (level, -1.0f, 1.0f));

        // Each kept scan path must name a folder that exists at check time.
        for (const auto& folder : s.customScanPaths)
            check (folder.isDirectory());

        // The comparison is case-sensitive, so the sizes match only if no id appears twice
        // exactly.
        auto distinct = s.seenNewsIds;
        distinct.removeDuplicates (false);
        check (distinct.size() == s.seenNewsIds.size());
    }

    // Compares only the members listed here, and only after a rewrite has taken place.
    void checkSameValues (const SharedSettings& a, const SharedSettings& b)
    {
        check (a.sessionId == b.sessionId);
        check (a.customScanPaths == b.customScanPaths);
        check (a.defaultMidiDirectory == b.defaultMidiDirectory);
        check (a.lastBrowseDirectory == b.lastBrowseDirectory);
        check (a.seenNewsIds == b.seenNewsIds);
        check (a.lastSeenWhatsNewVersion == b.lastSeenWhatsNewVersion);
        check (a.uiScale == b.uiScale && a.uiScalePlugin == b.uiScalePlugin);
        check (a.rightClickMode == b.rightClickMode && a.mixerPanelX == b.mixerPanelX && a.mixerPanelY == b.mixerPanelY);
        // The offset is allowed a difference of up to 1e-14 instead of exact equality.
        check (std::abs (a.followOffset - b.followOffset) <= 1.0e-14);     // the file keeps 15 decimals
        check (a.trackpadScrollSpeed == b.trackpadScrollSpeed);
        check (a.recordSimplifyStrength == b.recordSimplifyStrength);
        check (a.gridOpacity == b.gridOpacity && a.brushSimplify == b.brushSimplify);
        check (a.cameraShakeAmount == b.cameraShakeAmount);
        check (a.themeGridOpacity == b.themeGridOpacity && a.themeGridTone == b.themeGridTone);
        check (a.settingsSchemaVersion == b.settingsSchemaVersion && a.useSoftwareRenderer == b.useSoftwareRenderer);
    }
}

// Arbitrary bytes as "settings.json". Loading must keep every member within its rules; a file
// that was not written over must keep its bytes; a file that was must read back to the same
// record and not be written again; no temporary file may be left beside it.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Both statics are created once per process, home first, so the settings path is already
    // resolved under the fuzzer's HOME.
    static FuzzHome home;
    static const auto file = SharedSettings::getSettingsFile();

    {
        // The stream is scoped so the file is closed before it is read; it is truncated to zero
        // first, so an empty input leaves an empty file.
        juce::FileOutputStream out (file);
        check (out.openedOk() && out.setPosition (0) && out.truncate().wasOk());
        check (size == 0 || out.write (data, size));
    }

    // A copy of the input, kept to tell whether loading rewrote the file.
    const juce::MemoryBlock input (data, size);
    resetRegistry();

    // Constructing is what loads the file, and possibly rewrites it.
    const SharedSettings first;
    checkRanges (first);

    juce::MemoryBlock afterFirst;
    file.loadFileAsData (afterFirst);

    // Identical bytes mean the load left the file alone, and nothing more is checked.
    if (! sameBytes (afterFirst, input))
    {
        // A rewritten file must at least parse as a JSON object.
        check (SettingsJson::parse (afterFirst.toString()).getDynamicObject() != nullptr);

        resetRegistry();
        const SharedSettings second;
        checkRanges (second);
        // Loading the rewritten file must give back the values the first load produced.
        checkSameValues (first, second);

        juce::MemoryBlock afterSecond;
        file.loadFileAsData (afterSecond);
        // The second load must leave the bytes as they were, so a rewritten file stays stable from
        // then on.
        check (sameBytes (afterSecond, afterFirst));
    }

    // Exactly one entry may remain, the settings file itself, so any temporary file left behind
    // fails the run.
    check (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 1);
    return 0;
}
