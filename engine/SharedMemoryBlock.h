#pragma once

#include <cstddef>
#include <cstdint>

namespace vellumtone::platform
{

/** Opaque handle of a named shared-memory object; 0 means none. It carries no platform types so
    that the writer compiles unchanged against every implementation of this layer.
*/
using SharedMemoryHandle = std::intptr_t;

/** Creates the named block of the given size, or attaches to it when it exists already.
    existedBefore tells which of the two happened. Returns 0 on failure. An existing block that is
    too small to hold `size` bytes is refused here (POSIX) or by mapSharedMemory (Windows).

    POSIX only: every page of the block is reserved before the handle is returned, so no touch of
    a mapping can fail for want of memory; and an existing object is attached only when it is the
    effective user's own regular file, writable by nobody else and with no second name.
*/
SharedMemoryHandle createOrOpenSharedMemory (const char* name, std::size_t size, bool& existedBefore) noexcept;

/** Maps the whole block for reading and writing; nullptr on failure. */
void* mapSharedMemory (SharedMemoryHandle handle, std::size_t size) noexcept;

/** Releases a view made by mapSharedMemory. */
void unmapSharedMemory (void* view, std::size_t size) noexcept;

/** Releases the handle. The block itself stays for everyone else who holds it. */
void closeSharedMemory (SharedMemoryHandle handle) noexcept;

/** Token of a held initialisation lock; 0 means none is held. */
using InitialisationLock = std::intptr_t;

/** Waits at most timeoutMs for the exclusive right to initialise the named block: the product's
    writers hold it, in every thread and process, while they read the block's first word and
    zero-fill and stamp it. POSIX: an advisory lock (flock) on the object, held through this
    handle, so two handles of one block exclude each other even within one process. Windows: a
    named mutex beside the block, held by the calling thread. Returns 0 when the wait ran out or
    no lock could be made; ScopedInitialisationLock is the usual way to take it.
*/
InitialisationLock lockForInitialisation (SharedMemoryHandle handle, const char* name, int timeoutMs) noexcept;

/** Releases a lock taken by lockForInitialisation (on Windows, from the thread that took it). */
void unlockAfterInitialisation (InitialisationLock lock) noexcept;

/** Removes a block's name so the next opener starts afresh. The product never calls this (on
    Windows a block vanishes with its last handle); tests use it to clean up after themselves.
*/
bool removeSharedMemory (const char* name) noexcept;

} // namespace vellumtone::platform
