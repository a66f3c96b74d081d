#include "editor/PanelPainter.h"

#include "editor/ThemePalettes.h"

namespace vellumtone
{

void drawPanelBackground (juce::Graphics& g,
                          juce::Rectangle<float> bounds,
                          bool isOn,
                          bool isHighlighted,
                          juce::Colour onColour)
{
    constexpr auto cornerSize = 2.0f;

    // Half a pixel in, so that the outline's centre line runs along pixel centres.
    const auto r = bounds.reduced (0.5f);

    const auto top    = juce::Colour (isHighlighted ? 0xFF141420u : 0xFF0F0F14u);
    const auto bottom = juce::Colour (isHighlighted ? 0xFF0F0F18u : 0xFF0A0A10u);

    g.setGradientFill (juce::ColourGradient (top, r.getTopLeft(), bottom, r.getBottomLeft(), false));
    g.fillRoundedRectangle (r, cornerSize);

    // A panel too narrow to keep the line clear of its corners gets none: the renderer would
    // otherwise flip the negative width and paint the line to the left of the panel.
    g.setColour (juce::Colour (0x10FFFFFFu));

    if (const auto lineWidth = r.getWidth() - 4.0f; lineWidth > 0.0f)
        g.fillRect (juce::Rectangle<float> (r.getX() + 2.0f, r.getY(), lineWidth, 1.0f));

    if (isOn)
    {
        g.setColour (onColour.getAlpha() != 0 ? onColour : getThemeAccent());
        g.drawRoundedRectangle (r, cornerSize, 1.5f);
    }
    else
    {
        g.setColour (juce::Colour (isHighlighted ? 0xFF3A3A48u : 0xFF252530u));
        g.drawRoundedRectangle (r, cornerSize, 0.8f);
    }
}

} // namespace vellumtone
