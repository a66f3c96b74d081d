#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace vellumtone
{

/** The file operations behind "settings.json", done here where JUCE's own would harm the file or
    the process: a bounded read that only ever takes a regular file and cannot block, and a
    replacement that either puts the whole new file in place or leaves the old one as it was.
*/
struct SettingsFile
{
    /** The most of the file that is ever read; a larger file counts as one that cannot be read.
        The family's document is a few kilobytes: at most 59 keys, two maps with a level per
        theme, a list of scan folders and one of the news items seen. A thousand times that leaves
        room for a file edited by hand or full of escaped text, and still reads in milliseconds at
        the window's first paint, where the load runs. The size a file announces cannot bound the
        read: a /proc file says 0 and reads on for ever, a sparse one says what it was cut to.
    */
    static constexpr juce::int64 maxBytes = 4 * 1024 * 1024;

    /** The file's text, decoded exactly as juce::File::loadFileAsString decodes it (UTF-16 after
        either byte-order mark, UTF-8 otherwise, a UTF-8 mark dropped). Nothing when the file,
        after following links, is not a regular one (a FIFO, a device, a folder), when it cannot
        be opened or a read fails, or when it holds more than maxBytes.
    */
    static std::optional<juce::String> readText (const juce::File& file);

    /** Writes the text as UTF-8 into a hidden sibling of the target and, only when every byte of
        it reached the disk, moves it over the target in one step. Returns false when anything
        failed; the target then keeps its bytes and the sibling is gone. A folder standing at the
        target is never replaced.

        On POSIX systems a symbolic link at the target (or a chain of them) is followed to the
        file it ends at, which is replaced in its own folder, so the links stay as they are.
        Nothing is written when the links form a loop, end at a folder, or end in a folder that
        does not exist.

        On POSIX systems the new file keeps the permission bits (0777) of the file it replaces,
        set on the sibling before any of the text goes in; a new file gets 0644 less the umask.
        A file whose owner's write bit is clear (one made read-only) is not replaced, by root
        either, and nothing is written; on Windows, neither is a file with the read-only attribute.
    */
    static bool replaceWithText (const juce::File& target, const juce::String& text);
};

} // namespace vellumtone
