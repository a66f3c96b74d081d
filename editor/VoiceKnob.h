#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vellumtone
{

/** The family's rotary control: a slider that paints itself completely (disc, rim, a 270-degree
    track, the value arc, a pointer) with its label underneath, which turns into the value while
    the mouse is over the knob or drags it. A double-click returns it to its default value.

    Range, interval, suffix, tooltip and the value handler are the owner's to set.
*/
class VoiceKnob  : public juce::Slider
{
public:
    explicit VoiceKnob (juce::String labelText);
    ~VoiceKnob() override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** Shown under the knob while it is not hovered. */
    juce::String label;

    /** Appended to the hover value text when not empty. */
    juce::String valueSuffix;

    /** Colour of the value arc and the hover text; any fully transparent colour means the theme accent. */
    juce::Colour arcColour { 0x00000000 };

    double defaultValue = 0.0;
    bool hasDefaultValue = false;

    /** Grows the value arc from the top centre instead of from the start of the track. */
    bool bipolar = false;

    /** Decimals of the hover text when the slider itself has no text for the value. */
    int decimalPlaces = 1;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VoiceKnob)
};

} // namespace vellumtone
