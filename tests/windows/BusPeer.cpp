// The other process of the cross-process tests. It reaches a named block only through the
// platform layer, the way a second plug-in instance or the receiving instrument in another
// process of the same session would, and reports what it found through its exit code:
//
//   vellumtone_bus_peer mark    <name> <size>
//       attaches to an existing block and writes the bitwise complement of the 64-bit word at
//       offset 0 into offset 8, which proves it read the creator's memory.
//   vellumtone_bus_peer hold    <name> <size> <ready event> <release event>
//       creates a fresh block, writes holdMarker at offset 0, signals <ready event> and keeps the
//       block until <release event> is signalled.
//   vellumtone_bus_peer lock    <name> <ready event> <release event>
//       attaches to (or creates) a voice-bus block, takes its initialisation lock, signals
//       <ready event> and keeps the lock until <release event> is signalled: a peer stopped in
//       the middle of its initialisation.
//   vellumtone_bus_peer receive <name> <samples>
//       attaches to a voice-bus block, checks that it holds <samples> samples of
//       BusPeer.h's ramp from ring index 0, and then advances the receiver heartbeat.

#include "BusPeer.h"

#include "engine/SharedMemoryBlock.h"
#include "engine/VoiceBusFormat.h"

#include "engine/WindowsHeaders.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace vellumtone;
using namespace vellumtone::test::peer;

namespace
{
    struct Mapping
    {
        platform::SharedMemoryHandle handle = 0;
        void* view = nullptr;
        std::size_t size = 0;
        bool existed = false;

        ~Mapping()
        {
            platform::unmapSharedMemory (view, size);
            platform::closeSharedMemory (handle);
        }
    };

    int open (Mapping& m, const char* name, std::size_t size)
    {
        m.size = size;
        m.handle = platform::createOrOpenSharedMemory (name, size, m.existed);

        if (m.handle == 0)
            return exitCreateFailed;

        m.view = platform::mapSharedMemory (m.handle, size);
        return m.view != nullptr ? exitOk : exitMapFailed;
    }

    std::uint64_t* words (Mapping& m)
    {
        return static_cast<std::uint64_t*> (m.view);
    }

    int mark (const char* name, std::size_t size)
    {
        Mapping m;

        if (const auto result = open (m, name, size); result != exitOk)
            return result;

        if (! m.existed)
            return exitExpectedExisting;

        words (m)[1] = ~words (m)[0];
        return exitOk;
    }

    /** Attaches to the block, lets `prepare` do its part (an exit code), signals <ready event> and
        keeps the block until <release event> is signalled.
    */
    template <typename Prepare>
    int holdUntilReleased (const char* name, std::size_t size, const char* readyName, const char* releaseName, Prepare&& prepare)
    {
        const auto ready = OpenEventA (EVENT_MODIFY_STATE, FALSE, readyName);
        const auto release = OpenEventA (SYNCHRONIZE, FALSE, releaseName);

        if (ready == nullptr || release == nullptr)
            return exitBadArguments;

        int result = exitOk;

        {
            Mapping m;
            result = open (m, name, size);

            if (result == exitOk)
                result = prepare (m);

            if (result == exitOk)
            {
                SetEvent (ready);

                if (WaitForSingleObject (release, holdTimeoutMs) != WAIT_OBJECT_0)
                    result = exitTimedOut;
            }
        }

        CloseHandle (ready);
        CloseHandle (release);
        return result;
    }

    int hold (const char* name, std::size_t size, const char* readyName, const char* releaseName)
    {
        return holdUntilReleased (name, size, readyName, releaseName, [] (Mapping& m)
        {
            if (m.existed)
                return exitExpectedFresh;

            words (m)[0] = holdMarker;
            return exitOk;
        });
    }

    int lock (const char* name, const char* readyName, const char* releaseName)
    {
        platform::InitialisationLock held = 0;

        const auto result = holdUntilReleased (name, voiceBusSize, readyName, releaseName, [&] (Mapping& m)
        {
            held = platform::lockForInitialisation (m.handle, name, 5000);
            return held != 0 ? exitOk : exitTimedOut;
        });

        platform::unlockAfterInitialisation (held);
        return result;
    }

    int receive (const char* name, std::uint32_t numSamples)
    {
        Mapping m;

        if (const auto result = open (m, name, voiceBusSize); result != exitOk)
            return result;

        if (! m.existed)
            return exitExpectedExisting;

        auto* header = static_cast<VoiceBusHeader*> (m.view);

        if (header->magic != voiceBusMagic)
            return exitWrongMagic;

        if (header->writePosition != numSamples || header->writeCounter != 1)
            return exitWrongPosition;

        const auto* ring = voiceBusRing (m.view);

        for (std::uint32_t i = 0; i < numSamples; ++i)
            if (ring[i] != rampSample (i))
                return exitWrongSamples;

        ++header->receiverHeartbeat;
        return exitOk;
    }
}

int main (int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";

    if (mode == "mark" && argc == 4)
        return mark (argv[2], std::strtoull (argv[3], nullptr, 10));

    if (mode == "hold" && argc == 6)
        return hold (argv[2], std::strtoull (argv[3], nullptr, 10), argv[4], argv[5]);

    if (mode == "lock" && argc == 5)
        return lock (argv[2], argv[3], argv[4]);

    if (mode == "receive" && argc == 4)
        return receive (argv[2], static_cast<std::uint32_t> (std::strtoul (argv[3], nullptr, 10)));

    return exitBadArguments;
}
