#include "engine/SharedMemoryBlock.h"
#include "engine/VoiceSendProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace
{
    /** Blocks of the fuzzer's own, so it never meets a running instance; removed at exit. */
    struct FuzzBuses
    {
        const std::string prefix = "VellumtoneFuzz_" + std::to_string (juce::Time::currentTimeMillis()) + "_";

        ~FuzzBuses()
        {
            for (int bus = 0; bus < vellumtone::voiceBusCount; ++bus)
                vellumtone::platform::removeSharedMemory ((prefix + vellumtone::voiceBusLetter (bus)).c_str());
        }
    };

    const FuzzBuses& buses()
    {
        static FuzzBuses instance;
        return instance;
    }
}

// Arbitrary bytes as a host's saved state. The processor must take them or ignore them without
// crashing, keep its bus and trim in range, and whatever it keeps must save and restore unchanged.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static vellumtone::VoiceSendProcessor processor (buses().prefix.c_str());

    processor.setStateInformation (data, (int) std::min (size, (std::size_t) std::numeric_limits<int>::max()));

    const auto bus = processor.busIndex.load();
    const auto trim = processor.gainDb.load();

    if (bus < 0 || bus > 7 || ! std::isfinite (trim) || ! std::isfinite (juce::Decibels::decibelsToGain (trim)))
        std::abort();

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    static vellumtone::VoiceSendProcessor restored (buses().prefix.c_str());
    restored.setStateInformation (saved.getData(), (int) saved.getSize());

    if (restored.busIndex.load() != bus
         || restored.enabled.load() != processor.enabled.load()
         || restored.gainDb.load() != trim)
        std::abort();

    return 0;
}
