#include "engine/SharedMemoryBlock.h"

#include <cerrno>
#include <string>

#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumtone::platform
{

namespace
{
    // POSIX names live in one flat namespace and need a leading slash.
    std::string posixName (const char* name)
    {
        return std::string ("/") + name;
    }

    // The handle is the descriptor plus one, so that 0 can mean "none" as it does on Windows.
    int toDescriptor (SharedMemoryHandle h) noexcept     { return static_cast<int> (h - 1); }
    SharedMemoryHandle toHandle (int fd) noexcept        { return static_cast<SharedMemoryHandle> (fd) + 1; }

    /** Gives every page of the first `size` bytes its memory now, extending an object of size 0.
        A sparse object maps fine, but when /dev/shm is full the first touch of a page it cannot
        supply raises SIGBUS, in whichever thread touched it. Reserved pages never fail.
        On failure tmpfs gives back what this call reserved: the object is left as it was.
    */
    bool reserve (int fd, std::size_t size) noexcept
    {
        int result = 0;

        do
        {
            result = posix_fallocate (fd, 0, static_cast<off_t> (size));   // an error number, not errno
        }
        while (result == EINTR);

        return result == 0;
    }

    /** /dev/shm is shared by every user, where Windows keeps a session's objects to itself. The
        owner of an object can read the audio sent into it and shrink it under the host's
        mapping, which raises SIGBUS in the host; so can whoever may write it, or may hold a
        second name of it. Only an object that is the user's alone is attached.
    */
    bool isPrivateToThisUser (const struct stat& st) noexcept
    {
        return S_ISREG (st.st_mode)
            && st.st_uid == geteuid()
            && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0
            && st.st_nlink == 1;
    }

    bool canAttach (int fd, std::size_t size) noexcept
    {
        struct stat st {};

        // Checked on the descriptor itself, so that the object checked is the object mapped.
        if (fstat (fd, &st) != 0 || ! isPrivateToThisUser (st))
            return false;

        // Size 0: a creator that has not sized it yet. Touching a mapping beyond the object's end
        // raises SIGBUS, where Windows simply refuses the map, so a short object is refused here.
        if (st.st_size != 0 && static_cast<std::size_t> (st.st_size) < size)
            return false;

        return reserve (fd, size);
    }
}

SharedMemoryHandle createOrOpenSharedMemory (const char* name, std::size_t size, bool& existedBefore) noexcept
{
    existedBefore = false;

    if (name == nullptr || size == 0)
        return 0;

    std::string fullName;

    try
    {
        fullName = posixName (name);
    }
    catch (...)
    {
        return 0;
    }

    // Owner-only: Windows keeps a session's objects from other users, /dev/shm does not.
    constexpr mode_t ownerOnly = S_IRUSR | S_IWUSR;

    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const int created = shm_open (fullName.c_str(), O_RDWR | O_CREAT | O_EXCL, ownerOnly);

        if (created >= 0)
        {
            // Left at size 0 on failure, which the next opener treats as not sized yet.
            if (! reserve (created, size))
            {
                ::close (created);
                return 0;
            }

            existedBefore = false;
            return toHandle (created);
        }

        if (errno != EEXIST)
            return 0;

        const int opened = shm_open (fullName.c_str(), O_RDWR, ownerOnly);

        if (opened < 0)
        {
            if (errno == ENOENT)
                continue; // removed between the two calls: try creating it again

            return 0;
        }

        if (! canAttach (opened, size))
        {
            ::close (opened);
            return 0;
        }

        existedBefore = true;
        return toHandle (opened);
    }

    return 0;
}

void* mapSharedMemory (SharedMemoryHandle handle, std::size_t size) noexcept
{
    if (handle == 0 || size == 0)
        return nullptr;

    // Populated now, on the thread that opens the bus: otherwise the audio thread takes a page
    // fault (tens of microseconds each) on every page it first writes after a bus switch. A
    // shared tmpfs mapping is populated with writable entries, so no write faults remain.
   #ifdef MAP_POPULATE
    constexpr int populate = MAP_POPULATE;
   #else
    constexpr int populate = 0;
   #endif

    void* view = mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | populate, toDescriptor (handle), 0);
    return view == MAP_FAILED ? nullptr : view;
}

void unmapSharedMemory (void* view, std::size_t size) noexcept
{
    if (view != nullptr)
        munmap (view, size);
}

void closeSharedMemory (SharedMemoryHandle handle) noexcept
{
    if (handle != 0)
        ::close (toDescriptor (handle));
}

InitialisationLock lockForInitialisation (SharedMemoryHandle handle, const char*, int timeoutMs) noexcept
{
    if (handle == 0)
        return 0;

    const auto fd = toDescriptor (handle);

    // A blocking flock would hang the host for good behind a peer that stopped while holding
    // it, so the lock is polled, with pauses that grow from 50 us to 2 ms, until the deadline.
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    const auto nanoseconds = [] (const timespec& t) { return static_cast<long long> (t.tv_sec) * 1000000000LL + t.tv_nsec; };
    const auto deadline = nanoseconds (now) + static_cast<long long> (timeoutMs < 0 ? 0 : timeoutMs) * 1000000LL;
    long long pause = 50000;

    for (;;)
    {
        if (flock (fd, LOCK_EX | LOCK_NB) == 0)
            return handle;

        if (errno == EINTR)
            continue;

        if (errno != EWOULDBLOCK)
            return 0;

        clock_gettime (CLOCK_MONOTONIC, &now);
        const auto left = deadline - nanoseconds (now);

        if (left <= 0)
            return 0;

        const auto nap = pause < left ? pause : left;
        const timespec interval { static_cast<time_t> (nap / 1000000000LL), static_cast<long> (nap % 1000000000LL) };
        nanosleep (&interval, nullptr);
        pause = pause * 2 < 2000000 ? pause * 2 : 2000000;
    }
}

void unlockAfterInitialisation (InitialisationLock lock) noexcept
{
    if (lock != 0)
        flock (toDescriptor (lock), LOCK_UN);
}

bool removeSharedMemory (const char* name) noexcept
{
    if (name == nullptr)
        return false;

    try
    {
        return shm_unlink (posixName (name).c_str()) == 0;
    }
    catch (...)
    {
        return false;
    }
}

} // namespace vellumtone::platform
