#pragma once

#include "engine/SharedMemoryBlock.h"

namespace vellumtone::platform
{

/** Holds a block's initialisation lock for its lifetime, when it could be had in time. */
class ScopedInitialisationLock
{
public:
    ScopedInitialisationLock (SharedMemoryHandle handle, const char* name, int timeoutMs) noexcept
        : lock (lockForInitialisation (handle, name, timeoutMs))
    {
    }

    ~ScopedInitialisationLock()
    {
        unlockAfterInitialisation (lock);
    }

    bool isHeld() const noexcept    { return lock != 0; }

    ScopedInitialisationLock (const ScopedInitialisationLock&) = delete;
    ScopedInitialisationLock& operator= (const ScopedInitialisationLock&) = delete;

private:
    const InitialisationLock lock;
};

} // namespace vellumtone::platform
