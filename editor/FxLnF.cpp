#include "editor/FxLnF.h"

#include "editor/PanelPainter.h"
#include "editor/ThemePalettes.h"
#include "editor/UiFont.h"

namespace vellumtone
{

FxLnF::FxLnF()
{
    setColour (juce::PopupMenu::backgroundColourId,            juce::Colour (0xFF0F0F14u));
    setColour (juce::PopupMenu::textColourId,                  juce::Colour (0xFFCBD5E1u));
    // The menu keeps the accent of the theme that was current when this look was made.
    setColour (juce::PopupMenu::highlightedBackgroundColourId, getThemeAccent().withAlpha (0.25f));
    setColour (juce::PopupMenu::highlightedTextColourId,       juce::Colour (0xFFFFFFFFu));
    setColour (juce::ComboBox::textColourId,                   juce::Colour (0xFFCBD5E1u));
}

FxLnF::~FxLnF() = default;

void FxLnF::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                  bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto on = button.getToggleState();
    const auto bounds = juce::Rectangle<float> ((float) button.getWidth(), (float) button.getHeight());

    drawPanelBackground (g, bounds, on, shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown, getThemeAccent());

    if (on)
    {
        g.setColour (getThemeAccent().withAlpha (0.16f));
        g.fillRoundedRectangle (bounds.reduced (1.0f), 2.0f);
    }
}

void FxLnF::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (getUiFont (9.5f));
    g.setColour (juce::Colour (button.getToggleState() ? 0xFFCBD5E1u : 0xFF555568u));
    g.drawText (button.getButtonText(),
                juce::Rectangle<float> ((float) button.getWidth(), (float) button.getHeight()),
                juce::Justification::centred, true);
}

void FxLnF::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    // Only the box itself counts: hovering its label or its open menu leaves the surface plain.
    drawPanelBackground (g, { (float) width, (float) height }, false, box.isMouseOver (false), juce::Colour());

    // The chevron keeps to the box's right edge, whatever the arrow area the base sets aside.
    const auto cx = (float) width - 12.0f;
    const auto cy = (float) height * 0.5f;

    juce::Path chevron;
    chevron.startNewSubPath (cx - 3.5f, cy - 1.5f);
    chevron.lineTo (cx, cy + 2.0f);
    chevron.lineTo (cx + 3.5f, cy - 1.5f);

    g.setColour (juce::Colour (0xFFA0AEC0u));
    g.strokePath (chevron, juce::PathStrokeType (1.3f));
}

} // namespace vellumtone
