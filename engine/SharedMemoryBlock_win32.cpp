#include "engine/SharedMemoryBlock.h"

#include "engine/WindowsHeaders.h"

#include <string>

namespace vellumtone::platform
{

namespace
{
    HANDLE toWin32 (SharedMemoryHandle h) noexcept             { return reinterpret_cast<HANDLE> (h); }
    SharedMemoryHandle fromWin32 (HANDLE h) noexcept           { return reinterpret_cast<SharedMemoryHandle> (h); }

    // The mapping is always asked for with a high size word of 0, so a block must fit in 32 bits.
    bool fitsInLowSizeWord (std::size_t size) noexcept
    {
        return static_cast<unsigned long long> (size) <= 0xffffffffull;
    }
}

SharedMemoryHandle createOrOpenSharedMemory (const char* name, std::size_t size, bool& existedBefore) noexcept
{
    existedBefore = false;

    if (name == nullptr || size == 0 || ! fitsInLowSizeWord (size))
        return 0;

    // Backed by the paging file, default security, and the bare name: the receiving instrument
    // opens the same name from the same session, and a Global\ or Local\ prefix would put the two
    // plug-ins in different namespaces.
    const auto mapping = CreateFileMappingA (INVALID_HANDLE_VALUE,
                                             nullptr,
                                             PAGE_READWRITE,
                                             0,
                                             static_cast<DWORD> (size),
                                             name);

    // Read before anything else can overwrite the thread's last error.
    const auto lastError = GetLastError();

    if (mapping == nullptr)
        return 0;

    // An existing mapping keeps the size its creator gave it; if that is too small the view
    // requested in mapSharedMemory is refused, and the caller then releases this handle.
    existedBefore = (lastError == ERROR_ALREADY_EXISTS);
    return fromWin32 (mapping);
}

void* mapSharedMemory (SharedMemoryHandle handle, std::size_t size) noexcept
{
    if (handle == 0 || size == 0)
        return nullptr;

    return MapViewOfFile (toWin32 (handle), FILE_MAP_ALL_ACCESS, 0, 0, static_cast<SIZE_T> (size));
}

void unmapSharedMemory (void* view, std::size_t) noexcept
{
    if (view != nullptr)
        UnmapViewOfFile (view);
}

void closeSharedMemory (SharedMemoryHandle handle) noexcept
{
    if (handle != 0)
        CloseHandle (toWin32 (handle));
}

InitialisationLock lockForInitialisation (SharedMemoryHandle handle, const char* name, int timeoutMs) noexcept
{
    if (handle == 0 || name == nullptr)
        return 0;

    // Mappings and mutexes share one namespace, so the mutex must not take the block's own name;
    // no block name ends in this suffix.
    std::string mutexName;

    try
    {
        mutexName = std::string (name) + "_Init";
    }
    catch (...)
    {
        return 0;
    }

    const auto mutex = CreateMutexA (nullptr, FALSE, mutexName.c_str());

    if (mutex == nullptr)
        return 0;

    const auto waited = WaitForSingleObject (mutex, static_cast<DWORD> (timeoutMs < 0 ? 0 : timeoutMs));

    // Abandoned: its holder ended while initialising. The magic goes in last, so the block's first
    // word still tells the next holder what to do, and the lock is taken as usual.
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
        return fromWin32 (mutex);

    CloseHandle (mutex);
    return 0;
}

void unlockAfterInitialisation (InitialisationLock lock) noexcept
{
    if (lock == 0)
        return;

    ReleaseMutex (toWin32 (lock));
    CloseHandle (toWin32 (lock));
}

bool removeSharedMemory (const char*) noexcept
{
    // Nothing to do: a named mapping leaves the namespace when its last handle is closed.
    return true;
}

} // namespace vellumtone::platform
