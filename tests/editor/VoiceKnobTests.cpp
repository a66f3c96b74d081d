#include "editor/VoiceKnob.h"

#include "WindowTestSupport.h"

#include <cmath>

namespace vellumtone::test
{
namespace
{

constexpr auto pi = juce::MathConstants<float>::pi;

const juce::Colour trackColour { 0xFF1C1C26u };
const juce::Colour rimColour { 0xFF252530u };
const juce::Colour pointerColour { 0xFFCBD5E1u };

/** The send editor's knob: range -12..24 dB in 0.5 dB steps with the " dB" suffix. */
struct TrimKnob
{
    explicit TrimKnob (int width = 52, int height = 50, double value = 0.0)
    {
        knob.setRange (-12.0, 24.0, 0.5);
        knob.setTextValueSuffix (" dB");
        knob.setValue (value, juce::dontSendNotification);
        knob.setSize (width, height);
    }

    /** The knob alone on a transparent canvas. */
    juce::Image paint()
    {
        auto image = makeCanvas (knob.getWidth(), knob.getHeight());
        juce::Graphics g (image);
        knob.paint (g);
        return image;
    }

    VoiceKnob knob { "SEND" };
};

/** A big knob (200 x 200: d = 144, s = 4, centre (100, 72), arcs of radius 62 and width 10, a
    pointer from radius 34 to 54 at width 6.4, the rim of the disc (44, 16, 112, 112) at 3.2),
    where whole pixels lie inside every stroke and colours can be read without edge blending.
*/
struct BigKnob  : TrimKnob
{
    explicit BigKnob (double value) : TrimKnob (200, 200, value) {}

    static juce::Point<int> at (float angle, float radius)
    {
        return { (int) std::floor (100.0f + std::sin (angle) * radius),
                 (int) std::floor (72.0f - std::cos (angle) * radius) };
    }

    static juce::Point<int> onArc (float angleInPi)        { return at (angleInPi * pi, 62.0f); }
    static juce::Point<int> onPointer (float angleInPi)    { return at (angleInPi * pi, 44.0f); }

    // Below the disc, in the track's gap at the bottom: wholly covered by the rim, with nothing
    // else under or over it.
    static constexpr juce::Point<int> rimPixel { 100, 128 };
};

::testing::AssertionResult pixelIs (const juce::Image& image, juce::Point<int> p, juce::Colour expected, int tolerance = 0)
{
    return test::pixelIs (image, p.x, p.y, expected, tolerance);
}

/** The knob's text as it should be drawn: fitted into the strip under the knob. */
juce::Image expectedText (int width, int height, juce::Rectangle<int> strip, const juce::String& text,
                          juce::Colour colour, float requestedHeight)
{
    auto image = makeCanvas (width, height);
    juce::Graphics g (image);
    g.setFont (getUiFont (requestedHeight));
    g.setColour (colour);
    g.drawFittedText (text, strip, juce::Justification::centred, 1, 0.65f);
    return image;
}

//==============================================================================
TEST (VoiceKnob, ConstructorSetsTheRotaryStyleAndLeavesTheRestToTheOwner)
{
    VoiceKnob knob ("SEND");

    EXPECT_EQ (knob.label, "SEND");
    EXPECT_TRUE (knob.valueSuffix.isEmpty());
    EXPECT_EQ (knob.arcColour, juce::Colour (0x00000000u));
    EXPECT_EQ (knob.defaultValue, 0.0);
    EXPECT_FALSE (knob.hasDefaultValue);
    EXPECT_FALSE (knob.bipolar);
    EXPECT_EQ (knob.decimalPlaces, 1);

    EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_FLOAT_EQ (knob.getRotaryParameters().startAngleRadians, 1.25f * pi);
    EXPECT_FLOAT_EQ (knob.getRotaryParameters().endAngleRadians, 2.75f * pi);
    EXPECT_TRUE (knob.getRotaryParameters().stopAtEnd);
    EXPECT_FALSE (knob.getVelocityBasedMode());
    EXPECT_EQ (knob.getMouseDragSensitivity(), 180);
    EXPECT_TRUE (knob.getTooltip().isEmpty());
    EXPECT_EQ (knob.getTextValueSuffix(), juce::String());
}

// The worked example: in 52 x 50 the knob square is (8, 0, 36, 36), the arcs reach radius
// 16.75 around (26, 18) and the rim's outer edge lies at y = 32.4.
TEST (VoiceKnob, FiftyTwoByFiftyKnobCoversTheWorkedExamplesArea)
{
    TrimKnob knob (52, 50, -12.0);
    knob.knob.label = {};

    EXPECT_EQ (paintedArea (knob.paint()), juce::Rectangle<int> (9, 1, 34, 32));
}

TEST (VoiceKnob, ValueArcAndPointerFollowTheValue)
{
    struct Case
    {
        double value;
        std::vector<float> accentAt, trackAt;   // angles on the arc, in multiples of pi
        float pointerAt;
    };

    const Case cases[] =
    {
        { -12.0, {},                                 { 1.3f, 1.5f, 1.75f, 2.0f, 2.5f, 2.7f }, 1.25f },
        { 0.0,   { 1.3f, 1.5f, 1.65f },              { 1.85f, 2.0f, 2.5f, 2.7f },             1.75f },
        { 6.0,   { 1.3f, 1.5f, 1.9f },               { 2.1f, 2.5f, 2.7f },                    2.0f },
        { 24.0,  { 1.3f, 1.5f, 1.75f, 2.0f, 2.5f, 2.7f }, {},                                 2.75f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        BigKnob knob (c.value);
        const auto image = knob.paint();

        for (const auto angle : c.accentAt)
            EXPECT_TRUE (pixelIs (image, BigKnob::onArc (angle), themeAccent)) << angle << " pi";

        for (const auto angle : c.trackAt)
            EXPECT_TRUE (pixelIs (image, BigKnob::onArc (angle), trackColour)) << angle << " pi";

        EXPECT_TRUE (pixelIs (image, BigKnob::onPointer (c.pointerAt), pointerColour));
        EXPECT_FALSE (pixelIs (image, BigKnob::onPointer (c.pointerAt + 0.25f), pointerColour, 60));

        if (c.accentAt.empty())
            EXPECT_EQ (countPixelsNear (image, image.getBounds(), themeAccent, 60), 0);
    }
}

TEST (VoiceKnob, BipolarArcGrowsFromTheTopAndArcColourOverridesTheAccent)
{
    struct Case
    {
        const char* name;
        bool bipolar;
        juce::Colour arcColour;
        double value;
        std::vector<float> arcAt, trackAt;
        juce::Colour expectedArc;   // what the arc's pixels show over the track
    };

    const Case cases[] =
    {
        { "bipolar at the middle",          true,  {},                          6.0,   {},                   { 1.5f, 1.9f, 2.1f, 2.5f }, themeAccent },
        { "bipolar at the minimum",         true,  {},                          -12.0, { 1.3f, 1.5f, 1.9f }, { 2.1f, 2.5f },             themeAccent },
        { "bipolar at the maximum",         true,  {},                          24.0,  { 2.1f, 2.5f, 2.7f }, { 1.3f, 1.5f, 1.9f },       themeAccent },
        { "transparent red means accent",   false, juce::Colour (0x00FF0000u),  24.0,  { 1.5f, 2.0f, 2.5f }, {},                         themeAccent },
        { "half-transparent red",           false, juce::Colour (0x80FF0000u),  24.0,  { 1.5f, 2.0f, 2.5f }, {},
          composite (trackColour, juce::Colour (0x80FF0000u)) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BigKnob knob (c.value);
        knob.knob.bipolar = c.bipolar;
        knob.knob.arcColour = c.arcColour;
        const auto image = knob.paint();

        for (const auto angle : c.arcAt)
            EXPECT_TRUE (pixelIs (image, BigKnob::onArc (angle), c.expectedArc)) << angle << " pi";

        for (const auto angle : c.trackAt)
            EXPECT_TRUE (pixelIs (image, BigKnob::onArc (angle), trackColour)) << angle << " pi";

        if (c.arcAt.empty())
            EXPECT_EQ (countPixelsNear (image, image.getBounds(), themeAccent, 60), 0);
    }
}

TEST (VoiceKnob, EmptyRangePaintsAtTheStartOfTheTrack)
{
    BigKnob knob (3.0);
    knob.knob.setRange (3.0, 3.0, 0.0);
    const auto image = knob.paint();

    EXPECT_TRUE (pixelIs (image, BigKnob::onPointer (1.25f), pointerColour));
    EXPECT_EQ (countPixelsNear (image, image.getBounds(), themeAccent, 60), 0);
}

// Disabled: rim, pointer and value arc at 0.38 of their alpha (byte 0x61); disc, track and
// label untouched.
TEST (VoiceKnob, DisabledKnobDimsRimPointerAndArcOnly)
{
    const auto paint = [] (double value, bool enabled)
    {
        BigKnob knob (value);
        knob.knob.setEnabled (enabled);
        return knob.paint();
    };

    const auto dim = [] (juce::Colour c) { return c.withAlpha ((juce::uint8) 0x61); };

    // Rim, on a transparent canvas: the dimmed colour itself.
    EXPECT_TRUE (pixelIs (paint (-12.0, true), BigKnob::rimPixel, rimColour));
    EXPECT_TRUE (pixelIs (paint (-12.0, false), BigKnob::rimPixel, dim (rimColour), 1));

    // Value arc over the undimmed track.
    const auto top = BigKnob::onArc (2.0f);
    EXPECT_TRUE (pixelIs (paint (24.0, false), top, composite (trackColour, dim (themeAccent)), 1));
    EXPECT_TRUE (pixelIs (paint (-12.0, false), top, trackColour));

    // Pointer over the undimmed disc, read where the pointer is not.
    const auto pointer = BigKnob::onPointer (2.0f);
    const auto disc = paint (-12.0, true).getPixelAt (pointer.x, pointer.y);
    EXPECT_TRUE (pixelIs (paint (6.0, false), pointer, composite (disc, dim (pointerColour)), 1));
    EXPECT_TRUE (pixelIs (paint (-12.0, false), pointer, disc));

    // The disc's centre and the label strip are the same either way.
    const auto enabled = paint (-12.0, true), disabled = paint (-12.0, false);
    EXPECT_EQ (enabled.getPixelAt (100, 72), disabled.getPixelAt (100, 72));
    EXPECT_TRUE (areasEqual (disabled, enabled, { 0, 144, 200, 56 }));
}

TEST (VoiceKnob, DisabledByItsParentDimsToo)
{
    juce::Component parent;
    BigKnob knob (24.0);
    parent.addAndMakeVisible (knob.knob);
    parent.setEnabled (false);

    EXPECT_TRUE (pixelIs (knob.paint(), BigKnob::rimPixel, rimColour.withAlpha ((juce::uint8) 0x61), 1));
}

// The text follows the knob's height; the UI scale enlarges it only through the floor of 7.
TEST (VoiceKnob, LabelHeightFollowsTheKnobAndTheScaleOnlyThroughItsFloor)
{
    struct Case { int scale, width, height; juce::Rectangle<int> strip; float requested; };

    const Case cases[] =
    {
        { 100, 52, 50,  { 0, 36, 52, 14 },  9.0f },
        { 120, 52, 50,  { 0, 36, 52, 14 },  7.5f },
        { 150, 52, 50,  { 0, 36, 52, 14 },  7.0f },
        { 200, 52, 50,  { 0, 36, 52, 14 },  7.0f },
        { 100, 30, 100, { 0, 30, 30, 70 },  18.0f },
        { 150, 30, 100, { 0, 30, 30, 70 },  12.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height) + " at " + juce::String (c.scale) + " %");
        const ScopedUiScale scale (c.scale);

        TrimKnob knob (c.width, c.height, 6.0);
        const auto expected = expectedText (c.width, c.height, c.strip, "SEND", dimText, c.requested);

        EXPECT_TRUE (areasEqual (knob.paint(), expected, c.strip));
    }
}

// In a 10-pixel-high component the knob is still 12 pixels across and the label strip is empty.
TEST (VoiceKnob, TinyComponentGetsATwelvePixelKnobAndNoText)
{
    TrimKnob labelled (40, 10, 0.0), unlabelled (40, 10, 0.0);
    unlabelled.knob.label = {};

    const auto image = labelled.paint();

    // Centre (20, 5), arcs out to radius 6.42: columns 13 to 26.
    const auto area = paintedArea (image);
    EXPECT_EQ (area.getX(), 13);
    EXPECT_EQ (area.getRight(), 27);
    EXPECT_TRUE (imagesEqual (image, unlabelled.paint()));
}

//==============================================================================
class KnobDoubleClick  : public ::testing::Test
{
protected:
    void SetUp() override
    {
        knob.knob.onValueChange = [this] { ++changes; valueSeenByHandler = knob.knob.getValue(); };
    }

    void doubleClick()
    {
        knob.knob.mouseDoubleClick (mouseEventFor (knob.knob, { 26.0f, 18.0f }, 2));
    }

    TrimKnob knob { 52, 50, 6.0 };
    int changes = 0;
    double valueSeenByHandler = 0.0;
};

TEST_F (KnobDoubleClick, ReturnsToTheDefaultClampedAndSnappedAndNotifiesBeforeReturning)
{
    struct Case { const char* name; double defaultValue; bool enabled; double expected; };

    const Case cases[] =
    {
        { "default 0",               0.0,  true,  0.0 },
        { "disabled knob",           0.0,  false, 0.0 },
        { "default above the range", 30.0, true,  24.0 },
        { "default off the grid",    1.3,  true,  1.5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        knob.knob.setValue (6.0, juce::dontSendNotification);
        knob.knob.setEnabled (c.enabled);
        knob.knob.defaultValue = c.defaultValue;
        knob.knob.hasDefaultValue = true;
        changes = 0;

        doubleClick();

        EXPECT_EQ (knob.knob.getValue(), c.expected);
        EXPECT_EQ (changes, 1);
        EXPECT_EQ (valueSeenByHandler, c.expected);
    }
}

TEST_F (KnobDoubleClick, DoesNothingWithoutADefaultOrWhenAlreadyThere)
{
    doubleClick();
    EXPECT_EQ (knob.knob.getValue(), 6.0);
    EXPECT_EQ (changes, 0);

    knob.knob.defaultValue = 6.0;
    knob.knob.hasDefaultValue = true;
    doubleClick();
    EXPECT_EQ (knob.knob.getValue(), 6.0);
    EXPECT_EQ (changes, 0);
}

} // namespace
} // namespace vellumtone::test
