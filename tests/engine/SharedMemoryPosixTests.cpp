// How the POSIX layer treats /dev/shm itself: a tmpfs that can run out of pages, shared by every
// user of the machine. Windows has neither trait, so none of this runs there.

#include "engine/VoiceSendProcessor.h"
#include "BusTestSupport.h"
#include "PrivateDevShm.h"

#include <gtest/gtest.h>

#if ! JUCE_WINDOWS

#include <optional>
#include <string>

#include <grp.h>

using namespace vellumtone;

namespace
{
    /** What is on record about one object in /dev/shm, read without mapping (and so without
        touching, or allocating, any page of it).
    */
    struct ObjectState
    {
        std::vector<std::uint8_t> bytes;
        mode_t mode = 0;
        uid_t owner = 0;
        gid_t group = 0;
        off_t size = 0;
        blkcnt_t allocatedBlocks = 0;
        nlink_t links = 0;

        bool operator== (const ObjectState&) const = default;
    };

    std::optional<ObjectState> stateOf (const std::string& objectName)
    {
        const auto fd = shm_open (("/" + objectName).c_str(), O_RDONLY, 0);

        if (fd < 0)
            return std::nullopt;

        struct stat st {};
        ObjectState state;

        if (fstat (fd, &st) == 0)
        {
            state.mode = st.st_mode;
            state.owner = st.st_uid;
            state.group = st.st_gid;
            state.size = st.st_size;
            state.allocatedBlocks = st.st_blocks;
            state.links = st.st_nlink;
            state.bytes.resize ((std::size_t) st.st_size);

            // Reading a hole of a tmpfs file returns zeros without allocating a page for it.
            if (pread (fd, state.bytes.data(), state.bytes.size(), 0) != (ssize_t) state.bytes.size())
                state.bytes.clear();
        }

        ::close (fd);
        return state;
    }

    /** Writes a file into /dev/shm until the tmpfs has no page left. */
    bool fillDevShm()
    {
        const auto fd = ::open ("/dev/shm/filler", O_WRONLY | O_CREAT | O_EXCL, 0600);

        if (fd < 0)
            return false;

        std::vector<char> page (4096, 1);

        while (write (fd, page.data(), page.size()) > 0)
        {
        }

        const auto full = errno == ENOSPC;
        ::close (fd);
        return full;
    }

    /** An object of the full block size with the magic in its first word and no other page
        allocated, as a writer that was stopped between sizing and filling would leave it.
    */
    bool plantSparseStampedBlock (const std::string& objectName)
    {
        const auto fd = shm_open (("/" + objectName).c_str(), O_RDWR | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);

        if (fd < 0)
            return false;

        auto planted = ftruncate (fd, (off_t) voiceBusSize) == 0;
        void* firstPage = planted ? mmap (nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;

        if (firstPage != MAP_FAILED)
        {
            std::memcpy (firstPage, &voiceBusMagic, sizeof (voiceBusMagic));
            munmap (firstPage, 4096);
        }

        ::close (fd);
        return planted && firstPage != MAP_FAILED;
    }

    /** Writes a recognisable byte pattern with `firstWord` at offset 0 into an object of the full
        block size, which then gets `mode` whatever the umask.
    */
    bool fillObject (int fd, std::uint32_t firstWord, mode_t mode)
    {
        std::vector<std::uint8_t> bytes (voiceBusSize);

        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = (std::uint8_t) (i * 7 + 3);

        std::memcpy (bytes.data(), &firstWord, sizeof (firstWord));

        return ftruncate (fd, (off_t) voiceBusSize) == 0
            && pwrite (fd, bytes.data(), bytes.size(), 0) == (ssize_t) bytes.size()
            && fchmod (fd, mode) == 0;
    }

    bool plantObject (const std::string& objectName, std::uint32_t firstWord, mode_t mode)
    {
        const auto fd = shm_open (("/" + objectName).c_str(), O_RDWR | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);

        if (fd < 0)
            return false;

        const auto filled = fillObject (fd, firstWord, mode);
        ::close (fd);
        return filled;
    }

    /** Removes an extra name of a block when the test ends. */
    struct ExtraName
    {
        explicit ExtraName (std::string nameToUse) : name (std::move (nameToUse)) {}
        ~ExtraName()        { shm_unlink (("/" + name).c_str()); }

        const std::string name;
    };

    constexpr uid_t nobody = 65534;

    enum FullDevShmExit : int
    {
        stayedClosed          = 0,
        aBlockWasOpened       = 1,
        setupFailed           = 2,
        theSparseBlockChanged = 3,
        noNamespaces          = 77
    };

    const char* meaning (int exitCode)
    {
        switch (exitCode)
        {
            case stayedClosed:          return "the processor stayed closed";
            case aBlockWasOpened:       return "the processor opened a block";
            case setupFailed:           return "the private /dev/shm could not be prepared";
            case theSparseBlockChanged: return "the sparse block was changed";
            default:                    return "unexpected";
        }
    }
}

//==============================================================================
TEST (FullDevShm, AProcessorOpensNoBlockAndKeepsRunningWhenDevShmHasNoPageLeft)
{
    struct Case
    {
        const char* what;
        bool sparseBlockPresent;
    };

    // Unless every page is reserved first, a new block is zero-filled in the constructor, and a
    // sparse stamped block is attached and its ring filled on the audio thread: either touch
    // finds no page to be had, and the whole host dies of SIGBUS.
    const Case cases[] = {
        { "no block yet",                        false },
        { "a sparse block stamped with the magic", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        const auto outcome = test::runInChildProcess ([&]
        {
            if (! test::mountPrivateDevShm (64 * 1024))
                return (int) noNamespaces;

            // Inside this private /dev/shm the product's own names are safe to use.
            const auto busA = std::string (voiceBusNamePrefix) + voiceBusLetter (0);

            if (c.sparseBlockPresent && ! plantSparseStampedBlock (busA))
                return (int) setupFailed;

            if (! fillDevShm())
                return (int) setupFailed;

            const auto before = stateOf (busA);
            bool opened = false;

            {
                VoiceSendProcessor processor;
                processor.prepareToPlay (48000.0, 512);

                juce::AudioBuffer<float> buffer (2, 512);
                juce::MidiBuffer midi;

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 512; ++i)
                        buffer.setSample (ch, i, std::sin (0.01f * (float) i));

                // Well over a ring's worth, so every page of a mapped block would be written.
                for (int block = 0; block < 100; ++block)
                    processor.processBlock (buffer, midi);

                opened = processor.busWriter.view.load() != nullptr;
            }

            if (opened)
                return (int) aBlockWasOpened;

            if (c.sparseBlockPresent && stateOf (busA) != before)
                return (int) theSparseBlockChanged;

            return (int) stayedClosed;
        });

        if (outcome.exitedWith (noNamespaces))
            GTEST_SKIP() << "no user and mount namespaces here, so no private /dev/shm can be filled";

        EXPECT_TRUE (outcome.exitedWith (stayedClosed))
            << outcome.describe() << ": " << (outcome.kind == test::ChildOutcome::Kind::exited ? meaning (outcome.code) : "crashed");
    }
}

//==============================================================================
TEST (ForeignBusObjects, AnotherUsersObjectIsNeitherAttachedNorChanged)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making an object as another user needs root";

    // Whatever its first word says, the object belongs to someone who could read the audio or
    // shrink the object under the host's mapping.
    const std::uint32_t firstWords[] = { voiceBusMagic, 0, 0x12345678 };

    for (const auto firstWord : firstWords)
    {
        SCOPED_TRACE (juce::String::toHexString ((juce::int64) firstWord).toStdString());
        test::BusNames buses;
        const auto name = buses.blockName (0).toStdString();

        const auto outcome = test::runInChildProcess ([&]
        {
            if (setgroups (0, nullptr) != 0 || setgid (nobody) != 0 || setuid (nobody) != 0)
                return 2;

            umask (0);
            const auto fd = shm_open (("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);

            if (fd < 0)
                return 3;

            const auto filled = fillObject (fd, firstWord, 0666);
            ::close (fd);
            return filled ? 0 : 4;
        });

        ASSERT_TRUE (outcome.exitedWith (0)) << outcome.describe();

        const auto before = stateOf (name);
        ASSERT_TRUE (before.has_value());
        ASSERT_EQ (before->owner, nobody);
        ASSERT_EQ (before->mode & 0777, 0666u);

        VoiceBusWriter writer (buses.prefixText());
        EXPECT_FALSE (writer.open (0));
        EXPECT_EQ (writer.view.load(), nullptr);
        EXPECT_EQ (writer.mappedBusIndex.load(), -1);
        EXPECT_FALSE (writer.versionMismatch.load());

        const float samples[] = { 0.5f, -0.5f };
        writer.writeBlock (samples, 2, 48000.0);

        EXPECT_TRUE (stateOf (name) == before) << "the other user's object was changed";
    }
}

TEST (ForeignBusObjects, OnlyAnObjectNobodyElseCanWriteAndWithASingleNameIsAttached)
{
    struct Case
    {
        const char* what;
        mode_t mode;
        bool secondName;
        bool attached;
    };

    const Case cases[] = {
        { "owner only",                  0600, false, true },
        { "readable by the group",       0640, false, true },
        { "readable by everyone",        0644, false, true },
        { "writable by the group",       0620, false, false },
        { "writable by others",          0602, false, false },
        { "writable by group and others", 0666, false, false },
        { "owner only, with a second name", 0600, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::BusNames buses;
        const auto name = buses.blockName (0).toStdString();
        ASSERT_TRUE (plantObject (name, voiceBusMagic, c.mode));

        // A second name lets whoever holds it change the object after this writer checked it.
        const ExtraName extra (name + "_alias");

        if (c.secondName)
            ASSERT_EQ (link (("/dev/shm/" + name).c_str(), ("/dev/shm/" + extra.name).c_str()), 0);

        const auto before = stateOf (name);
        ASSERT_TRUE (before.has_value());

        VoiceBusWriter writer (buses.prefixText());
        EXPECT_EQ (writer.open (0), c.attached);
        EXPECT_EQ (writer.view.load() != nullptr, c.attached);
        EXPECT_FALSE (writer.versionMismatch.load());

        if (! c.attached)
        {
            const float samples[] = { 0.5f, -0.5f };
            writer.writeBlock (samples, 2, 48000.0);
            EXPECT_TRUE (stateOf (name) == before) << "a refused object was changed";
        }
    }
}

#endif

