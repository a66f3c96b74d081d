#include "engine/VoiceSendProcessor.h"

#include <cstdint>
#include <cstdlib>

// Arbitrary bytes as a host's saved state. The processor must take them or ignore them without
// crashing, and whatever it keeps must still save and restore cleanly.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const juce::String prefix = "VellumtoneFuzz_" + juce::String (juce::Time::currentTimeMillis()) + "_";
    static vellumtone::VoiceSendProcessor processor (prefix.toRawUTF8());

    processor.setStateInformation (data, (int) juce::jmin (size, (std::size_t) std::numeric_limits<int>::max()));

    const auto bus = processor.busIndex.load();

    if (bus < 0 || bus > 7 || ! std::isfinite (processor.gainDb.load()))
        std::abort();

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    vellumtone::VoiceSendProcessor restored (prefix.toRawUTF8());
    restored.setStateInformation (saved.getData(), (int) saved.getSize());

    if (restored.busIndex.load() != bus
         || restored.enabled.load() != processor.enabled.load()
         || restored.gainDb.load() != processor.gainDb.load())
        std::abort();

    return 0;
}
