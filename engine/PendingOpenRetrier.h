#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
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

    The object itself is never destroyed: a host may destroy its last instances from static
    destructors at exit, in any order relative to ours. A forked child starts afresh, with none
    of the parent's threads, waiters or pending opens (see the fork handlers).
*/
class PendingOpenRetrier
{
public:
    static PendingOpenRetrier& getInstance();

    /** Every writer is counted from construction to destruction, so that the thread goes with
        the last of them. The value returned is the writer's to hand back on destruction.
    */
    std::uint64_t writerCreated();
    void writerDestroyed (std::uint64_t creationToken);

    /** Keeps trying the writer's pending open until it completes or is cancelled. */
    void retry (VoiceBusWriter&, std::uint64_t& creationToken);

    /** Stops trying the writer's open, whatever its state; returns once the thread is no longer
        inside the writer. Every writer calls this before it lets go of a pending open and before
        it is destroyed, so the thread never holds a writer that is gone.
    */
    void cancel (VoiceBusWriter&);

    static constexpr int retryIntervalMs = 25;

private:
    PendingOpenRetrier();
    ~PendingOpenRetrier() = delete;

    void run (std::uint64_t threadSerial);
    bool containsWaiting (const VoiceBusWriter*) const;

    void prepareForFork();
    void resumeAfterForkInParent();
    void startAfreshInForkedChild();

    std::mutex lock;
    std::condition_variable changed;
    std::vector<VoiceBusWriter*> waiting;
    VoiceBusWriter* inside = nullptr;

    // Writers are counted per process: one inherited through fork belongs to the parent until
    // the child hands it an open of its own (see retry).
    int liveWriters = 0;
    std::uint64_t processGeneration = 1;

    // The running thread stops as soon as this differs from the value it was started with, so
    // a thread asked to stop never serves writers handed to the next one.
    std::uint64_t currentThreadSerial = 0;
    std::thread thread;
};

} // namespace vellumtone
