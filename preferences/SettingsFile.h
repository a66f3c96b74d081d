#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace vellumtone
{

/** The file operations behind "settings.json", done where JUCE's own would harm the file or the
    process: a read that only ever takes a regular file, and (on POSIX) no read that can block.
*/
struct SettingsFile
{
    /** The file's text, decoded exactly as juce::File::loadFileAsString decodes it (UTF-16 after
        either byte-order mark, UTF-8 otherwise, a UTF-8 mark dropped). Nothing when the file,
        after following links, is not a regular one (a FIFO, a device, a folder), or when it
        cannot be opened or a read fails.
    */
    static std::optional<juce::String> readText (const juce::File& file);
};

} // namespace vellumtone
