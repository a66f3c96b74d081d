/*
 * Keeps the tool shortcuts and modifier bindings, starting from built-in defaults, and converts
 * them to and from the objects that SharedSettings stores under "shortcuts" and "modifiers". The
 * constructor fills the current table and then copies it as the defaults, and each modifier
 * binding carries its own default, so the writers emit only entries that differ and an unchanged
 * set writes nothing. The readers walk the registry's own ids and look up each id's settings key,
 * so keys in the file that no id maps to are ignored. One process-wide instance comes from
 * getToolShortcutRegistry().
 */
#include "preferences/ToolShortcutRegistry.h"

#include <iterator>

namespace vellumtone
{

namespace
{
    // Only A to Z are folded: a shortcut key may be any character, and the C library's tolower
    // is undefined beyond unsigned char and depends on the locale above 127.
    juce::juce_wchar toLowerAscii (juce::juce_wchar c) noexcept
    {
        return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    }

    juce::juce_wchar firstKeyOf (const juce::var& value)
    {
        // Only the first character is kept, folded to lower case: "Q" and "qx" both give 'q', and
        // empty text gives 0, the value that means no key.
        return toLowerAscii (value.toString()[0]);
    }

    juce::String keyText (juce::juce_wchar key)
    {
        // Zero stands for no key and is written as empty text, which firstKeyOf reads back as
        // zero.
        return key == 0 ? juce::String() : juce::String::charToString (key);
    }

    juce::String modifierText (int code)
    {
        // Any code other than the three named ones is written as "ctrl".
        switch (code)
        {
            case ToolShortcutRegistry::alt:     return "alt";
            case ToolShortcutRegistry::shift:   return "shift";
            case ToolShortcutRegistry::rawCtrl: return "rawctrl";
            default:                            return "ctrl";
        }
    }

    int modifierCode (const juce::String& text)
    {
        // Comparison is exact, so "Alt" or an unknown name loads as ctrl.
        if (text == "alt")      return ToolShortcutRegistry::alt;
        if (text == "shift")    return ToolShortcutRegistry::shift;
        if (text == "rawctrl")  return ToolShortcutRegistry::rawCtrl;
        return ToolShortcutRegistry::ctrl;
    }
} // namespace

//==============================================================================
ToolShortcutRegistry::ToolShortcutRegistry()
{
    initialised = true;

    // The arguments are id, key, alternative key, a flag, the display name and the category; 0
    // means no key, as for Perform. Each id must match its position in getToolSettingsKey's table,
    // which gives the tool its key in the file.
    setShortcut (0,  'v', 'm', false, "Pencil",       "Tools");
    setShortcut (1,  'p', 0,   true,  "Point",        "Tools");
    setShortcut (2,  0,   0,   true,  "Perform",      "Tools");
    setShortcut (3,  'e', 'h', false, "Select",       "Tools");
    setShortcut (4,  'c', 0,   true,  "Cut",          "Tools");
    setShortcut (5,  'b', 0,   false, "Brush",        "Tools");
    setShortcut (6,  's', 0,   true,  "Stamp",        "Tools");
    setShortcut (7,  'j', 0,   true,  "Join",         "Editing");
    setShortcut (8,  'l', 0,   true,  "LFO",          "Editing");
    setShortcut (9,  'r', 0,   true,  "Quick Ramp",   "Editing");
    setShortcut (10, 'g', 0,   true,  "Strum",        "Editing");
    setShortcut (11, 'k', 0,   true,  "Chop",         "Editing");
    setShortcut (12, 'u', 0,   true,  "Unison",       "Editing");
    setShortcut (13, 't', 0,   true,  "Tune",         "Editing");
    setShortcut (14, 'z', 0,   true,  "Zoom to Fit",  "View");
    setShortcut (15, 'f', 0,   false, "Cycle Follow", "View");
    setShortcut (16, 'o', 0,   true,  "Visualizer",   "View");
    setShortcut (17, 'w', 0,   true,  "Reveal Mode",  "View");
    setShortcut (18, '/', '?', false, "Help",         "View");

    modifiers[0] = { 0, ctrl, ctrl, "Highlight Select", "Click+drag to box-select notes" };
    modifiers[1] = { 1, alt,  alt,  "Add Pitch Points", "Click on note to place pitch point" };

    // Taken after every shortcut is set, so the snapshot holds the full built-in table that the
    // writer compares against to leave out unchanged tools.
    defaults = current;
}

void ToolShortcutRegistry::setShortcut (int id, juce::juce_wchar key, juce::juce_wchar alt, bool flag,
                                        const juce::String& name, const juce::String& category)
{
    // Replaces any earlier entry for the same id.
    current[id] = { id, key, alt, flag, name, category };
}

//==============================================================================
juce::var ToolShortcutRegistry::shortcutsToVar() const
{
    auto* result = new juce::DynamicObject();
    juce::var resultVar (result);

    for (const auto& [id, tool] : current)
    {
        const auto found = defaults.find (id);

        // A tool with no default entry is never written.
        if (found == defaults.end())
            continue;

        // Example: if Pencil's key becomes 'q' while its alternative stays 'm', this writes
        // toolPencil as {"key": "q", "alt": "m"}; the flag, name and category are never written.
        if (tool.key == found->second.key && tool.alt == found->second.alt)
            continue;

        auto* entry = new juce::DynamicObject();
        entry->setProperty ("key", keyText (tool.key));
        entry->setProperty ("alt", keyText (tool.alt));
        result->setProperty (getToolSettingsKey (id), juce::var (entry));
    }

    return resultVar;
}

void ToolShortcutRegistry::shortcutsFromVar (const juce::var& value)
{
    auto* object = value.getDynamicObject();

    if (object == nullptr)
        return;

    // A tool absent from the object keeps its current binding instead of returning to its default.
    for (auto& [id, tool] : current)
    {
        const juce::Identifier name (getToolSettingsKey (id));

        if (! object->hasProperty (name))
            continue;

        auto* entry = object->getProperty (name).getDynamicObject();

        if (entry == nullptr)
            continue;

        // A missing "key" reads as empty text and so clears the key, whereas a missing "alt"
        // leaves the alternative as it was.
        tool.key = firstKeyOf (entry->getProperty ("key"));

        if (entry->hasProperty ("alt"))
            tool.alt = firstKeyOf (entry->getProperty ("alt"));
    }
}

juce::var ToolShortcutRegistry::modifiersToVar() const
{
    auto* result = new juce::DynamicObject();
    juce::var resultVar (result);

    for (const auto& [id, binding] : modifiers)
        if (binding.modifier != binding.defaultModifier)
            result->setProperty (getModifierSettingsKey (id), modifierText (binding.modifier));

    return resultVar;
}

void ToolShortcutRegistry::modifiersFromVar (const juce::var& value)
{
    auto* object = value.getDynamicObject();

    if (object == nullptr)
        return;

    for (auto& [id, binding] : modifiers)
    {
        const juce::Identifier name (getModifierSettingsKey (id));

        // Unrecognised text sets ctrl through modifierCode; a binding without a key in the object
        // keeps its modifier.
        if (object->hasProperty (name))
            binding.modifier = modifierCode (object->getProperty (name).toString());
    }
}

//==============================================================================
ToolShortcutRegistry& getToolShortcutRegistry()
{
    // Created on the first call, whether that comes from loading, saving or elsewhere.
    static ToolShortcutRegistry registry;
    return registry;
}

juce::String getToolSettingsKey (int toolId)
{
    static const char* const keys[] =
    {
        "toolPencil", "toolPoint", "toolPerform", "toolSelect", "toolCut", "toolBrush", "toolStamp",
        "quickJoin", "quickLFO", "quickRamp", "strum", "chop", "unison", "tune",
        "zoomToFit", "cycleFollow", "toggleOscilloscope", "toggleReveal", "toggleHelp",
        "openLFODialog"
    };

    // Every id outside the table maps to "unknown"; example: id 18 gives "toggleHelp", and id 20
    // gives "unknown".
    if (toolId < 0 || toolId >= (int) std::size (keys))
        return "unknown";

    return keys[toolId];
}

juce::String getModifierSettingsKey (int bindingId)
{
    switch (bindingId)
    {
        case 0:  return "highlightSelect";
        case 1:  return "addPitchPoints";
        default: return "unknown";
    }
}

} // namespace vellumtone
