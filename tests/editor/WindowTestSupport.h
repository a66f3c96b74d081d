#pragma once

#include "editor/PanelPainter.h"
#include "editor/UiFont.h"
#include "editor/VoiceSendEditor.h"
#include "engine/VoiceSendProcessor.h"
#include "preferences/SharedSettings.h"

#include "BusTestSupport.h"
#include "PixelAssertions.h"

#include <functional>
#include <memory>

#if ! (JUCE_MAC || JUCE_IOS || JUCE_ANDROID)
namespace juce
{
    // The message loop's own step. The core library is built without modal loops, so
    // MessageManager::runDispatchLoopUntil does not exist there; this is what it would call.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
#endif

namespace vellumtone::test
{

/** Runs the message loop (posted messages, timers, window events) until the condition holds or
    the time is up; true when the condition held.
*/
inline bool dispatchMessagesUntil (const std::function<bool()>& condition, int timeoutMs = 1000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition() && juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);

    return condition();
}

const juce::Colour windowBackground { 0xFF0A0A10u };
const juce::Colour brightText { 0xFFCBD5E1u };
const juce::Colour dimText { 0xFF555568u };
const juce::Colour troubleColour { 0xFFEF4444u };
const juce::Colour connectedColour { 0xFF22C55Eu };
const juce::Colour noReceiverColour { 0xFFEAB308u };
const juce::Colour themeAccent { 0xFF22C534u };
const juce::Colour meterFrameColour { 0xFF07070Cu };

/** Sets the UI scale of the process-wide preferences for one scope and puts it back after. */
class ScopedUiScale
{
public:
    explicit ScopedUiScale (int percent)
    {
        auto& s = getSharedSettings();
        saved = { s.uiScale, s.uiScalePlugin, s.usePluginScale };
        s.uiScale = percent;
        s.uiScalePlugin = -1;
        s.usePluginScale = false;
    }

    ~ScopedUiScale()
    {
        auto& s = getSharedSettings();
        s.uiScale = saved.uiScale;
        s.uiScalePlugin = saved.uiScalePlugin;
        s.usePluginScale = saved.usePluginScale;
    }

private:
    struct { int uiScale, uiScalePlugin; bool usePluginScale; } saved {};

    JUCE_DECLARE_NON_COPYABLE (ScopedUiScale)
};

/** A processor on bus names of its own, with its window open the way a host opens it. The
    window is closed (and the processor told first) before the processor goes.
*/
struct OpenWindow
{
    OpenWindow() = default;

    /** Lets a test put the processor into a state before the window opens. */
    explicit OpenWindow (const std::function<void (VoiceSendProcessor&)>& beforeOpening)
    {
        beforeOpening (processor);
    }

    ~OpenWindow()                                   { close(); }

    VoiceSendEditor& open()
    {
        if (editor == nullptr)
            editor.reset (dynamic_cast<VoiceSendEditor*> (processor.createEditor()));

        return *editor;
    }

    void close()
    {
        if (editor != nullptr)
        {
            processor.editorBeingDeleted (editor.get());
            editor.reset();
        }
    }

    /** The receiver's own mapping of one of the processor's buses. */
    std::unique_ptr<ReceiverView> receiver (int bus) const
    {
        return std::make_unique<ReceiverView> (names.blockName (bus));
    }

    BusNames names;
    VoiceSendProcessor processor { names.prefixText() };
    std::unique_ptr<VoiceSendEditor> editor;
};

/** A saved state as a host would hand it back. */
inline juce::MemoryBlock stateFor (int bus, bool enabled, double gainDb)
{
    juce::XmlElement state ("VellumtoneFX");
    state.setAttribute ("bus", bus);
    state.setAttribute ("enabled", enabled ? 1 : 0);
    state.setAttribute ("gainDb", gainDb);

    juce::MemoryBlock data;
    juce::AudioProcessor::copyXmlToBinary (state, data);
    return data;
}

inline void restore (VoiceSendProcessor& processor, int bus, bool enabled, double gainDb)
{
    const auto data = stateFor (bus, enabled, gainDb);
    processor.setStateInformation (data.getData(), (int) data.getSize());
}

/** Whether anyone has created the named block since the test removed its name: a reopen of
    the bus would have, so a name that stays absent proves that nothing reopened it.
*/
inline bool blockNameExists (const OpenWindow& window, int bus)
{
    return rawObjectExists (window.names.blockName (bus));
}

/** Prepares the processor and sends one block of silence on whatever bus it has mapped. */
inline void sendOneSilentBlock (VoiceSendProcessor& processor)
{
    processor.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}

/** The whole window as the host would show it, children included, in the software renderer. */
inline juce::Image paintWindow (VoiceSendEditor& editor)
{
    auto image = makeCanvas (editor.getWidth(), editor.getHeight());
    juce::Graphics g (image);
    editor.paintEntireComponent (g, false);
    return image;
}

/** The window's background and panel alone, with whatever `extra` paints on top: what the
    window should look like wherever no control lies.
*/
inline juce::Image paintBareWindow (int width, int height, const std::function<void (juce::Graphics&)>& extra = {})
{
    auto image = makeCanvas (width, height);
    juce::Graphics g (image);
    g.fillAll (windowBackground);
    drawPanelBackground (g, { 10.0f, 10.0f, (float) width - 20.0f, (float) height - 20.0f }, false, false, {});

    if (extra)
        extra (g);

    return image;
}

/** Passes when both images have the same pixels throughout the area. */
inline ::testing::AssertionResult areasEqual (const juce::Image& actual, const juce::Image& expected, juce::Rectangle<int> area)
{
    int differing = 0;
    juce::Point<int> first;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (actual.getPixelAt (x, y) != expected.getPixelAt (x, y))
                if (differing++ == 0)
                    first = { x, y };

    if (differing == 0)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << differing << " pixels differ in " << area.toString()
                                         << ", the first at (" << first.x << ", " << first.y << "): got 0x"
                                         << actual.getPixelAt (first.x, first.y).toDisplayString (true) << ", expected 0x"
                                         << expected.getPixelAt (first.x, first.y).toDisplayString (true);
}

/** How many pixels of the area lie within `tolerance` of the colour in every channel. */
inline int countPixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int count = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (coloursNear (image.getPixelAt (x, y), colour, tolerance))
                ++count;

    return count;
}

/** `over` laid on an opaque `under` by the renderer itself. */
inline juce::Colour composite (juce::Colour under, juce::Colour over)
{
    auto image = makeCanvas (1, 1, under);
    juce::Graphics g (image);
    g.setColour (over);
    g.fillRect (0, 0, 1, 1);
    return image.getPixelAt (0, 0);
}

/** A float gain whose level in dB, as juce::Decibels computes it, is exactly `db`; 0 when the
    neighbourhood of the obvious gain holds none.
*/
inline float gainForExactDecibels (float db)
{
    const auto start = juce::Decibels::decibelsToGain (db);

    for (const auto direction : { 1.0f, -1.0f })
    {
        auto gain = start;

        for (int step = 0; step < 64; ++step, gain = std::nextafter (gain, direction * 10.0f))
            if (juce::Decibels::gainToDecibels (gain) == db)
                return gain;
    }

    return 0.0f;
}

/** A mouse event as the window's own mouse source would deliver it to `component`. */
inline juce::MouseEvent mouseEventFor (juce::Component& component, juce::Point<float> position, int numberOfClicks)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, {},
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, position, now,
                             numberOfClicks, false);
}

} // namespace vellumtone::test
