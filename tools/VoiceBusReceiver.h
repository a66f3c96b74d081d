#pragma once

#include "engine/SharedMemoryBlock.h"
#include "engine/VoiceBusFormat.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vellumtone::host
{

/** Looks at a voice bus from the receiving instrument's side: maps the bus's named block and
    reads its header and ring, never writing into either.

    Like the instrument, it attaches to the block when it exists and creates it otherwise; which
    of the two happened is kept, so that a test can remove only a block that it brought into being.
*/
class VoiceBusReceiver
{
public:
    /** The header fields a receiver relies on, each read as one aligned atomic load. */
    struct Header
    {
        std::uint32_t magic = 0;
        std::uint32_t writePosition = 0;
        double        sampleRate = 0.0;
        std::uint64_t writeCounter = 0;
        std::uint64_t receiverHeartbeat = 0;
        std::uint64_t senderId = 0;
    };

    /** Maps the block of bus 0..7 under the product's own name. */
    explicit VoiceBusReceiver (int busIndex);
    ~VoiceBusReceiver();

    /** The product's name for a bus block, "VellumtoneVoiceBus_" and the letter. */
    static std::string blockName (int busIndex);

    bool isMapped() const noexcept              { return view != nullptr; }
    bool createdTheBlock() const noexcept       { return opened && ! existedBefore; }
    const std::string& getName() const noexcept { return name; }

    Header readHeader() const noexcept;

    /** The count most recent samples before the published writePosition, oldest first. Counts
        above the ring's size are cut to the ring.
    */
    std::vector<float> latestSamples (std::uint32_t count) const;

private:
    std::string name;
    platform::SharedMemoryHandle handle = 0;
    void* view = nullptr;
    bool opened = false;
    bool existedBefore = false;

    VoiceBusReceiver (const VoiceBusReceiver&) = delete;
    VoiceBusReceiver& operator= (const VoiceBusReceiver&) = delete;
};

} // namespace vellumtone::host
