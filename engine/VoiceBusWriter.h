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
        0..7). True when a block is mapped, false when none could be, leaving the writer closed.
        Waits at most initialisationWaitMs for another writer that is initialising the block.
    */
    bool open (int bus);

    /** Unmaps and releases the block. Nothing inside the block changes. */
    void close();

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

    /** How long open and the takeover wait for another writer that is initialising the block. */
    static constexpr int initialisationWaitMs = 2000;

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

    const juce::String namePrefix;
    const Clock clock;

    // Whether the watch of the mapped foreign block has a starting point yet. The all-ones value
    // of mismatchActivity cannot tell on its own: a foreign block may well hold that very sum.
    bool mismatchWatchStarted = false;

    std::atomic<bool> audioThreadInside { false };
    mutable std::mutex nonAudioLock;

    JUCE_DECLARE_NON_COPYABLE (VoiceBusWriter)
    JUCE_DECLARE_NON_MOVEABLE (VoiceBusWriter)
};

} // namespace vellumtone
