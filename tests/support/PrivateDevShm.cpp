#include "PrivateDevShm.h"

#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vellumtone::test
{

namespace
{
    bool writeProcFile (const char* path, const std::string& text)
    {
        const auto fd = ::open (path, O_WRONLY | O_CLOEXEC);

        if (fd < 0)
            return false;

        const auto written = ::write (fd, text.data(), text.size()) == (ssize_t) text.size();
        ::close (fd);
        return written;
    }
}

bool mountPrivateDevShm (std::size_t bytes)
{
    const auto uid = geteuid();
    const auto gid = getegid();

    if (unshare (CLONE_NEWUSER | CLONE_NEWNS) == 0)
    {
        // Writing the group map needs setgroups denied first, unless the outer process is root.
        writeProcFile ("/proc/self/setgroups", "deny");

        if (! writeProcFile ("/proc/self/uid_map", std::to_string (uid) + " " + std::to_string (uid) + " 1")
             || ! writeProcFile ("/proc/self/gid_map", std::to_string (gid) + " " + std::to_string (gid) + " 1"))
            return false;
    }
    else if (uid != 0 || unshare (CLONE_NEWNS) != 0)
    {
        // A process with threads cannot enter a user namespace; root needs none for a mount
        // namespace, and may have threads (ThreadSanitizer's own, in a forked child).
        return false;
    }

    // Private first, so that the new mount never propagates back to the machine's namespace.
    if (mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;

    const auto options = "size=" + std::to_string (bytes) + ",mode=1777";

    if (mount ("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        return false;

    // Whatever happened, only ever go on with a /dev/shm that is the small private one.
    struct statvfs fs {};
    return statvfs ("/dev/shm", &fs) == 0 && (std::size_t) fs.f_blocks * fs.f_frsize <= bytes;
}

} // namespace vellumtone::test
