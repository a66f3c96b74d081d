/*
 * Attaches to a bus's named shared memory block, creating it when absent, and reads it without
 * writing. The constructor opens and maps the block. readHeader snapshots the header with atomic
 * loads, and latestSamples copies the newest ring samples ending at the published write position.
 */
#include "VoiceBusReceiver.h"

#include <algorithm>
#include <atomic>

namespace vellumtone::host
{

namespace
{
    // The sender publishes writePosition after the samples it covers, with release order; an
    // acquire load here therefore sees every sample up to that position.
    template <typename T>
    T loadField (const T& field, std::memory_order order = std::memory_order_relaxed) noexcept
    {
        // atomic_ref needs a non-const object, so the const is cast away; the only operation is a
        // load.
        return std::atomic_ref<T> (const_cast<T&> (field)).load (order);
    }
}

VoiceBusReceiver::VoiceBusReceiver (int busIndex)
    : name (blockName (busIndex))
{
    // existedBefore records whether the block was already there, for createdTheBlock.
    handle = platform::createOrOpenSharedMemory (name.c_str(), voiceBusSize, existedBefore);

    // A failed open leaves view null, so isMapped is false and both reads return empty values.
    if (handle == 0)
        return;

    opened = true;
    view = platform::mapSharedMemory (handle, voiceBusSize);
}

VoiceBusReceiver::~VoiceBusReceiver()
{
    platform::unmapSharedMemory (view, voiceBusSize);
    platform::closeSharedMemory (handle);
}

std::string VoiceBusReceiver::blockName (int busIndex)
{
    return std::string (voiceBusNamePrefix) + voiceBusLetter (busIndex);
}

VoiceBusReceiver::Header VoiceBusReceiver::readHeader() const noexcept
{
    Header h;

    if (view == nullptr)
        return h;

    const auto& block = *static_cast<const VoiceBusHeader*> (view);

    h.magic             = loadField (block.magic, std::memory_order_acquire);
    h.writePosition     = loadField (block.writePosition, std::memory_order_acquire);
    h.sampleRate        = loadField (block.sampleRate);
    h.writeCounter      = loadField (block.writeCounter);
    h.receiverHeartbeat = loadField (block.receiverHeartbeat);
    h.senderId          = loadField (block.senderId);
    return h;
}

std::vector<float> VoiceBusReceiver::latestSamples (std::uint32_t count) const
{
    if (view == nullptr)
        return {};

    count = std::min (count, voiceBusRingSamples);

    // Read with acquire order, so every sample before end is visible before the ring is copied.
    const auto end = readHeader().writePosition;
    const auto* ring = voiceBusRing (view);

    std::vector<float> samples (count);

    for (std::uint32_t i = 0; i < count; ++i)
        samples[i] = ring[(end - count + i) & voiceBusRingMask];

    return samples;
}

} // namespace vellumtone::host
