/*
 * Reads the embedded font's bytes with a small sfnt parser and checks its size, its table
 * directory, a few header fields and some name entries, so that a different or damaged font file
 * is noticed. The constructor indexes the table directory once. Every later read goes through u16
 * and u32, which return zero past the end of the data, and a missing table resolves to the end of
 * the data. On a short or odd file, lookups therefore give zeros or empty names.
 */
#include <VellumtoneResources.h>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <map>

namespace vellumtone::test
{
namespace
{

/** Just enough of a TrueType reader to check which font the module carries. */
class SfntReader
{
public:
    SfntReader (const void* data, size_t size)
        : bytes (static_cast<const juce::uint8*> (data)), numBytes (size)
    {
        // The table count sits at offset 4. The 16-byte directory records follow the 12-byte
        // header, each holding its table's offset at +8 and its length at +12.
        const auto numTables = u16 (4);

        for (size_t i = 0; i < numTables; ++i)
        {
            const auto record = 12 + 16 * i;
            const auto tag = juce::String (reinterpret_cast<const char*> (bytes + record), 4);
            tables[tag] = { u32 (record + 8), u32 (record + 12) };
        }
    }

    juce::uint32 u32 (size_t offset) const
    {
        return offset + 4 <= numBytes ? juce::ByteOrder::bigEndianInt (bytes + offset) : 0;
    }

    juce::uint16 u16 (size_t offset) const
    {
        return offset + 2 <= numBytes ? juce::ByteOrder::bigEndianShort (bytes + offset) : 0;
    }

    bool hasTable (const juce::String& tag) const   { return tables.count (tag) != 0; }
    size_t tableCount() const                       { return tables.size(); }

    size_t tableOffset (const juce::String& tag) const
    {
        const auto found = tables.find (tag);
        // A missing table yields numBytes, so every read inside it falls past the end and returns
        // zero.
        return found != tables.end() ? found->second.offset : numBytes;
    }

    bool tablesLieInsideTheFile() const
    {
        for (const auto& [tag, table] : tables)
            if ((size_t) table.offset + table.length > numBytes)
                return false;

        return true;
    }

    /** A Windows-platform (UTF-16BE) entry of the name table. */
    juce::String name (int nameId) const
    {
        const auto table = tableOffset ("name");
        // The count is at +2 and the strings' start at +4. The 12-byte records begin at +6, each
        // with the name id at +6, the byte length at +8 and the string's offset at +10.
        const auto count = u16 (table + 2);
        const auto strings = table + u16 (table + 4);

        for (size_t i = 0; i < count; ++i)
        {
            const auto record = table + 6 + 12 * i;

            // The first platform-3 record with this id wins, whatever its language.
            if (u16 (record) != 3 || u16 (record + 6) != nameId)
                continue;

            const auto length = u16 (record + 8);
            const auto start = strings + u16 (record + 10);
            juce::String text;

            // Two bytes make one character; an odd last byte is dropped.
            for (size_t c = 0; c + 1 < length; c += 2)
                text += juce::String::charToString ((juce::juce_wchar) u16 (start + c));

            return text;
        }

        return {};
    }

private:
    struct Table { juce::uint32 offset, length; };

    const juce::uint8* bytes;
    size_t numBytes;
    std::map<juce::String, Table> tables;
};

TEST (EmbeddedFont, IsJuraSemiBoldVersion5106)
{
    const auto size = (size_t) VellumtoneResources::JuraSemiBold_ttfSize;
    const SfntReader font (VellumtoneResources::JuraSemiBold_ttf, size);

    EXPECT_EQ (size, 154496u);
    EXPECT_EQ (font.u32 (0), 0x00010000u);
    EXPECT_EQ (font.tableCount(), 16u);
    EXPECT_TRUE (font.hasTable ("glyf"));
    EXPECT_TRUE (font.tablesLieInsideTheFile());

    EXPECT_EQ (font.u16 (font.tableOffset ("head") + 18), 2000);   // units per em
    EXPECT_EQ (font.u16 (font.tableOffset ("maxp") + 4), 1108);    // glyphs
    EXPECT_EQ (font.u16 (font.tableOffset ("OS/2") + 4), 600);     // weight class

    EXPECT_EQ (font.name (1), "Jura SemiBold");
    EXPECT_EQ (font.name (2), "Regular");
    EXPECT_EQ (font.name (5), "Version 5.106");
    EXPECT_EQ (font.name (16), "Jura");
    EXPECT_EQ (font.name (17), "SemiBold");
    EXPECT_TRUE (font.name (13).contains ("SIL Open Font License, Version 1.1"));
}

} // namespace
} // namespace vellumtone::test
