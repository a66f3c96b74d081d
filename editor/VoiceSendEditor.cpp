#include "editor/VoiceSendEditor.h"

#include "editor/PanelPainter.h"
#include "editor/ThemePalettes.h"
#include "editor/UiFont.h"

#include <cmath>
#include <limits>

namespace vellumtone
{

const std::array<MeterSegment, 4> meterSegments {{
    { -60.0f, -18.0f, juce::Colour (0xFF334155) },
    { -18.0f,  -6.0f, juce::Colour (0xFF22C55E) },
    {  -6.0f,  -3.0f, juce::Colour (0xFFEAB308) },
    {  -3.0f,   0.0f, juce::Colour (0xFFEF4444) },
}};

namespace
{
    const juce::Colour backgroundColour (0xFF0A0A10);
    const juce::Colour brightText (0xFFCBD5E1);
    const juce::Colour dimText (0xFF555568);
    const juce::Colour troubleColour (0xFFEF4444);
    const juce::Colour connectedColour (0xFF22C55E);
    const juce::Colour noReceiverColour (0xFFEAB308);

    constexpr int windowWidth = 320;
    constexpr int windowHeight = 190;
    constexpr int statusIntervalMs = 50;

    // The receiver counts as alive on the tick that sees its heartbeat change and the two after.
    constexpr int aliveTicks = 3;

    juce::String busLetter (int busIndex)
    {
        return juce::String::charToString ((juce::juce_wchar) voiceBusLetter (busIndex));
    }

    /** The rate a block holds, as the whole number the status line shows. Only a damaged or
        foreign block holds a rate that is not a finite number within int's range; that shows as 0.
    */
    int displayedRate (double rate)
    {
        if (! std::isfinite (rate) || rate <= (double) std::numeric_limits<int>::min() - 1.0
                                   || rate >= (double) std::numeric_limits<int>::max() + 1.0)
            return 0;

        return (int) rate;
    }

    /** The meter's level in dB: -100 for silence or a peak that is not a number; an infinite
        peak (an infinite sample from the host) stands at the top of the scale.
    */
    float meterLevel (float peak)
    {
        if (! (peak > 1.0e-5f))
            return -100.0f;

        if (std::isinf (peak))
            return 0.0f;

        return juce::Decibels::gainToDecibels (peak);
    }
}

//==============================================================================
VoiceSendEditor::VoiceSendEditor (VoiceSendProcessor& p)
    : AudioProcessorEditor (p),
      sendProcessor (p)
{
    setLookAndFeel (&lnf);

    // Every control takes its first value without notification and before its handler exists,
    // so opening the window writes nothing into the processor and never reopens the bus.
    //
    // A ComboBox reports a choice from its menu only when it changes the selection, yet after a
    // restore the selector can show a bus the processor has left. So each item carries its own
    // action, which JUCE runs whenever the item is chosen from the menu; onChange still serves
    // the keys and the mouse wheel. Both may run for one choice: the second finds nothing to do.
    for (int i = 0; i < voiceBusCount; ++i)
    {
        busSelector.getRootMenu()->addItem (juce::PopupMenu::Item ("Bus " + busLetter (i))
                                                .setID (i + 1)
                                                .setAction ([editor = SafePointer<VoiceSendEditor> (this), i]
                                                {
                                                    // Posted when the menu closes, so the window may be gone.
                                                    if (editor != nullptr)
                                                        editor->sendProcessor.selectBus (i);
                                                }));
    }

    busSelector.setSelectedId (sendProcessor.busIndex.load (std::memory_order_relaxed) + 1, juce::dontSendNotification);
    busSelector.onChange = [this] { sendProcessor.selectBus (busSelector.getSelectedId() - 1); };
    addAndMakeVisible (busSelector);

    sendButton.setButtonText ("SENDING");
    sendButton.setClickingTogglesState (true);
    sendButton.setToggleState (sendProcessor.enabled.load(), juce::dontSendNotification);
    sendButton.onClick = [this] { sendProcessor.enabled.store (sendButton.getToggleState()); };
    addAndMakeVisible (sendButton);

    trimKnob.setRange (-12.0, 24.0, 0.5);
    trimKnob.setValue ((double) sendProcessor.gainDb.load(), juce::dontSendNotification);
    trimKnob.setTextValueSuffix (" dB");
    trimKnob.defaultValue = 0.0;
    trimKnob.hasDefaultValue = true;
    trimKnob.setTooltip ("Trim on the SENT copy only - your track is untouched.\n"
                         "Raise it if the receiving Vellumtone reads too quiet.");
    trimKnob.onValueChange = [this] { sendProcessor.gainDb.store ((float) trimKnob.getValue()); };
    addAndMakeVisible (trimKnob);

    setSize (windowWidth, windowHeight);
    startTimer (statusIntervalMs);
}

VoiceSendEditor::~VoiceSendEditor()
{
    setLookAndFeel (nullptr);
}

//==============================================================================
void VoiceSendEditor::resized()
{
    auto area = getLocalBounds().reduced (20);
    area.removeFromTop (30); // the title row, painted

    auto row = area.removeFromTop (24);
    busSelector.setBounds (row.removeFromLeft (104));
    row.removeFromLeft (8);
    sendButton.setBounds (row.removeFromLeft (84));

    area.removeFromTop (12);

    auto meterRow = area.removeFromTop (50);
    trimKnob.setBounds (meterRow.removeFromLeft (52));
    meterRow.removeFromLeft (12);
    levelTextBounds = meterRow.removeFromRight (52);
    meterRow.removeFromRight (6);
    meterBounds = meterRow.withSizeKeepingCentre (meterRow.getWidth(), 12).toFloat();
}

void VoiceSendEditor::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    g.fillAll (backgroundColour);

    drawPanelBackground (g, juce::Rectangle<float> (10.0f, 10.0f, (float) juce::jmax (w - 20, 0), (float) juce::jmax (h - 20, 0)),
                         false, false, juce::Colour());

    const auto innerW = (float) juce::jmax (w - 40, 0);
    const auto innerH = (float) juce::jmax (h - 40, 0);

    // Title row: both texts are laid out against the whole row.
    const juce::Rectangle<float> titleRow (20.0f, 20.0f, innerW, juce::jmin (innerH, 22.0f));

    g.setFont (getUiFont (13.0f));
    g.setColour (getThemeAccent());
    g.drawText ("Vellumtone FX", titleRow, juce::Justification::centredLeft, true);

    g.setFont (getUiFont (9.0f));
    g.setColour (dimText);
    g.drawText ("VOICE SEND", titleRow, juce::Justification::centredRight, true);

    // Meter frame, then the bar inside it (taken from the meter's own bounds, not the frame).
    const auto frame = meterBounds.reduced (0.5f);
    g.setColour (juce::Colour (0xFF07070C));
    g.fillRoundedRectangle (frame, 2.0f);
    g.setColour (juce::Colour (0xFF252530));
    g.drawRoundedRectangle (frame, 2.0f, 0.8f);

    const auto bar = meterBounds.reduced (2.0f, 2.5f);
    const auto level = meterLevel (sendProcessor.peakLevel.load (std::memory_order_relaxed));

    const auto xOf = [&bar] (float db)
    {
        return bar.getX() + bar.getWidth() * juce::jlimit (0.0f, 1.0f, (db + 60.0f) / 60.0f);
    };

    for (const auto& segment : meterSegments)
    {
        const auto x0 = xOf (segment.startDb);
        const auto x1 = xOf (segment.endDb);
        const auto lit = level >= segment.startDb;
        const auto end = lit ? juce::jmin (xOf (level), x1) : x1;

        // The part of the lit segment above the level stays undrawn: the frame shows there.
        if (end > x0)
        {
            g.setColour (segment.colour.withAlpha (lit ? 0.85f : 0.16f));
            g.fillRect (juce::Rectangle<float> (x0, bar.getY(), end - x0, bar.getHeight()));
        }
    }

    // Level readout.
    g.setFont (getUiFont (9.5f));

    if (level > -99.0f)
    {
        g.setColour (brightText);
        g.drawText (juce::String (juce::roundToInt (level)) + " dB", levelTextBounds.toFloat(), juce::Justification::centredRight, true);
    }
    else
    {
        g.setColour (dimText);
        g.drawText ("--", levelTextBounds.toFloat(), juce::Justification::centredRight, true);
    }

    // Status line: the bottom strip of the whole inner area, so it overlaps the title row when
    // the window is very low.
    const auto statusH = juce::jmin (innerH, 20.0f);
    g.setFont (getUiFont (10.0f));
    g.setColour (statusColour);
    g.drawText (statusText, juce::Rectangle<float> (20.0f, 20.0f + innerH - statusH, innerW, statusH),
                juce::Justification::centredLeft, true);
}

//==============================================================================
void VoiceSendEditor::timerCallback()
{
    auto& writer = sendProcessor.busWriter;

    // Heartbeat and collisions are followed on every tick, whatever the line ends up saying.
    const auto heartbeat = writer.readHeader().receiverHeartbeat;
    bool receiverAlive;

    if (heartbeat != lastHeartbeat)
    {
        lastHeartbeat = heartbeat;
        staleTicks = 0;
        receiverAlive = true;
    }
    else
    {
        if (staleTicks < std::numeric_limits<int>::max())
            ++staleTicks;

        receiverAlive = staleTicks < aliveTicks;
    }

    const auto collisions = writer.collisionCount.load();
    const auto collided = collisions != lastCollisionCount;
    lastCollisionCount = collisions;

    juce::String text;
    juce::Colour colour;
    const auto letter = busLetter (sendProcessor.busIndex.load (std::memory_order_relaxed));

    if (writer.versionMismatch.load() && ! writer.tryReclaimMismatchedBlock())
    {
        text = "Vellumtone / FX version mismatch - update BOTH plugins";
        colour = troubleColour;
    }
    else if (! sendProcessor.enabled.load())
    {
        text = "Send paused";
        colour = dimText;
    }
    else if (collided)
    {
        text = "Another Vellumtone FX is sending on bus " + letter + " - pick different buses";
        colour = troubleColour;
    }
    else if (receiverAlive)
    {
        // Read now, not with the heartbeat: a takeover on this very tick has just cleared it.
        text = "Connected  -  " + juce::String (displayedRate (writer.readHeader().sampleRate)) + " Hz";
        colour = connectedColour;
    }
    else
    {
        text = "No Vellumtone on bus " + letter;
        colour = noReceiverColour;
    }

    statusText = text;
    statusColour = colour;
    repaint();
}

} // namespace vellumtone
