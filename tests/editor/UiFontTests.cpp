/*
 * Tests getUiFont, which scales the requested height by an effective UI scale read from the shared
 * settings record and limits the result. Every font it returns uses the embedded Jura face with
 * 0.01 extra kerning. The UiFontScale fixture snapshots the three scale fields in SetUp and
 * restores them in TearDown, so its cases may overwrite the process-wide record. The pixel tests
 * draw one fixed string and compare the result against a font built directly from the embedded
 * bytes.
 */
#include "editor/UiFont.h"
#include "preferences/SharedSettings.h"

#include "PixelAssertions.h"

#include <VellumtoneResources.h>

namespace vellumtone::test
{
namespace
{

/** Sets the scale fields of the process-wide record for one test and puts them back after. */
class UiFontScale  : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto& s = getSharedSettings();
        saved = { s.uiScale, s.uiScalePlugin, s.usePluginScale };
    }

    void TearDown() override
    {
        // The record is shared by the whole process, so restoring it keeps later tests from
        // inheriting the last case's scale.
        set (saved.uiScale, saved.uiScalePlugin, saved.usePluginScale);
    }

    static void set (int uiScale, int uiScalePlugin, bool usePluginScale)
    {
        auto& s = getSharedSettings();
        s.uiScale = uiScale;
        s.uiScalePlugin = uiScalePlugin;
        s.usePluginScale = usePluginScale;
    }

private:
    // Zero-initialised here; its values only mean something once SetUp has run.
    struct { int uiScale, uiScalePlugin; bool usePluginScale; } saved {};
};

TEST_F (UiFontScale, HeightFollowsTheEffectiveScaleHeldTo100To200Percent)
{
    struct Case
    {
        const char* name;
        int uiScale, uiScalePlugin;
        bool usePluginScale;
        float requested, expected;
    };

    // The plug-in scale replaces uiScale only when it is in use and not -1, and the scale counts
    // only between 100 and 200 %. The limit of 0.1 to 10,000 applies after scaling. For example
    // 150, 125, true and 8 give 8 × 1.25 = 10, and 200 with 6000 gives 12000, held to 10000.
    const Case cases[] =
    {
        { "100 %",                                   100, -1,  false, 9.5f,  9.5f },
        { "150 %",                                   150, -1,  false, 9.5f,  14.25f },
        { "150 %, larger text",                      150, -1,  false, 13.0f, 19.5f },
        { "250 % counts as 200",                     250, -1,  false, 9.5f,  19.0f },
        { "50 % counts as 100",                      50,  -1,  false, 9.5f,  9.5f },
        { "plug-in scale wins",                      150, 125, true,  8.0f,  10.0f },
        { "plug-in scale unset: uiScale decides",    150, -1,  true,  8.0f,  12.0f },
        { "plug-in scale not in use",                100, 125, false, 8.0f,  8.0f },
        { "plug-in scale of 0 counts as 100",        150, 0,   true,  8.0f,  8.0f },
        { "plug-in scale of 300 counts as 200",      100, 300, true,  8.0f,  16.0f },
        { "zero height is held to 0.1",              100, -1,  false, 0.0f,  0.1f },
        { "negative height is held to 0.1",          200, -1,  false, -5.0f, 0.1f },
        { "huge height is held to 10,000",           100, -1,  false, 20000.0f, 10000.0f },
        { "scaling past 10,000 is held too",         200, -1,  false, 6000.0f,  10000.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case sets the record before calling getUiFont, and the expected heights differ, so
        // the font reads the scale on every call.
        set (c.uiScale, c.uiScalePlugin, c.usePluginScale);
        EXPECT_FLOAT_EQ (getUiFont (c.requested).getHeight(), c.expected);
    }
}

TEST (UiFont, EveryFontSharesTheEmbeddedTypefaceWithExtraKerning)
{
    const auto small = getUiFont (9.5f);
    const auto large = getUiFont (24.0f);

    ASSERT_NE (small.getTypefacePtr(), nullptr);
    // Equal raw pointers show that fonts of different sizes share one typeface object.
    EXPECT_EQ (small.getTypefacePtr().get(), large.getTypefacePtr().get());
    // startsWith allows the reported family name to carry a suffix after "Jura".
    EXPECT_TRUE (small.getTypefacePtr()->getName().startsWith ("Jura")) << small.getTypefacePtr()->getName();
    EXPECT_EQ (small.getTypefaceName(), small.getTypefacePtr()->getName());

    EXPECT_FLOAT_EQ (small.getExtraKerningFactor(), 0.01f);
    EXPECT_FLOAT_EQ (large.getExtraKerningFactor(), 0.01f);
}

// Draws "VOICE SEND" centred in white on a 160 × 30 canvas, so two fonts can be compared pixel by
// pixel.
juce::Image paintText (const juce::Font& font)
{
    auto image = makeCanvas (160, 30);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    g.setFont (font);
    g.drawText ("VOICE SEND", juce::Rectangle<float> (160.0f, 30.0f), juce::Justification::centred, true);
    return image;
}

TEST (UiFont, TextIsDrawnInTheEmbeddedFace)
{
    const auto ui = paintText (getUiFont (14.0f));

    EXPECT_FALSE (paintedArea (ui).isEmpty());
    EXPECT_FALSE (imagesEqual (ui, paintText (juce::Font (14.0f))));

    // The same bytes loaded here draw the very same pixels.
    juce::Font direct (juce::Typeface::createSystemTypefaceFor (VellumtoneResources::JuraSemiBold_ttf,
                                                                (size_t) VellumtoneResources::JuraSemiBold_ttfSize));
    // The height is copied from getUiFont, so any scale in the shared record applies to both fonts
    // and only the face and kerning decide the pixels.
    direct.setHeight (getUiFont (14.0f).getHeight());
    direct.setExtraKerningFactor (0.01f);
    EXPECT_TRUE (imagesEqual (ui, paintText (direct)));
}

} // namespace
} // namespace vellumtone::test
