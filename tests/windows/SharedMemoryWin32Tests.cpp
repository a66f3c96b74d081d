/*
 * Exercises the Windows shared-memory layer and the voice bus writer built on it, both within one
 * process and across a second process. Block wraps one create-or-open plus map through the
 * platform functions and releases both on destruction, so each test's scopes decide how long its
 * handles keep a named block alive. PeerProcess launches the peer program from this program's
 * folder with a command word and its arguments, and Event gives the two processes named
 * manual-reset events to hand control back and forth. Each test builds its block names from
 * test::uniqueBusPrefix and reuses them wherever two handles must meet one block.
 */
#include "BusPeer.h"
#include "TemporaryHome.h"

#include "engine/SharedMemoryBlock.h"
#include "engine/VoiceBusFormat.h"
#include "engine/VoiceBusWriter.h"

#include <gtest/gtest.h>

#include "engine/WindowsHeaders.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace vellumtone;
namespace peer = vellumtone::test::peer;

namespace
{
    /** One named block opened and mapped through the platform layer, released on destruction. */
    struct Block
    {
        Block (const std::string& name, std::size_t sizeToUse = voiceBusSize)
            : size (sizeToUse)
        {
            handle = platform::createOrOpenSharedMemory (name.c_str(), size, existed);

            // Mapping is tried only on a non-zero handle; otherwise view stays null, and the tests
            // assert on view before touching any memory.
            if (handle != 0)
                view = static_cast<std::uint8_t*> (platform::mapSharedMemory (handle, size));
        }

        // Unmap comes before close, the reverse of setup, and both run unconditionally: a failed
        // open leaves exactly the null view and zero handle that RefusesWhatCannotBeAskedFor
        // passes to these calls.
        ~Block()
        {
            platform::unmapSharedMemory (view, size);
            platform::closeSharedMemory (handle);
        }

        // Treats the mapping as 64-bit words, which lines up because the view is page-aligned, as
        // the first test checks.
        std::uint64_t* words() const    { return reinterpret_cast<std::uint64_t*> (view); }

        // Scans every byte of size, so it needs a non-null view; callers assert on view first.
        bool isAllZero() const
        {
            for (std::size_t i = 0; i < size; ++i)
                if (view[i] != 0)
                    return false;

            return true;
        }

        std::size_t size;
        // Filled in by createOrOpenSharedMemory: true when the name already named a block.
        bool existed = false;
        platform::SharedMemoryHandle handle = 0;
        std::uint8_t* view = nullptr;

        JUCE_DECLARE_NON_COPYABLE (Block)
    };

    // Joins test::uniqueBusPrefix() and suffix; a test calls it once and passes the same string to
    // every handle that must reach the same block.
    std::string uniqueName (const char* suffix = "A")
    {
        return (test::uniqueBusPrefix() + suffix).toStdString();
    }

    // Copies each char into a wchar_t, which keeps the text only when it is ASCII, as the names
    // and numbers passed to the peer are.
    std::wstring widen (const std::string& s)
    {
        return std::wstring (s.begin(), s.end());
    }

    /** The peer program, which the build puts beside this test program. */
    class PeerProcess
    {
    public:
        explicit PeerProcess (const std::string& arguments)
        {
            // 32768 wide characters covers the longest path the Win32 wide functions accept, so
            // the buffer never needs to grow.
            std::vector<wchar_t> path (32768);
            const auto length = GetModuleFileNameW (nullptr, path.data(), static_cast<DWORD> (path.size()));
            std::wstring exe (path.data(), length);
            // Keeps this program's path up to and including its last slash or backslash and
            // appends the peer's file name; with no separator find_last_of gives npos, and npos +
            // 1 wraps to 0, leaving the bare file name.
            exe = exe.substr (0, exe.find_last_of (L"\\/") + 1) + L"vellumtone_bus_peer.exe";

            // The executable is quoted so a path with spaces stays one argument; CreateProcessW
            // may write into the command line, hence the writable data() of a std::wstring.
            auto commandLine = L"\"" + exe + L"\" " + widen (arguments);

            STARTUPINFOW startup {};
            startup.cb = sizeof (startup);

            // No handle inheritance, no creation flags, and this process's environment and folder;
            // started records success so the destructor and waitForExit only touch info when it
            // was filled in.
            started = CreateProcessW (exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                                      nullptr, nullptr, &startup, &info) != FALSE;
        }

        ~PeerProcess()
        {
            if (! started)
                return;

            // A zero wait only polls: a peer still running when the test ends, for example after a
            // failed assertion, is killed rather than left holding a block or an event.
            if (WaitForSingleObject (info.hProcess, 0) == WAIT_TIMEOUT)
                TerminateProcess (info.hProcess, 1);

            CloseHandle (info.hThread);
            CloseHandle (info.hProcess);
        }

        /** The exit code, or -1 when it did not end in time. */
        long waitForExit (DWORD timeoutMs = 30000) const
        {
            // A peer that never started and one that outlives the timeout both give -1;
            // waitForExit (0) in the failure messages only polls, reporting the code of a peer
            // that has already ended.
            if (! started || WaitForSingleObject (info.hProcess, timeoutMs) != WAIT_OBJECT_0)
                return -1;

            DWORD code = 0;
            GetExitCodeProcess (info.hProcess, &code);
            return static_cast<long> (code);
        }

        bool started = false;

    private:
        PROCESS_INFORMATION info {};

        JUCE_DECLARE_NON_COPYABLE (PeerProcess)
    };

    /** A named manual-reset event shared with the peer; closed on destruction. */
    struct Event
    {
        // Manual-reset and initially unsignalled, so once SetEvent is called the event stays
        // signalled and a waiter that arrives late still sees it; creating a name that already
        // exists opens the same event.
        explicit Event (const std::string& nameToUse)
            : name (nameToUse), handle (CreateEventA (nullptr, TRUE, FALSE, name.c_str())) {}

        ~Event()    { if (handle != nullptr) CloseHandle (handle); }

        std::string name;
        // Null when CreateEventA failed; the tests assert on it before use.
        HANDLE handle;

        JUCE_DECLARE_NON_COPYABLE (Event)
    };
}

//==============================================================================
TEST (Win32SharedMemory, FirstOpenCreatesAZeroedPageAlignedBlock)
{
    // existed false shows the name was new, the modulo checks alignment to the 4096-byte page, and
    // the zero check relies on a new mapping starting zeroed.
    const Block block (uniqueName());

    ASSERT_NE (block.handle, 0);
    ASSERT_NE (block.view, nullptr);
    EXPECT_FALSE (block.existed);
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (block.view) % 4096, 0u);
    EXPECT_TRUE (block.isAllZero());
}

TEST (Win32SharedMemory, SecondOpenOfTheSameNameSeesItExistedAndSharesItsMemory)
{
    const auto name = uniqueName();
    const Block first (name);
    const Block second (name);

    ASSERT_NE (first.view, nullptr);
    ASSERT_NE (second.view, nullptr);
    EXPECT_FALSE (first.existed);
    EXPECT_TRUE (second.existed);

    // Two views of one block: distinct addresses, one memory, both ways round.
    EXPECT_NE (first.view, second.view);
    // A pattern written through one view must read back through the other; the next pair checks
    // the last byte the other way round, so the whole voiceBusSize is shared.
    first.words()[0] = 0x0123456789abcdefull;
    EXPECT_EQ (second.words()[0], 0x0123456789abcdefull);

    second.view[voiceBusSize - 1] = 0x5a;
    EXPECT_EQ (first.view[voiceBusSize - 1], 0x5a);
}

TEST (Win32SharedMemory, ANewHandleOfAnOpenBlockStillSeesItExisted)
{
    // The product keeps one handle per writer; a second writer in the same process must attach
    // to the first one's block rather than start a fresh one.
    const auto name = uniqueName();
    const Block first (name);
    ASSERT_NE (first.view, nullptr);

    // Each pass opens and closes an extra handle; first stays open throughout, so every one must
    // report existed.
    for (int i = 0; i < 3; ++i)
    {
        const Block again (name);
        ASSERT_NE (again.view, nullptr);
        EXPECT_TRUE (again.existed);
    }

    // The loop's handles are all closed by now, yet first still holds the block, so the name is
    // still taken.
    const Block last (name);
    EXPECT_TRUE (last.existed);
}

TEST (Win32SharedMemory, NameIsGoneOnceEveryHandleIsClosedAndTheNextOpenStartsFresh)
{
    const auto name = uniqueName();

    {
        // The only handle to this name, closed at the end of the scope.
        const Block block (name);
        ASSERT_NE (block.view, nullptr);
        ASSERT_FALSE (block.existed);
        block.words()[0] = 0xfeedfacecafebeefull;
        block.view[voiceBusSize - 1] = 0x77;
    }

    // With the last handle gone this open creates a new block: existed is false and neither
    // pattern written above survives.
    const Block reopened (name);
    ASSERT_NE (reopened.view, nullptr);
    EXPECT_FALSE (reopened.existed);
    EXPECT_TRUE (reopened.isAllZero());
}

TEST (Win32SharedMemory, RemoveIsANoOpThatLeavesAnOpenBlockInPlace)
{
    const auto name = uniqueName();
    const Block block (name);
    ASSERT_NE (block.view, nullptr);
    block.words()[0] = 42;

    // The call reports success, yet the block and its 42 are still found afterwards because block
    // still holds them.
    EXPECT_TRUE (platform::removeSharedMemory (name.c_str()));

    const Block again (name);
    ASSERT_NE (again.view, nullptr);
    EXPECT_TRUE (again.existed);
    EXPECT_EQ (again.words()[0], 42u);
}

TEST (Win32SharedMemory, TheBareNameReachesTheBlockAsAnotherPluginWouldOpenIt)
{
    // No Global\ or Local\ prefix: a plain name lives in the session's own namespace, which is
    // where the receiving instrument looks for it.
    const auto name = uniqueName();
    const Block block (name);
    ASSERT_NE (block.view, nullptr);
    block.words()[0] = 0x1122334455667788ull;

    for (const auto& spelling : { name, "Local\\" + name })
    {
        // Plain Win32 calls, bypassing the platform layer, as another plug-in's code would open
        // the block.
        const auto mapping = OpenFileMappingA (FILE_MAP_ALL_ACCESS, FALSE, spelling.c_str());
        ASSERT_NE (mapping, nullptr) << spelling;

        auto* view = static_cast<std::uint64_t*> (MapViewOfFile (mapping, FILE_MAP_ALL_ACCESS, 0, 0, voiceBusSize));
        ASSERT_NE (view, nullptr) << spelling;
        EXPECT_EQ (view[0], 0x1122334455667788ull) << spelling;

        UnmapViewOfFile (view);
        CloseHandle (mapping);
    }
}

TEST (Win32SharedMemory, AnExistingBlockThatIsTooSmallCannotBeMappedWhole)
{
    const auto name = uniqueName();
    // One page, smaller than a voice bus.
    const Block small (name, 4096);
    ASSERT_NE (small.view, nullptr);

    bool existed = false;
    // The same name asked for at the full voiceBusSize.
    const auto handle = platform::createOrOpenSharedMemory (name.c_str(), voiceBusSize, existed);

    // Windows returns the existing mapping at its own size; the whole-block view is what fails.
    if (handle != 0)
    {
        // Only when a handle does come back must it report existed and refuse the whole-size view.
        EXPECT_TRUE (existed);
        EXPECT_EQ (platform::mapSharedMemory (handle, voiceBusSize), nullptr);
        // This handle belongs to no Block, so it is closed here.
        platform::closeSharedMemory (handle);
    }
}

TEST (Win32SharedMemory, TheInitialisationLockExcludesOtherThreadsAndOutlivesAHolderThatEnded)
{
    const auto name = uniqueName();
    const Block block (name);
    ASSERT_NE (block.view, nullptr);

    // A holder that ends without letting go, as a host that crashed in the middle of an open.
    platform::InitialisationLock abandoned = 0;
    // The lock is taken on a thread that ends without unlocking, leaving the mutex abandoned; its
    // handle stays open in abandoned until the end of the test.
    std::thread ([&] { abandoned = platform::lockForInitialisation (block.handle, name.c_str(), 1000); }).join();
    ASSERT_NE (abandoned, 0);

    // The mutex lives beside the block under a name of its own: the block is still reachable.
    const Block again (name);
    ASSERT_NE (again.view, nullptr);
    EXPECT_TRUE (again.existed);

    const auto lock = platform::lockForInitialisation (again.handle, name.c_str(), 1000);
    EXPECT_NE (lock, 0) << "an abandoned lock must be taken as usual";

    // Held by this thread now: another thread waits, and gives up when its time runs out.
    platform::InitialisationLock fromOtherThread = 0;
    // The 200 ms timeout keeps the failing wait short; 0 means it ran out while this thread holds
    // the lock.
    std::thread ([&] { fromOtherThread = platform::lockForInitialisation (block.handle, name.c_str(), 200); }).join();
    EXPECT_EQ (fromOtherThread, 0);

    platform::unlockAfterInitialisation (lock);
    // The cast shows an InitialisationLock holds the mutex HANDLE; closing the abandoned holder's
    // handle leaves the lock with no owner for the last thread.
    CloseHandle (reinterpret_cast<HANDLE> (abandoned));

    std::thread ([&]
    {
        // A thread other than the one that unlocked, so the release must have reached other
        // threads.
        const auto later = platform::lockForInitialisation (block.handle, name.c_str(), 1000);
        EXPECT_NE (later, 0);
        platform::unlockAfterInitialisation (later);
    }).join();
}

TEST (Win32SharedMemory, RefusesWhatCannotBeAskedFor)
{
    // existed starts true before each refusal, so the test sees the call clear it even when it
    // fails.
    bool existed = true;
    EXPECT_EQ (platform::createOrOpenSharedMemory (nullptr, voiceBusSize, existed), 0);
    EXPECT_FALSE (existed);

    existed = true;
    EXPECT_EQ (platform::createOrOpenSharedMemory (uniqueName().c_str(), 0, existed), 0);
    EXPECT_FALSE (existed);

    // The size travels in the mapping's low size word alone.
    existed = true;
    // 2^32 bytes, one more than a 32-bit low size word can hold, must be refused rather than cut
    // to zero.
    EXPECT_EQ (platform::createOrOpenSharedMemory (uniqueName().c_str(), std::size_t (1) << 32, existed), 0);
    EXPECT_FALSE (existed);

    // A zero handle gives no view.
    EXPECT_EQ (platform::mapSharedMemory (0, voiceBusSize), nullptr);

    // Releasing nothing is harmless.
    platform::unmapSharedMemory (nullptr, voiceBusSize);
    platform::closeSharedMemory (0);
}

//==============================================================================
TEST (Win32VoiceBusWriter, OpenFailsCleanlyOnAForeignBlockTooSmallToMap)
{
    const auto prefix = test::uniqueBusPrefix();
    // The page-sized block under the prefix and C stands where the writer looks when it opens
    // index 2, as the failing open shows.
    const Block small ((prefix + "C").toStdString(), 4096);
    ASSERT_NE (small.view, nullptr);

    VoiceBusWriter writer (prefix.toRawUTF8());
    // The failed open leaves nothing behind: no view, a mapped index of -1 and no handle.
    EXPECT_FALSE (writer.open (2));
    EXPECT_EQ (writer.view.load(), nullptr);
    EXPECT_EQ (writer.mappedBusIndex.load(), -1);
    EXPECT_EQ (writer.mappingHandle, 0);

    // The small block is untouched and the writer can still open a healthy bus.
    EXPECT_TRUE (small.isAllZero());
    // Index 3 names another block, so a new bus can still be created.
    EXPECT_TRUE (writer.open (3));
}

TEST (Win32VoiceBusWriter, ABusClosedByItsOnlyWriterStartsAfreshOnTheNextOpen)
{
    const auto prefix = test::uniqueBusPrefix();
    VoiceBusWriter writer (prefix.toRawUTF8());

    const float samples[] = { 0.5f, -0.5f, 0.25f };
    // One write, then close; the writer held the only handle, so the block goes with it.
    ASSERT_TRUE (writer.open (1));
    writer.writeBlock (samples, 3, 48000.0);
    writer.close();

    // On Windows nobody else held the block, so it went with the writer's handle.
    ASSERT_TRUE (writer.open (1));
    auto* header = writer.view.load();
    ASSERT_NE (header, nullptr);
    EXPECT_EQ (header->magic, voiceBusMagic);
    // Zero counters and a zero first ring sample, where 0.5f was written before, show this is a
    // new block.
    EXPECT_EQ (header->writePosition, 0u);
    EXPECT_EQ (header->writeCounter, 0u);
    EXPECT_EQ (header->senderId, 0u);
    EXPECT_EQ (voiceBusRing (header)[0], 0.0f);
}

//==============================================================================
TEST (Win32CrossProcess, AnotherProcessAttachesToTheSameBlockAndWritesIntoIt)
{
    const auto name = uniqueName();
    const Block block (name);
    ASSERT_NE (block.view, nullptr);
    // The peer's mark command gets the name and size and is expected to leave the bitwise
    // complement of word 0 in word 1.
    block.words()[0] = 0x0f1e2d3c4b5a6978ull;

    PeerProcess child ("mark " + name + " " + std::to_string (voiceBusSize));
    ASSERT_TRUE (child.started);
    // ASSERT_EQ, so a peer that failed or timed out stops the test before the shared word is read.
    ASSERT_EQ (child.waitForExit(), peer::exitOk);

    EXPECT_EQ (block.words()[1], ~0x0f1e2d3c4b5a6978ull);
}

TEST (Win32CrossProcess, TheBlockLivesWhileAnotherProcessHoldsItAndGoesWithItsLastHandle)
{
    const auto name = uniqueName();
    // Named after the block: the peer signals ready once it holds the block and keeps it until
    // release is signalled.
    const Event ready (name + "_ready");
    const Event release (name + "_release");
    ASSERT_NE (ready.handle, nullptr);
    ASSERT_NE (release.handle, nullptr);

    PeerProcess child ("hold " + name + " " + std::to_string (voiceBusSize) + " " + ready.name + " " + release.name);
    ASSERT_TRUE (child.started);
    ASSERT_EQ (WaitForSingleObject (ready.handle, 30000), WAIT_OBJECT_0) << "exit code " << child.waitForExit (0);

    {
        const Block attached (name);
        ASSERT_NE (attached.view, nullptr);
        EXPECT_TRUE (attached.existed);
        // holdMarker is what the peer leaves in word 0 while it holds the block.
        EXPECT_EQ (attached.words()[0], peer::holdMarker);
    }

    // This process has let go; the block stays for the holder.
    {
        const Block again (name);
        ASSERT_NE (again.view, nullptr);
        EXPECT_TRUE (again.existed);
        EXPECT_EQ (again.words()[0], peer::holdMarker);
    }

    // Lets the peer close its handle and end; after that no process holds the block, so the open
    // below starts fresh.
    SetEvent (release.handle);
    ASSERT_EQ (child.waitForExit(), peer::exitOk);

    const Block fresh (name);
    ASSERT_NE (fresh.view, nullptr);
    EXPECT_FALSE (fresh.existed);
    EXPECT_TRUE (fresh.isAllZero());
}

TEST (Win32CrossProcess, AnOpenWaitsOnlyBrieflyForAnotherProcessStuckWithTheLockAndCompletesWhenItLetsGo)
{
    const auto prefix = test::uniqueBusPrefix();
    VoiceBusWriter writer (prefix.toRawUTF8());
    // blockName (2) is the exact name the writer will open, so the peer can take that block's
    // initialisation lock before the writer tries.
    const auto name = writer.blockName (2).toStdString();

    const Event ready (name + "_ready");
    const Event release (name + "_release");
    ASSERT_NE (ready.handle, nullptr);
    ASSERT_NE (release.handle, nullptr);

    // The lock command takes the lock, signals ready, and keeps it until release.
    PeerProcess peerProcess ("lock " + name + " " + ready.name + " " + release.name);
    ASSERT_TRUE (peerProcess.started);
    ASSERT_EQ (WaitForSingleObject (ready.handle, 30000), WAIT_OBJECT_0) << "exit code " << peerProcess.waitForExit (0);

    // Kept open by this test as well: on Windows the block goes with its last handle.
    const Block block (name);
    ASSERT_NE (block.view, nullptr);

    // open must give up within 500 ms instead of waiting the lock out, returning false with the
    // open left pending and no view yet.
    const auto started = GetTickCount64();
    EXPECT_FALSE (writer.open (2));
    EXPECT_LT (GetTickCount64() - started, 500u);
    EXPECT_TRUE (writer.isOpenPending());
    EXPECT_EQ (writer.view.load(), nullptr);

    SetEvent (release.handle);
    ASSERT_EQ (peerProcess.waitForExit(), peer::exitOk);

    const auto released = GetTickCount64();

    // Polls every 5 ms for up to 5 s for the writer to complete the pending open by itself once
    // the lock is free.
    while (writer.view.load() == nullptr && GetTickCount64() - released < 5000)
        Sleep (5);

    ASSERT_NE (writer.view.load(), nullptr) << "the open did not complete after the peer let go";
    EXPECT_FALSE (writer.isOpenPending());
    EXPECT_EQ (writer.mappedBusIndex.load(), 2);
    // The block this test holds carries the magic the writer stamped, so the deferred open
    // initialised that same block.
    EXPECT_EQ (reinterpret_cast<const std::uint32_t*> (block.view)[0], voiceBusMagic);
}

TEST (Win32CrossProcess, AReceiverInAnotherProcessReadsTheSentSamplesAndItsHeartbeatReachesTheWriter)
{
    const auto prefix = test::uniqueBusPrefix();
    VoiceBusWriter writer (prefix.toRawUTF8());
    ASSERT_TRUE (writer.open (4));

    // A ramp of 300 samples from peer::rampSample, which the receiver is given the count of.
    constexpr std::uint32_t numSamples = 300;
    std::vector<float> samples (numSamples);

    for (std::uint32_t i = 0; i < numSamples; ++i)
        samples[i] = peer::rampSample (i);

    writer.writeBlock (samples.data(), static_cast<int> (numSamples), 44100.0);
    // No receiver has run yet, so the heartbeat is still 0.
    EXPECT_EQ (writer.readHeader().receiverHeartbeat, 0u);

    // The receive command gets the bus name and sample count; after it ends the heartbeat must be
    // 1 and the header must keep the 44100 written above.
    PeerProcess receiver ("receive " + writer.blockName (4).toStdString() + " " + std::to_string (numSamples));
    ASSERT_TRUE (receiver.started);
    ASSERT_EQ (receiver.waitForExit(), peer::exitOk);

    const auto reading = writer.readHeader();
    EXPECT_TRUE (reading.mapped);
    EXPECT_EQ (reading.receiverHeartbeat, 1u);
    EXPECT_EQ (reading.sampleRate, 44100.0);
}
