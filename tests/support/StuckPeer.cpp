#include "StuckPeer.h"

#include "ChildProcess.h"
#include "engine/SharedMemoryBlock.h"
#include "engine/VoiceBusFormat.h"

#include <csignal>
#include <new>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

namespace vellumtone::test
{

namespace
{
    enum State : int { starting, holding, failed };
}

StuckPeer::StuckPeer (const std::vector<std::string>& blockNames)
{
    // Where the peer says how far it got: memory shared with it, so no pipe can be left half read.
    shared = static_cast<std::atomic<int>*> (mmap (nullptr, sizeof (std::atomic<int>), PROT_READ | PROT_WRITE,
                                                   MAP_SHARED | MAP_ANONYMOUS, -1, 0));

    if (shared == MAP_FAILED)
    {
        shared = nullptr;
        return;
    }

    new (shared) std::atomic<int> (starting);

    child = startChildProcess ([this, blockNames]
    {
        for (const auto& name : blockNames)
        {
            bool existed = false;
            const auto handle = platform::createOrOpenSharedMemory (name.c_str(), voiceBusSize, existed);

            if (handle == 0 || platform::lockForInitialisation (handle, name.c_str(), 5000) == 0)
            {
                shared->store (failed);
                return 1;
            }
        }

        shared->store (holding);

        // Stuck for good; only its end lets the locks go. Bounded all the same, so that a test
        // that dies without releasing it leaves nothing running for long.
        for (int i = 0; i < 600; ++i)
            ::usleep (100000);

        return 0;
    });

    while (child > 0 && shared->load() == starting)
        std::this_thread::yield();
}

StuckPeer::~StuckPeer()
{
    release();

    if (shared != nullptr)
        munmap (shared, sizeof (std::atomic<int>));
}

bool StuckPeer::isHolding() const noexcept
{
    return shared != nullptr && child > 0 && shared->load() == holding;
}

void StuckPeer::release()
{
    if (child > 0)
    {
        ::kill (child, SIGKILL);
        waitForChildProcess (child, 30.0);
        child = -1;
    }
}

} // namespace vellumtone::test
