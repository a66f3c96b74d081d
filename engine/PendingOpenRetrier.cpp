#include "engine/PendingOpenRetrier.h"

#include "engine/VoiceBusWriter.h"

#include <algorithm>
#include <chrono>

#ifdef _WIN32
 #include <process.h>
#else
 #include <unistd.h>
#endif

namespace vellumtone
{

namespace
{
    long currentProcess() noexcept
    {
       #ifdef _WIN32
        return (long) _getpid();
       #else
        return (long) getpid();
       #endif
    }
}

PendingOpenRetrier& PendingOpenRetrier::getInstance()
{
    static PendingOpenRetrier instance;
    return instance;
}

PendingOpenRetrier::~PendingOpenRetrier()
{
    // Only reached with a writer still alive at unload, which the host should never leave.
    const std::lock_guard<std::mutex> guard (lock);
    releaseInheritedThread();

    if (thread != nullptr)
        thread->request_stop();
}

void PendingOpenRetrier::releaseInheritedThread()
{
    // A forked child inherits the parent's bookkeeping but none of its threads: the thread object
    // names a thread that does not exist here, and the writers waiting are the parent's.
    if (thread != nullptr && threadOwner != currentProcess())
    {
        [[maybe_unused]] auto* inherited = thread.release();
        waiting.clear();
        inside = nullptr;
    }
}

void PendingOpenRetrier::writerCreated()
{
    const std::lock_guard<std::mutex> guard (lock);
    releaseInheritedThread();
    ++liveWriters;
}

void PendingOpenRetrier::writerDestroyed()
{
    std::unique_ptr<std::jthread> finished;

    {
        const std::lock_guard<std::mutex> guard (lock);
        releaseInheritedThread();

        // Every writer cancels its open before it goes, so with the last one gone the thread has
        // nothing left to do. Asked to stop under the lock, so that it never picks up a writer
        // that a new open hands over before it is joined.
        if (--liveWriters == 0 && thread != nullptr)
        {
            thread->request_stop();
            finished = std::move (thread);
        }
    }

    // Joined here, outside the lock, on the thread that destroyed the last writer.
    finished.reset();
}

void PendingOpenRetrier::retry (VoiceBusWriter& writer)
{
    const std::lock_guard<std::mutex> guard (lock);
    releaseInheritedThread();

    if (std::find (waiting.begin(), waiting.end(), &writer) == waiting.end())
        waiting.push_back (&writer);

    if (thread == nullptr)
    {
        thread = std::make_unique<std::jthread> ([this] (std::stop_token stop) { run (stop); });
        threadOwner = currentProcess();
    }

    changed.notify_all();
}

void PendingOpenRetrier::cancel (VoiceBusWriter& writer)
{
    std::unique_lock<std::mutex> guard (lock);
    releaseInheritedThread();

    std::erase (waiting, &writer);

    // The thread only ever tries the writer's own lock, so it leaves the writer at once.
    changed.wait (guard, [this, &writer] { return inside != &writer; });
}

void PendingOpenRetrier::run (std::stop_token stop)
{
    std::unique_lock<std::mutex> guard (lock);

    while (! stop.stop_requested())
    {
        if (waiting.empty())
        {
            changed.wait (guard, stop, [this] { return ! waiting.empty(); });
            continue;
        }

        changed.wait_for (guard, stop, std::chrono::milliseconds (retryIntervalMs), [] { return false; });

        // Each waiting writer is tried once a round. The list may change whenever the lock is let
        // go, so a writer is tried only while it is still on it.
        const auto round = waiting;

        for (auto* writer : round)
        {
            if (stop.stop_requested())
                break;

            if (std::find (waiting.begin(), waiting.end(), writer) == waiting.end())
                continue;

            inside = writer;
            guard.unlock();
            writer->completePendingOpen();
            guard.lock();
            inside = nullptr;
            changed.notify_all();
        }

        // A completed open leaves the list here rather than from inside the writer: one that was
        // started afresh meanwhile is pending again, and stays.
        std::erase_if (waiting, [] (const VoiceBusWriter* w) { return ! w->isOpenPending(); });
    }
}

} // namespace vellumtone
