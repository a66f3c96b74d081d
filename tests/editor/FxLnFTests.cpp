/*
 * Checks the colours FxLnF sets and the pixels that its menu, combo box and toggle button drawing
 * produce. Each test paints into blank software canvases and compares the result with colours
 * worked out separately: JUCE's own gradient fill for the control surface, blend() for partly
 * covered pixels, and text drawn directly in the UI font. surfaceGradientAt and isCoverageOf are
 * the shared references. Each test builds its own FxLnF and component, so nothing carries over
 * between tests. Loops over sizes or states run under SCOPED_TRACE, so a failure names its case.
 */
#include "editor/FxLnF.h"
#include "editor/UiFont.h"

#include "PixelAssertions.h"

namespace vellumtone::test
{
namespace
{

// An opaque backdrop for canvases that play the window, so that half-covered edge pixels blend
// over a known colour.
const juce::Colour windowBackground { 0xFF0A0A10u };
// The menu highlight registered below is this colour's RGB at alpha 0x40, and a toggle that is on
// uses it for its outline.
const juce::Colour accent { 0xFF22C534u };
const juce::Colour chevronColour { 0xFFA0AEC0u };

// Gives the surface colour at one pixel by filling a canvas with a vertical gradient whose stops
// sit at y 0.5 and height - 0.5, the centres of the first and last rows; the lighter pair of stops
// is used for a hovered or pressed control.
juce::Colour surfaceGradientAt (int x, int y, int height, bool isHighlighted)
{
    // Only (x, y) is read, so x + 1 by y + 1 is enough; the stops depend on height, not on the
    // canvas size.
    auto image = makeCanvas (x + 1, y + 1);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colour (isHighlighted ? 0xFF141420u : 0xFF0F0F14u), 0.5f, 0.5f,
                                             juce::Colour (isHighlighted ? 0xFF0F0F18u : 0xFF0A0A10u), 0.5f, (float) height - 0.5f,
                                             false));
    g.fillAll();
    return image.getPixelAt (x, y);
}

/** How far a pixel has moved from `under` towards `over`, checked to be the same in every
    channel, so that the pixel really is `over` laid on `under` at some coverage.
*/
::testing::AssertionResult isCoverageOf (juce::Colour pixel, juce::Colour under, juce::Colour over, float minCoverage)
{
    // Measured on the channel with the widest span, where rounding matters least.
    const auto channel = [] (juce::Colour c, int i) { return (int) (i == 0 ? c.getRed() : i == 1 ? c.getGreen() : c.getBlue()); };
    // Starts at red and moves only to a strictly wider channel, so a tie keeps the earlier one.
    int widest = 0;

    for (int i = 1; i < 3; ++i)
        if (std::abs (channel (over, i) - channel (under, i)) > std::abs (channel (over, widest) - channel (under, widest)))
            widest = i;

    const auto span = channel (over, widest) - channel (under, widest);

    // A zero span on the widest channel means every channel is equal, so no coverage can be
    // derived.
    if (span == 0)
        return ::testing::AssertionFailure() << "no colour difference to measure";

    // Example: under red 10, over red 210 and pixel red 110 give coverage 0.5.
    const auto coverage = (float) (channel (pixel, widest) - channel (under, widest)) / (float) span;

    if (coverage < minCoverage)
        return ::testing::AssertionFailure() << "coverage " << coverage << " of 0x" << pixel.toDisplayString (true);

    // The whole colour, alpha included, must then match under blended with over at that coverage
    // to within 3, which rejects a pixel tinted by any third colour.
    return coloursNear (pixel, blend (under, over, coverage), 3);
}

//==============================================================================
TEST (FxLnF, SetsTheMenuAndComboBoxColours)
{
    // A default-constructed instance, so these colours come from its construction alone, with no
    // component involved.
    FxLnF lnf;

    EXPECT_EQ (lnf.findColour (juce::PopupMenu::backgroundColourId), juce::Colour (0xFF0F0F14u));
    EXPECT_EQ (lnf.findColour (juce::PopupMenu::textColourId), juce::Colour (0xFFCBD5E1u));
    // Alpha 0x40 makes the highlight the accent at 64/255 coverage over the menu background, which
    // the painting test relies on.
    EXPECT_EQ (lnf.findColour (juce::PopupMenu::highlightedBackgroundColourId), juce::Colour (0x4022C534u));
    EXPECT_EQ (lnf.findColour (juce::PopupMenu::highlightedTextColourId), juce::Colour (0xFFFFFFFFu));
    EXPECT_EQ (lnf.findColour (juce::ComboBox::textColourId), juce::Colour (0xFFCBD5E1u));

    // Everything else is the V4 dark scheme.
    juce::LookAndFeel_V4 base;
    // Comparing with a fresh LookAndFeel_V4 instead of literal values keeps these checks free of
    // JUCE's own scheme colours.
    EXPECT_EQ (lnf.findColour (juce::ComboBox::backgroundColourId), base.findColour (juce::ComboBox::backgroundColourId));
    EXPECT_EQ (lnf.findColour (juce::TextButton::buttonColourId), base.findColour (juce::TextButton::buttonColourId));
}

TEST (FxLnF, PopupMenuPaintsDarkWithTheAccentHighlight)
{
    FxLnF lnf;
    const auto menuBackground = juce::Colour (0xFF0F0F14u);

    auto image = makeCanvas (140, 70);
    juce::Graphics g (image);
    // The whole 140 x 70 canvas is filled, so the centre pixel checks the plain background before
    // any item is drawn.
    lnf.drawPopupMenuBackground (g, 140, 70);

    EXPECT_TRUE (pixelIs (image, 70, 35, menuBackground));

    // Two 22-pixel items with a gap between them; rows 20 and 46 lie inside the first and second
    // item.
    const juce::Rectangle<int> plainItem { 0, 10, 140, 22 }, highlightedItem { 0, 36, 140, 22 };
    // After the area come: not a separator, active, highlighted (false here, true for the second
    // item), not ticked, no submenu, the text, no shortcut, no icon and no text colour.
    lnf.drawPopupMenuItem (g, plainItem, false, true, false, false, false, "Bus A", {}, nullptr, nullptr);
    lnf.drawPopupMenuItem (g, highlightedItem, false, true, true, false, false, "Bus B", {}, nullptr, nullptr);

    const auto highlight = blend (menuBackground, accent, 64.0f / 255.0f);
    // Tolerance 1 allows for rounding in the blend of the translucent highlight.
    EXPECT_TRUE (pixelIs (image, 130, 46, highlight, 1));
    EXPECT_TRUE (pixelIs (image, 130, 20, menuBackground));

    // The item texts: every inked pixel is the text colour laid on its background.
    const auto checkText = [&] (juce::Rectangle<int> item, juce::Colour under, juce::Colour text)
    {
        // Counts pixels that differ from the background, so that an item with no text fails below.
        int inked = 0;

        // A two-pixel margin inside each item keeps the scan off the item's edges.
        for (int y = item.getY() + 2; y < item.getBottom() - 2; ++y)
            for (int x = item.getX() + 2; x < item.getRight() - 2; ++x)
                if (const auto p = image.getPixelAt (x, y); p != under)
                {
                    ++inked;
                    // Minimum coverage 0 lets faint antialiased edges through; what is checked is
                    // that every inked pixel lies between background and text colour.
                    ASSERT_TRUE (isCoverageOf (p, under, text, 0.0f)) << x << ", " << y;
                }

        // More than 20 inked pixels rules out a stray pixel or two passing for text.
        EXPECT_GT (inked, 20);
    };

    checkText (plainItem, menuBackground, juce::Colour (0xFFCBD5E1u));
    // The highlighted item's text is measured over the blended highlight, not over the menu
    // background.
    checkText (highlightedItem, highlight, juce::Colours::white);
}

//==============================================================================
TEST (FxLnF, ComboBoxIsThePanelSurfaceWithAChevronTwelvePixelsFromTheRight)
{
    struct Case { int width, height; };

    // An odd height (21), a wider box and a narrow, taller one check that the chevron follows the
    // right edge and the vertical centre.
    for (const auto& c : { Case { 104, 24 }, Case { 104, 21 }, Case { 150, 24 }, Case { 60, 31 } })
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));

        FxLnF lnf;
        juce::ComboBox box;
        box.setSize (c.width, c.height);

        auto image = makeCanvas (c.width, c.height, windowBackground);
        {
            juce::Graphics g (image);
            // The button area here is the right-hand 20 pixels; the pressed draw below passes a
            // different area, and the two images must still match.
            lnf.drawComboBox (g, c.width, c.height, false, c.width - 20, 0, 20, c.height, box);
        }

        // The plain surface, away from the chevron: the mouse is not over the box.
        EXPECT_TRUE (pixelIs (image, 20, c.height / 2, surfaceGradientAt (20, c.height / 2, c.height, false)));
        // Column 0 should be the surface at half coverage over the backdrop, with the outline
        // colour at 0.8 coverage on top; the surface is sampled at x 1 because the gradient does
        // not vary along a row.
        const auto left = surfaceGradientAt (1, c.height / 2, c.height, false);
        EXPECT_TRUE (pixelIs (image, 0, c.height / 2, blend (blend (windowBackground, left, 0.5f), juce::Colour (0xFF252530u), 0.8f), 2));

        // Chevron centre: 12 pixels in from the right edge and vertically centred, so (92, 12) for
        // 104 x 24.
        const auto cx = (float) c.width - 12.0f;
        const auto cy = (float) c.height * 0.5f;
        // Each arm runs from 3.5 to one side and 1.5 above the centre down to a tip 2 below the
        // centre.
        const juce::Line<float> arms[] = { { cx - 3.5f, cy - 1.5f, cx, cy + 2.0f },
                                           { cx, cy + 2.0f, cx + 3.5f, cy - 1.5f } };

        for (const auto& arm : arms)
        {
            // The quarter, half and three-quarter points keep clear of the arms' ends and the
            // join, where the stroke's coverage changes.
            for (const auto t : { 0.25f, 0.5f, 0.75f })
            {
                const auto p = arm.getPointAlongLineProportionally (t);
                // floor picks the pixel whose square holds the point, and at least half of that
                // pixel must be chevron colour over the local surface.
                const auto x = (int) std::floor (p.x), y = (int) std::floor (p.y);
                EXPECT_TRUE (isCoverageOf (image.getPixelAt (x, y), surfaceGradientAt (x, y, c.height, false), chevronColour, 0.5f))
                    << "at (" << x << ", " << y << ")";
            }
        }

        // Open at the top, pointed at the bottom: between the arms and below the tip the surface shows.
        const auto between = juce::Point<int> ((int) cx, (int) std::floor (cy - 1.5f));
        // The pixel at the centre column, 1.5 above the centre, lies in the open top between the
        // arms and must be bare surface.
        EXPECT_TRUE (pixelIs (image, between.x, between.y, surfaceGradientAt (between.x, between.y, c.height, false)));

        // The tip's y plus 0.92, floored, then one row further down: for height 24 that is
        // floor(14.92) + 1 = 15.
        const auto belowTip = (int) std::floor (cy + 2.0f + 0.92f) + 1;
        for (const auto x : { (int) cx - 1, (int) cx })
            EXPECT_TRUE (pixelIs (image, x, belowTip, surfaceGradientAt (x, belowTip, c.height, false)));

        // Neither the button area nor a pressed button changes anything.
        auto pressed = makeCanvas (c.width, c.height, windowBackground);
        {
            juce::Graphics g (pressed);
            // Pressed, with a button area of half the width and a third of the height at the left,
            // yet the image must match the plain draw pixel for pixel.
            lnf.drawComboBox (g, c.width, c.height, true, 0, 0, c.width / 2, c.height / 3, box);
        }
        EXPECT_TRUE (imagesEqual (image, pressed));
    }
}

TEST (FxLnF, ComboBoxChevronPointsForTheBusSelector)
{
    // 104 x 24: ends at (88.5, 10.5) and (95.5, 10.5), tip at (92, 14). The pixels on the arms'
    // midpoints are nearly fully covered; the one whose centre lies on the tip's axis below the
    // mitre is untouched.
    FxLnF lnf;
    juce::ComboBox box;
    box.setSize (104, 24);

    auto image = makeCanvas (104, 24, windowBackground);
    {
        juce::Graphics g (image);
        lnf.drawComboBox (g, 104, 24, false, 84, 0, 20, 24, box);
    }

    // Each pair is mirrored about the tip's x of 92, measured by pixel centres: (89, 11) with (94,
    // 11), and (90, 12) with (93, 12).
    for (const auto& p : { juce::Point<int> (89, 11), juce::Point<int> (90, 12),
                           juce::Point<int> (93, 12), juce::Point<int> (94, 11) })
        EXPECT_TRUE (isCoverageOf (image.getPixelAt (p.x, p.y), surfaceGradientAt (p.x, p.y, 24, false), chevronColour, 0.95f))
            << p.toString();

    // These are the pixels just past each end on row 11, the top centre between the arms, and the
    // two pixels under the tip.
    for (const auto& p : { juce::Point<int> (87, 11), juce::Point<int> (96, 11), juce::Point<int> (92, 11),
                           juce::Point<int> (91, 15), juce::Point<int> (92, 15) })
        EXPECT_TRUE (pixelIs (image, p.x, p.y, surfaceGradientAt (p.x, p.y, 24, false)));
}

//==============================================================================
TEST (FxLnF, ToggleBackgroundShowsStateAndHover)
{
    struct Case
    {
        const char* name;
        bool on, highlighted, down;
    };

    const Case cases[] =
    {
        { "off",              false, false, false },
        { "off, hovered",     false, true,  false },
        { "off, pressed",     false, false, true  },
        { "on",               true,  false, false },
        { "on, hovered",      true,  true,  false },
        { "on, pressed",      true,  false, true  },
    };

    // The tint that fills a button which is on, laid over the surface with overlaidWith: the
    // accent's RGB at alpha 0x29.
    const auto innerFill = juce::Colour (0x2922C534u);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        FxLnF lnf;
        juce::TextButton button ("SENDING");
        button.setSize (90, 24);
        button.setToggleState (c.on, juce::dontSendNotification);

        auto image = makeCanvas (90, 24, windowBackground);
        {
            juce::Graphics g (image);
            // Red is passed only to fill the colour argument; none of the expectations below
            // involve it.
            lnf.drawButtonBackground (g, button, juce::Colours::red, c.highlighted, c.down);
        }

        // Hover and press both select the lighter surface stops, so lit is the only surface input.
        const auto lit = c.highlighted || c.down;
        const auto middle = surfaceGradientAt (45, 12, 24, lit);
        const auto nearEdge = surfaceGradientAt (1, 12, 24, lit);

        if (c.on)
        {
            EXPECT_TRUE (pixelIs (image, 45, 12, middle.overlaidWith (innerFill), 1));
            // When on, the outline covers edge column 0 completely, so the accent shows there
            // unmixed.
            EXPECT_TRUE (pixelIs (image, 0, 12, accent));
            EXPECT_TRUE (pixelIs (image, 89, 12, accent, 2));   // the stroke's right edge is flattened a hair short
            // Column 1 gets a quarter of the accent from the outline's inner side, with the inner
            // tint on top of that.
            EXPECT_TRUE (pixelIs (image, 1, 12, blend (nearEdge, accent, 0.25f).overlaidWith (innerFill), 2));
        }
        else
        {
            // The off outline turns lighter when the button is hovered or pressed.
            const auto outline = juce::Colour (lit ? 0xFF3A3A48u : 0xFF252530u);
            EXPECT_TRUE (pixelIs (image, 45, 12, middle));
            // Column 0 is the surface at half coverage over the backdrop with the outline at 0.8
            // on top, and column 1 is plain surface because the thin outline does not reach it.
            EXPECT_TRUE (pixelIs (image, 0, 12, blend (blend (windowBackground, nearEdge, 0.5f), outline, 0.8f), 2));
            EXPECT_TRUE (pixelIs (image, 1, 12, nearEdge));
        }
    }
}

TEST (FxLnF, TinyTogglesPaintOnlyTheirOwnArea)
{
    // Zero or one pixel on either axis, including an empty button.
    for (const auto& size : { juce::Point<int> (1, 24), juce::Point<int> (24, 1), juce::Point<int> (1, 1), juce::Point<int> (0, 0) })
    {
        SCOPED_TRACE (size.toString());

        FxLnF lnf;
        juce::TextButton button ("SENDING");
        button.setSize (size.x, size.y);
        button.setToggleState (true, juce::dontSendNotification);

        auto image = makeCanvas (40, 40);
        {
            juce::Graphics g (image);
            // Highlighted and on, with the default colour, so both the lit surface and the on
            // outline are drawn, followed by the text.
            lnf.drawButtonBackground (g, button, {}, true, false);
            lnf.drawButtonText (g, button, true, false);
        }

        const auto painted = paintedArea (image);
        // Any painting must lie within the button's size plus 2 on each axis from the origin;
        // drawing nothing also passes.
        EXPECT_TRUE (painted.isEmpty() || juce::Rectangle<int> (size.x + 2, size.y + 2).contains (painted)) << painted.toString();
    }
}

//==============================================================================
juce::Image paintToggleText (const juce::String& text, int width, bool on)
{
    // Draws only the text, not the background, for a button 24 high, onto a transparent canvas 200
    // wide so that text running past the button's width would show.
    FxLnF lnf;
    juce::TextButton button (text);
    button.setSize (width, 24);
    button.setToggleState (on, juce::dontSendNotification);

    auto image = makeCanvas (200, 24);
    juce::Graphics g (image);
    // Neither highlighted nor pressed, so only the toggle state can change the colour.
    lnf.drawButtonText (g, button, false, false);
    return image;
}

TEST (FxLnF, ToggleTextIsBrightWhenOnAndDimWhenOff)
{
    for (const bool on : { true, false })
    {
        SCOPED_TRACE (on ? "on" : "off");

        const auto expected = juce::Colour (on ? 0xFFCBD5E1u : 0xFF555568u);
        const auto image = paintToggleText ("SENDING", 90, on);

        const auto painted = paintedArea (image);
        ASSERT_FALSE (painted.isEmpty());
        // The ink must be centred in the 90-wide button to within 1.5 pixels.
        EXPECT_NEAR (painted.toFloat().getCentreX(), 45.0f, 1.5f);
        EXPECT_TRUE (juce::Rectangle<int> (90, 24).contains (painted));

        // Glyph edges are softened (more so for dark colours), so judge the colour where the ink is
        // at least half covering, allowing for the rounding of un-premultiplying it.
        int solid = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (const auto p = image.getPixelAt (x, y); p.getAlpha() >= 128)
                {
                    ++solid;
                    // Alpha is set to 255 before comparing, so coverage is judged by alpha alone
                    // and only the RGB must match to within 4.
                    ASSERT_TRUE (coloursNear (p.withAlpha ((juce::uint8) 255), expected, 4)) << x << ", " << y;
                }

        // More than 10 solid pixels stops the loop from passing on almost no ink.
        EXPECT_GT (solid, 10);

        // Same pixels as the text drawn directly in the UI font at 9.5.
        auto reference = makeCanvas (200, 24);
        {
            juce::Graphics g (reference);
            g.setFont (getUiFont (9.5f));
            g.setColour (expected);
            // Centred in the button's own 90 x 24 bounds at the origin, with the ellipsis option
            // on.
            g.drawText ("SENDING", juce::Rectangle<float> (90.0f, 24.0f), juce::Justification::centred, true);
        }
        // Equality pixel for pixel fixes the font, the size, the centring and the colour all at
        // once.
        EXPECT_TRUE (imagesEqual (image, reference));
    }
}

TEST (FxLnF, ToggleTextTooLongForTheButtonIsShortenedOnOneLine)
{
    const auto text = juce::String ("SENDING ON EVERY BUS AT ONCE");
    // A 50-pixel button, far narrower than the text.
    const auto image = paintToggleText (text, 50, true);
    const auto painted = paintedArea (image);

    ASSERT_FALSE (painted.isEmpty());
    // No ink past the button's right edge.
    EXPECT_LE (painted.getRight(), 50);
    // Shorter than one line of the font plus a pixel, so the text was not wrapped onto a second
    // line.
    EXPECT_LT (painted.getHeight(), (int) std::ceil (getUiFont (9.5f).getHeight()) + 1);
    EXPECT_LT (getUiFont (9.5f).getStringWidthFloat (text), 200.0f);   // so the canvas would have shown an overflow
    // The text really is wider than the button, so it had to be shortened.
    EXPECT_GT (getUiFont (9.5f).getStringWidthFloat (text), 50.0f);
}

} // namespace
} // namespace vellumtone::test
