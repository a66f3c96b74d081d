#include "engine/VoiceBusWriter.h"

#include "engine/PendingOpenRetrier.h"
#include "engine/ScopedInitialisationLock.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#if JUCE_WINDOWS
 #include <process.h>
#else
 #include <unistd.h>
#endif

namespace vellumtone
{

namespace
{
    template <typename T>
    std::atomic_ref<T> atomicField (T& field) noexcept
    {
        static_assert (std::atomic_ref<T>::is_always_lock_free);
        return std::atomic_ref<T> (field);
    }

    // SplitMix64's finaliser: spreads every input bit over the whole word.
    constexpr std::uint64_t mix64 (std::uint64_t x) noexcept
    {
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
        return x ^ (x >> 31);
    }

    /** A bijection on 63-bit values: xor-shifts and odd multipliers, everything taken mod 2^63,
        so distinct inputs always give distinct outputs.
    */
    constexpr std::uint64_t scramble63 (std::uint64_t x) noexcept
    {
        constexpr auto low63 = (std::uint64_t (1) << 63) - 1;

        x &= low63;
        x = ((x ^ (x >> 31)) * 0xbf58476d1ce4e5b9ull) & low63;
        x = ((x ^ (x >> 29)) * 0x94d049bb133111ebull) & low63;
        return x ^ (x >> 32);
    }

    /** Differs between processes, and between runs of one process. random_device alone is not
        enough: some standard libraries make it deterministic, others throw.
    */
    std::uint64_t drawProcessSeed() noexcept
    {
        std::uint64_t entropy = 0;

        try
        {
            std::random_device device;
            entropy = (static_cast<std::uint64_t> (device()) << 32) ^ device();
        }
        catch (...)
        {
        }

        const auto ticks = static_cast<std::uint64_t> (std::chrono::high_resolution_clock::now().time_since_epoch().count());
       #if JUCE_WINDOWS
        const auto processId = static_cast<std::uint64_t> (_getpid());
       #else
        const auto processId = static_cast<std::uint64_t> (getpid());
       #endif

        return mix64 (entropy ^ mix64 (ticks ^ mix64 (processId)));
    }

    std::uint64_t makeSenderId() noexcept
    {
        // Writers are built on whatever threads the host likes, so the draw must be thread-safe,
        // and two writers in one process must never get the same id even if the seed were poor:
        // a seed drawn once, plus a counter, through a bijection. Odd, so never 0: a header
        // senderId of 0 means nobody has sent yet.
        static const auto seed = drawProcessSeed();
        static std::atomic<std::uint64_t> writersMade { 0 };

        const auto serial = writersMade.fetch_add (1, std::memory_order_relaxed);
        return (scramble63 (seed + serial) << 1) | 1u;
    }

    void zeroAndStamp (VoiceBusHeader* header) noexcept
    {
        std::memset (header, 0, voiceBusSize);
        // The magic goes in last, atomically, so a reader that sees it also sees the zeroed block.
        atomicField (header->magic).exchange (voiceBusMagic, std::memory_order_acq_rel);
    }
}

VoiceBusWriter::VoiceBusWriter (const char* blockNamePrefix, Clock clockToUse)
    : senderId (makeSenderId()),
      namePrefix (blockNamePrefix),
      clock (clockToUse != nullptr ? clockToUse : &juce::Time::getMillisecondCounterHiRes),
      retrierToken (PendingOpenRetrier::getInstance().writerCreated())
{
}

VoiceBusWriter::~VoiceBusWriter()
{
    close();
    PendingOpenRetrier::getInstance().writerDestroyed (retrierToken);
}

juce::String VoiceBusWriter::blockName (int bus) const
{
    return namePrefix + juce::String::charToString (static_cast<juce::juce_wchar> (voiceBusLetter (bus)));
}

void VoiceBusWriter::releaseLocked()
{
    // Whatever the state: an open that the retry thread has just completed may still be on its
    // list, and nothing may stay there once this writer can be destroyed.
    PendingOpenRetrier::getInstance().cancel (*this);

    if (openPending.load (std::memory_order_relaxed))
    {
        openPending.store (false, std::memory_order_release);
        platform::unmapSharedMemory (pendingView, voiceBusSize);
        platform::closeSharedMemory (pendingHandle);
        pendingView = nullptr;
        pendingHandle = 0;
        pendingBus = -1;
    }

    // Unpublish first, then wait for the audio thread to leave writeBlock. The audio thread marks
    // itself inside before it loads the view, so once it is seen outside it cannot hold the old view.
    auto* old = view.exchange (nullptr, std::memory_order_seq_cst);

    while (audioThreadInside.load (std::memory_order_seq_cst))
        std::this_thread::yield();

    if (old != nullptr)
        platform::unmapSharedMemory (old, voiceBusSize);

    if (mappingHandle != 0)
        platform::closeSharedMemory (mappingHandle);

    mappingHandle = 0;
    mappedBusIndex.store (-1, std::memory_order_relaxed);

    // A mismatch belongs to the block that raised it; without this, one foreign bus would keep
    // sending blocked on every healthy bus chosen after it.
    versionMismatch.store (false, std::memory_order_release);
    mismatchActivity = noActivitySeen;
    mismatchActivityTime = 0.0;
    mismatchWatchStarted = false;
}

bool VoiceBusWriter::open (int bus)
{
    const std::lock_guard<std::mutex> lock (nonAudioLock);

    releaseLocked();

    const auto clampedBus = juce::jlimit (0, voiceBusCount - 1, bus);
    const auto name = blockName (clampedBus);

    // Whether this open created the object says nothing about its contents: another writer may
    // have stamped it and sent into it before this one gets the lock below.
    bool existed = false;
    const auto handle = platform::createOrOpenSharedMemory (name.toRawUTF8(), voiceBusSize, existed);

    if (handle == 0)
        return false;

    auto* mapped = static_cast<VoiceBusHeader*> (platform::mapSharedMemory (handle, voiceBusSize));

    if (mapped == nullptr)
    {
        platform::closeSharedMemory (handle);
        return false;
    }

    if (initialiseAndPublishLocked (handle, mapped, clampedBus, initialisationWaitMs))
        return true;

    // Another writer holds the lock, longer than any honest one would. Failing here would leave
    // this instance silent for the session, so the open is finished later, off every host thread.
    pendingHandle = handle;
    pendingView = mapped;
    pendingBus = clampedBus;
    openPending.store (true, std::memory_order_release);
    PendingOpenRetrier::getInstance().retry (*this, retrierToken);
    return false;
}

bool VoiceBusWriter::completePendingOpen()
{
    // Never waits: whoever holds this lock is opening, closing or reading this writer right now,
    // and the next round comes soon enough.
    const std::unique_lock<std::mutex> lock (nonAudioLock, std::try_to_lock);

    if (! lock.owns_lock() || ! openPending.load (std::memory_order_relaxed))
        return false;

    if (! initialiseAndPublishLocked (pendingHandle, pendingView, pendingBus, 0))
        return false;

    pendingView = nullptr;
    pendingHandle = 0;
    pendingBus = -1;
    openPending.store (false, std::memory_order_release);
    return true;
}

bool VoiceBusWriter::initialiseAndPublishLocked (platform::SharedMemoryHandle handle, VoiceBusHeader* mapped, int bus, int timeoutMs)
{
    {
        // Reading the first word and zero-filling and stamping are one step among all of the
        // product's writers, in this process and others: otherwise a writer that read 0 just
        // before another stamped the block wipes everything the other has sent since.
        const platform::ScopedInitialisationLock initialising (handle, blockName (bus).toRawUTF8(), timeoutMs);

        if (! initialising.isHeld())
            return false;

        // Decide the block's fate before anyone else can see it: the audio thread must never
        // write into a foreign or half-initialised block.
        const auto firstWord = atomicField (mapped->magic).load (std::memory_order_acquire);

        if (firstWord == voiceBusMagic)
        {
            // Attach and continue at the stored position.
        }
        else if (firstWord != 0)
        {
            versionMismatch.store (true, std::memory_order_release);
            mismatchActivity = noActivitySeen;
            mismatchActivityTime = 0.0;
            mismatchWatchStarted = false;
        }
        else
        {
            zeroAndStamp (mapped);
        }
    }

    mappingHandle = handle;
    mappedBusIndex.store (bus, std::memory_order_relaxed);
    view.store (mapped, std::memory_order_seq_cst);
    return true;
}

void VoiceBusWriter::close()
{
    const std::lock_guard<std::mutex> lock (nonAudioLock);
    releaseLocked();
}

void VoiceBusWriter::writeBlock (const float* samples, int numSamples, double sampleRate) noexcept
{
    audioThreadInside.store (true, std::memory_order_seq_cst);

    auto* header = view.load (std::memory_order_seq_cst);

    if (header != nullptr && samples != nullptr && numSamples > 0
         && ! versionMismatch.load (std::memory_order_acquire))
    {
        auto headerSender = atomicField (header->senderId);
        const auto previousSender = headerSender.load (std::memory_order_relaxed);

        if (previousSender != 0 && previousSender != senderId)
            collisionCount.fetch_add (1, std::memory_order_relaxed);

        headerSender.store (senderId, std::memory_order_relaxed);
        atomicField (header->sampleRate).store (sampleRate, std::memory_order_relaxed);
        atomicField (header->writeCounter).fetch_add (1, std::memory_order_acq_rel);

        auto writePosition = atomicField (header->writePosition);
        const auto start = writePosition.load (std::memory_order_relaxed);
        const auto count = static_cast<std::uint32_t> (numSamples);

        // Of a block longer than the ring only its last voiceBusRingSamples samples survive, so
        // only those are copied, to the same ring indices the whole block would have left them at.
        const auto skipped = count > voiceBusRingSamples ? count - voiceBusRingSamples : 0u;
        const auto* source = samples + skipped;
        auto remaining = count - skipped;
        auto index = (start + skipped) & voiceBusRingMask;
        auto* ring = voiceBusRing (header);

        while (remaining > 0)
        {
            const auto chunk = std::min (remaining, voiceBusRingSamples - index);
            std::memcpy (ring + index, source, chunk * sizeof (float));
            source += chunk;
            remaining -= chunk;
            index = 0;
        }

        writePosition.store (start + count, std::memory_order_release);
    }

    audioThreadInside.store (false, std::memory_order_release);
}

bool VoiceBusWriter::tryReclaimMismatchedBlock()
{
    const std::lock_guard<std::mutex> lock (nonAudioLock);

    auto* header = view.load (std::memory_order_relaxed);

    // Checked under the lock: a concurrent open may have replaced the foreign block by a healthy
    // one, which must never be wiped.
    if (header == nullptr || ! versionMismatch.load (std::memory_order_acquire))
        return false;

    const auto activity = atomicField (header->writeCounter).load (std::memory_order_relaxed)
                        + atomicField (header->receiverHeartbeat).load (std::memory_order_relaxed);
    const auto now = clock();

    if (! mismatchWatchStarted || activity != mismatchActivity)
    {
        mismatchWatchStarted = true;
        mismatchActivity = activity;
        mismatchActivityTime = now;
        return false;
    }

    if (now - mismatchActivityTime < takeoverQuietMs)
        return false;

    // A takeover initialises the block as open does, under the same lock; but the window's timer
    // calls this, so it only tries the lock, and a busy lock is tried again on a later tick.
    const platform::ScopedInitialisationLock initialising (mappingHandle,
                                                          blockName (mappedBusIndex.load (std::memory_order_relaxed)).toRawUTF8(),
                                                          0);

    if (! initialising.isHeld())
        return false;

    // Another writer may have taken the block over while this one waited for the lock: then its
    // stamp, and whatever it has sent since, are kept. The audio thread keeps off the block while
    // the flag is set, so the fill cannot race it.
    if (atomicField (header->magic).load (std::memory_order_acquire) != voiceBusMagic)
        zeroAndStamp (header);

    versionMismatch.store (false, std::memory_order_release);
    return true;
}

VoiceBusWriter::HeaderReading VoiceBusWriter::readHeader() const
{
    const std::lock_guard<std::mutex> lock (nonAudioLock);

    HeaderReading reading;

    if (auto* header = view.load (std::memory_order_relaxed))
    {
        reading.mapped = true;
        reading.receiverHeartbeat = atomicField (header->receiverHeartbeat).load (std::memory_order_relaxed);
        reading.sampleRate = atomicField (header->sampleRate).load (std::memory_order_relaxed);
    }

    return reading;
}

} // namespace vellumtone
