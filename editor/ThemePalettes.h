#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <vector>

namespace vellumtone
{

/** One of the product family's colour themes. */
struct ThemePalette
{
    juce::String name;

    /** 0xAARRGGBB values; index 2 is the theme's accent. The others belong to the family's
        other products and are carried as they are.
    */
    std::array<std::uint32_t, 8> colours {};

    float defaultGridOpacity = 0.65f;
};

/** The family's built-in themes and which of them is current.

    Built once by getThemePalettes() and only read afterwards, so painting code on the message
    thread may index it without a lock.
*/
struct ThemePaletteTable
{
    ThemePaletteTable();
    ~ThemePaletteTable();

    std::int32_t reserved = 0;
    std::vector<ThemePalette> palettes;

    /** Always a valid index into palettes: readers use it without a range check. */
    std::int32_t currentIndex = 0;

    JUCE_DECLARE_NON_COPYABLE (ThemePaletteTable)
};

/** The process-wide table, built on the first call. */
ThemePaletteTable& getThemePalettes();

/** The current palette's accent, looked up afresh on every call. */
juce::Colour getThemeAccent();

} // namespace vellumtone
