/*
 * Checks the process-wide theme palette table returned by getThemePalettes. It holds thirteen
 * named palettes in a fixed order with Midnight current, and its accent is Midnight's third
 * colour. Each palette has its own default grid opacity and fully opaque colours, and threads
 * calling it at the same moment all get the very same table.
 */
#include "editor/ThemePalettes.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vellumtone::test
{
namespace
{

TEST (ThemePalettes, HoldsTheThirteenPalettesInOrderWithMidnightCurrent)
{
    const auto& table = getThemePalettes();

    const char* const names[] = { "Midnight", "Verdant", "Obsidian", "Deep Ocean", "Ember", "Slate", "Sakura",
                                  "Yams", "B/W", "Crimson", "Neon", "Cloudscape", "Custom" };

    // ASSERT rather than EXPECT, so the loop below never indexes past the table when the count is
    // wrong.
    ASSERT_EQ (table.palettes.size(), std::size (names));

    for (size_t i = 0; i < std::size (names); ++i)
        EXPECT_EQ (table.palettes[i].name, juce::String (names[i])) << i;

    EXPECT_EQ (table.currentIndex, 0);
    EXPECT_EQ (table.reserved, 0);
}

TEST (ThemePalettes, AccentIsColourTwoOfMidnight)
{
    // The accent is checked both as a juce::Colour and as the raw stored word, so the accessor
    // must hand back Midnight's index 2 unchanged.
    EXPECT_EQ (getThemeAccent(), juce::Colour (0xFF22C534u));
    EXPECT_EQ (getThemePalettes().palettes[0].colours[2], 0xFF22C534u);

    // The near-identical green of "Custom" and of colour 7 is not the accent.
    EXPECT_EQ (getThemePalettes().palettes[12].colours[2], 0xFF22C55Eu);
    // The two greens differ only in the low byte, so this catches an accent taken from Custom or
    // from colour 7 instead of Midnight.
    EXPECT_NE (getThemeAccent(), juce::Colour (0xFF22C55Eu));
}

TEST (ThemePalettes, CarriesTheFamilysData)
{
    const auto& palettes = getThemePalettes().palettes;

    for (const auto& p : palettes)
    {
        SCOPED_TRACE (p.name);

        // Exact float comparison holds because each opacity is a stored constant matched against
        // the same literal.
        const auto thin = p.name == "Verdant" || p.name == "Cloudscape";
        EXPECT_EQ (p.defaultGridOpacity, thin ? 0.3f : 0.65f);

        // The colours are ARGB words, so the top byte is alpha and must be 0xFF for every entry.
        for (const auto colour : p.colours)
            EXPECT_EQ (colour >> 24, 0xFFu);

        EXPECT_EQ (p.colours[7], p.name == "Cloudscape" ? 0xFF34A853u : 0xFF22C55Eu);
    }

    // Spot checks across the table, first and last colours included.
    EXPECT_EQ (palettes[0].colours[0], 0xFF090D18u);
    EXPECT_EQ (palettes[0].colours[6], 0xFFFBBF24u);
    EXPECT_EQ (palettes[3].colours[5], 0xFF162640u);
    EXPECT_EQ (palettes[7].colours[4], 0xFFFF7A02u);
    EXPECT_EQ (palettes[8].colours[2], 0xFFFFFFFFu);
    EXPECT_EQ (palettes[10].colours[6], 0xFF22C55Eu);
    EXPECT_EQ (palettes[11].colours[1], 0xFF2D4A61u);
    EXPECT_EQ (palettes[12].colours[5], 0xFF1E293Bu);
}

TEST (ThemePalettes, EveryCallerGetsTheSameTable)
{
    std::vector<const ThemePaletteTable*> seen (8, nullptr);
    std::vector<std::thread> threads;

    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back ([&seen, i] { seen[i] = &getThemePalettes(); });

    for (auto& t : threads)
        t.join();

    for (const auto* table : seen)
        EXPECT_EQ (table, &getThemePalettes());

    EXPECT_EQ (getThemePalettes().palettes.size(), 13u);
}

} // namespace
} // namespace vellumtone::test
