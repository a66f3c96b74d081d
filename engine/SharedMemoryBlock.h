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

/** Removes a block's name so the next opener starts afresh. The product never calls this (on
    Windows a block vanishes with its last handle); tests use it to clean up after themselves.
*/
bool removeSharedMemory (const char* name) noexcept;

} // namespace vellumtone::platform
