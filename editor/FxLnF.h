#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vellumtone
{

/** The send window's look: JUCE's V4 look with the family's panel surface on the bus selector
    and the toggle, the UI font on the toggle's text, and dark pop-up menus highlighted in the
    theme accent.
*/
struct FxLnF  : public juce::LookAndFeel_V4
{
    FxLnF();
    ~FxLnF() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
};

} // namespace vellumtone
