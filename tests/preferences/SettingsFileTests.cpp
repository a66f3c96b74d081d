/*
 * Checks SettingsFile's reading and replacing of a settings file against JUCE's own file handling
 * and against POSIX permission bits. Reading is checked by writing raw bytes to disk and comparing
 * readText with File::loadFileAsString on the same file. Replacing is checked only off Windows:
 * each case sets a mode with chmod, calls SettingsFile::replaceWithText, and then checks the mode,
 * the text, in one case the modification time, and, through filesIn, that no temporary file is
 * left in the folder. ScopedUmask fixes the umask, so the expected modes do not depend on the
 * shell that runs the tests.
 */
#include "preferences/SettingsFile.h"
#include "SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#if ! JUCE_WINDOWS
 #include <unistd.h>
#endif

using namespace vellumtone;

//==============================================================================
TEST (SettingsFileReading, DecodesBytesExactlyAsJuceLoadsAFile)
{
    const test::TemporaryHome home;
    const auto file = home.folder().getChildFile ("settings.json");

    // Builds UTF-16 bytes with a byte-order mark. Each ASCII character becomes one 16-bit unit.
    // When oddByte is set, one extra byte makes the total length odd, which leaves a half unit for
    // the decoder to deal with.
    const auto utf16 = [] (bool bigEndian, const char* ascii, bool oddByte)
    {
        juce::MemoryBlock bytes;
        // The mark is FE FF for big-endian and FF FE for little-endian. The two appends pick the
        // byte order from the same array.
        const unsigned char mark[] = { 0xfe, 0xff };
        bytes.append (bigEndian ? mark : mark + 1, 1);
        bytes.append (bigEndian ? mark + 1 : mark, 1);

        for (auto* c = ascii; *c != 0; ++c)
        {
            // The zero byte comes first for big-endian, so 'A' becomes 00 41 big-endian and 41 00
            // little-endian.
            const char unit[] = { bigEndian ? '\0' : *c, bigEndian ? *c : '\0' };
            bytes.append (unit, 2);
        }

        if (oddByte)
            bytes.append ("x", 1);

        return bytes;
    };

    const auto utf8 = [] (const char* text) { return juce::MemoryBlock (text, std::strlen (text)); };

    // Each pass adds 5 bytes of characters plus 1 to 4 digits of its index, which comes to 25,890
    // bytes in all.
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
        // JUCE's deleteFile also returns true when there is no file, so the first pass passes this
        // check.
        ASSERT_TRUE (file.deleteFile());
        {
            // Not replaceWithData, which deletes the file for no bytes.
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            // An empty block has no data to point at, and write wants some.
            if (! c.bytes.isEmpty())
                ASSERT_TRUE (out.write (c.bytes.getData(), c.bytes.getSize()));
        }

        // Every case must give a value, even empty or malformed input, so readText never refuses
        // bytes that JUCE can load.
        const auto text = SettingsFile::readText (file);

        ASSERT_TRUE (text.has_value());
        // The expected text is JUCE's own decoding of the same bytes, so odd-length or malformed
        // input needs no hand-written expectation.
        EXPECT_EQ (*text, file.loadFileAsString());
    }
}

#if ! JUCE_WINDOWS
//==============================================================================
namespace
{
    using test::filesIn;
    using test::modeOf;
    using test::octal;
    using test::ScopedUmask;
}

TEST (SettingsFileReplacing, KeepsThePermissionBitsOfTheFileItReplaces)
{
    // An owner-only file stays owner-only, a group-writable one stays group-writable, whatever
    // the umask: the replacement takes the replaced file's bits, not those of a new file.
    const test::TemporaryHome home;
    const auto file = home.folder().getChildFile ("settings.json");
    // Under umask 022 a newly created file would lose group and other write, so cases such as 0660
    // and 0666 show that the bits are copied, not created.
    const ScopedUmask umask (022);

    const struct { int before; int after; } cases[] =
    {
        { 0600, 0600 }, { 0640, 0640 }, { 0644, 0644 }, { 0660, 0660 }, { 0664, 0664 }, { 0666, 0666 },
        { 0604, 0604 }, { 0700, 0700 }, { 0755, 0755 }, { 0200, 0200 }, { 0620, 0620 },
        // The set-user-ID, set-group-ID and sticky bits are not carried over.
        { 04600, 0600 }, { 02640, 0640 }, { 01644, 0644 }, { 06755, 0755 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (octal (c.before));
        file.deleteFile();
        ASSERT_TRUE (file.replaceWithText ("{\"uiScale\": 150}"));
        // The mode is set after the file is written, because creating the file applies the umask.
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), (mode_t) c.before), 0);
        ASSERT_EQ (modeOf (file), c.before);

        EXPECT_TRUE (SettingsFile::replaceWithText (file, "{\"uiScale\": 175}"));

        EXPECT_EQ (octal (modeOf (file)), octal (c.after));
        // The mode is opened to 0600 before reading back, because a case like 0200 has no owner
        // read bit, and loadFileAsString would fail without it.
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0600), 0);
        EXPECT_EQ (file.loadFileAsString(), "{\"uiScale\": 175}");
        // Only the settings file may remain, so a hidden temporary file left behind fails the
        // case.
        EXPECT_EQ (filesIn (home.folder()), juce::Array<juce::File> { file });
    }
}

TEST (SettingsFileReplacing, LeavesAFileItsOwnerCannotWriteAsItIs)
{
    // The owner's write bit clear: the user made the file read-only, and it is not replaced, by
    // root either (as on Windows, where a read-only file cannot be moved over). Nothing is
    // written anywhere, not even a temporary file.
    const test::TemporaryHome home;
    const auto file = home.folder().getChildFile ("settings.json");
    const juce::String oldText ("{\"uiScale\": 150}");
    const auto oldTime = juce::Time (2001, 0, 1, 12, 0);

    // None of these modes has the owner write bit 0200. In 0466 group and others may write but the
    // owner may not, and the file must still be refused.
    for (const int mode : { 0400, 0444, 0440, 0404, 0500, 0555, 0000, 0044, 0466, 04444 })
    {
        SCOPED_TRACE (octal (mode));
        // On the first pass there is no file, so chmod fails and exists() is false. On later
        // passes the file exists and chmod must succeed, so the assertion holds either way.
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0600) == 0, file.exists());
        file.deleteFile();
        ASSERT_TRUE (file.replaceWithText (oldText));
        ASSERT_TRUE (file.setLastModificationTime (oldTime));
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), (mode_t) mode), 0);

        EXPECT_FALSE (SettingsFile::replaceWithText (file, "{\"uiScale\": 175}"));

        EXPECT_EQ (octal (modeOf (file)), octal (mode));
        EXPECT_EQ (file.getLastModificationTime().toMilliseconds() / 1000, oldTime.toMilliseconds() / 1000);
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0600), 0);
        EXPECT_EQ (file.loadFileAsString(), oldText);
        EXPECT_EQ (filesIn (home.folder()), juce::Array<juce::File> { file });
    }
}

TEST (SettingsFileReplacing, ThroughLinksTheFileAtTheirEndKeepsItsBitsOrIsLeftAlone)
{
    const test::TemporaryHome home;
    const auto settings = home.folder().getChildFile ("config").getChildFile ("settings.json");
    const auto hop = home.folder().getChildFile ("links").getChildFile ("hop");
    const auto target = home.folder().getChildFile ("dotfiles").getChildFile ("vellumtone.json");
    const juce::String oldText ("{\"uiScale\": 150}");
    const ScopedUmask umask (022);

    struct Link { juce::File at; juce::String pointsTo; };

    // In the chain, settings points by absolute path to hop. Hop holds a relative target, which is
    // resolved from the links folder to dotfiles/vellumtone.json.
    const struct { const char* what; std::vector<Link> links; } chains[] =
    {
        { "a symbolic link",   { { settings, target.getFullPathName() } } },
        { "a chain of links",  { { settings, hop.getFullPathName() }, { hop, "../dotfiles/vellumtone.json" } } },
    };

    for (const auto& chain : chains)
    {
        for (const int mode : { 0600, 0640, 0664, 0400, 0444 })
        {
            SCOPED_TRACE (juce::String (chain.what) + ", " + octal (mode));

            // Each pass starts from three empty folders (config, links, dotfiles), so links and
            // files from the last pass do not remain.
            for (const auto& file : { settings, hop, target })
            {
                file.getParentDirectory().deleteRecursively();
                ASSERT_TRUE (file.getParentDirectory().createDirectory());
            }

            ASSERT_TRUE (target.replaceWithText (oldText));
            ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), (mode_t) mode), 0);

            for (const auto& link : chain.links)
                ASSERT_EQ (::symlink (link.pointsTo.toRawUTF8(), link.at.getFullPathName().toRawUTF8()), 0);

            // Only the owner write bit decides the outcome: 0640 and 0664 are replaced, while 0400
            // and 0444 are left alone.
            const auto ownerMayWrite = (mode & 0200) != 0;
            EXPECT_EQ (SettingsFile::replaceWithText (settings, "{\"uiScale\": 175}"), ownerMayWrite);

            // Each link must still hold its own target text. This shows that the file at the end
            // of the chain was written, and the link was not swapped for a plain file.
            for (const auto& link : chain.links)
                EXPECT_EQ (link.at.getNativeLinkedTarget(), link.pointsTo);

            EXPECT_EQ (octal (modeOf (target)), octal (mode));
            ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0600), 0);
            EXPECT_EQ (target.loadFileAsString(), ownerMayWrite ? "{\"uiScale\": 175}" : oldText);
            // Only the target may stand in its folder, so no temporary file is left beside the
            // file that was written.
            EXPECT_EQ (filesIn (target.getParentDirectory()), juce::Array<juce::File> { target });
        }
    }
}

TEST (SettingsFileReplacing, ANewFileGetsTheModeOfANewFileAsBefore)
{
    // No file to take the bits from: 0644 less the umask, as JUCE's streams create files.
    const test::TemporaryHome home;
    const auto file = home.folder().getChildFile ("settings.json");

    // The expected mode is 0644 with the mask's bits removed: 077 gives 0600, 022 and 002 leave
    // 0644 (it has no such bits to remove), and 0 gives 0644.
    for (const mode_t mask : { 022, 077, 002, 0 })
    {
        SCOPED_TRACE (octal ((int) mask));
        file.deleteFile();

        {
            // The umask is changed only around the call that creates the file.
            const ScopedUmask umask (mask);
            EXPECT_TRUE (SettingsFile::replaceWithText (file, "{}"));
        }

        EXPECT_EQ (octal (modeOf (file)), octal (0644 & ~(int) mask));
        EXPECT_EQ (file.loadFileAsString(), "{}");
    }
}
#endif
