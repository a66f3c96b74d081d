/*
 * Paints the voice-send editor into images at chosen peak levels and compares regions of them,
 * pixel by pixel, with bare windows from the panel painter. Each test opens a fresh window through
 * the fixture, stores a peak in the processor and paints. The meter checks probe single columns on
 * fixed rows and work out the expected colour from the segment table. The text checks draw the
 * expected text over a bare window with the same font calls and compare only that text's area, so
 * the background and the text must match together.
 */
#include "editor/ThemePalettes.h"

#include "WindowTestSupport.h"

#include <cmath>
#include <limits>

namespace vellumtone::test
{
namespace
{

// The meter at 320 x 190: frame (84.5, 105.5, 157, 11), bar (86, 107.5, 154, 7), segment
// boundaries at x = 86, 193.8, 224.6, 232.3 and 240.
constexpr int barRows[] = { 108, 110, 113 };
// Rows 106 and 115 lie inside the frame (105.5 to 116.5) but outside the bar (107.5 to 114.5), so
// they show only the frame colour; rows 108 to 113 all lie inside the bar.
constexpr int frameRows[] = { 106, 115 };

// The readout rectangle must equal the editor's levelTextBounds, which the layout test checks.
const juce::Rectangle<int> titleRow { 20, 20, 280, 22 };
const juce::Rectangle<int> statusStrip { 20, 150, 280, 20 };
const juce::Rectangle<int> readoutArea { 248, 86, 52, 50 };

/** One pixel column of the meter bar, and the segment that it belongs to. */
struct Probe
{
    int x, segment;
};

constexpr Probe probes[] =
{
    { 150, 0 },   // segment 0, well inside
    { 191, 0 },   // segment 0, just below -20 dB's edge at 188.7
    { 210, 1 },
    { 226, 2 },   // below -4.5 dB's edge at 228.45
    { 231, 2 },   // above it
    { 236, 3 },
};

/** What a meter column shows: the segment lit (alpha 217), unlit (alpha 41), or not drawn. */
enum class Shows { lit, unlit, frame };

// A lit or unlit column is the segment colour at that alpha, blended over the frame colour by
// composite. A frame column is the frame colour itself, which is what a partly filled segment
// shows past the end of its fill.
juce::Colour expectedBarColour (Shows shows, int segment)
{
    const auto colour = meterSegments[(size_t) segment].colour;

    switch (shows)
    {
        case Shows::lit:    return composite (meterFrameColour, colour.withAlpha ((juce::uint8) 217));
        case Shows::unlit:  return composite (meterFrameColour, colour.withAlpha ((juce::uint8) 41));
        case Shows::frame:  break;
    }

    return meterFrameColour;
}

/** The readout as it should look: `text` in `colour`, right-aligned in the readout's area. */
juce::Image expectedReadout (const juce::String& text, juce::Colour colour)
{
    // Only the text is drawn over the bare window, so comparing the readout area also checks the
    // background behind the text.
    return paintBareWindow (320, 190, [&] (juce::Graphics& g)
    {
        g.setFont (getUiFont (9.5f));
        g.setColour (colour);
        g.drawText (text, readoutArea.toFloat(), juce::Justification::centredRight, true);
    });
}

class EditorPaint  : public ::testing::Test
{
protected:
    // The paint reads the peak from the processor's peakLevel, so storing it first is all it takes
    // to move the meter and the readout.
    juce::Image paintAtPeak (float peak)
    {
        window.processor.peakLevel.store (peak);
        return paintWindow (editor);
    }

    // window is declared before editor, so it is built first and open() can be called in editor's
    // initialiser.
    OpenWindow window;
    VoiceSendEditor& editor = window.open();
};

//==============================================================================
TEST_F (EditorPaint, LaysOutTheControlsAndTheMeterAt320By190)
{
    EXPECT_EQ (editor.getWidth(), 320);
    EXPECT_EQ (editor.getHeight(), 190);
    EXPECT_FALSE (editor.isResizable());

    EXPECT_EQ (editor.busSelector.getBounds(), juce::Rectangle<int> (20, 50, 104, 24));
    EXPECT_EQ (editor.sendButton.getBounds(), juce::Rectangle<int> (132, 50, 84, 24));
    EXPECT_EQ (editor.trimKnob.getBounds(), juce::Rectangle<int> (20, 86, 52, 50));
    EXPECT_EQ (editor.levelTextBounds, readoutArea);
    // The frame listed at the top is these whole-pixel bounds inset by half a pixel on each side:
    // 84 + 0.5 and 158 - 1.
    EXPECT_EQ (editor.meterBounds, juce::Rectangle<float> (84.0f, 105.0f, 158.0f, 12.0f));

    for (auto* child : { (juce::Component*) &editor.busSelector, (juce::Component*) &editor.sendButton,
                         (juce::Component*) &editor.trimKnob })
        EXPECT_TRUE (child->isVisible());
}

TEST_F (EditorPaint, BackgroundAndPanelMatchThePanelPainterWhereNoControlLies)
{
    const auto image = paintAtPeak (0.0f);
    const auto bare = paintBareWindow (320, 190);

    // The margins around the panel, the panel's edges, and the strip between the controls and
    // the status line.
    EXPECT_TRUE (areasEqual (image, bare, { 0, 0, 320, 20 }));
    EXPECT_TRUE (areasEqual (image, bare, { 0, 0, 20, 190 }));
    EXPECT_TRUE (areasEqual (image, bare, { 300, 0, 20, 190 }));
    EXPECT_TRUE (areasEqual (image, bare, { 0, 170, 320, 20 }));
    // The strip from the trim knob's bottom (86 + 50 = 136) down to the status strip's top at 150.
    EXPECT_TRUE (areasEqual (image, bare, { 20, 136, 280, 14 }));
    // Right of the send button (132 + 84 = 216), from the title row's bottom at 42 down to the
    // knob's top at 86.
    EXPECT_TRUE (areasEqual (image, bare, { 216, 42, 84, 44 }));

    EXPECT_TRUE (pixelIs (image, 4, 4, windowBackground));
    EXPECT_TRUE (pixelIs (image, 315, 185, windowBackground));
}

TEST_F (EditorPaint, MeterFrameIsFlatAroundTheBar)
{
    const auto image = paintAtPeak (0.0f);

    for (const auto y : frameRows)
        for (const auto x : { 86, 150, 238 })
            EXPECT_TRUE (pixelIs (image, x, y, meterFrameColour));

    // The two columns between the frame's edge and the bar's start and end.
    for (const auto y : barRows)
    {
        // Column 85 lies between the frame's inner edge and the bar's start at 86; column 240 lies
        // just past the bar's end (86 + 154 = 240).
        EXPECT_TRUE (pixelIs (image, 85, y, meterFrameColour));
        EXPECT_TRUE (pixelIs (image, 240, y, meterFrameColour));
    }

    // The outline's colour reaches the frame's edge columns, and nothing of the meter leaks out.
    const auto bare = paintBareWindow (320, 190);
    // The outline at x = 84.5 reaches into column 84, so that column must differ from the bare
    // panel.
    EXPECT_NE (image.getPixelAt (84, 110), bare.getPixelAt (84, 110));
    // From the knob's right edge at 72 to the frame, and from the frame's right edge at 242 to the
    // readout at 248.
    EXPECT_TRUE (areasEqual (image, bare, { 72, 86, 12, 50 }));
    EXPECT_TRUE (areasEqual (image, bare, { 242, 86, 6, 50 }));
}

TEST_F (EditorPaint, SegmentsAndReadoutFollowThePeak)
{
    using S = Shows;

    struct Case
    {
        const char* name;
        float peak;
        S shows[std::size (probes)];
        const char* readout;   // nullptr: "--" in the dim colour
    };

    const auto inf = std::numeric_limits<float>::infinity();
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // At exactly -18 dB the fill ends on segment 0's far edge at 193.8, so probe 191 is lit while
    // probe 210 in segment 1 shows the frame colour.
    const auto exactMinus18 = gainForExactDecibels (-18.0f);
    ASSERT_GT (exactMinus18, 0.0f);

    // 1e-5 is -100 dB, under the -99 dB cut-off, so it shows dashes. -70 dB lies below the bar's
    // start, so nothing is lit yet a reading appears. +6 dB fills the bar and reads "6 dB", while
    // an infinite peak also fills it but reads "0 dB". Negative and NaN peaks are shown as
    // silence.
    const Case cases[] =
    {
        { "silence",                  0.0f,                                       { S::unlit, S::unlit, S::unlit, S::unlit, S::unlit, S::unlit }, nullptr },
        { "peak of 1e-5",             1.0e-5f,                                    { S::unlit, S::unlit, S::unlit, S::unlit, S::unlit, S::unlit }, nullptr },
        { "negative peak",            -0.5f,                                      { S::unlit, S::unlit, S::unlit, S::unlit, S::unlit, S::unlit }, nullptr },
        { "not a number",             nan,                                        { S::unlit, S::unlit, S::unlit, S::unlit, S::unlit, S::unlit }, nullptr },
        { "-70 dB",                   juce::Decibels::decibelsToGain (-70.0f),    { S::unlit, S::unlit, S::unlit, S::unlit, S::unlit, S::unlit }, "-70 dB" },
        { "-20 dB",                   0.1f,                                       { S::lit,   S::frame, S::unlit, S::unlit, S::unlit, S::unlit }, "-20 dB" },
        { "exactly -18 dB",           exactMinus18,                               { S::lit,   S::lit,   S::frame, S::unlit, S::unlit, S::unlit }, "-18 dB" },
        { "-4.5 dB",                  juce::Decibels::decibelsToGain (-4.5f),     { S::lit,   S::lit,   S::lit,   S::lit,   S::frame, S::unlit }, "-4 dB" },
        { "+6 dB",                    2.0f,                                       { S::lit,   S::lit,   S::lit,   S::lit,   S::lit,   S::lit },   "6 dB" },
        { "infinite peak",            inf,                                        { S::lit,   S::lit,   S::lit,   S::lit,   S::lit,   S::lit },   "0 dB" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto image = paintAtPeak (c.peak);

        // Each probe is checked on all three bar rows, so the fill must be the same over the bar's
        // full height.
        for (size_t i = 0; i < std::size (probes); ++i)
            for (const auto y : barRows)
                EXPECT_TRUE (pixelIs (image, probes[i].x, y, expectedBarColour (c.shows[i], probes[i].segment)));

        const auto readout = c.readout != nullptr ? expectedReadout (c.readout, brightText)
                                                  : expectedReadout ("--", dimText);
        EXPECT_TRUE (areasEqual (image, readout, readoutArea));
    }
}

TEST_F (EditorPaint, ReadoutRoundsHalvesToEvenAndShowsDashesFromMinus99Down)
{
    // Halves round to even: -7.5 becomes -8 and -4.5 becomes -4. Exactly -99 dB already shows
    // dashes while -98.9 reads -99 dB, so the cut-off sits at -99 itself.
    struct Case { float db; bool exact; const char* readout; };

    // Halves and boundaries need a peak whose level is exactly that value.
    const Case cases[] =
    {
        { -99.0f, true,  nullptr },
        { -98.9f, false, "-99 dB" },
        { -7.5f,  true,  "-8 dB" },
        { -4.5f,  true,  "-4 dB" },
        { -0.4f,  false, "0 dB" },     // no minus sign on zero
        { 0.0f,   true,  "0 dB" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.db);
        const auto gain = c.exact ? gainForExactDecibels (c.db) : juce::Decibels::decibelsToGain (c.db);
        ASSERT_GT (gain, 0.0f);

        const auto image = paintAtPeak (gain);
        const auto readout = c.readout != nullptr ? expectedReadout (c.readout, brightText)
                                                  : expectedReadout ("--", dimText);
        EXPECT_TRUE (areasEqual (image, readout, readoutArea));
    }
}

TEST_F (EditorPaint, TitleRowHoldsTheNameInTheAccentAndVoiceSendDimmedOnTheRight)
{
    // The expected image uses the constant themeAccent, so the comparison holds only while the
    // theme's accent is that colour.
    ASSERT_EQ (getThemeAccent(), themeAccent);

    const auto image = paintAtPeak (0.0f);
    const auto expected = paintBareWindow (320, 190, [] (juce::Graphics& g)
    {
        g.setFont (getUiFont (13.0f));
        g.setColour (themeAccent);
        g.drawText ("Vellumtone FX", titleRow.toFloat(), juce::Justification::centredLeft, true);
        g.setFont (getUiFont (9.0f));
        g.setColour (dimText);
        g.drawText ("VOICE SEND", titleRow.toFloat(), juce::Justification::centredRight, true);
    });

    EXPECT_TRUE (areasEqual (image, expected, titleRow));

    // Glyph cores in the accent on the left, none on the right, where the dim text lies.
    const auto left = titleRow.withWidth (120), right = titleRow.withTrimmedLeft (180);
    // With a tolerance of 40, more than 20 matching pixels in the left 120 pixels show that glyphs
    // were drawn in the accent. The right part starts at x = 200 and must hold no accent pixels,
    // only dim ones.
    EXPECT_GT (countPixelsNear (image, left, themeAccent, 40), 20);
    EXPECT_EQ (countPixelsNear (image, right, themeAccent, 40), 0);
    EXPECT_GT (countPixelsNear (image, right, dimText, 40), 0);
}

TEST_F (EditorPaint, StatusLineShowsStartingUntilTheFirstTick)
{
    // These stay in place until the editor's timerCallback first runs.
    EXPECT_EQ (editor.statusText, "Starting...");
    EXPECT_EQ (editor.statusColour, dimText);

    const auto expected = paintBareWindow (320, 190, [] (juce::Graphics& g)
    {
        g.setFont (getUiFont (10.0f));
        g.setColour (dimText);
        g.drawText ("Starting...", statusStrip.toFloat(), juce::Justification::centredLeft, true);
    });

    EXPECT_TRUE (areasEqual (paintAtPeak (0.0f), expected, statusStrip));
}

TEST_F (EditorPaint, StatusLinePaintsWhateverTheTickLeftInItsColour)
{
    // Setting the fields directly, as a tick would, shows that paint only draws them and does not
    // decide them.
    editor.statusText = "No Vellumtone on bus C";
    editor.statusColour = noReceiverColour;

    const auto expected = paintBareWindow (320, 190, [] (juce::Graphics& g)
    {
        g.setFont (getUiFont (10.0f));
        g.setColour (noReceiverColour);
        g.drawText ("No Vellumtone on bus C", statusStrip.toFloat(), juce::Justification::centredLeft, true);
    });

    EXPECT_TRUE (areasEqual (paintAtPeak (0.0f), expected, statusStrip));
}

// At 200 % every text is drawn as large as the same text asked for at twice the height at 100 %.
TEST_F (EditorPaint, TextsFollowTheUiScale)
{
    juce::Font title, voiceSend, readout, status;

    {
        // The fonts are made at 100 % scale inside this block: 26, 18, 19 and 20 are twice the 13,
        // 9, 9.5 and 10 that the editor asks for.
        const ScopedUiScale scale (100);
        title = getUiFont (26.0f);
        voiceSend = getUiFont (18.0f);
        readout = getUiFont (19.0f);
        status = getUiFont (20.0f);
    }

    const auto expected = paintBareWindow (320, 190, [&] (juce::Graphics& g)
    {
        g.setFont (title);
        g.setColour (themeAccent);
        g.drawText ("Vellumtone FX", titleRow.toFloat(), juce::Justification::centredLeft, true);
        g.setFont (voiceSend);
        g.setColour (dimText);
        g.drawText ("VOICE SEND", titleRow.toFloat(), juce::Justification::centredRight, true);
        g.setFont (readout);
        g.setColour (brightText);
        g.drawText ("-20 dB", readoutArea.toFloat(), juce::Justification::centredRight, true);
        g.setFont (status);
        g.setColour (dimText);
        g.drawText ("Starting...", statusStrip.toFloat(), juce::Justification::centredLeft, true);
    });

    // This 200 % scale stays in force for the paint below, so the editor's own getUiFont calls
    // come out at double size.
    const ScopedUiScale scale (200);
    const auto image = paintAtPeak (0.1f);

    EXPECT_TRUE (areasEqual (image, expected, titleRow));
    EXPECT_TRUE (areasEqual (image, expected, readoutArea));
    EXPECT_TRUE (areasEqual (image, expected, statusStrip));
}

// The window is never resized by a host, but nothing in its painting may go wrong if it were.
TEST_F (EditorPaint, DegenerateSizesPaintOnlyTheSurface)
{
    struct Case { int w, h; };

    // With a 20-pixel margin on each side, a size of 40 leaves an inner width or height of zero,
    // and 12 leaves less than zero.
    for (const auto& c : { Case { 40, 190 }, Case { 320, 40 }, Case { 12, 12 } })
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        editor.setSize (c.w, c.h);
        EXPECT_TRUE (editor.meterBounds.getWidth() >= 0.0f && editor.meterBounds.getHeight() >= 0.0f);

        // A full-scale peak would light every segment if any part of the meter were drawn.
        const auto image = paintAtPeak (2.0f);
        EXPECT_TRUE (pixelIs (image, 0, 0, windowBackground));
        EXPECT_TRUE (pixelIs (image, c.w - 1, c.h - 1, windowBackground));

        // No text colour anywhere: the inner area has no width or no height for it.
        for (const auto colour : { themeAccent, brightText, dimText })
            EXPECT_EQ (countPixelsNear (image, image.getBounds(), colour, 8), 0);
    }
}

} // namespace
} // namespace vellumtone::test
