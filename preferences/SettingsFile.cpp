#include "preferences/SettingsFile.h"

#if JUCE_WINDOWS
 #include "engine/WindowsHeaders.h"
#else
 #include <cerrno>
 #include <climits>
 #include <cstdio>
 #include <cstdlib>
 #include <fcntl.h>
 #include <string>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace vellumtone
{

namespace
{
   #if ! JUCE_WINDOWS
    struct ScopedDescriptor
    {
        explicit ScopedDescriptor (int d) noexcept  : descriptor (d) {}
        ~ScopedDescriptor()                          { if (descriptor >= 0) ::close (descriptor); }

        const int descriptor;

        JUCE_DECLARE_NON_COPYABLE (ScopedDescriptor)
    };
   #endif

    /*  Takes what `readSome` delivers (a count of bytes, 0 at the end, a negative count when a
        read failed) until the end, or until one byte more than the bound has come: the size the
        file announces only sizes the first allocation, and never beyond the bound.
    */
    template <typename ReadSome>
    std::optional<juce::String> readWithinBound (juce::int64 announcedSize, ReadSome&& readSome)
    {
        juce::MemoryOutputStream bytes ((size_t) juce::jlimit ((juce::int64) 0, SettingsFile::maxBytes, announcedSize) + 1);
        char buffer[8192];

        for (;;)
        {
            const auto room = SettingsFile::maxBytes + 1 - (juce::int64) bytes.getDataSize();

            // No settings document is this large: the file counts as one that cannot be read,
            // which also keeps it from being written over.
            if (room <= 0)
                return std::nullopt;

            const auto numRead = (juce::int64) readSome (buffer, (size_t) juce::jmin ((juce::int64) sizeof (buffer), room));

            if (numRead == 0)
                break;

            // Part of a file is not the file: it may lack the session identifier that keeps the
            // file from being written over.
            if (numRead < 0)
                return std::nullopt;

            bytes.write (buffer, (size_t) numRead);
        }

        // The very conversion behind loadFileAsString (through readEntireStreamAsString).
        return bytes.toString();
    }

   #if ! JUCE_WINDOWS
    /*  The file that the symbolic links at `file` end at, or `file` when it is no link. A
        relative link counts from the folder it stands in. Nothing when the links form a loop or
        end in a folder that does not exist (on a drive that is not mounted, say): no file can be
        written there, and the link is left as it is rather than replaced by a file of its own.
    */
    std::optional<juce::File> fileAtTheEndOfLinks (const juce::File& file)
    {
        // As many as the kernel itself follows before it gives up with ELOOP.
        constexpr int maxLinks = 40;
        auto path = file.getFullPathName().toStdString();

        for (int numLinks = 0;; ++numLinks)
        {
            struct stat info {};

            if (::lstat (path.c_str(), &info) != 0)
            {
                // Nothing there yet: the file is made at this path, if its folder exists.
                if (errno == ENOENT)
                    break;

                return std::nullopt;
            }

            if (! S_ISLNK (info.st_mode))
                break;

            char target[PATH_MAX];
            const auto length = ::readlink (path.c_str(), target, sizeof (target));

            if (numLinks == maxLinks || length <= 0 || length >= (ssize_t) sizeof (target))
                return std::nullopt;

            const std::string targetPath (target, (size_t) length);
            path = targetPath.front() == '/' ? targetPath : path.substr (0, path.rfind ('/') + 1) + targetPath;
        }

        const auto slash = path.rfind ('/');
        const auto name = path.substr (slash + 1);

        if (name.empty() || name == "." || name == "..")
            return std::nullopt;

        // The folder as the system resolves it, links and ".." included, so that the temporary
        // file is made beside the file it replaces, on the same file system.
        char folder[PATH_MAX];

        if (::realpath (slash == 0 ? "/" : path.substr (0, slash).c_str(), folder) == nullptr)
            return std::nullopt;

        // Joined as text: getChildFile would take a name that starts with '~' for a home folder.
        const auto folderPath = juce::File::addTrailingSeparator (juce::String::fromUTF8 (folder));
        return juce::File (folderPath + juce::String::fromUTF8 (name.c_str()));
    }
   #endif

    /*  The file that a replacement of the target puts the new text in. */
    std::optional<juce::File> fileToReplace (const juce::File& target)
    {
       #if JUCE_WINDOWS
        // Symbolic links there need rights that users seldom have; the target is replaced as named.
        return target;
       #else
        // A settings.json linked in from a dotfiles folder keeps its link, and the file the link
        // names gets the text.
        return fileAtTheEndOfLinks (target);
       #endif
    }

   #if ! JUCE_WINDOWS
    /*  What a replacement takes over from the file it replaces: its permission bits, so that an
        owner-only file stays owner-only and a shared one stays shared, whatever the umask.
        The set-user-ID, set-group-ID and sticky bits are not taken: they mean nothing on a
        settings file, which is neither a program nor a folder; the kernel itself clears the
        set-ID bits when an unprivileged process writes into a file; and the replacement belongs
        to whoever saves it, who may not be the replaced file's owner (root saving a user's
        file), so a set-ID bit would hand the saver's rights to anyone who runs it.
    */
    struct KeptPermissions
    {
        bool mayReplace = false;            // false: the file is left as it is, nothing is written
        std::optional<mode_t> bits;         // nothing for a new file, which gets a new file's mode
    };

    KeptPermissions permissionsToKeep (const juce::File& file)
    {
        struct stat info {};

        if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
            return { errno == ENOENT, std::nullopt };

        // Its owner cannot write it: the user made it read-only, and it stays as it is, as on
        // Windows, where a read-only file cannot be moved over. Judged on the bits, not on
        // access(), so that root (which may write anything) leaves it alone too.
        if ((info.st_mode & S_IWUSR) == 0)
            return { false, std::nullopt };

        return { true, (mode_t) (info.st_mode & 0777) };
    }

    /*  Writes the bytes into a new file at the path, which must not exist yet, and syncs them to
        the disk. With bits to keep, the file is made owner-only and given them before its first
        byte, so that nobody the replaced file keeps out can open it meanwhile (an open
        descriptor would read the text later, whatever the mode became); when they cannot be set,
        nothing is written. Without, it is made as JUCE's streams make a file (0644, less the
        umask), as before.
    */
    bool writeNewFile (const juce::File& file, const char* data, size_t numBytes, std::optional<mode_t> bits)
    {
        const ScopedDescriptor opened (::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                                               bits.has_value() ? (mode_t) (S_IRUSR | S_IWUSR) : (mode_t) 0644));
        const auto descriptor = opened.descriptor;

        if (descriptor < 0)
            return false;

        if (bits.has_value() && ::fchmod (descriptor, *bits) != 0)
            return false;

        while (numBytes > 0)
        {
            const auto numWritten = ::write (descriptor, data, numBytes);

            if (numWritten < 0 && errno == EINTR)
                continue;

            // A short write is followed by another, which reports why it fell short (a full
            // disk, a file-size limit).
            if (numWritten <= 0)
                return false;

            data += numWritten;
            numBytes -= (size_t) numWritten;
        }

        return ::fsync (descriptor) == 0;
    }
   #endif

    /*  Puts the source in the target's place in one step, or changes nothing. JUCE's own
        replacement does not promise that: on POSIX, when rename() fails (across file systems,
        for one), it deletes the target and copies the source through a buffered stream whose
        last write can fail unseen, which leaves the settings file empty for good.
    */
    bool moveOver (const juce::File& source, const juce::File& target)
    {
       #if JUCE_WINDOWS
        // A file that another program holds open without sharing its deletion cannot be
        // replaced; such a hold is often brief, so a few attempts are made, as JUCE makes them.
        constexpr int numAttempts = 5;

        for (int attempt = 1; attempt <= numAttempts; ++attempt)
        {
            if (MoveFileExW (source.getFullPathName().toWideCharPointer(), target.getFullPathName().toWideCharPointer(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                return true;

            if (attempt < numAttempts)
                juce::Thread::sleep (100);
        }

        return false;
       #else
        return ::rename (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
       #endif
    }
}

//==============================================================================
std::optional<juce::String> SettingsFile::readText (const juce::File& file)
{
   #if JUCE_WINDOWS
    // No FIFO or device can stand at a path in the roaming folder; a file locked by another
    // program cannot be opened.
    juce::FileInputStream in (file);

    if (! in.openedOk())
        return std::nullopt;

    return readWithinBound (in.getTotalLength(), [&in] (char* buffer, size_t size)
    {
        const auto numRead = in.read (buffer, (int) size);
        return in.getStatus().failed() ? -1 : numRead;
    });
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

    return readWithinBound (info.st_size, [descriptor] (char* buffer, size_t size)
    {
        for (;;)
        {
            const auto numRead = ::read (descriptor, buffer, size);

            if (numRead >= 0 || errno != EINTR)
                return numRead;
        }
    });
   #endif
}

//==============================================================================
bool SettingsFile::replaceWithText (const juce::File& target, const juce::String& text)
{
    const auto file = fileToReplace (target);

    // A folder in the file's place is never replaced, whatever the platform's move would make
    // of it.
    if (! file.has_value() || file->isDirectory())
        return false;

   #if JUCE_WINDOWS
    // A read-only file is left as it is, before anything is written. Windows' own move refuses
    // one, but only after the text is written and the move retried for 400 ms; Wine's replaces it.
    if (const auto attributes = GetFileAttributesW (file->getFullPathName().toWideCharPointer());
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return false;
   #else
    // The replacement keeps the file's permission bits, and a file its owner cannot write is
    // not replaced at all, as a read-only one on Windows.
    const auto permissions = permissionsToKeep (*file);

    if (! permissions.mayReplace)
        return false;
   #endif

    // The temporary file deletes itself when this returns, so none is left after a failure.
    const juce::TemporaryFile temporary (*file, juce::TemporaryFile::useHiddenFile);
    const auto numBytes = text.getNumBytesAsUTF8();

   #if JUCE_WINDOWS
    {
        // Unbuffered, so that a short write shows in write()'s result instead of being lost
        // inside a later flush; the flush syncs the file to the disk.
        juce::FileOutputStream out (temporary.getFile(), 0);

        if (! out.openedOk())
            return false;

        const auto written = out.write (text.toRawUTF8(), numBytes);
        out.flush();

        if (! written || out.getStatus().failed())
            return false;
    }
   #else
    if (! writeNewFile (temporary.getFile(), text.toRawUTF8(), numBytes, permissions.bits))
        return false;
   #endif

    if (temporary.getFile().getSize() != (juce::int64) numBytes)
        return false;

    return moveOver (temporary.getFile(), *file);
}

} // namespace vellumtone
