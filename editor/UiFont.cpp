#include "editor/UiFont.h"

#include "preferences/SharedSettings.h"

#include <VellumtoneResources.h>

namespace vellumtone
{

namespace
{
    // The whole font file, padding included, goes to the loader.
    const char* const uiFontData = VellumtoneResources::JuraSemiBold_ttf;
    const auto uiFontDataSize = (size_t) VellumtoneResources::JuraSemiBold_ttfSize;

    /*  Holds the embedded typeface from the first request until JUCE shuts down. Letting an
        exit-time static own it instead would free its cached glyphs after JUCE's leak counters
        for them are gone, which debug builds report as leaks. Once made, the typeface is never
        replaced, and a failed load is not retried.
    */
    class UiTypeface  : private juce::DeletedAtShutdown
    {
    public:
        UiTypeface()
            : typeface (juce::Typeface::createSystemTypefaceFor (uiFontData, uiFontDataSize))
        {
        }

        ~UiTypeface() override
        {
            clearSingletonInstance();
        }

        const juce::Typeface::Ptr typeface;

        JUCE_DECLARE_SINGLETON (UiTypeface, false)
    };

    JUCE_IMPLEMENT_SINGLETON (UiTypeface)
}

int getEffectiveUiScalePercent()
{
    const auto& settings = getSharedSettings();
    const auto percent = (settings.usePluginScale && settings.uiScalePlugin >= 0) ? settings.uiScalePlugin
                                                                                   : settings.uiScale;
    return juce::jlimit (100, 200, percent);
}

juce::Font getUiFont (float height)
{
    const auto scaledHeight = (float) getEffectiveUiScalePercent() / 100.0f * height;

    const auto& typeface = UiTypeface::getInstance()->typeface;

    // A font made from a typeface takes the typeface's own name and style and draws with it; only
    // without one does it fall back to the default family's regular face. setHeight holds the
    // height to the font's range of 0.1..10,000 either way.
    auto font = typeface != nullptr ? juce::Font (typeface)
                                    : juce::Font (juce::String(), "Regular", scaledHeight);
    font.setHeight (scaledHeight);
    font.setExtraKerningFactor (0.01f);
    return font;
}

} // namespace vellumtone
