#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vellumtone
{

/** A tooltip window on the desktop that shows the tips of one window's components only.

    The knob's two-line tip is wider than the 320-pixel window, so a tooltip inside the window
    would be squeezed and cut at both ends; on the desktop it has the room it needs. A desktop
    tooltip would otherwise show the tip of whatever component lies under the mouse, so that two
    open windows of the effect would each show it; each window's own shows its components' tips.
*/
class OwnTooltipWindow  : public juce::TooltipWindow
{
public:
    explicit OwnTooltipWindow (juce::Component& ownerToUse)
        : juce::TooltipWindow (nullptr),
          owner (ownerToUse)
    {
    }

    juce::String getTipFor (juce::Component& c) override
    {
        if (&c != &owner && ! owner.isParentOf (&c))
            return {};

        return juce::TooltipWindow::getTipFor (c);
    }

private:
    juce::Component& owner;

    JUCE_DECLARE_NON_COPYABLE (OwnTooltipWindow)
};

} // namespace vellumtone
