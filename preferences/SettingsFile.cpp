#include "preferences/SettingsFile.h"

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace vellumtone
{

#if ! JUCE_WINDOWS
namespace
{
    struct ScopedDescriptor
    {
        explicit ScopedDescriptor (int d) noexcept  : descriptor (d) {}
        ~ScopedDescriptor()                          { if (descriptor >= 0) ::close (descriptor); }

        const int descriptor;

        JUCE_DECLARE_NON_COPYABLE (ScopedDescriptor)
    };
}
#endif

//==============================================================================
std::optional<juce::String> SettingsFile::readText (const juce::File& file)
{
   #if JUCE_WINDOWS
    // No FIFO or device can stand at a path in the roaming folder; a file locked by another
    // program reads as empty, which does not parse.
    return file.loadFileAsString();
   #else
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come. The type is
    // judged on the open descriptor, not on the path, so that nothing swapped in between a look
    // at the path and the open can be read; O_NOCTTY keeps a terminal from becoming ours.
    const ScopedDescriptor opened (::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    const auto descriptor = opened.descriptor;

    if (descriptor < 0)
        return std::nullopt;

    struct stat info {};

    if (::fstat (descriptor, &info) != 0 || ! S_ISREG (info.st_mode))
        return std::nullopt;

    // A regular file ignores the flag on Linux; cleared all the same for file systems that may not.
    if (const auto flags = ::fcntl (descriptor, F_GETFL); flags != -1)
        ::fcntl (descriptor, F_SETFL, flags & ~O_NONBLOCK);

    juce::MemoryOutputStream bytes ((size_t) juce::jmax ((off_t) 0, info.st_size) + 1);
    char buffer[8192];

    for (;;)
    {
        const auto numRead = ::read (descriptor, buffer, sizeof (buffer));

        if (numRead == 0)
            break;

        if (numRead < 0)
        {
            if (errno == EINTR)
                continue;

            // Part of a file is not the file: it may lack the session identifier that keeps the
            // file from being written over.
            return std::nullopt;
        }

        bytes.write (buffer, (size_t) numRead);
    }

    // The very conversion behind loadFileAsString (through readEntireStreamAsString).
    return bytes.toString();
   #endif
}

} // namespace vellumtone
