#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

namespace vellumtone
{

/** The product family's preferences record, mirrored in the shared "settings.json".

    Every persisted member bears the name of its key in the file. The whole record is carried
    (not just what this plug-in reads) so that the file can be written back complete on first use
    without dropping the companion instrument's settings.
*/
class SharedSettings
{
public:
    /** Starts from the defaults below and loads the file. When that yields no session
        identifier, makes a new one and writes the whole file back, unless the file exists but
        could not be read or parsed: such a file is left as it is. The process-wide record comes
        from getSharedSettings().
    */
    SharedSettings();
    ~SharedSettings();

    /** Reads "settings.json" into the record; a missing, unreadable or unparsable file leaves
        the values the record already holds. Never writes the file.
    */
    void load();

    /** Writes the whole record to "settings.json" in one go, through a hidden temporary file that
        replaces the old one only when it was written completely.
    */
    void save() const;

    /** The settings file inside the family's folder; creates the folder when it is missing. */
    static juce::File getSettingsFile();

    std::vector<juce::File> customScanPaths;
    juce::File defaultMidiDirectory;
    juce::String sessionId;
    bool showQuickStartOnOpen = true;
    int rightClickMode = 0;
    int uiScale = 100;          // percent
    int uiScalePlugin = -1;     // percent; negative means unset
    bool usePluginScale = false;                // runtime only
    bool showSynthQuickStart = true;
    bool showModeOnboarding = true;
    bool realisticPianoKeys = true;
    bool pointTimeRail = false;
    bool scanOverlayOnTop = false;
    int scanPanelSections = 1;
    int jiRootSource = 0;
    bool viewBeforeBarOne = false;
    int pitchBendRange = 48;
    int recordOffsetMs = 0;
    double followOffset = 0.0;
    float trackpadScrollSpeed = 4.0f;
    bool autoExpandTimeline = false;
    bool hideGhostsDuringPlayback = false;
    bool mpeHighSampleRecording = false;
    int recordSimplifyMode = 0;
    float recordSimplifyStrength = 1.0f;
    float recordSimplifyStrengthExpr = 0.75f;
    bool recordCaptureLFOs = true;
    bool midiInputsChosen = false;
    bool preserveFineTuning = false;
    bool voicePolishPass = true;
    bool transientFlag = false;                 // runtime only
    bool mixerPanelOpen = true;
    bool synthOpensDetached = true;
    int mixerPanelX = -1;
    int mixerPanelY = -1;
    int keyAnalysisBars = 4;
    float cameraFollowSmoothing = 0.5f;
    bool cameraRightClickFollow = true;
    float cameraShakeAmount = 0.0f;
    bool recordCountIn = true;
    float brushSimplify = 0.3f;
    bool brushSnapStart = true;
    float gridOpacity = 0.65f;
    int pianoKeyUserWidth = 0;
    bool synthSpaceLock = false;
    std::map<juce::String, float> themeGridOpacity;
    std::map<juce::String, float> themeGridTone;
    int pluginHostingMode = 0;
    bool quickBarCollapsed = false;
    int transientValue = 0;                     // runtime only
    int keyboardLayout = 0;
    bool useSoftwareRenderer = false;
    int settingsSchemaVersion = 0;
    bool detachedSynthOnTop = true;
    bool usageTelemetryEnabled = false;
    juce::File lastBrowseDirectory;
    juce::StringArray seenNewsIds;
    juce::String lastSeenWhatsNewVersion;
    bool showWhatsNewOnStartup = true;
    bool settingsFileWasMissing = false;        // runtime only

private:
    /** What loading found: only a missing file, or one that parsed, may be written over. */
    enum class FileState
    {
        missing,
        unusable,   // exists but could not be read, is empty, or does not parse
        parsed
    };

    FileState loadFromFile();

    JUCE_DECLARE_NON_COPYABLE (SharedSettings)
};

/** The process-wide record, created (and its file loaded) on first use. */
SharedSettings& getSharedSettings();

} // namespace vellumtone
