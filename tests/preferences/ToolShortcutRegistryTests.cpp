/*
 * Tests the tool shortcut registry: its default tool and modifier tables, the settings keys for
 * each id, setShortcut, the single process-wide instance, and the JSON persistence of bindings. A
 * registry holds `current`, a `defaults` copy taken at construction, and two `modifiers` entries
 * that each carry their own default. shortcutsToVar and modifiersToVar write only what differs
 * from those defaults, and the FromVar methods read such text back into `current` and `modifiers`.
 * The singleton test edits the shared instance, so it calls test::resetRegistry to give later
 * tests the defaults again.
 */
#include "SettingsTestSupport.h"

#include <functional>
#include <limits>
#include <thread>

using namespace vellumtone;

namespace
{
    using ToolShortcutRegistryTest = test::SettingsTest;

    // Reads the test text as UTF-8 before parsing, so the raw multi-byte characters in the cases
    // below reach the parser as single characters.
    juce::var parsed (const char* json)
    {
        return juce::JSON::parse (juce::String::fromUTF8 (json));
    }

    juce::String asJson (const juce::var& value)
    {
        // Writes the var with allOnOneLine set, which gives the single-line form that the expected
        // strings in these tests use.
        return juce::JSON::toString (value, true);
    }

    // Compares all six fields, so a test can check a whole record at once, for example that
    // `defaults` stays as it was after `current` is edited.
    bool sameRecord (const ToolShortcut& a, const ToolShortcut& b)
    {
        return a.id == b.id && a.key == b.key && a.alt == b.alt && a.flag == b.flag
            && a.name == b.name && a.category == b.category;
    }
}

//==============================================================================
TEST (ToolShortcutRegistryDefaults, HoldTheToolAndBindingTables)
{
    const ToolShortcutRegistry registry;

    // The row index is the tool id, and a key or alt of 0 means that slot has no key.
    const struct { const char* name; const char* category; juce::juce_wchar key, alt; bool flag; const char* settingsKey; } tools[] =
    {
        { "Pencil",       "Tools",   'v', 'm', false, "toolPencil" },
        { "Point",        "Tools",   'p', 0,   true,  "toolPoint" },
        { "Perform",      "Tools",   0,   0,   true,  "toolPerform" },
        { "Select",       "Tools",   'e', 'h', false, "toolSelect" },
        { "Cut",          "Tools",   'c', 0,   true,  "toolCut" },
        { "Brush",        "Tools",   'b', 0,   false, "toolBrush" },
        { "Stamp",        "Tools",   's', 0,   true,  "toolStamp" },
        { "Join",         "Editing", 'j', 0,   true,  "quickJoin" },
        { "LFO",          "Editing", 'l', 0,   true,  "quickLFO" },
        { "Quick Ramp",   "Editing", 'r', 0,   true,  "quickRamp" },
        { "Strum",        "Editing", 'g', 0,   true,  "strum" },
        { "Chop",         "Editing", 'k', 0,   true,  "chop" },
        { "Unison",       "Editing", 'u', 0,   true,  "unison" },
        { "Tune",         "Editing", 't', 0,   true,  "tune" },
        { "Zoom to Fit",  "View",    'z', 0,   true,  "zoomToFit" },
        { "Cycle Follow", "View",    'f', 0,   false, "cycleFollow" },
        { "Visualizer",   "View",    'o', 0,   true,  "toggleOscilloscope" },
        { "Reveal Mode",  "View",    'w', 0,   true,  "toggleReveal" },
        { "Help",         "View",    '/', '?', false, "toggleHelp" },
    };

    // Both tables must hold exactly one record per row, 19 in all, before the loop indexes them by
    // id.
    ASSERT_EQ (registry.current.size(), std::size (tools));
    ASSERT_EQ (registry.defaults.size(), std::size (tools));
    EXPECT_TRUE (registry.initialised);

    for (int id = 0; id < (int) std::size (tools); ++id)
    {
        SCOPED_TRACE (id);
        const auto& expected = tools[id];
        const auto& tool = registry.current.at (id);

        EXPECT_EQ (tool.id, id);
        EXPECT_EQ (tool.name, expected.name);
        EXPECT_EQ (tool.category, expected.category);
        EXPECT_EQ (tool.key, expected.key);
        EXPECT_EQ (tool.alt, expected.alt);
        EXPECT_EQ (tool.flag, expected.flag);
        // Right after construction each default record must equal the record in use.
        EXPECT_TRUE (sameRecord (tool, registry.defaults.at (id)));
        EXPECT_EQ (getToolSettingsKey (id), expected.settingsKey);
    }

    // The expected modifier codes show that ctrl is 0 and alt is 1, and the cases further down add
    // shift as 2 and rawctrl as 3.
    ASSERT_EQ (registry.modifiers.size(), 2u);
    const auto& highlight = registry.modifiers.at (0);
    const auto& pitchPoints = registry.modifiers.at (1);
    EXPECT_EQ (highlight.id, 0);
    EXPECT_EQ (highlight.name, "Highlight Select");
    EXPECT_EQ (highlight.helpText, "Click+drag to box-select notes");
    EXPECT_EQ (highlight.modifier, (int) ToolShortcutRegistry::ctrl);
    EXPECT_EQ (highlight.defaultModifier, (int) ToolShortcutRegistry::ctrl);
    EXPECT_EQ (pitchPoints.id, 1);
    EXPECT_EQ (pitchPoints.name, "Add Pitch Points");
    EXPECT_EQ (pitchPoints.helpText, "Click on note to place pitch point");
    EXPECT_EQ (pitchPoints.modifier, (int) ToolShortcutRegistry::alt);
    EXPECT_EQ (pitchPoints.defaultModifier, (int) ToolShortcutRegistry::alt);
}

TEST (ToolShortcutRegistryDefaults, SettingsKeysOutsideTheTablesAreUnknown)
{
    // Id 19 has a settings key even though no tool table row uses it, while 20, negative ids and
    // the lowest int all fall back to "unknown".
    EXPECT_EQ (getToolSettingsKey (19), "openLFODialog");
    EXPECT_EQ (getToolSettingsKey (20), "unknown");
    EXPECT_EQ (getToolSettingsKey (-1), "unknown");
    EXPECT_EQ (getToolSettingsKey (std::numeric_limits<int>::min()), "unknown");
    EXPECT_EQ (getModifierSettingsKey (0), "highlightSelect");
    EXPECT_EQ (getModifierSettingsKey (1), "addPitchPoints");
    EXPECT_EQ (getModifierSettingsKey (2), "unknown");
    EXPECT_EQ (getModifierSettingsKey (-1), "unknown");
}

TEST (ToolShortcutRegistryDefaults, SetShortcutReplacesOrAddsOnlyInTheBindingsInUse)
{
    ToolShortcutRegistry registry;

    // Replaces Cut's whole record in `current`, including its name and category, and leaves Cut's
    // default record untouched.
    registry.setShortcut (4, 'x', 'y', false, "Knife", "Editing");
    EXPECT_TRUE (sameRecord (registry.current.at (4), { 4, 'x', 'y', false, "Knife", "Editing" }));
    EXPECT_TRUE (sameRecord (registry.defaults.at (4), { 4, 'c', 0, true, "Cut", "Tools" }));

    // An id with no record yet is added to `current` only, so `current` grows to 20 while
    // `defaults` stays at 19.
    registry.setShortcut (40, 'q', 0, true, "Extra", "View");
    EXPECT_EQ (registry.current.size(), 20u);
    EXPECT_EQ (registry.defaults.size(), 19u);

    // A tool without a default record is never written.
    EXPECT_EQ (asJson (registry.shortcutsToVar()), "{\"toolCut\": {\"key\": \"x\", \"alt\": \"y\"}}");
}

TEST (ToolShortcutRegistryInstance, IsOneObjectForTheProcess)
{
    // Four threads that start together each record the address they get, and every address must
    // match the one the main thread sees afterwards.
    ToolShortcutRegistry* seen[4] {};
    std::vector<std::thread> threads;

    for (auto& slot : seen)
        threads.emplace_back ([&slot] { slot = &getToolShortcutRegistry(); });

    for (auto& t : threads)
        t.join();

    for (auto* r : seen)
        EXPECT_EQ (r, &getToolShortcutRegistry());

    // The edit has to show through a later call to the accessor, and resetRegistry then restores
    // the defaults for the tests that follow.
    getToolShortcutRegistry().current[0].key = 'x';
    EXPECT_EQ (getToolShortcutRegistry().current.at (0).key, (juce::juce_wchar) 'x');
    test::resetRegistry();
}

//==============================================================================
TEST (ToolShortcutPersistence, WritesOnlyChangedBindings)
{
    // Each case edits a fresh registry and lists the JSON it should write. A changed tool writes
    // both its key and its alt, and a cleared key is written as an empty string. Entries come out
    // in id order, so Perform (2) comes before Help (18). Changes to flag or name are not written.
    // Modifier codes 2, 3 and 0 are written as "shift", "rawctrl" and "ctrl", and code 9 is also
    // written as "ctrl". Setting addPitchPoints to 1, its default, writes nothing.
    const struct { std::function<void (ToolShortcutRegistry&)> change; const char* shortcuts; const char* modifiers; } cases[] =
    {
        { [] (ToolShortcutRegistry&) {},                                             "{}", "{}" },
        { [] (ToolShortcutRegistry& r) { r.current[0].key = 'x'; },                  "{\"toolPencil\": {\"key\": \"x\", \"alt\": \"m\"}}", "{}" },
        { [] (ToolShortcutRegistry& r) { r.current[4].key = 0; },                    "{\"toolCut\": {\"key\": \"\", \"alt\": \"\"}}", "{}" },
        { [] (ToolShortcutRegistry& r) { r.current[0].alt = 0; },                    "{\"toolPencil\": {\"key\": \"v\", \"alt\": \"\"}}", "{}" },
        { [] (ToolShortcutRegistry& r) { r.current[18].key = 'h'; r.current[2].alt = 'q'; },
          "{\"toolPerform\": {\"key\": \"\", \"alt\": \"q\"}, \"toggleHelp\": {\"key\": \"h\", \"alt\": \"?\"}}", "{}" },
        { [] (ToolShortcutRegistry& r) { r.current[5].flag = true; r.current[5].name = "Other"; }, "{}", "{}" },
        { [] (ToolShortcutRegistry& r) { r.modifiers[0].modifier = 2; },             "{}", "{\"highlightSelect\": \"shift\"}" },
        { [] (ToolShortcutRegistry& r) { r.modifiers[1].modifier = 0; r.modifiers[0].modifier = 3; },
          "{}", "{\"highlightSelect\": \"rawctrl\", \"addPitchPoints\": \"ctrl\"}" },
        { [] (ToolShortcutRegistry& r) { r.modifiers[0].modifier = 9; },             "{}", "{\"highlightSelect\": \"ctrl\"}" },
        { [] (ToolShortcutRegistry& r) { r.modifiers[1].modifier = 1; },             "{}", "{}" },
    };

    for (const auto& c : cases)
    {
        ToolShortcutRegistry registry;
        c.change (registry);

        EXPECT_EQ (asJson (registry.shortcutsToVar()), c.shortcuts);
        EXPECT_EQ (asJson (registry.modifiersToVar()), c.modifiers);
    }
}

TEST (ToolShortcutPersistence, ReadsShortcutEntries)
{
    // Key texts are lowercased and only their first code point is kept, so "Quit" becomes 'q'. A
    // value that is not an object leaves the tool unchanged. An object with no "key" sets key to 0
    // but keeps alt. Numbers and booleans are read through their text, so 5 becomes '5' and true
    // becomes '1'. Entry names must match exactly, so "TOOLCUT", "openLFODialog" and "unknown"
    // change nothing.
    const struct { const char* json; int tool; juce::juce_wchar key, alt; } cases[] =
    {
        { "{\"toolSelect\": {\"key\": \"Q\"}}",                  3, 'q', 'h' },
        { "{\"toolSelect\": {\"key\": \"Quit\", \"alt\": \"\"}}", 3, 'q', 0 },
        { "{\"toolSelect\": {}}",                                 3, 0,   'h' },
        { "{\"toolSelect\": \"q\"}",                              3, 'e', 'h' },
        { "{\"toolSelect\": null}",                               3, 'e', 'h' },
        { "{\"toolSelect\": [\"q\"]}",                            3, 'e', 'h' },
        { "{\"toolSelect\": {\"key\": 5, \"alt\": true}}",        3, '5', '1' },
        { "{\"toolSelect\": {\"key\": null, \"alt\": \"Z\"}}",    3, 0,   'z' },
        { "{\"toolPencil\": {\"key\": \"v\", \"alt\": \"m\"}}",   0, 'v', 'm' },
        { "{\"toolPencil\": {\"key\": \"v\", \"alt\": \"\"}}",    0, 'v', 0 },
        { "{\"toolCut\": {\"key\": \"\\u0416\"}}",                4, 0x416, 0 },
        { "{\"toolCut\": {\"key\": \"\xc3\x89\"}}",               4, 0xc9, 0 },
        { "{\"toolCut\": {\"key\": \"\xf0\x9f\x98\x80!\"}}",      4, 0x1f600, 0 },
        { "{\"toolCut\": {\"key\": \"[\"}}",                      4, '[', 0 },
        { "{\"toolCut\": {\"key\": \"@\"}}",                      4, '@', 0 },
        { "{\"TOOLCUT\": {\"key\": \"x\"}}",                      4, 'c', 0 },
        { "{\"openLFODialog\": {\"key\": \"x\"}, \"unknown\": {\"key\": \"x\"}}", 8, 'l', 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        ToolShortcutRegistry registry;
        registry.shortcutsFromVar (parsed (c.json));

        EXPECT_EQ (registry.current.at (c.tool).key, c.key);
        EXPECT_EQ (registry.current.at (c.tool).alt, c.alt);
        EXPECT_EQ (registry.current.size(), 19u);
        // Reading must never touch `defaults` or add records to the table.
        EXPECT_TRUE (sameRecord (registry.defaults.at (c.tool), ToolShortcutRegistry().current.at (c.tool)));
    }
}

TEST (ToolShortcutPersistence, ReadingLeavesEverythingElseAlone)
{
    ToolShortcutRegistry registry;

    // JSON whose top level is not an object, whether a string, an array, null or a number, must
    // leave both tables as they are.
    for (const auto* json : { "\"toolPencil\"", "[{\"toolPencil\": {\"key\": \"x\"}}]", "null", "5" })
    {
        registry.shortcutsFromVar (parsed (json));
        registry.modifiersFromVar (parsed (json));
    }

    // A var that holds the JSON text as a string, not parsed, is not an object and is ignored in
    // the same way.
    registry.shortcutsFromVar (juce::var ("{\"toolPencil\": {\"key\": \"x\"}}"));
    EXPECT_EQ (asJson (registry.shortcutsToVar()), "{}");
    EXPECT_EQ (asJson (registry.modifiersToVar()), "{}");

    // Two tools may share a key; ids, flags, names and categories never change.
    registry.shortcutsFromVar (parsed ("{\"toolPencil\": {\"key\": \"j\"}, \"quickJoin\": {\"key\": \"J\"}}"));
    // Both tools end up on 'j', because the "J" given for Join is lowercased as well.
    EXPECT_EQ (registry.current.at (0).key, (juce::juce_wchar) 'j');
    EXPECT_EQ (registry.current.at (7).key, (juce::juce_wchar) 'j');
    EXPECT_TRUE (sameRecord (registry.current.at (7), { 7, 'j', 0, true, "Join", "Editing" }));
}

TEST (ToolShortcutPersistence, ReadsModifierTexts)
{
    // Only the exact lowercase names are recognised. Any other value, including "Shift", "Alt",
    // numbers, null and the empty string, gives code 0 (ctrl). For addPitchPoints, whose default
    // is alt, that 0 counts as a change and is written back as "ctrl". The "unknown" entry is
    // ignored.
    const struct { const char* json; int binding; int code; const char* written; } cases[] =
    {
        { "{\"highlightSelect\": \"shift\"}",   0, 2, "{\"highlightSelect\": \"shift\"}" },
        { "{\"highlightSelect\": \"rawctrl\"}", 0, 3, "{\"highlightSelect\": \"rawctrl\"}" },
        { "{\"highlightSelect\": \"ctrl\"}",    0, 0, "{}" },
        { "{\"highlightSelect\": \"Shift\"}",   0, 0, "{}" },
        { "{\"addPitchPoints\": \"Alt\"}",      1, 0, "{\"addPitchPoints\": \"ctrl\"}" },
        { "{\"addPitchPoints\": \"alt\"}",      1, 1, "{}" },
        { "{\"addPitchPoints\": 2}",            1, 0, "{\"addPitchPoints\": \"ctrl\"}" },
        { "{\"addPitchPoints\": null}",         1, 0, "{\"addPitchPoints\": \"ctrl\"}" },
        { "{\"addPitchPoints\": \"\"}",         1, 0, "{\"addPitchPoints\": \"ctrl\"}" },
        { "{\"unknown\": \"shift\"}",           0, 0, "{}" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        ToolShortcutRegistry registry;
        registry.modifiersFromVar (parsed (c.json));

        EXPECT_EQ (registry.modifiers.at (c.binding).modifier, c.code);
        // The default code each binding starts with (0 for binding 0, 1 for binding 1) must
        // survive reading.
        EXPECT_EQ (registry.modifiers.at (c.binding).defaultModifier, c.binding == 0 ? 0 : 1);
        EXPECT_EQ (asJson (registry.modifiersToVar()), c.written);
    }
}

// The round trip covers a key given to Perform, which had none, a cleared alt, a non-ASCII alt,
// and both non-default modifier names.
TEST (ToolShortcutPersistence, WrittenBindingsReadBackTheSame)
{
    ToolShortcutRegistry changed;
    changed.current[0].key = 'x';
    changed.current[2].key = '1';
    changed.current[3].alt = 0;
    changed.current[18].alt = 0x416;
    changed.modifiers[0].modifier = 3;
    changed.modifiers[1].modifier = 2;

    ToolShortcutRegistry restored;
    restored.shortcutsFromVar (juce::JSON::parse (asJson (changed.shortcutsToVar())));
    restored.modifiersFromVar (juce::JSON::parse (asJson (changed.modifiersToVar())));

    // Every tool is checked, including the unchanged ones that were never written, which must keep
    // their defaults on the restored side.
    for (const auto& [id, tool] : changed.current)
        EXPECT_TRUE (sameRecord (restored.current.at (id), tool)) << id;

    for (const auto& [id, binding] : changed.modifiers)
        EXPECT_EQ (restored.modifiers.at (id).modifier, binding.modifier) << id;
}
