#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vellumtone::host
{

/** Shows a hosted instance's editor in a window of its own, as a DAW does when the user opens
    the plug-in's window. Deleting the window closes the editor.

    Showing a window needs a display: with none, JUCE creates the editor but crashes when it is put
    on screen, so callers check hasDisplay() first.
*/
class EditorWindow  : public juce::DocumentWindow
{
public:
    explicit EditorWindow (juce::AudioPluginInstance& instance);
    ~EditorWindow() override;

    /** False when the instance gave no editor. */
    bool isShowingEditor() const noexcept     { return getContentComponent() != nullptr; }

    /** The editor's pixels as they are on screen now, from the window's own drawing and from
        whatever the plug-in draws into the native window that it embeds there.
    */
    juce::Image snapshot();

    void closeButtonPressed() override {}

    //==============================================================================
    /** Whether there is a display to show windows on. */
    static bool hasDisplay();

    /** Makes a plain console program safe for JUCE windows; call it first thing in main. JUCE does
        this only for programs built on its own application class: without it Xlib is not
        thread-safe and its default error handler ends the process on the first X error, which
        a bare X server without a window manager produces readily.
    */
    static void prepareDisplay();

    /** Runs the message loop for the given time, so that windows paint and timers fire. */
    static void runMessageLoopFor (int milliseconds);

private:
    juce::AudioPluginInstance& instance;

    JUCE_DECLARE_NON_COPYABLE (EditorWindow)
};

} // namespace vellumtone::host
