#pragma once

#include <cstddef>
#include <cstdint>

namespace vellumtone
{

// The voice-bus block is the only channel to the receiving Vellumtone instrument, which maps the
// same named block and reads it by exactly this layout: every offset, width and order here binds
// the receiver too. All values are little-endian and naturally aligned.
constexpr int           voiceBusCount       = 8;
constexpr std::size_t   voiceBusHeaderSize  = 120;
constexpr std::uint32_t voiceBusRingSamples = 32768;
constexpr std::uint32_t voiceBusRingMask    = voiceBusRingSamples - 1;
constexpr std::size_t   voiceBusSize        = voiceBusHeaderSize + voiceBusRingSamples * sizeof (float);
constexpr std::uint32_t voiceBusMagic       = 0x53564232;

constexpr const char* voiceBusNamePrefix = "VellumtoneVoiceBus_";

struct VoiceBusHeader
{
    std::uint32_t magic;               // 0 = never initialised, voiceBusMagic = this format, else foreign
    std::uint32_t writePosition;       // running sample count mod 2^32, published after its samples
    std::uint8_t  reserved0[8];
    double        sampleRate;          // rate of the most recent sent block, Hz
    std::uint64_t writeCounter;        // blocks sent since the block was last zeroed
    std::uint64_t receiverHeartbeat;   // changed by the receiver while it listens
    std::uint64_t senderId;            // odd id of the writer that sent last, 0 before anyone sent
    std::uint8_t  reserved1[72];
};

static_assert (sizeof (VoiceBusHeader) == voiceBusHeaderSize);
static_assert (offsetof (VoiceBusHeader, magic) == 0);
static_assert (offsetof (VoiceBusHeader, writePosition) == 4);
static_assert (offsetof (VoiceBusHeader, sampleRate) == 16);
static_assert (offsetof (VoiceBusHeader, writeCounter) == 24);
static_assert (offsetof (VoiceBusHeader, receiverHeartbeat) == 32);
static_assert (offsetof (VoiceBusHeader, senderId) == 40);
static_assert (voiceBusSize == 131192);

/** The ring of mono samples that follows the header inside a mapped block. */
inline float* voiceBusRing (void* block) noexcept
{
    return reinterpret_cast<float*> (static_cast<std::uint8_t*> (block) + voiceBusHeaderSize);
}

inline const float* voiceBusRing (const void* block) noexcept
{
    return reinterpret_cast<const float*> (static_cast<const std::uint8_t*> (block) + voiceBusHeaderSize);
}

/** Bus letter for an index; out-of-range indices are clamped, as everywhere a name is formed. */
inline char voiceBusLetter (int busIndex) noexcept
{
    return static_cast<char> ('A' + (busIndex < 0 ? 0 : (busIndex > voiceBusCount - 1 ? voiceBusCount - 1 : busIndex)));
}

} // namespace vellumtone
