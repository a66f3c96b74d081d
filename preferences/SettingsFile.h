#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace vellumtone
{

/** The file operations behind "settings.json", done here where JUCE's own would harm the file or
    the process: a read that only ever takes a regular file and cannot block, and a replacement
    that either puts the whole new file in place or leaves the old one as it was.
*/
struct SettingsFile
{
    /** The file's text, decoded exactly as juce::File::loadFileAsString decodes it (UTF-16 after
        either byte-order mark, UTF-8 otherwise, a UTF-8 mark dropped). Nothing when the file,
        after following links, is not a regular one (a FIFO, a device, a folder), or when it
        cannot be opened or a read fails.
    */
    static std::optional<juce::String> readText (const juce::File& file);

    /** Writes the text as UTF-8 into a hidden sibling of the target and, only when every byte of
        it reached the disk, moves it over the target in one step. Returns false when anything
        failed; the target then keeps its bytes and the sibling is gone. A folder standing at the
        target is never replaced.
    */
    static bool replaceWithText (const juce::File& target, const juce::String& text);
};

} // namespace vellumtone
