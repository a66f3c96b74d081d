#pragma once

#include "engine/SharedMemoryBlock.h"
#include "engine/VoiceBusFormat.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace vellumtone
{

/** The sending side of one voice bus: attaches to (or creates) the named block of the chosen
    bus, stamps it with the format's magic word and appends mono blocks to its ring.

    writeBlock() runs on the audio thread and never locks, allocates or calls the system. The
    other operations run on the threads that construct the processor, restore its state and run
    its window; they are serialised among themselves by a mutex the audio thread never takes, and
    before a view is unmapped they wait until the audio thread has left writeBlock().

    Initialising a block is serialised with every other writer of the product, in this process
    and others, by the block's initialisation lock. No host thread waits long for it: an open
    that finds it held for more than initialisationWaitMs keeps its mapping and is completed by
    PendingOpenRetrier as soon as the lock is free, and the takeover only ever tries it.
*/
class VoiceBusWriter
{
public:
    /** Milliseconds on a monotonic clock; replaceable so tests need not sleep through the wait. */
    using Clock = double (*)();

    /** The product always uses the standard block names; tests pass a prefix of their own so
        that they can never meet a running instance's buses.
    */
    explicit VoiceBusWriter (const char* blockNamePrefix = voiceBusNamePrefix,
                             Clock clockToUse = &juce::Time::getMillisecondCounterHiRes);
    ~VoiceBusWriter();

    /** Releases what is open, then creates or attaches to the block of the given bus (clamped to
        0..7). True when a block is mapped. False when none is: either none could be, leaving the
        writer closed, or another writer has held the block's initialisation lock for longer than
        initialisationWaitMs, and the open is then pending: it completes on its own once the lock
        is free (see isOpenPending()).
    */
    bool open (int bus);

    /** Unmaps and releases the block, and drops a pending open. Nothing inside the block changes. */
    void close();

    /** True while an open waits for the block's initialisation lock. */
    bool isOpenPending() const noexcept     { return openPending.load (std::memory_order_acquire); }

    /** Tries once, without waiting for anything, to complete a pending open; true when the block
        is now mapped. PendingOpenRetrier calls this until it succeeds.
    */
    bool completePendingOpen();

    /** Appends one block of mono samples to the ring (audio thread only). */
    void writeBlock (const float* samples, int numSamples, double sampleRate) noexcept;

    /** While versionMismatch is set: takes a foreign block over once its activity has stood
        still for 2,000 ms. True when the block became this writer's to send on, on this call:
        wiped and stamped, or found already stamped by another writer that took it over first,
        whose contents are then kept.
    */
    bool tryReclaimMismatchedBlock();

    /** The receiver-facing header fields that the window shows, read while no other thread can
        unmap the view. A closed writer reads as heartbeat 0 and rate 0.
    */
    struct HeaderReading
    {
        bool          mapped = false;
        std::uint64_t receiverHeartbeat = 0;
        double        sampleRate = 0.0;
    };

    HeaderReading readHeader() const;

    /** The block name this writer uses for a bus. */
    juce::String blockName (int bus) const;

    static constexpr std::uint64_t noActivitySeen = ~std::uint64_t (0);
    static constexpr double takeoverQuietMs = 2000.0;

    /** How long open waits for another writer that is initialising the block before it leaves
        the open pending. An honest writer holds the lock for microseconds; the wait only rides
        out one that is held up by the scheduler. The takeover does not wait at all.
    */
    static constexpr int initialisationWaitMs = 20;

    //==============================================================================
    std::atomic<VoiceBusHeader*> view { nullptr };
    std::atomic<int>             mappedBusIndex { -1 };
    const std::uint64_t          senderId;
    std::atomic<int>             collisionCount { 0 };
    std::atomic<bool>            versionMismatch { false };
    std::uint64_t                mismatchActivity = noActivitySeen;
    double                       mismatchActivityTime = 0.0;
    platform::SharedMemoryHandle mappingHandle = 0;

private:
    void releaseLocked();

    /** Takes the initialisation lock within timeoutMs and, when it could, decides the mapped
        block's fate and publishes it. False when the lock was busy; nothing changes then.
    */
    bool initialiseAndPublishLocked (platform::SharedMemoryHandle handle, VoiceBusHeader* mapped, int bus, int timeoutMs);

    const juce::String namePrefix;
    const Clock clock;

    // What PendingOpenRetrier counts this writer under; it changes only in a forked child.
    std::uint64_t retrierToken;

    // Whether the watch of the mapped foreign block has a starting point yet. The all-ones value
    // of mismatchActivity cannot tell on its own: a foreign block may well hold that very sum.
    bool mismatchWatchStarted = false;

    // An open that waits for the initialisation lock: its mapping is held here, unseen by the
    // audio thread and the window until the block has been initialised.
    platform::SharedMemoryHandle pendingHandle = 0;
    VoiceBusHeader* pendingView = nullptr;
    int pendingBus = -1;
    std::atomic<bool> openPending { false };

    std::atomic<bool> audioThreadInside { false };
    mutable std::mutex nonAudioLock;

    JUCE_DECLARE_NON_COPYABLE (VoiceBusWriter)
    JUCE_DECLARE_NON_MOVEABLE (VoiceBusWriter)
};

} // namespace vellumtone
