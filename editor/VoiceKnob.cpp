/*
 * Paints a rotary slider entirely by hand, with every measure scaled from a 36-pixel knob in a
 * 50-pixel-high component. The strip underneath shows the label, or the formatted value while the
 * mouse is over the knob or dragging it. The enter and exit handlers repaint so that the swap
 * shows at once. A double-click sets defaultValue when hasDefaultValue is set and otherwise falls
 * back to the slider's own handling. Angles are in radians, clockwise from 12 o'clock.
 */
#include "editor/VoiceKnob.h"

#include "editor/ThemePalettes.h"
#include "editor/UiFont.h"

namespace vellumtone
{

namespace
{
    constexpr auto pi = juce::MathConstants<float>::pi;

    // The painting's own angles, clockwise from 12 o'clock; they match the rotary parameters
    // set in the constructor but are deliberately not read back from them.
    constexpr auto trackStart = 1.25f * pi;
    // The track spans 2.75π − 1.25π = 1.5π, or 270 degrees; paint maps the value over the same
    // 1.5π.
    constexpr auto trackEnd   = 2.75f * pi;
    // 2π is 12 o'clock after a full turn, midway between trackStart and trackEnd. Bipolar arcs
    // start from it.
    constexpr auto topCentre  = 2.0f * pi;

    constexpr auto disabledAlpha = 0.38f;
}

VoiceKnob::VoiceKnob (juce::String labelText)
    : label (std::move (labelText))
{
    setSliderStyle (juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // The third argument stops rotation at the track ends instead of wrapping round.
    setRotaryParameters (trackStart, trackEnd, true);
    setVelocityBasedMode (false);
    // 180 pixels of vertical drag cover the whole range.
    setMouseDragSensitivity (180);
}

VoiceKnob::~VoiceKnob() = default;

void VoiceKnob::mouseEnter (const juce::MouseEvent& e)
{
    juce::Slider::mouseEnter (e);
    repaint();
}

void VoiceKnob::mouseExit (const juce::MouseEvent& e)
{
    juce::Slider::mouseExit (e);
    repaint();
}

void VoiceKnob::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (hasDefaultValue)
        setValue (defaultValue, juce::sendNotificationSync);
    else
        juce::Slider::mouseDoubleClick (e);
}

void VoiceKnob::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    // Everything derives from a 36-pixel knob in a 50-pixel-high component.
    const auto d = juce::jmax (12, juce::jmin (juce::roundToInt ((float) h / 50.0f * 36.0f), w));
    const auto s = (float) d / 36.0f;

    // With h = 50 and d = 36, the strip is 14 pixels high at y = 36. When d reaches or exceeds h
    // it is empty and no text is drawn.
    const auto labelH = juce::jlimit (0, h, h - d);
    const auto topH = h - labelH;
    const juce::Rectangle<int> labelStrip (0, topH, w, labelH);

    // Integer division keeps the knob's corner on whole pixels.
    const auto x0 = (float) ((w - d) / 2);
    const auto y0 = (float) ((topH - d) / 2);
    const auto cx = x0 + (float) d * 0.5f;
    const auto cy = y0 + (float) d * 0.5f;

    auto hover = isMouseOverOrDragging();

    const auto minimum = getMinimum();
    const auto maximum = getMaximum();
    // An empty range gives proportion 0 instead of dividing by zero. The trim's −12..24 range at 0
    // dB gives 12 / 36 = 1/3, so the angle is 1.25π + 0.5π = 1.75π.
    const auto proportion = maximum > minimum ? (float) ((getValue() - minimum) / (maximum - minimum)) : 0.0f;
    const auto valueAngle = trackStart + proportion * 1.5f * pi;

    const auto radius = (float) d * 0.5f - 2.5f * s;
    const auto trackWidth = juce::jmax (2.5f * s, 2.5f);

    auto alpha = 1.0f;

    if (! isEnabled())
    {
        // A disabled knob never shows the hover look. Its rim, arc and pointer drop to 38 % alpha,
        // while the disc and the track stay as they are.
        hover = false;
        alpha = disabledAlpha;
    }

    // Disc and rim.
    const juce::Rectangle<float> disc (x0 + 4.0f * s, y0 + 4.0f * s,
                                       juce::jmax ((float) d - 8.0f * s, 0.0f),
                                       juce::jmax ((float) d - 8.0f * s, 0.0f));

    g.setGradientFill (juce::ColourGradient (juce::Colour (hover ? 0xFF141420 : 0xFF0F0F14), x0, y0,
                                             juce::Colour (hover ? 0xFF0F0F18 : 0xFF0A0A10), x0, y0 + (float) d,
                                             false));
    g.fillEllipse (disc);

    g.setColour (juce::Colour (hover ? 0xFF3A3A48 : 0xFF252530).withMultipliedAlpha (alpha));
    g.drawEllipse (disc, juce::jmax (0.8f * s, 0.8f));

    // Track, never dimmed.
    {
        juce::Path track;
        track.addCentredArc (cx, cy, radius, radius, 0.0f, trackStart, trackEnd, true);
        g.setColour (juce::Colour (0xFF1C1C26));
        g.strokePath (track, juce::PathStrokeType (trackWidth));
    }

    // Value arc.
    const auto arc = arcColour.getAlpha() != 0 ? arcColour : getThemeAccent();
    const auto arcStart = bipolar ? topCentre : trackStart;

    // No arc is drawn when the value sits within 0.001 rad of the arc's start. Ordering the two
    // angles lets a bipolar arc grow to either side of the top.
    if (std::abs (valueAngle - arcStart) > 0.001f)
    {
        juce::Path value;
        value.addCentredArc (cx, cy, radius, radius, 0.0f,
                             juce::jmin (valueAngle, arcStart), juce::jmax (valueAngle, arcStart), true);
        g.setColour (arc.withMultipliedAlpha (alpha));
        g.strokePath (value, juce::PathStrokeType (trackWidth));
    }

    // Pointer.
    {
        // The pointer runs from 7s to 2s inside the track radius. Using sin for x and −cos for y
        // turns a clockwise-from-12 angle into screen coordinates, where y grows downward.
        const auto inner = radius - 7.0f * s;
        const auto outer = radius - 2.0f * s;
        const auto dx = std::sin (valueAngle);
        const auto dy = -std::cos (valueAngle);

        g.setColour (juce::Colour (hover ? 0xFFFFFFFF : 0xFFCBD5E1).withMultipliedAlpha (alpha));
        g.drawLine (cx + dx * inner, cy + dy * inner, cx + dx * outer, cy + dy * outer, juce::jmax (1.6f * s, 1.6f));
    }

    // The text follows the knob's height; getUiFont multiplies by the UI scale again, so the
    // request is divided by it first and the scale shows only through the floor of 7.
    const auto uiScale = juce::jmax ((float) getEffectiveUiScalePercent() / 100.0f, 0.01f);
    // At h = 50 and 150 % scale, 50 / 50 / 1.5 × 9 = 6 rises to the floor of 7, which getUiFont
    // then draws at 7 × 1.5 = 10.5. At 100 % the request stays at 9.
    g.setFont (getUiFont (juce::jmax ((float) h / 50.0f / uiScale * 9.0f, 7.0f)));

    juce::String text;

    if (hover)
    {
        g.setColour (arc);
        text = getTextFromValue (getValue());

        // Used when the slider's text function returns nothing; the value is then shown with
        // decimalPlaces decimals.
        if (text.isEmpty())
            text = juce::String (getValue(), decimalPlaces);

        if (valueSuffix.isNotEmpty())
            text += valueSuffix;
    }
    else
    {
        g.setColour (juce::Colour (0xFF555568));
        text = label;
    }

    // Keeps the text to one line and lets it be squeezed horizontally down to 65 % before it is
    // shortened.
    if (! labelStrip.isEmpty())
        g.drawFittedText (text, labelStrip, juce::Justification::centred, 1, 0.65f);
}

} // namespace vellumtone
