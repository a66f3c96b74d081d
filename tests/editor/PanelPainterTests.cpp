/*
 * Checks drawPanelBackground by painting it onto canvases and comparing each region with a
 * reference. The interior is compared with JUCE's own gradient fill over the inset rectangle. The
 * edge columns and rows are compared with blend() of backdrop, fill and outline at known coverage.
 * For narrow and empty rectangles, the painted extent is checked against the bounds.
 * gradientReference and interiorMatches test the inside of a panel in one call, and each test
 * paints afresh, so the tests share no state. The last test also checks that the caller's
 * rectangle comes back unchanged and which colour the Graphics context is left holding.
 */
#include "editor/PanelPainter.h"
#include "editor/ThemePalettes.h"

#include "PixelAssertions.h"

namespace vellumtone::test
{
namespace
{

// An opaque backdrop, so the panel's partly covered edges blend over a known colour.
const juce::Colour windowBackground { 0xFF0A0A10u };
const juce::Colour accent { 0xFF22C534u };

// The window's own panel: (10, 10, 300, 170) in a 320 x 190 window, drawn inside (10.5, 10.5, 299, 169).
const juce::Rectangle<float> windowPanel { 10.0f, 10.0f, 300.0f, 170.0f };
// The canvas is the size of the window the panel sits in.
constexpr int canvasWidth = 320, canvasHeight = 190;

juce::Image paintPanel (juce::Rectangle<float> bounds, bool isOn, bool isHighlighted, juce::Colour onColour)
{
    // Each call paints onto a fresh canvas, so cases never see each other's pixels.
    auto image = makeCanvas (canvasWidth, canvasHeight, windowBackground);
    juce::Graphics g (image);
    drawPanelBackground (g, bounds, isOn, isHighlighted, onColour);
    return image;
}

/** The panel's gradient painted by JUCE over the whole canvas: what every fully covered pixel
    inside the panel must show.
*/
juce::Image gradientReference (bool isHighlighted)
{
    const auto top    = juce::Colour (isHighlighted ? 0xFF141420u : 0xFF0F0F14u);
    const auto bottom = juce::Colour (isHighlighted ? 0xFF0F0F18u : 0xFF0A0A10u);

    auto image = makeCanvas (canvasWidth, canvasHeight);
    juce::Graphics g (image);
    // Stops at y 10.5 and 179.5, the inset rectangle's top and bottom edges; both have the same x,
    // so the gradient is purely vertical.
    g.setGradientFill (juce::ColourGradient (top, 10.5f, 10.5f, bottom, 10.5f, 179.5f, false));
    g.fillAll();
    return image;
}

::testing::AssertionResult interiorMatches (const juce::Image& panel, const juce::Image& reference)
{
    // Clear of the outline, the rounded corners and the highlight line.
    for (int y = 12; y <= 177; ++y)
        for (int x = 13; x <= 306; ++x)
            if (auto result = pixelIs (panel, x, y, reference.getPixelAt (x, y)); ! result)
                return result;

    // Reached only when every pixel from x 13 to 306 and y 12 to 177 matches the reference
    // exactly; otherwise the first mismatch returns with its position.
    return ::testing::AssertionSuccess();
}

TEST (PanelPainter, WindowPanelIsFilledWithTheVerticalGradient)
{
    // Off, not highlighted and with an empty on-colour: the plainest panel.
    const auto panel = paintPanel (windowPanel, false, false, {});

    EXPECT_TRUE (interiorMatches (panel, gradientReference (false)));

    // The stops sit on the inset rectangle's top and bottom edges.
    EXPECT_TRUE (pixelIs (panel, 160, 12, juce::Colour (0xFF0F0F14u), 1));
    // Within one step of each stop colour, because rows 12 and 178 sit 1.5 pixels from the stops.
    EXPECT_TRUE (pixelIs (panel, 160, 178, juce::Colour (0xFF0A0A10u), 1));

    // Outside the bounds nothing is touched.
    for (const auto& p : { juce::Point<int> (9, 100), juce::Point<int> (310, 100),
                           juce::Point<int> (160, 9), juce::Point<int> (160, 180) })
        EXPECT_TRUE (pixelIs (panel, p.x, p.y, windowBackground));
}

TEST (PanelPainter, HighlightLineRunsAlongTheTopEdgeTwoPixelsInFromEachEnd)
{
    const auto panel = paintPanel (windowPanel, false, false, {});
    const auto reference = gradientReference (false);
    // White at alpha 0x10, a faint line over the gradient.
    const auto highlight = juce::Colour (0x10FFFFFFu);

    // The line spans (12.5, 10.5) to (307.5, 11.5): row 11 is half covered along its length and
    // a quarter covered in the end columns 12 and 307.
    for (int x = 13; x <= 306; ++x)
        ASSERT_TRUE (pixelIs (panel, x, 11, blend (reference.getPixelAt (x, 11), highlight, 0.5f), 1));

    EXPECT_TRUE (pixelIs (panel, 12, 11, blend (reference.getPixelAt (12, 11), highlight, 0.25f), 1));
    EXPECT_TRUE (pixelIs (panel, 307, 11, blend (reference.getPixelAt (307, 11), highlight, 0.25f), 1));

    EXPECT_NE (panel.getPixelAt (160, 11), reference.getPixelAt (160, 11));
    // Row 11 changes while row 12 stays bare gradient, so the line is a single row.
    EXPECT_EQ (panel.getPixelAt (160, 12), reference.getPixelAt (160, 12));
}

TEST (PanelPainter, OutlineColourAndThicknessFollowTheFlags)
{
    struct Case
    {
        const char* name;
        bool isOn, isHighlighted;
        juce::Colour onColour, expectedOutline;
    };

    // The on-colour counts only when on; an on-colour with zero alpha falls back to the accent,
    // while alpha 1 is kept as given.
    const Case cases[] =
    {
        { "off",                         false, false, {},                         juce::Colour (0xFF252530u) },
        { "off, highlighted",            false, true,  {},                         juce::Colour (0xFF3A3A48u) },
        { "off ignores the on-colour",   false, false, juce::Colour (0xFFE04040u), juce::Colour (0xFF252530u) },
        { "on",                          true,  false, juce::Colour (0xFFE04040u), juce::Colour (0xFFE04040u) },
        { "on, highlighted",             true,  true,  juce::Colour (0xFFE04040u), juce::Colour (0xFFE04040u) },
        { "on, no colour",               true,  false, juce::Colour(),             accent },
        { "on, transparent red",         true,  true,  juce::Colour (0x00FF0000u), accent },
        { "on, nearly transparent red",  true,  false, juce::Colour (0x01FF0000u), juce::Colour (0x01FF0000u) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        const auto panel = paintPanel (windowPanel, c.isOn, c.isHighlighted, c.onColour);
        const auto reference = gradientReference (c.isHighlighted);

        EXPECT_TRUE (interiorMatches (panel, reference));

        // Left edge at x 10.5 and bottom edge at y 179.5, away from the corners.
        const auto left = reference.getPixelAt (11, 100);
        // The fill just inside the left and bottom edges, which lies under the outline's inner
        // quarter.
        const auto bottom = reference.getPixelAt (160, 178);

        if (c.isOn)
        {
            // 1.5 thick: column 10 and row 179 are fully covered, their neighbours a quarter.
            const auto full = blend (windowBackground, c.expectedOutline, 1.0f);
            // Only an opaque outline is matched exactly; the nearly transparent one leaves
            // rounding in the blend.
            const auto exactness = c.expectedOutline.isOpaque() ? 0 : 1;
            EXPECT_TRUE (pixelIs (panel, 10, 100, full, exactness));
            EXPECT_TRUE (pixelIs (panel, 160, 179, full, exactness));
            EXPECT_TRUE (pixelIs (panel, 9, 100, blend (windowBackground, c.expectedOutline, 0.25f), 2));
            // Column 11 is the fill with a quarter of the outline on top.
            EXPECT_TRUE (pixelIs (panel, 11, 100, blend (left, c.expectedOutline, 0.25f), 2));
            EXPECT_TRUE (pixelIs (panel, 160, 178, blend (bottom, c.expectedOutline, 0.25f), 2));
        }
        else
        {
            // 0.8 thick, centred on the edge: 80 % of the edge pixel, which the fill covers by half.
            const auto underLeft = blend (windowBackground, left, 0.5f);
            EXPECT_TRUE (pixelIs (panel, 10, 100, blend (underLeft, c.expectedOutline, 0.8f), 2));
            // Column 9 stays backdrop and column 11 stays fill, because the 0.8 stroke stays
            // inside edge column 10.
            EXPECT_TRUE (pixelIs (panel, 9, 100, windowBackground));
            EXPECT_TRUE (pixelIs (panel, 11, 100, left));
            // The right edge mirrors the left in column 309, with the fill sampled from column
            // 308.
            EXPECT_TRUE (pixelIs (panel, 309, 100, blend (blend (windowBackground, reference.getPixelAt (308, 100), 0.5f),
                                                          c.expectedOutline, 0.8f), 2));
            EXPECT_TRUE (pixelIs (panel, 310, 100, windowBackground));
        }
    }
}

TEST (PanelPainter, NarrowAndEmptyBoundsStayInsideTheirArea)
{
    // Widths or heights of zero, under one pixel, negative, or just under 5, each painted both off
    // and on.
    const juce::Rectangle<float> boundsList[] =
    {
        { 40.0f, 40.0f, 1.0f, 30.0f },  { 40.0f, 40.0f, 0.5f, 30.0f },  { 40.0f, 40.0f, 0.0f, 0.0f },
        { 40.0f, 40.0f, 30.0f, 1.0f },  { 40.0f, 40.0f, 30.0f, 0.2f },  { 40.0f, 40.0f, 3.0f, 30.0f },
        { 40.0f, 40.0f, 4.9f, 20.0f },  { 40.0f, 40.0f, 4.0f, 4.0f },   { 40.0f, 40.0f, -6.0f, 20.0f },
    };

    for (const auto& bounds : boundsList)
    {
        for (const bool isOn : { false, true })
        {
            SCOPED_TRACE (bounds.toString() + (isOn ? " on" : " off"));

            auto image = makeCanvas (100, 100);
            {
                juce::Graphics g (image);
                // Highlighted, so the highlight line is drawn as well, with the default on-colour.
                drawPanelBackground (g, bounds, isOn, true, {});
            }

            // The inset rectangle never turns inside out, and the outline reaches 0.75 beyond it:
            // nothing lands further out, the highlight line included.
            const auto inset = bounds.reduced (0.5f);
            EXPECT_GE (inset.getWidth(), 0.0f);
            EXPECT_GE (inset.getHeight(), 0.0f);

            // Example: (40, 40, 4, 4) insets to (40.5, 40.5, 3, 3), expands to (39.75, 39.75, 4.5,
            // 4.5), and its integer container is (39, 39, 6, 6).
            const auto allowed = inset.expanded (0.75f).getSmallestIntegerContainer();
            const auto painted = paintedArea (image);
            EXPECT_TRUE (painted.isEmpty() || allowed.contains (painted)) << painted.toString();
        }
    }
}

TEST (PanelPainter, LeavesTheCallersRectangleAndTheOutlineColourAsTheFill)
{
    struct Case { bool isOn, isHighlighted; juce::Colour onColour, expectedFill; };

    for (const auto& c : { Case { false, false, {}, juce::Colour (0xFF252530u) },
                           Case { false, true,  {}, juce::Colour (0xFF3A3A48u) },
                           Case { true,  false, {}, accent },
                           Case { true,  true,  juce::Colour (0xFF3B82F6u), juce::Colour (0xFF3B82F6u) } })
    {
        auto image = makeCanvas (60, 40);
        juce::Graphics g (image);

        auto bounds = juce::Rectangle<float> (10.0f, 10.0f, 40.0f, 20.0f);
        drawPanelBackground (g, bounds, c.isOn, c.isHighlighted, c.onColour);
        // The bounds must come back as they were passed, so a caller can go on using them after
        // drawing.
        EXPECT_EQ (bounds, juce::Rectangle<float> (10.0f, 10.0f, 40.0f, 20.0f));

        // A fill with no colour set here shows whatever colour the painter left in the context,
        // which must be the outline colour of the case.
        g.fillRect (0, 0, 4, 4);
        EXPECT_TRUE (pixelIs (image, 1, 1, c.expectedFill));
    }
}

} // namespace
} // namespace vellumtone::test
