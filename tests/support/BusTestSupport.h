#pragma once

#include "engine/SharedMemoryBlock.h"
#include "engine/VoiceBusFormat.h"
#include "engine/VoiceBusWriter.h"
#include "TemporaryHome.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#if ! JUCE_WINDOWS
 #include "ChildProcess.h"
 #include "StuckPeer.h"

 #include <cerrno>
 #include <csignal>
 #include <fcntl.h>
 #include <sys/mman.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace vellumtone::test
{

/** Eight block names of the test's own, removed again when the test ends, so that no test meets
    a running instance, another test process or a block left over from an earlier test.
*/
class BusNames
{
public:
    BusNames() = default;
    ~BusNames()                                     { removeBuses (prefix); }

    const char* prefixText() const noexcept         { return prefix.toRawUTF8(); }

    juce::String blockName (int bus) const
    {
        return prefix + juce::String::charToString ((juce::juce_wchar) voiceBusLetter (bus));
    }

    const juce::String prefix { uniqueBusPrefix() };

private:
    JUCE_DECLARE_NON_COPYABLE (BusNames)
};

/** Milliseconds on a steady clock since `start`. */
inline double millisecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

/** How long `call` took, in milliseconds. */
template <typename Call>
double millisecondsTakenBy (Call&& call)
{
    const auto start = std::chrono::steady_clock::now();
    call();
    return millisecondsSince (start);
}

/** Waits until the writer's open is no longer pending, for at most `timeoutMs`: true when a
    block is then mapped.
*/
inline bool waitUntilMapped (const VoiceBusWriter& writer, double timeoutMs = 5000.0)
{
    const auto start = std::chrono::steady_clock::now();

    while (writer.isOpenPending() && millisecondsSince (start) < timeoutMs)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    return writer.view.load() != nullptr;
}

/** Holds a group of threads until every one has arrived, then lets them all go at once, so that
    what they do next overlaps as closely as the machine allows. Lock-free, so it works across
    forked processes too when it is placed in memory they share.
*/
struct StartLine
{
    std::atomic<int>  arrived { 0 };
    std::atomic<bool> released { false };

    /** Called by each member of the group. */
    void arriveAndWait() noexcept
    {
        arrived.fetch_add (1);

        while (! released.load())
            std::this_thread::yield();
    }

    /** Called by whoever runs the group, once. */
    void releaseWhenAllArrived (int groupSize) noexcept
    {
        while (arrived.load() < groupSize)
            std::this_thread::yield();

        released.store (true);
    }

    static_assert (std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
};

/** Calls `make` `perThread` times on each of `threads` threads that start together, as a host
    builds plug-ins side by side, and returns every identifier the calls gave.
*/
template <typename Make>
std::vector<std::uint64_t> idsMadeOnThreadsAtOnce (int threads, int perThread, Make make)
{
    StartLine start;
    std::vector<std::vector<std::uint64_t>> idsPerThread ((std::size_t) threads);
    std::vector<std::thread> builders;

    for (auto& ids : idsPerThread)
    {
        builders.emplace_back ([&]
        {
            ids.reserve ((std::size_t) perThread);
            start.arriveAndWait();

            for (int i = 0; i < perThread; ++i)
                ids.push_back (make());
        });
    }

    start.releaseWhenAllArrived (threads);

    for (auto& b : builders)
        b.join();

    std::vector<std::uint64_t> all;

    for (const auto& ids : idsPerThread)
        all.insert (all.end(), ids.begin(), ids.end());

    return all;
}

/** A bus block mapped a second time, the way the receiving instrument sees it: through a view
    of its own, at raw byte offsets. Creates the block when it does not exist yet, which is also
    how tests prepare a block's contents before a writer opens it.
*/
class ReceiverView
{
public:
    explicit ReceiverView (const juce::String& blockName)
    {
        handle = platform::createOrOpenSharedMemory (blockName.toRawUTF8(), voiceBusSize, existedBefore);

        if (handle != 0)
            bytes = static_cast<std::uint8_t*> (platform::mapSharedMemory (handle, voiceBusSize));
    }

    ~ReceiverView()
    {
        platform::unmapSharedMemory (bytes, voiceBusSize);
        platform::closeSharedMemory (handle);
    }

    bool isMapped() const noexcept                  { return bytes != nullptr; }
    bool existed() const noexcept                   { return existedBefore; }

    std::uint8_t* data() noexcept                   { return bytes; }
    float* ring() noexcept                          { return voiceBusRing (bytes); }

    template <typename T>
    T read (std::size_t offset) const noexcept
    {
        T value;
        std::memcpy (&value, bytes + offset, sizeof (T));
        return value;
    }

    template <typename T>
    void write (std::size_t offset, T value) noexcept
    {
        std::memcpy (bytes + offset, &value, sizeof (T));
    }

    std::uint32_t magic() const noexcept            { return read<std::uint32_t> (0); }
    std::uint32_t writePosition() const noexcept    { return read<std::uint32_t> (4); }
    double sampleRate() const noexcept              { return read<double> (16); }
    std::uint64_t writeCounter() const noexcept     { return read<std::uint64_t> (24); }
    std::uint64_t heartbeat() const noexcept        { return read<std::uint64_t> (32); }
    std::uint64_t senderId() const noexcept         { return read<std::uint64_t> (40); }

    float ringAt (std::uint32_t index) const noexcept
    {
        return read<float> (voiceBusHeaderSize + index * sizeof (float));
    }

    std::vector<std::uint8_t> snapshot() const      { return { bytes, bytes + voiceBusSize }; }

    /** True when every byte but the first word is zero and the first word is the magic. */
    bool isFreshlyStamped() const noexcept
    {
        if (magic() != voiceBusMagic)
            return false;

        for (std::size_t i = sizeof (std::uint32_t); i < voiceBusSize; ++i)
            if (bytes[i] != 0)
                return false;

        return true;
    }

private:
    platform::SharedMemoryHandle handle = 0;
    std::uint8_t* bytes = nullptr;
    bool existedBefore = false;

    JUCE_DECLARE_NON_COPYABLE (ReceiverView)
};

/** Another writer in the middle of initialising a block: holds the block's initialisation lock,
    through a handle of its own on a thread of its own, from construction until release().
    `whileHeld` runs on that thread once the lock is held, with the block's bytes.
*/
class InitialisationLockHolder
{
public:
    explicit InitialisationLockHolder (const juce::String& blockName,
                                       std::function<void (std::uint8_t*)> whileHeld = {})
    {
        holder = std::thread ([this, name = blockName.toStdString(), whileHeld]
        {
            bool existed = false;
            const auto handle = platform::createOrOpenSharedMemory (name.c_str(), voiceBusSize, existed);
            auto* bytes = static_cast<std::uint8_t*> (platform::mapSharedMemory (handle, voiceBusSize));
            const auto lock = bytes != nullptr ? platform::lockForInitialisation (handle, name.c_str(), 10000) : 0;

            if (lock != 0 && whileHeld)
                whileHeld (bytes);

            state.store (lock != 0 ? held : failed);

            while (! releaseAsked.load())
                std::this_thread::yield();

            platform::unlockAfterInitialisation (lock);
            platform::unmapSharedMemory (bytes, voiceBusSize);
            platform::closeSharedMemory (handle);
        });

        while (state.load() == starting)
            std::this_thread::yield();
    }

    ~InitialisationLockHolder()                     { release(); }

    bool isHeld() const noexcept                    { return state.load() == held; }

    /** Lets go of the lock and waits until it is released. Call from one thread at a time. */
    void release()
    {
        releaseAsked.store (true);

        if (holder.joinable())
            holder.join();
    }

private:
    enum State { starting, held, failed };

    std::atomic<State> state { starting };
    std::atomic<bool> releaseAsked { false };
    std::thread holder;

    JUCE_DECLARE_NON_COPYABLE (InitialisationLockHolder)
};

#if ! JUCE_WINDOWS
/** Leaves an object of exactly `size` bytes under a block name, as a crashed or foreign creator
    might, bypassing the layer that would size it properly.
*/
inline bool createRawObject (const juce::String& blockName, off_t size)
{
    const auto fd = shm_open (("/" + blockName).toRawUTF8(), O_RDWR | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);

    if (fd < 0)
        return false;

    const auto sized = size == 0 || ftruncate (fd, size) == 0;
    ::close (fd);
    return sized;
}

inline off_t rawObjectSize (const juce::String& blockName)
{
    const auto fd = shm_open (("/" + blockName).toRawUTF8(), O_RDONLY, 0);

    if (fd < 0)
        return -1;

    struct stat st {};
    const auto size = fstat (fd, &st) == 0 ? st.st_size : -1;
    ::close (fd);
    return size;
}

inline bool rawObjectExists (const juce::String& blockName)
{
    return rawObjectSize (blockName) >= 0;
}

#endif

} // namespace vellumtone::test
