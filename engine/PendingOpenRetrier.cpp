#include "engine/PendingOpenRetrier.h"

#include "engine/VoiceBusWriter.h"

#include <algorithm>
#include <chrono>
#include <new>

#ifndef _WIN32
 #include <pthread.h>
#endif

namespace vellumtone
{

#ifndef _WIN32
namespace
{
    PendingOpenRetrier* retrierForFork = nullptr;
}
#endif

PendingOpenRetrier& PendingOpenRetrier::getInstance()
{
    // Built in storage of its own and never destroyed, so that no order of static destruction
    // can leave a writer that a host destroys at exit with a retrier that is already gone. It
    // holds nothing that needs a destructor by then: the thread goes with the last writer.
    alignas (PendingOpenRetrier) static unsigned char storage[sizeof (PendingOpenRetrier)];
    static auto* const instance = new (storage) PendingOpenRetrier();
    return *instance;
}

PendingOpenRetrier::PendingOpenRetrier()
{
   #ifndef _WIN32
    // A forked child has none of the parent's threads, but inherits their view of this object:
    // a condition variable that counts the parent's sleeping thread as a waiter (glibc then waits
    // for it for ever), perhaps a mutex that thread held, and its list of writers. The handlers
    // hand the child a consistent copy and then a fresh start. glibc drops them again when the
    // module is unloaded.
    retrierForFork = this;
    pthread_atfork ([] { retrierForFork->prepareForFork(); },
                    [] { retrierForFork->resumeAfterForkInParent(); },
                    [] { retrierForFork->startAfreshInForkedChild(); });
   #endif
}

void PendingOpenRetrier::prepareForFork()
{
    // Held across the fork, so that nothing here is half-changed in the child's copy. The thread
    // is let out of the writer it is trying first: it never waits inside one, and the child
    // must not inherit that writer's lock held by a thread it does not have.
    std::unique_lock<std::mutex> guard (lock);
    changed.wait (guard, [this] { return inside == nullptr; });
    guard.release();
}

void PendingOpenRetrier::resumeAfterForkInParent()
{
    lock.unlock();
}

void PendingOpenRetrier::startAfreshInForkedChild()
{
    // The old objects are abandoned, not destroyed: destroying the condition variable would wait
    // for the parent's thread, and the thread object names a thread this process does not have.
    // The list is whole, since the lock was held across the fork. The parent's pending opens
    // stay the parent's; its writers here count again only once they are handed an open of
    // their own.
    new (&lock) std::mutex();
    new (&changed) std::condition_variable();
    new (&thread) std::thread();
    waiting.clear();
    inside = nullptr;
    liveWriters = 0;
    ++processGeneration;
}

std::uint64_t PendingOpenRetrier::writerCreated()
{
    const std::lock_guard<std::mutex> guard (lock);
    ++liveWriters;
    return processGeneration;
}

void PendingOpenRetrier::writerDestroyed (std::uint64_t creationToken)
{
    std::thread finished;

    {
        const std::lock_guard<std::mutex> guard (lock);

        if (creationToken != processGeneration)
            return;

        // Every writer cancels before it goes, so with the last one gone the thread has nothing
        // left to do. Told to stop under the lock, so that it never picks up a writer that a new
        // open hands over before it is joined: that one gets a thread of its own.
        if (--liveWriters == 0 && thread.joinable())
        {
            ++currentThreadSerial;
            finished = std::move (thread);
            std::vector<VoiceBusWriter*>().swap (waiting);
            changed.notify_all();
        }
    }

    // Joined here, outside the lock, on the thread that destroyed the last writer.
    if (finished.joinable())
        finished.join();
}

bool PendingOpenRetrier::containsWaiting (const VoiceBusWriter* writer) const
{
    return std::find (waiting.begin(), waiting.end(), writer) != waiting.end();
}

void PendingOpenRetrier::retry (VoiceBusWriter& writer, std::uint64_t& creationToken)
{
    const std::lock_guard<std::mutex> guard (lock);

    // A writer inherited through fork is this process's from its first open here on.
    if (creationToken != processGeneration)
    {
        creationToken = processGeneration;
        ++liveWriters;
    }

    if (! containsWaiting (&writer))
        waiting.push_back (&writer);

    if (! thread.joinable())
        thread = std::thread ([this, serial = currentThreadSerial] { run (serial); });

    changed.notify_all();
}

void PendingOpenRetrier::cancel (VoiceBusWriter& writer)
{
    std::unique_lock<std::mutex> guard (lock);

    std::erase (waiting, &writer);

    // The thread only ever tries the writer's own lock, so it leaves the writer at once.
    changed.wait (guard, [this, &writer] { return inside != &writer; });
}

void PendingOpenRetrier::run (std::uint64_t threadSerial)
{
    std::unique_lock<std::mutex> guard (lock);
    const auto stopped = [this, threadSerial] { return currentThreadSerial != threadSerial; };

    while (! stopped())
    {
        if (waiting.empty())
        {
            changed.wait (guard, [&] { return stopped() || ! waiting.empty(); });
            continue;
        }

        changed.wait_for (guard, std::chrono::milliseconds (retryIntervalMs), stopped);

        // Each waiting writer is tried once a round. The list may change whenever the lock is let
        // go, so a writer is tried only while it is still on it.
        const auto round = waiting;

        for (auto* writer : round)
        {
            if (stopped())
                break;

            if (! containsWaiting (writer))
                continue;

            inside = writer;
            guard.unlock();
            writer->completePendingOpen();
            guard.lock();

            // Still inside: whoever closes, reopens or destroys the writer is held in cancel
            // until the thread leaves it, so it is alive here. A completed open leaves the list
            // before the writer is let go of; a reopen that follows puts it back afresh.
            if (! writer->isOpenPending())
                std::erase (waiting, writer);

            inside = nullptr;
            changed.notify_all();
        }
    }
}

} // namespace vellumtone
