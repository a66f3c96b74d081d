#pragma once

#include "editor/FxLnF.h"
#include "editor/OwnTooltipWindow.h"
#include "editor/VoiceKnob.h"
#include "engine/VoiceSendProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vellumtone
{

/** One band of the peak meter's scale, in dB. */
struct MeterSegment
{
    float startDb, endDb;
    juce::Colour colour;
};

/** The meter's fixed scale, drawn in this order; the bands abut from -60 dB to 0 dB. */
extern const std::array<MeterSegment, 4> meterSegments;

/** The effect's window: bus selector, "SENDING" toggle, "SEND" trim knob, peak meter and the
    status line, at a fixed 320 x 190.

    The controls start from the processor's values without notifying anyone, so opening the
    window writes nothing into the processor; afterwards each user change goes straight into it.
    A 50 ms timer keeps the status line current and repaints the window, which is also what
    moves the meter.
*/
class VoiceSendEditor  : public juce::AudioProcessorEditor,
                         private juce::Timer
{
public:
    explicit VoiceSendEditor (VoiceSendProcessor&);
    ~VoiceSendEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** One status tick; the timer calls it every 50 ms. */
    void timerCallback() override;

    //==============================================================================
    VoiceSendProcessor& sendProcessor;
    int lastCollisionCount = 0;
    FxLnF lnf;
    juce::ComboBox busSelector;
    juce::TextButton sendButton;
    VoiceKnob trimKnob { "SEND" };

    // On the desktop, where the knob's tip has room, and in JUCE's default look, as the design
    // leaves tooltips to the base. Declared after the controls so that it is destroyed before
    // them, since it keeps a pointer to the component under the mouse.
    OwnTooltipWindow tooltipWindow { *this };

    juce::Rectangle<float> meterBounds;
    juce::Rectangle<int> levelTextBounds;
    std::uint64_t lastHeartbeat = 0;
    int staleTicks = 0;
    juce::String statusText { "Starting..." };
    juce::Colour statusColour { 0xFF555568 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VoiceSendEditor)
};

} // namespace vellumtone
