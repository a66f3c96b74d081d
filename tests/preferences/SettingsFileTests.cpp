#include "preferences/SettingsFile.h"
#include "TemporaryHome.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace vellumtone;

//==============================================================================
TEST (SettingsFileReading, DecodesBytesExactlyAsJuceLoadsAFile)
{
    const test::TemporaryHome home;
    const auto file = home.folder().getChildFile ("settings.json");

    const auto utf16 = [] (bool bigEndian, const char* ascii, bool oddByte)
    {
        juce::MemoryBlock bytes;
        const unsigned char mark[] = { 0xfe, 0xff };
        bytes.append (bigEndian ? mark : mark + 1, 1);
        bytes.append (bigEndian ? mark + 1 : mark, 1);

        for (auto* c = ascii; *c != 0; ++c)
        {
            const char unit[] = { bigEndian ? '\0' : *c, bigEndian ? *c : '\0' };
            bytes.append (unit, 2);
        }

        if (oddByte)
            bytes.append ("x", 1);

        return bytes;
    };

    const auto utf8 = [] (const char* text) { return juce::MemoryBlock (text, std::strlen (text)); };

    juce::MemoryOutputStream longText;
    for (int i = 0; i < 3000; ++i)
        longText << "\xd0\x96\xe2\x9c\x93" << i;   // multi-byte characters across every read's edge

    const struct { const char* what; juce::MemoryBlock bytes; } cases[] =
    {
        { "empty",                      {} },
        { "one byte",                   utf8 ("{") },
        { "plain UTF-8",                utf8 ("{\"a\": \"\xd0\x96\"}") },
        { "UTF-8 with its mark",        utf8 ("\xef\xbb\xbf{\"uiScale\": 150}") },
        { "only a UTF-8 mark",          utf8 ("\xef\xbb\xbf") },
        { "malformed UTF-8",            utf8 ("{\"a\": \"\xc3\x28\xff\xe2\x82\"}") },
        { "UTF-16, little-endian",      utf16 (false, "{\"uiScale\": 150}", false) },
        { "UTF-16, big-endian",         utf16 (true, "{\"uiScale\": 150}", false) },
        { "UTF-16 with an odd byte",    utf16 (false, "{}", true) },
        { "only a UTF-16 mark",         utf16 (true, "", false) },
        { "longer than one read",       longText.getMemoryBlock() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (file.deleteFile());
        {
            // Not replaceWithData, which deletes the file for no bytes.
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            // An empty block has no data to point at, and write wants some.
            if (! c.bytes.isEmpty())
                ASSERT_TRUE (out.write (c.bytes.getData(), c.bytes.getSize()));
        }

        const auto text = SettingsFile::readText (file);

        ASSERT_TRUE (text.has_value());
        EXPECT_EQ (*text, file.loadFileAsString());
    }
}
