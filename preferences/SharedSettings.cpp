/*
 * Loads and saves the shared preferences record as a JSON object in the family's settings file.
 * Loading reads the file's text and parses it, then copies each key into its member through a
 * RowReader that converts the value, clamps it and falls back to a per-key default. Saving builds
 * a fresh object from every persisted member and replaces the file in one step. Key bindings are
 * not stored here: both directions hand the "shortcuts" and "modifiers" objects to the
 * process-wide ToolShortcutRegistry. The constructor must load before it decides whether to save,
 * because only a missing file or one that parsed may be overwritten.
 */
#include "preferences/SharedSettings.h"

#include "preferences/SettingsFile.h"
#include "preferences/SettingsJson.h"
#include "preferences/SettingsValue.h"
#include "preferences/ToolShortcutRegistry.h"

#include <cmath>
#include <limits>
#include <unordered_set>

namespace vellumtone
{

namespace
{
    // Example: clampedTo (250, 100, 200) gives 200 and clampedTo (50, 100, 200) gives 100; every
    // call in this file passes lowest below highest.
    template <typename Type>
    Type clampedTo (Type value, Type lowest, Type highest) noexcept
    {
        if (value < lowest)
            return lowest;

        if (value > highest)
            return highest;

        return value;
    }

    // A double beyond float's range becomes the matching infinity instead of an undefined cast.
    float narrowedToFloat (double value) noexcept
    {
        // Example: 1e39 exceeds float's largest value (about 3.4e38), so it becomes +infinity,
        // which a caller's clamp then brings down to its upper bound; a NaN fails both tests and
        // is cast to a float NaN.
        constexpr auto largest = (double) std::numeric_limits<float>::max();
        constexpr auto infinity = std::numeric_limits<float>::infinity();

        if (value > largest)
            return infinity;

        if (value < -largest)
            return -infinity;

        return (float) value;
    }

    /*  Looks each key up on the file's root, the key's load default standing in when the root is
        not an object or lacks the key (a JSON null that is present is taken as it is).
    */
    struct RowReader
    {
        // Refers to the parsed root rather than holding its own copy, so the reader must not
        // outlive the var it was built from; loadFromFile keeps both as locals in one scope.
        const juce::var& root;

        juce::var get (const char* key, const juce::var& loadDefault = {}) const
        {
            return root.getProperty (juce::Identifier (key), loadDefault);
        }

        bool getBool (const char* key, bool loadDefault) const
        {
            // Text counts as true when its leading integer is non-zero or when, trimmed, it reads
            // "true" or "yes" in any case, so "2" and " Yes " are true and "no" is false; other
            // kinds follow juce::var's own conversion.
            return SettingsValue::toBool (get (key, loadDefault));
        }

        int getInt (const char* key, int loadDefault) const
        {
            // Text is read up to its first non-digit and saturated, so "150px" gives 150 and
            // "99999999999" gives the int maximum instead of wrapping.
            return SettingsValue::toInt (get (key, loadDefault));
        }

        // A value that reads as not-a-number would pass both bound tests, so it takes the default.
        float getFloat (const char* key, float loadDefault, float lowest, float highest) const
        {
            const auto value = narrowedToFloat (SettingsValue::toDouble (get (key, loadDefault)));
            return std::isnan (value) ? loadDefault : clampedTo (value, lowest, highest);
        }

        double getDouble (const char* key, double loadDefault, double lowest, double highest) const
        {
            const auto value = SettingsValue::toDouble (get (key, loadDefault));
            return std::isnan (value) ? loadDefault : clampedTo (value, lowest, highest);
        }

        juce::String getText (const char* key) const
        {
            // A missing key gives empty text, and a value of another kind comes back in
            // juce::var's text form, so a number 5 reads as "5".
            return SettingsValue::toText (get (key, juce::String()));
        }

        // An empty text leaves the folder as it was.
        void readFolder (const char* key, juce::File& folder) const
        {
            const auto text = getText (key);

            if (text.isNotEmpty())
                folder = juce::File (text);
        }

        void readLevels (const char* key, std::map<juce::String, float>& levels, float lowest, float highest) const
        {
            // Cleared first so that a theme name dropped from the file does not survive from an
            // earlier load; a missing key, or one whose value is not an object, leaves the map
            // empty.
            levels.clear();

            if (auto* object = get (key).getDynamicObject())
            {
                for (const auto& property : object->getProperties())
                {
                    // Each member's value is taken as a number, text included: "0.4" reads as 0.4,
                    // and with bounds 0 and 1 a value of 2.5 is stored as 1.
                    const auto value = narrowedToFloat (SettingsValue::toDouble (property.value));

                    // A level that is not a number has no sensible stand-in: the theme keeps none.
                    if (! std::isnan (value))
                        levels[property.name.toString()] = clampedTo (value, lowest, highest);
                }
            }
        }
    };

    // juce::String's own hash goes by characters, as its == does.
    struct TextHash
    {
        size_t operator() (const juce::String& text) const noexcept   { return text.hash(); }
    };

    bool isKnownBarCount (int bars) noexcept
    {
        // Only these five counts are accepted; loadFromFile replaces any other stored value, such
        // as 2 or 0, with 4.
        return bars == 1 || bars == 4 || bars == 8 || bars == 16 || bars == 32;
    }

    //==============================================================================
    juce::var pathList (const std::vector<juce::File>& folders)
    {
        // Each folder is written as its full path name, which loading turns back into a juce::File
        // and keeps only if it is still a directory.
        juce::Array<juce::var> list;

        for (const auto& folder : folders)
            list.add (folder.getFullPathName());

        return list;
    }

    juce::var textList (const juce::StringArray& texts)
    {
        juce::Array<juce::var> list;

        for (const auto& text : texts)
            list.add (text);

        return list;
    }

    juce::var levelObject (const std::map<juce::String, float>& levels)
    {
        auto* object = new juce::DynamicObject();
        // The var takes ownership of the new object at once through its reference count, so the
        // object is released along with the result; entries are added in the map's ascending name
        // order, widened to double.
        juce::var result (object);

        for (const auto& [name, level] : levels)
            object->setProperty (name, (double) level);

        return result;
    }

    bool hasMembers (const juce::var& value)
    {
        // False both for a value that is not an object and for an empty object, so save leaves out
        // a bindings key that holds nothing instead of writing an empty object.
        auto* object = value.getDynamicObject();
        return object != nullptr && ! object->getProperties().isEmpty();
    }
} // namespace

//==============================================================================
SharedSettings::SharedSettings()
{
    // Loading comes first because its result decides both whether an identifier already exists and
    // whether the file may be written over.
    const auto fileState = loadFromFile();

    if (sessionId.isEmpty())
    {
        // A fresh UUID in JUCE's text form; when the file was missing, the save below creates it,
        // and when it parsed but lacked the key, it is rewritten with every member of the record.
        sessionId = juce::Uuid().toString();

        // A file that could not be read or parsed may still hold good settings (another plug-in
        // of the family may be writing it at this moment), so it is never replaced by defaults;
        // the new identifier then lives in memory only.
        if (fileState != FileState::unusable)
            save();
    }
}

SharedSettings::~SharedSettings() = default;

juce::File SharedSettings::getSettingsFile()
{
    // Rebuilt on every call; the result of creating the folder is not used, so when that fails the
    // returned path does not exist and loading treats the file as missing.
    const auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                            .getChildFile ("Vellumtone");
    folder.createDirectory();
    return folder.getChildFile ("settings.json");
}

void SharedSettings::load()
{
    // The file state is discarded: a reload never saves, whatever it found.
    loadFromFile();
}

SharedSettings::FileState SharedSettings::loadFromFile()
{
    const auto file = getSettingsFile();

    // Only this path sets the runtime flag, and only to true; the other outcomes leave it as it
    // was.
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
    {
        settingsFileWasMissing = true;
        return FileState::missing;
    }

    // Whatever is not a regular file (a FIFO, a device), or is larger than any settings document
    // can be, counts as a file that cannot be read.
    const auto text = SettingsFile::readText (file);

    // Both failure returns come before any member is touched, so an unreadable or unparsable file
    // leaves the whole record unchanged.
    if (! text.has_value())
        return FileState::unusable;

    const auto root = SettingsJson::parse (*text);

    if (root.isVoid())
        return FileState::unusable;

    const RowReader row { root };

    // Rebuilt from the file: an element that is not text is taken in juce::var's text form, and a
    // folder that no longer exists is dropped, so the next save writes the list without it.
    customScanPaths.clear();

    if (const auto* paths = row.get ("customScanPaths").getArray())
    {
        for (const auto& element : *paths)
        {
            const juce::File folder (SettingsValue::toText (element));

            if (folder.isDirectory())
                customScanPaths.push_back (folder);
        }
    }

    row.readFolder ("defaultMidiDirectory", defaultMidiDirectory);
    // A missing key leaves sessionId empty, which the constructor takes as its cue to make one; a
    // later load() of such a file also clears the identifier held in memory.
    sessionId = row.getText ("sessionId");
    showQuickStartOnOpen = row.getBool ("showQuickStartOnOpen", true);
    rightClickMode = row.getInt ("rightClickMode", 0);
    // Example: a stored 250 loads as 200, and a stored 50 as 100.
    uiScale = clampedTo (row.getInt ("uiScale", 100), 100, 200);

    uiScalePlugin = row.getInt ("uiScalePlugin", -1);

    // Negative values stay as they are to keep their unset meaning; zero and above are clamped
    // like uiScale, so 0 loads as 100 and 300 as 200.
    if (uiScalePlugin >= 0)
        uiScalePlugin = clampedTo (uiScalePlugin, 100, 200);

    showSynthQuickStart = row.getBool ("showSynthQuickStart", true);
    showModeOnboarding = row.getBool ("showModeOnboarding", true);
    realisticPianoKeys = row.getBool ("realisticPianoKeys", true);
    pointTimeRail = row.getBool ("pointTimeRail", false);
    scanOverlayOnTop = row.getBool ("scanOverlayOnTop", false);
    scanPanelSections = row.getInt ("scanPanelSections", 1);
    jiRootSource = row.getInt ("jiRootSource", 0);
    viewBeforeBarOne = row.getBool ("viewBeforeBarOne", false);
    pitchBendRange = clampedTo (row.getInt ("pitchBendRange", 48), 1, 96);
    recordOffsetMs = clampedTo (row.getInt ("recordOffsetMs", 0), -150, 150);
    followOffset = row.getDouble ("followOffset", 0.0, 0.0, 4.0);
    trackpadScrollSpeed = row.getFloat ("trackpadScrollSpeed", 3.0f, 1.0f, 5.0f);
    autoExpandTimeline = row.getBool ("autoExpandTimeline", false);
    hideGhostsDuringPlayback = row.getBool ("hideGhostsDuringPlayback", false);
    mpeHighSampleRecording = row.getBool ("mpeHighSampleRecording", false);
    recordSimplifyMode = clampedTo (row.getInt ("recordSimplifyMode", 0), 0, 2);
    recordSimplifyStrength = row.getFloat ("recordSimplifyStrength", 1.0f, 0.0f, 1.0f);
    recordSimplifyStrengthExpr = row.getFloat ("recordSimplifyStrengthExpr", 0.75f, 0.0f, 1.0f);

    // Files from before the recording defaults changed get the new ones.
    if (! row.getBool ("recordDefaultsV2", false))
    {
        // Save always writes the marker as true, so this reset applies only to a file whose marker
        // is missing or false, which after any save of this record it no longer is.
        recordSimplifyMode = 0;
        recordSimplifyStrength = 1.0f;
        recordSimplifyStrengthExpr = 0.75f;
    }

    recordCaptureLFOs = row.getBool ("recordCaptureLFOs", true);
    midiInputsChosen = row.getBool ("midiInputsChosen", false);
    preserveFineTuning = row.getBool ("preserveFineTuning", false);
    voicePolishPass = row.getBool ("voicePolishPass", true);
    mixerPanelOpen = row.getBool ("mixerPanelOpen", true);
    synthOpensDetached = row.getBool ("synthOpensDetached", true);
    mixerPanelX = row.getInt ("mixerPanelX", -1);
    mixerPanelY = row.getInt ("mixerPanelY", -1);
    // This runtime-only member, like transientValue below, is reset on every load and has no key
    // in the file.
    transientFlag = false;

    keyAnalysisBars = row.getInt ("keyAnalysisBars", 4);

    if (! isKnownBarCount (keyAnalysisBars))
        keyAnalysisBars = 4;

    cameraFollowSmoothing = row.getFloat ("cameraFollowSmoothing", 0.5f, 0.0f, 1.0f);
    cameraRightClickFollow = row.getBool ("cameraRightClickFollow", true);
    cameraShakeAmount = row.getFloat ("cameraShakeAmount", 0.0f, 0.0f, 1.0f);
    // Unlike the other fractions this one has a lower bound of 0.05, so a stored 0 loads as 0.05.
    brushSimplify = row.getFloat ("brushSimplify", 0.3f, 0.05f, 1.0f);
    recordCountIn = row.getBool ("recordCountIn", true);
    brushSnapStart = row.getBool ("brushSnapStart", true);
    pianoKeyUserWidth = row.getInt ("pianoKeyUserWidth", 0);
    synthSpaceLock = row.getBool ("synthSpaceLock", false);
    gridOpacity = row.getFloat ("gridOpacity", 0.65f, 0.0f, 1.0f);
    row.readLevels ("themeGridOpacity", themeGridOpacity, 0.0f, 1.0f);
    row.readLevels ("themeGridTone", themeGridTone, -1.0f, 1.0f);
    pluginHostingMode = clampedTo (row.getInt ("pluginHostingMode", 0), 0, 2);
    quickBarCollapsed = row.getBool ("quickBarCollapsed", false);
    transientValue = 0;
    row.readFolder ("lastBrowseDirectory", lastBrowseDirectory);
    keyboardLayout = clampedTo (row.getInt ("keyboardLayout", 0), 0, 2);
    useSoftwareRenderer = row.getBool ("useSoftwareRenderer", false);
    settingsSchemaVersion = row.getInt ("settingsSchemaVersion", 0);

    // The software renderer was switched on by default before schema 1; start those users afresh.
    if (settingsSchemaVersion < 1)
    {
        useSoftwareRenderer = false;
        // Raising the version here means the next save writes 1, so the renderer reset happens
        // once per file.
        settingsSchemaVersion = 1;
    }

    detachedSynthOnTop = row.getBool ("detachedSynthOnTop", true);
    usageTelemetryEnabled = row.getBool ("usageTelemetryEnabled", false);

    seenNewsIds.clear();

    if (const auto* ids = row.get ("seenNewsIds").getArray())
    {
        // First occurrences in file order, compared exactly; a set keeps a long list from taking
        // quadratic time, which the window's first paint would wait for.
        std::unordered_set<juce::String, TextHash> seen;
        // Reserving for the element count keeps the set from rehashing while it fills.
        seen.reserve ((size_t) ids->size());

        for (const auto& element : *ids)
        {
            // Elements of any kind are taken in their text form; matching is exact and
            // case-sensitive, so ["a", "b", "a", "A"] loads as a, b, A.
            auto id = SettingsValue::toText (element);

            if (seen.insert (id).second)
                seenNewsIds.add (std::move (id));
        }
    }

    lastSeenWhatsNewVersion = row.getText ("lastSeenWhatsNewVersion");
    showWhatsNewOnStartup = row.getBool ("showWhatsNewOnStartup", true);

    // The registry is created only when the file carries bindings for it.
    const auto shortcuts = row.get ("shortcuts");

    // Only an object is handed over, and the registry applies just the keys it knows; a value of
    // another kind leaves the current bindings as they are.
    if (shortcuts.getDynamicObject() != nullptr)
        getToolShortcutRegistry().shortcutsFromVar (shortcuts);

    const auto modifierBindings = row.get ("modifiers");

    if (modifierBindings.getDynamicObject() != nullptr)
        getToolShortcutRegistry().modifiersFromVar (modifierBindings);

    return FileState::parsed;
}

void SharedSettings::save() const
{
    auto* root = new juce::DynamicObject();
    // The document var owns the object from here on, so the object is released however save
    // returns.
    const juce::var document (root);

    // Lists, level maps and plain values are written every time; only the two folders and
    // sessionId are omitted when empty, after which loading keeps the folders as they were and
    // leaves sessionId empty.
    root->setProperty ("customScanPaths", pathList (customScanPaths));
    root->setProperty ("seenNewsIds", textList (seenNewsIds));
    root->setProperty ("lastSeenWhatsNewVersion", lastSeenWhatsNewVersion);
    root->setProperty ("showWhatsNewOnStartup", showWhatsNewOnStartup);

    if (defaultMidiDirectory.getFullPathName().isNotEmpty())
        root->setProperty ("defaultMidiDirectory", defaultMidiDirectory.getFullPathName());

    if (sessionId.isNotEmpty())
        root->setProperty ("sessionId", sessionId);

    root->setProperty ("showQuickStartOnOpen", showQuickStartOnOpen);
    root->setProperty ("rightClickMode", rightClickMode);
    root->setProperty ("uiScale", uiScale);
    root->setProperty ("uiScalePlugin", uiScalePlugin);
    root->setProperty ("showSynthQuickStart", showSynthQuickStart);
    root->setProperty ("showModeOnboarding", showModeOnboarding);
    root->setProperty ("realisticPianoKeys", realisticPianoKeys);
    root->setProperty ("pointTimeRail", pointTimeRail);
    root->setProperty ("scanOverlayOnTop", scanOverlayOnTop);
    root->setProperty ("scanPanelSections", scanPanelSections);
    root->setProperty ("jiRootSource", jiRootSource);
    root->setProperty ("viewBeforeBarOne", viewBeforeBarOne);
    root->setProperty ("pitchBendRange", pitchBendRange);
    root->setProperty ("recordOffsetMs", recordOffsetMs);
    root->setProperty ("followOffset", followOffset);
    // Float members are stored as doubles; loading narrows them back through narrowedToFloat and
    // the same bounds.
    root->setProperty ("trackpadScrollSpeed", (double) trackpadScrollSpeed);
    root->setProperty ("autoExpandTimeline", autoExpandTimeline);
    root->setProperty ("hideGhostsDuringPlayback", hideGhostsDuringPlayback);
    root->setProperty ("mpeHighSampleRecording", mpeHighSampleRecording);
    root->setProperty ("recordSimplifyMode", recordSimplifyMode);
    root->setProperty ("recordSimplifyStrength", (double) recordSimplifyStrength);
    root->setProperty ("recordSimplifyStrengthExpr", (double) recordSimplifyStrengthExpr);
    root->setProperty ("recordCaptureLFOs", recordCaptureLFOs);
    root->setProperty ("midiInputsChosen", midiInputsChosen);
    root->setProperty ("preserveFineTuning", preserveFineTuning);
    root->setProperty ("voicePolishPass", voicePolishPass);
    root->setProperty ("recordDefaultsV2", true);
    root->setProperty ("mixerPanelOpen", mixerPanelOpen);
    root->setProperty ("synthOpensDetached", synthOpensDetached);
    root->setProperty ("mixerPanelX", mixerPanelX);
    root->setProperty ("mixerPanelY", mixerPanelY);
    root->setProperty ("keyAnalysisBars", keyAnalysisBars);
    root->setProperty ("cameraFollowSmoothing", (double) cameraFollowSmoothing);
    root->setProperty ("cameraRightClickFollow", cameraRightClickFollow);
    root->setProperty ("cameraShakeAmount", (double) cameraShakeAmount);
    root->setProperty ("brushSimplify", (double) brushSimplify);
    root->setProperty ("recordCountIn", recordCountIn);
    root->setProperty ("brushSnapStart", brushSnapStart);
    root->setProperty ("pianoKeyUserWidth", pianoKeyUserWidth);
    root->setProperty ("synthSpaceLock", synthSpaceLock);
    root->setProperty ("gridOpacity", (double) gridOpacity);
    root->setProperty ("themeGridOpacity", levelObject (themeGridOpacity));
    root->setProperty ("themeGridTone", levelObject (themeGridTone));
    root->setProperty ("pluginHostingMode", pluginHostingMode);
    root->setProperty ("quickBarCollapsed", quickBarCollapsed);
    root->setProperty ("keyboardLayout", keyboardLayout);
    root->setProperty ("useSoftwareRenderer", useSoftwareRenderer);
    root->setProperty ("settingsSchemaVersion", settingsSchemaVersion);
    root->setProperty ("detachedSynthOnTop", detachedSynthOnTop);
    root->setProperty ("usageTelemetryEnabled", usageTelemetryEnabled);

    if (lastBrowseDirectory.getFullPathName().isNotEmpty())
        root->setProperty ("lastBrowseDirectory", lastBrowseDirectory.getFullPathName());

    // Unlike load, save always creates the registry if it does not exist yet, so the defaults are
    // compared against even when the file held no bindings.
    auto& registry = getToolShortcutRegistry();
    const auto shortcuts = registry.shortcutsToVar();

    if (hasMembers (shortcuts))
        root->setProperty ("shortcuts", shortcuts);

    const auto modifierBindings = registry.modifiersToVar();

    if (hasMembers (modifierBindings))
        root->setProperty ("modifiers", modifierBindings);

    // Only the keys set above reach the file, so any other key in the previous file is not carried
    // over.
    SettingsFile::replaceWithText (getSettingsFile(), SettingsJson::toSingleLineString (document));
}

//==============================================================================
SharedSettings& getSharedSettings()
{
    // A function-local static: created on the first call, when its constructor loads the file and
    // may save it, and initialised once even when threads reach it together, as C++ guarantees.
    static SharedSettings settings;
    return settings;
}

} // namespace vellumtone
