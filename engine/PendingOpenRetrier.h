#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace vellumtone
{

class VoiceBusWriter;

/** The process's one thread for bus opens that found the block's initialisation lock held by
    another writer.

    An honest writer holds that lock for the microseconds it takes to read, zero-fill and stamp a
    block, so a long hold means a stuck peer: one stopped in a debugger, or by SIGSTOP. Waiting for
    it would stall whichever host thread opened the bus, and giving up would leave the instance
    silent for the rest of the session. Such an open keeps its mapping and is handed over here:
    every retryIntervalMs the thread tries the lock once, without waiting, until the open completes
    or is cancelled. The instance then starts sending as soon as the peer lets go, whether or not
    its window is open.

    The thread starts with the first open that needs it and is joined when the last writer of the
    process is destroyed, on the thread that destroys it. Module unload never has to join it, which
    could deadlock on Windows, where a thread's exit waits for the loader lock that unload holds.
*/
class PendingOpenRetrier
{
public:
    static PendingOpenRetrier& getInstance();

    /** Every writer is counted from construction to destruction, so that the thread goes with
        the last of them.
    */
    void writerCreated();
    void writerDestroyed();

    /** Keeps trying the writer's pending open until it completes or is cancelled. */
    void retry (VoiceBusWriter&);

    /** Stops trying the writer's open; returns once the thread is no longer inside the writer. */
    void cancel (VoiceBusWriter&);

    static constexpr int retryIntervalMs = 25;

    ~PendingOpenRetrier();

private:
    PendingOpenRetrier() = default;

    void run (std::stop_token);
    void releaseInheritedThread();

    std::mutex lock;
    std::condition_variable_any changed;
    std::vector<VoiceBusWriter*> waiting;
    VoiceBusWriter* inside = nullptr;
    int liveWriters = 0;
    std::unique_ptr<std::jthread> thread;
    long threadOwner = 0;
};

} // namespace vellumtone
