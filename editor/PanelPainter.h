#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vellumtone
{

/** Paints the family's panel surface: a rounded dark gradient with a faint highlight along its
    top edge and a thin outline, shared by the window, the bus selector and the toggle.

    isOn gives the panel the active outline, in onColour or, when onColour is fully transparent,
    in the theme accent. isHighlighted brightens the fill, and the outline of a panel that is not
    on. The context's fill is left at the outline colour.
*/
void drawPanelBackground (juce::Graphics& g,
                          juce::Rectangle<float> bounds,
                          bool isOn,
                          bool isHighlighted,
                          juce::Colour onColour);

} // namespace vellumtone
