#pragma once

#include <juce_core/juce_core.h>

#include <map>

namespace vellumtone
{

/** One editing tool with its keyboard shortcuts; a key of 0 means none. */
struct ToolShortcut
{
    int id = 0;
    juce::juce_wchar key = 0;
    juce::juce_wchar alt = 0;
    bool flag = false;
    juce::String name;
    juce::String category;
};

/** One mouse-gesture binding: the modifier in use beside its default. */
struct ModifierBinding
{
    int id = 0;
    int modifier = 0;
    int defaultModifier = 0;
    juce::String name;
    juce::String helpText;
};

/** The family's editing tools with their shortcuts, and its two gesture modifier bindings.

    The defaults are kept beside the bindings in use so that only the user's changes are stored
    in "settings.json" (under "shortcuts" and "modifiers").
*/
class ToolShortcutRegistry
{
public:
    /** Modifier codes as the file's texts name them: "ctrl", "alt", "shift", "rawctrl". */
    enum ModifierCode
    {
        ctrl    = 0,
        alt     = 1,
        shift   = 2,
        rawCtrl = 3
    };

    /** Fills the default tool and binding tables; the process-wide registry comes from
        getToolShortcutRegistry().
    */
    ToolShortcutRegistry();

    /** Stores (or overwrites) the tool's record in the bindings in use. */
    void setShortcut (int id, juce::juce_wchar key, juce::juce_wchar alt, bool flag,
                      const juce::String& name, const juce::String& category);

    /** The tools whose keys differ from their defaults, as the "shortcuts" object. */
    juce::var shortcutsToVar() const;

    /** Applies a "shortcuts" object: the key and alternate key of each tool it names. */
    void shortcutsFromVar (const juce::var& value);

    /** The bindings whose modifier differs from its default, as the "modifiers" object. */
    juce::var modifiersToVar() const;

    /** Applies a "modifiers" object to the bindings it names. */
    void modifiersFromVar (const juce::var& value);

    std::map<int, ToolShortcut> current;
    std::map<int, ToolShortcut> defaults;
    std::map<int, ModifierBinding> modifiers;
    bool initialised = false;

private:
    JUCE_DECLARE_NON_COPYABLE (ToolShortcutRegistry)
};

/** The process-wide registry, created on first use. */
ToolShortcutRegistry& getToolShortcutRegistry();

/** The name under which a tool stands in the "shortcuts" object; "unknown" for no tool. */
juce::String getToolSettingsKey (int toolId);

/** The name under which a binding stands in the "modifiers" object; "unknown" for no binding. */
juce::String getModifierSettingsKey (int bindingId);

} // namespace vellumtone
