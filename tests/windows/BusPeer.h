#pragma once

#include <cstdint>

// What the cross-process tests and their peer program agree on.
namespace vellumtone::test::peer
{

enum ExitCode : int
{
    exitOk               = 0,
    exitBadArguments     = 2,
    exitCreateFailed     = 3,
    exitMapFailed        = 4,
    exitExpectedExisting = 5,
    exitExpectedFresh    = 6,
    exitTimedOut         = 7,
    exitWrongMagic       = 8,
    exitWrongPosition    = 9,
    exitWrongSamples     = 10
};

constexpr std::uint64_t holdMarker = 0x5065657248656c64ull;
constexpr unsigned long holdTimeoutMs = 60000;

/** The samples a test sends for the peer to check: exact in float, and never all zero. */
inline float rampSample (std::uint32_t index) noexcept
{
    return 0.25f * static_cast<float> (index) - 3.0f;
}

} // namespace vellumtone::test::peer
