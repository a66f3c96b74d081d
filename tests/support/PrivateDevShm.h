#pragma once

#include <cstddef>

namespace vellumtone::test
{

/** Moves the calling process into user and mount namespaces of its own and mounts a fresh tmpfs
    of at most `bytes` on /dev/shm there, which no other process sees: the product's real bus
    names are then safe to use, a full /dev/shm can be made on purpose, and nothing is left behind.
    The process keeps its user and group ids.

    Must be called while the process has a single thread (a forked child, or a program before it
    starts any): a process with threads cannot enter a user namespace. Root needs no user
    namespace, and then gets a mount namespace of the calling thread's own even when a thread is
    already running (ThreadSanitizer starts one in every forked child); the threads it starts
    afterwards share it. Returns false, with the process possibly half moved, when namespaces are
    not available or the mount did not take; callers then skip, or go on with the machine's
    /dev/shm knowingly.
*/
bool mountPrivateDevShm (std::size_t bytes);

} // namespace vellumtone::test
