#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vellumtone
{

/** The font for every text the window paints itself: the embedded typeface at the requested
    height times the user's UI scale (100 to 200 %), held to 0.1..10,000, with a touch of extra
    letter spacing. Reading the scale creates the shared preferences record on first use.
*/
juce::Font getUiFont (float height);

/** The UI scale in percent that the window's texts follow: the plug-in's own scale while it is
    in use and set, otherwise the family's, held to 100..200. Reading it creates the shared
    preferences record on first use.
*/
int getEffectiveUiScalePercent();

} // namespace vellumtone
