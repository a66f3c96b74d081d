#include "engine/PendingOpenRetrier.h"
#include "engine/VoiceBusWriter.h"
#include "BusTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#if ! JUCE_WINDOWS
 #include <sched.h>
 #include <sys/mman.h>
 #include <sys/resource.h>
#endif

using namespace vellumtone;

namespace
{
    // The takeover wait reads this instead of the real clock, so the tests step time by hand.
    double fakeNowMs = 0.0;
    double fakeClock()      { return fakeNowMs; }

    std::vector<float> rampOf (std::size_t count, float first = 1.0f)
    {
        // Consecutive integers stay exact in float up to 2^24, so every sample is recognisable.
        std::vector<float> samples (count);

        for (std::size_t i = 0; i < count; ++i)
            samples[i] = first + (float) i;

        return samples;
    }

    void fill (std::uint8_t* bytes, std::size_t from, std::size_t to, std::uint8_t value)
    {
        std::memset (bytes + from, value, to - from);
    }

    /** Lock-free, so that it serialises forked processes too when it lives in memory they share. */
    struct SpinLock
    {
        std::atomic<bool> held { false };

        void lock() noexcept
        {
            while (held.exchange (true, std::memory_order_acquire))
                std::this_thread::yield();
        }

        void unlock() noexcept      { held.store (false, std::memory_order_release); }
    };

    /** Rounds of writers opening one fresh bus at the same instant, each sending its blocks right
        after its own open. The workers (threads, or forked processes when this lives in memory
        they share) stay up from round to round, so that rounds are cheap and many. There are
        more workers than most machines have cores: the wipe happens when the writer that
        created the block is held up between creating and initialising it, and that is what a
        crowded machine does.

        The sends themselves take turns: two writers sending at the same instant race on
        writePosition, which the product reports as a collision and does not otherwise guard,
        and that is not what is measured here.
    */
    struct OpenRaces
    {
        static constexpr int rounds = 100;
        static constexpr int workers = 16;
        static constexpr int blocksEach = 20;
        static constexpr int samplesPerBlock = 64;
        static constexpr std::uint64_t blocksPerRound = (std::uint64_t) workers * blocksEach;
        static constexpr std::uint32_t samplesPerRound = (std::uint32_t) (blocksPerRound * samplesPerBlock);

        OpenRaces()
        {
            for (auto& names : busNames)
                names = std::make_unique<test::BusNames>();
        }

        /** One worker's part in every round. Each writer stays open until the worker is at the
            next round's start line, where the block is read: on Windows a block goes with its
            last handle. Returns how many of its opens failed.
        */
        int work()
        {
            const auto samples = rampOf (samplesPerBlock);
            std::unique_ptr<VoiceBusWriter> previous;
            int failedOpens = 0;

            for (int round = 0; round < rounds; ++round)
            {
                auto writer = std::make_unique<VoiceBusWriter> (busNames[(std::size_t) round]->prefixText());
                startLines[round].arriveAndWait();

                // Crowded cores can hold a writer up inside its initialisation for longer than
                // an open waits; the open then completes a moment later, and sending starts then.
                if (! writer->open (0) && ! test::waitUntilMapped (*writer))
                    ++failedOpens;

                for (int b = 0; b < blocksEach; ++b)
                {
                    sends.lock();
                    writer->writeBlock (samples.data(), (int) samples.size(), 48000.0);
                    sends.unlock();
                }

                previous = std::move (writer);
            }

            startLines[rounds].arriveAndWait();
            return failedOpens;
        }

        /** Runs the rounds once every worker is started, checking each round's block while its
            writers still hold it. Returns the rounds that lost blocks.
        */
        int runRounds()
        {
            int lostRounds = 0;

            for (int round = 0; round <= rounds; ++round)
            {
                startLines[round].releaseWhenAllArrived (workers);

                // Released at once, so the workers' next open is not held up by the reading.
                if (round == 0)
                    continue;

                test::ReceiverView bus (busNames[(std::size_t) round - 1]->blockName (0));

                if (bus.magic() != voiceBusMagic || bus.writeCounter() != blocksPerRound || bus.writePosition() != samplesPerRound)
                {
                    if (++lostRounds <= 3)
                        ADD_FAILURE() << "round " << round - 1 << ": " << bus.writeCounter() << " of " << blocksPerRound
                                      << " blocks and " << bus.writePosition() << " of " << samplesPerRound << " samples";
                }
            }

            return lostRounds;
        }

        std::unique_ptr<test::BusNames> busNames[rounds];
        test::StartLine startLines[rounds + 1];
        SpinLock sends;
    };

    class VoiceBusWriterTest  : public ::testing::Test
    {
    protected:
        void SetUp() override   { fakeNowMs = 0.0; }

        /** Writes a block as the audio thread would. */
        void send (const std::vector<float>& samples, double rate = 48000.0)
        {
            writer.writeBlock (samples.data(), (int) samples.size(), rate);
        }

        /** A block on `bus` that another version of the family has stamped and filled. */
        std::vector<std::uint8_t> plantForeignBlock (int bus, std::uint32_t foreignMagic = 0x12345678,
                                                     std::uint64_t counter = 5, std::uint64_t heartbeat = 9)
        {
            // Kept open for the whole test: on Windows a block goes with its last handle.
            auto& seed = *plantedBlocks.emplace_back (std::make_unique<test::ReceiverView> (buses.blockName (bus)));

            for (std::size_t i = 0; i < voiceBusSize; ++i)
                seed.data()[i] = (std::uint8_t) (i * 31 + 7);

            seed.write<std::uint32_t> (0, foreignMagic);
            seed.write<std::uint64_t> (24, counter);
            seed.write<std::uint64_t> (32, heartbeat);
            return seed.snapshot();
        }

        test::BusNames buses;
        std::vector<std::unique_ptr<test::ReceiverView>> plantedBlocks;
        VoiceBusWriter writer { buses.prefixText(), &fakeClock };
    };
}

//==============================================================================
TEST_F (VoiceBusWriterTest, ConstructionLeavesTheWriterClosedWithAnOddId)
{
    EXPECT_EQ (writer.view.load(), nullptr);
    EXPECT_EQ (writer.mappedBusIndex.load(), -1);
    EXPECT_EQ (writer.collisionCount.load(), 0);
    EXPECT_FALSE (writer.versionMismatch.load());
    EXPECT_EQ (writer.senderId & 1u, 1u);

    const VoiceBusWriter other (buses.prefixText());
    EXPECT_NE (other.senderId, writer.senderId);
}

TEST (VoiceBusWriterIds, WritersBuiltAtTheSameMomentOnManyThreadsNeverShareAnId)
{
    // Two writers with one id never see each other's blocks as collisions, so an id must be
    // unique even for processors that a host builds side by side on several threads.
    constexpr int threads = 8;
    constexpr int writersPerThread = 4000;

    test::BusNames buses;
    auto all = test::idsMadeOnThreadsAtOnce (threads, writersPerThread, [&buses]
    {
        return VoiceBusWriter (buses.prefixText()).senderId;
    });

    ASSERT_EQ (all.size(), (std::size_t) threads * writersPerThread);
    EXPECT_EQ (std::count_if (all.begin(), all.end(), [] (auto id) { return (id & 1u) == 0; }), 0) << "even ids";

    std::sort (all.begin(), all.end());
    const auto distinct = std::unique (all.begin(), all.end()) - all.begin();
    EXPECT_EQ ((std::size_t) distinct, all.size()) << all.size() - (std::size_t) distinct << " ids were handed out twice";
}

TEST_F (VoiceBusWriterTest, BusIndexIsClampedWhereverTheBlockIsChosen)
{
    struct Case { int requested; int expected; };
    const Case cases[] = { { -3, 0 }, { 12, 7 }, { std::numeric_limits<int>::min(), 0 },
                           { std::numeric_limits<int>::max(), 7 }, { 0, 0 }, { 2, 2 }, { 7, 7 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.requested);
        test::BusNames names;
        VoiceBusWriter w (names.prefixText(), &fakeClock);

        ASSERT_TRUE (w.open (c.requested));
        EXPECT_EQ (w.mappedBusIndex.load(), c.expected);
        EXPECT_EQ (w.blockName (c.requested), names.blockName (c.expected));

        // The block under the clamped letter is the one written into.
        test::ReceiverView receiver (names.blockName (c.expected));
        ASSERT_TRUE (receiver.existed());
        EXPECT_EQ (receiver.magic(), voiceBusMagic);

        const float samples[] = { 0.25f, 0.5f };
        w.writeBlock (samples, 2, 44100.0);
        EXPECT_EQ (receiver.writeCounter(), 1u);
        EXPECT_EQ (receiver.ringAt (1), 0.5f);
    }
}

TEST_F (VoiceBusWriterTest, ANewBlockIsZeroedAndStampedWithTheMagicInLittleEndianOrder)
{
    ASSERT_TRUE (writer.open (3));

    test::ReceiverView receiver (buses.blockName (3));
    ASSERT_TRUE (receiver.existed());
    EXPECT_TRUE (receiver.isFreshlyStamped());

    const std::uint8_t expectedFirstBytes[] = { 0x32, 0x42, 0x56, 0x53 };
    EXPECT_EQ (std::memcmp (receiver.data(), expectedFirstBytes, 4), 0);

   #if ! JUCE_WINDOWS
    EXPECT_EQ (test::rawObjectSize (buses.blockName (3)), (off_t) voiceBusSize);
   #endif
}

TEST_F (VoiceBusWriterTest, AttachingToAStampedBlockKeepsEverythingAndContinuesWhereItStood)
{
    test::ReceiverView receiver (buses.blockName (1));

    for (std::uint32_t i = 0; i < voiceBusRingSamples; ++i)
        receiver.ring()[i] = -1.0f - (float) i;

    receiver.write<std::uint32_t> (0, voiceBusMagic);
    receiver.write<std::uint32_t> (4, 1234);
    receiver.write<double> (16, 22050.0);
    receiver.write<std::uint64_t> (24, 77);
    receiver.write<std::uint64_t> (32, 5);
    receiver.write<std::uint64_t> (40, writer.senderId);   // our own earlier instance
    const auto before = receiver.snapshot();

    ASSERT_TRUE (writer.open (1));
    EXPECT_FALSE (writer.versionMismatch.load());
    EXPECT_EQ (receiver.snapshot(), before);

    const auto samples = rampOf (10);
    send (samples, 48000.0);

    EXPECT_EQ (receiver.writePosition(), 1244u);
    EXPECT_EQ (receiver.writeCounter(), 78u);
    EXPECT_EQ (receiver.heartbeat(), 5u);
    EXPECT_EQ (receiver.sampleRate(), 48000.0);
    EXPECT_EQ (writer.collisionCount.load(), 0);

    for (std::uint32_t i = 0; i < voiceBusRingSamples; ++i)
    {
        const auto expected = (i >= 1234 && i < 1244) ? samples[i - 1234] : -1.0f - (float) i;

        if (receiver.ringAt (i) != expected)
        {
            ADD_FAILURE() << "ring index " << i << " holds " << receiver.ringAt (i) << ", expected " << expected;
            break;
        }
    }
}

TEST_F (VoiceBusWriterTest, AnExistingBlockWhoseFirstWordIsZeroIsWipedAndStamped)
{
    // The seed stays open across the open: on Windows a block goes with its last handle.
    test::ReceiverView seed (buses.blockName (4));
    fill (seed.data(), 0, voiceBusSize, 0xAB);
    seed.write<std::uint32_t> (0, 0);

    ASSERT_TRUE (writer.open (4));
    EXPECT_FALSE (writer.versionMismatch.load());

    test::ReceiverView receiver (buses.blockName (4));
    EXPECT_TRUE (receiver.isFreshlyStamped());
}

TEST_F (VoiceBusWriterTest, AForeignBlockIsLeftByteIdenticalAndNeverWrittenInto)
{
    // Anything but 0 and our own magic is foreign, including near misses of the magic.
    const std::uint32_t foreignWords[] = { 1, voiceBusMagic - 1, voiceBusMagic + 1, 0x32425653, 0xFFFFFFFF };

    for (const auto word : foreignWords)
    {
        SCOPED_TRACE (juce::String::toHexString ((juce::int64) word).toStdString());
        test::BusNames names;
        VoiceBusWriter w (names.prefixText(), &fakeClock);

        // The seed stays open across the open: on Windows a block goes with its last handle.
        test::ReceiverView seed (names.blockName (2));

        for (std::size_t i = 0; i < voiceBusSize; ++i)
            seed.data()[i] = (std::uint8_t) (i * 13 + 1);

        seed.write<std::uint32_t> (0, word);
        seed.write<std::uint64_t> (40, 0x2222);   // another sender's id
        const auto before = seed.snapshot();

        ASSERT_TRUE (w.open (2));
        EXPECT_TRUE (w.versionMismatch.load());
        EXPECT_NE (w.view.load(), nullptr);
        EXPECT_EQ (w.mappedBusIndex.load(), 2);

        const auto samples = rampOf (300);

        for (int block = 0; block < 3; ++block)
            w.writeBlock (samples.data(), (int) samples.size(), 48000.0);

        test::ReceiverView receiver (names.blockName (2));
        EXPECT_TRUE (receiver.snapshot() == before) << "the foreign block was modified";
        EXPECT_EQ (w.collisionCount.load(), 0);
    }
}

TEST_F (VoiceBusWriterTest, SamplesLandAtTheirRunningNumberModuloTheRing)
{
    struct Case
    {
        const char* what;
        std::uint32_t startPosition;
        std::uint32_t count;
    };

    const Case cases[] = {
        { "wraps past the ring end",             32760,               16 },
        { "wraps the 32-bit position",           0xFFFFFFF8u,         16 },
        { "ends exactly at the ring end",        32767,               1 },
        { "exactly one ring",                    5,                   voiceBusRingSamples },
        { "longer than the ring",                0,                   40000 },
        { "over two rings, crossing 2^32",       0xFFFFFF00u,         70000 },
    };

    constexpr float untouched = -7.0f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::BusNames names;
        VoiceBusWriter w (names.prefixText(), &fakeClock);
        ASSERT_TRUE (w.open (0));

        test::ReceiverView receiver (names.blockName (0));
        std::fill (receiver.ring(), receiver.ring() + voiceBusRingSamples, untouched);
        receiver.write<std::uint32_t> (4, c.startPosition);

        const auto samples = rampOf (c.count);
        w.writeBlock (samples.data(), (int) c.count, 48000.0);

        // The latest sample with running number k sits at k & mask; indices no sample of the
        // block reached keep what they held.
        std::vector<float> expected (voiceBusRingSamples, untouched);

        for (std::uint32_t i = 0; i < c.count; ++i)
            expected[(c.startPosition + i) & voiceBusRingMask] = samples[i];

        EXPECT_EQ (receiver.writePosition(), (std::uint32_t) (c.startPosition + c.count));
        EXPECT_EQ (receiver.writeCounter(), 1u);

        for (std::uint32_t i = 0; i < voiceBusRingSamples; ++i)
        {
            if (receiver.ringAt (i) != expected[i])
            {
                ADD_FAILURE() << "ring index " << i << " holds " << receiver.ringAt (i) << ", expected " << expected[i];
                break;
            }
        }
    }
}

TEST_F (VoiceBusWriterTest, WrapCasesSpelledOut)
{
    ASSERT_TRUE (writer.open (0));
    test::ReceiverView receiver (buses.blockName (0));
    const auto samples = rampOf (16);

    receiver.write<std::uint32_t> (4, 32760);
    send (samples);
    EXPECT_EQ (receiver.writePosition(), 32776u);
    EXPECT_EQ (receiver.ringAt (32760), 1.0f);
    EXPECT_EQ (receiver.ringAt (32767), 8.0f);
    EXPECT_EQ (receiver.ringAt (0), 9.0f);
    EXPECT_EQ (receiver.ringAt (7), 16.0f);
    EXPECT_EQ (receiver.ringAt (8), 0.0f);

    receiver.write<std::uint32_t> (4, 0xFFFFFFF8u);
    send (rampOf (16, 100.0f));
    EXPECT_EQ (receiver.writePosition(), 8u);
    EXPECT_EQ (receiver.ringAt (32760), 100.0f);
    EXPECT_EQ (receiver.ringAt (0), 108.0f);
    EXPECT_EQ (receiver.ringAt (7), 115.0f);
}

TEST_F (VoiceBusWriterTest, ABlockLongerThanTheRingKeepsOnlyItsTail)
{
    ASSERT_TRUE (writer.open (0));
    test::ReceiverView receiver (buses.blockName (0));
    receiver.write<std::uint32_t> (4, 100);

    const auto samples = rampOf (voiceBusRingSamples + 1000);
    send (samples);

    EXPECT_EQ (receiver.writePosition(), 100u + voiceBusRingSamples + 1000u);

    // The first 1,000 samples were overwritten by the last 1,000; sample 1000 is the oldest left.
    EXPECT_EQ (receiver.ringAt (1100), samples[1000]);
    EXPECT_EQ (receiver.ringAt (1099), samples.back());
    EXPECT_EQ (receiver.ringAt (100), samples[voiceBusRingSamples]);
}

TEST_F (VoiceBusWriterTest, OnlyAnotherSendersIdCountsAsACollision)
{
    const std::uint64_t someoneElse = 0x1234567890ABCDEFull;

    struct Case { const char* what; std::uint64_t headerId; int expectedCollisions; };
    const Case cases[] = {
        { "nobody has sent",       0,                 0 },
        { "we sent last",          writer.senderId,   0 },
        { "another sender",        someoneElse,       1 },
        { "another, even id",      2,                 1 },
    };

    ASSERT_TRUE (writer.open (0));
    test::ReceiverView receiver (buses.blockName (0));
    const auto samples = rampOf (8);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto before = writer.collisionCount.load();

        receiver.write<std::uint64_t> (40, c.headerId);
        send (samples);

        EXPECT_EQ (writer.collisionCount.load() - before, c.expectedCollisions);
        EXPECT_EQ (receiver.senderId(), writer.senderId);
    }
}

TEST_F (VoiceBusWriterTest, ACollisionIsCountedOncePerBlockThatFindsAnotherId)
{
    ASSERT_TRUE (writer.open (0));
    test::ReceiverView receiver (buses.blockName (0));
    const auto samples = rampOf (8);

    // Another sender interleaving with every block of ours: one collision each time.
    for (int block = 1; block <= 3; ++block)
    {
        receiver.write<std::uint64_t> (40, 0x777);
        send (samples);
        EXPECT_EQ (writer.collisionCount.load(), block);
    }

    // One foreign id seen once: only the block that found it counts. Sending never stops.
    receiver.write<std::uint64_t> (40, 0x777);

    for (int block = 0; block < 3; ++block)
        send (samples);

    EXPECT_EQ (writer.collisionCount.load(), 4);
    EXPECT_EQ (receiver.writeCounter(), 6u);
}

TEST_F (VoiceBusWriterTest, HeaderFieldsSitAtTheOffsetsTheReceiverReads)
{
    ASSERT_TRUE (writer.open (5));
    test::ReceiverView receiver (buses.blockName (5));
    receiver.write<std::uint64_t> (32, 0x1122334455667788ull);

    const float samples[] = { 0.5f, -0.25f, 0.125f };
    writer.writeBlock (samples, 3, 96000.0);

    EXPECT_EQ (receiver.read<std::uint32_t> (0), voiceBusMagic);
    EXPECT_EQ (receiver.read<std::uint32_t> (4), 3u);
    EXPECT_EQ (receiver.read<std::uint64_t> (8), 0u);
    EXPECT_EQ (receiver.read<double> (16), 96000.0);
    EXPECT_EQ (receiver.read<std::uint64_t> (24), 1u);
    EXPECT_EQ (receiver.read<std::uint64_t> (32), 0x1122334455667788ull);
    EXPECT_EQ (receiver.read<std::uint64_t> (40), writer.senderId);
    EXPECT_EQ (receiver.read<float> (120), 0.5f);
    EXPECT_EQ (receiver.read<float> (124), -0.25f);
    EXPECT_EQ (receiver.read<float> (128), 0.125f);

    for (std::size_t offset = 48; offset < voiceBusHeaderSize; ++offset)
        EXPECT_EQ (receiver.data()[offset], 0) << "reserved byte " << offset;

    const auto reading = writer.readHeader();
    EXPECT_TRUE (reading.mapped);
    EXPECT_EQ (reading.receiverHeartbeat, 0x1122334455667788ull);
    EXPECT_EQ (reading.sampleRate, 96000.0);
}

TEST_F (VoiceBusWriterTest, NothingIsWrittenWithoutABlockOrWithoutSamples)
{
    const float samples[] = { 1.0f };
    writer.writeBlock (samples, 1, 48000.0);   // closed: must not crash
    EXPECT_FALSE (writer.readHeader().mapped);

    ASSERT_TRUE (writer.open (0));
    test::ReceiverView receiver (buses.blockName (0));
    const auto before = receiver.snapshot();

    writer.writeBlock (nullptr, 16, 48000.0);
    EXPECT_EQ (receiver.snapshot(), before);
}

TEST_F (VoiceBusWriterTest, CloseIsHarmlessOnAClosedWriterAndLeavesTheBlockAsItWas)
{
    writer.close();
    writer.close();
    EXPECT_EQ (writer.view.load(), nullptr);
    EXPECT_EQ (writer.mappedBusIndex.load(), -1);

    ASSERT_TRUE (writer.open (6));
    send (rampOf (40));

    test::ReceiverView receiver (buses.blockName (6));
    const auto before = receiver.snapshot();

    writer.close();
    writer.close();

    EXPECT_EQ (writer.view.load(), nullptr);
    EXPECT_EQ (writer.mappedBusIndex.load(), -1);
    EXPECT_EQ (receiver.snapshot(), before);

    send (rampOf (40));
    EXPECT_EQ (receiver.snapshot(), before);

    // Reopening attaches and continues.
    ASSERT_TRUE (writer.open (6));
    send (rampOf (2));
    EXPECT_EQ (receiver.writeCounter(), 2u);
    EXPECT_EQ (receiver.writePosition(), 42u);
}

//==============================================================================
TEST_F (VoiceBusWriterTest, TakeoverWaitsForTwoSecondsOfUnchangedActivity)
{
    struct Step
    {
        double atMs;
        std::int64_t counterChange;
        std::int64_t heartbeatChange;
        bool expectTakeover;
    };

    struct Scenario
    {
        const char* what;
        std::uint64_t counter, heartbeat;
        std::vector<Step> steps;
    };

    const Scenario scenarios[] = {
        { "quiet block", 5, 9,
          { { 0.0, 0, 0, false }, { 1999.9, 0, 0, false }, { 2000.0, 0, 0, true } } },
        { "the first call never takes over, however late", 5, 9,
          { { 1.0e6, 0, 0, false }, { 1.0e6 + 1000.0, 0, 0, false }, { 1.0e6 + 2000.0, 0, 0, true } } },
        { "a sent block restarts the wait", 5, 9,
          { { 0.0, 0, 0, false }, { 1500.0, 1, 0, false }, { 3000.0, 0, 0, false },
            { 3499.0, 0, 0, false }, { 3500.0, 0, 0, true } } },
        { "a heartbeat restarts the wait", 5, 9,
          { { 0.0, 0, 0, false }, { 1000.0, 0, 1, false }, { 2999.0, 0, 0, false }, { 3000.0, 0, 0, true } } },
        { "every change restarts it again", 0, 0,
          { { 0.0, 0, 0, false }, { 1900.0, 0, 5, false }, { 3800.0, 3, 0, false },
            { 5700.0, 0, 0, false }, { 5800.0, 0, 0, true } } },
        { "only the sum of counter and heartbeat is watched", 5, 9,
          { { 0.0, 0, 0, false }, { 1000.0, 1, -1, false }, { 2000.0, 0, 0, true } } },
        { "a sum that equals the unseen marker still starts the watch", ~std::uint64_t (0), 0,
          { { 5000.0, 0, 0, false }, { 6999.0, 0, 0, false }, { 7000.0, 0, 0, true } } },
    };

    for (const auto& scenario : scenarios)
    {
        SCOPED_TRACE (scenario.what);
        test::BusNames names;
        VoiceBusWriter w (names.prefixText(), &fakeClock);

        // The seed stays open across the open: on Windows a block goes with its last handle.
        test::ReceiverView seed (names.blockName (0));
        seed.write<std::uint32_t> (0, 0xBADC0DE);
        seed.write<std::uint64_t> (24, scenario.counter);
        seed.write<std::uint64_t> (32, scenario.heartbeat);
        seed.write<std::uint32_t> (200, 0xFFFFFFFF);

        ASSERT_TRUE (w.open (0));
        ASSERT_TRUE (w.versionMismatch.load());
        test::ReceiverView receiver (names.blockName (0));

        for (const auto& step : scenario.steps)
        {
            SCOPED_TRACE (step.atMs);
            receiver.write<std::uint64_t> (24, receiver.writeCounter() + (std::uint64_t) step.counterChange);
            receiver.write<std::uint64_t> (32, receiver.heartbeat() + (std::uint64_t) step.heartbeatChange);
            fakeNowMs = step.atMs;

            EXPECT_EQ (w.tryReclaimMismatchedBlock(), step.expectTakeover);
            EXPECT_EQ (w.versionMismatch.load(), ! step.expectTakeover);
            EXPECT_EQ (receiver.magic() == voiceBusMagic, step.expectTakeover);
        }
    }
}

TEST_F (VoiceBusWriterTest, AfterATakeoverTheBlockIsFreshAndSendingStartsAtIndexZero)
{
    plantForeignBlock (0);
    ASSERT_TRUE (writer.open (0));
    ASSERT_TRUE (writer.versionMismatch.load());

    fakeNowMs = 100.0;
    EXPECT_FALSE (writer.tryReclaimMismatchedBlock());
    fakeNowMs = 2100.0;
    ASSERT_TRUE (writer.tryReclaimMismatchedBlock());

    test::ReceiverView receiver (buses.blockName (0));
    EXPECT_TRUE (receiver.isFreshlyStamped());

    // Done: nothing more to take over.
    fakeNowMs = 10000.0;
    EXPECT_FALSE (writer.tryReclaimMismatchedBlock());
    EXPECT_TRUE (receiver.isFreshlyStamped());

    const auto samples = rampOf (16);
    send (samples);

    EXPECT_EQ (receiver.writeCounter(), 1u);
    EXPECT_EQ (receiver.writePosition(), 16u);
    EXPECT_EQ (receiver.senderId(), writer.senderId);
    EXPECT_EQ (receiver.ringAt (0), samples[0]);
    EXPECT_EQ (receiver.ringAt (15), samples[15]);
    EXPECT_EQ (writer.collisionCount.load(), 0);
}

TEST_F (VoiceBusWriterTest, NoTakeoverWithoutAMismatchOrABlock)
{
    fakeNowMs = 0.0;
    EXPECT_FALSE (writer.tryReclaimMismatchedBlock());   // closed

    ASSERT_TRUE (writer.open (0));
    send (rampOf (4));

    test::ReceiverView receiver (buses.blockName (0));
    const auto before = receiver.snapshot();

    for (double t : { 0.0, 5000.0, 10000.0 })
    {
        fakeNowMs = t;
        EXPECT_FALSE (writer.tryReclaimMismatchedBlock());
    }

    EXPECT_EQ (receiver.snapshot(), before);
}

TEST_F (VoiceBusWriterTest, TakeoverWithTheRealClockAfterTwoSeconds)
{
    VoiceBusWriter realTime (buses.prefixText());
    plantForeignBlock (7);
    ASSERT_TRUE (realTime.open (7));

    EXPECT_FALSE (realTime.tryReclaimMismatchedBlock());
    EXPECT_FALSE (realTime.tryReclaimMismatchedBlock());

    std::this_thread::sleep_for (std::chrono::milliseconds (2050));

    EXPECT_TRUE (realTime.tryReclaimMismatchedBlock());
    EXPECT_FALSE (realTime.versionMismatch.load());

    test::ReceiverView receiver (buses.blockName (7));
    EXPECT_TRUE (receiver.isFreshlyStamped());
}

//==============================================================================
TEST_F (VoiceBusWriterTest, AHealthyBusOpenedAfterAForeignOneSendsAgain)
{
    const auto foreignBytes = plantForeignBlock (1);

    ASSERT_TRUE (writer.open (1));
    ASSERT_TRUE (writer.versionMismatch.load());

    // Half-way through a foreign watch: the next bus must not inherit it.
    fakeNowMs = 50.0;
    EXPECT_FALSE (writer.tryReclaimMismatchedBlock());

    ASSERT_TRUE (writer.open (2));
    EXPECT_FALSE (writer.versionMismatch.load());

    send (rampOf (32));
    test::ReceiverView healthy (buses.blockName (2));
    EXPECT_EQ (healthy.writeCounter(), 1u);
    EXPECT_EQ (healthy.writePosition(), 32u);

    test::ReceiverView foreign (buses.blockName (1));
    EXPECT_TRUE (foreign.snapshot() == foreignBytes);

    // Going back to the foreign bus raises the mismatch again, with a fresh watch.
    ASSERT_TRUE (writer.open (1));
    EXPECT_TRUE (writer.versionMismatch.load());
    fakeNowMs = 2500.0;
    EXPECT_FALSE (writer.tryReclaimMismatchedBlock());
    EXPECT_TRUE (foreign.snapshot() == foreignBytes);
}

//==============================================================================
TEST (VoiceBusWriterOpenRace, WritersOnSeveralThreadsOpeningAFreshBusTogetherLoseNothingTheySent)
{
    OpenRaces races;
    std::atomic<int> failedOpens { 0 };
    std::vector<std::thread> workers;

    for (int w = 0; w < OpenRaces::workers; ++w)
        workers.emplace_back ([&] { failedOpens += races.work(); });

    const auto lostRounds = races.runRounds();

    for (auto& w : workers)
        w.join();

    EXPECT_EQ (failedOpens.load(), 0);
    EXPECT_EQ (lostRounds, 0) << "of " << OpenRaces::rounds << " rounds lost blocks";
}

namespace
{
    /** Waits (polling, as nothing else would tell) until the condition holds; false after 3 s. */
    template <typename Condition>
    bool becomesTrue (Condition&& condition)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (3);

        while (! condition())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }

        return true;
    }
}

TEST_F (VoiceBusWriterTest, AnOpenThatFindsTheLockHeldReturnsAtOnceAndCompletesOnItsOwnOnceTheLockIsFree)
{
    // A peer that stopped in the middle of initialising the block: its first word is still 0.
    test::ReceiverView seed (buses.blockName (3));
    fill (seed.data(), sizeof (std::uint32_t), voiceBusSize, 0x5C);
    const auto before = seed.snapshot();

    test::InitialisationLockHolder stuckPeer (buses.blockName (3));
    ASSERT_TRUE (stuckPeer.isHeld());

    bool opened = true;
    const auto waitedMs = test::millisecondsTakenBy ([&] { opened = writer.open (3); });

    // Bounded, so that a stuck peer cannot hold up the host thread that opens the bus.
    EXPECT_FALSE (opened);
    EXPECT_GE (waitedMs, 0.9 * VoiceBusWriter::initialisationWaitMs);
    EXPECT_LT (waitedMs, VoiceBusWriter::initialisationWaitMs + 200.0);
    EXPECT_TRUE (writer.isOpenPending());

    // Nothing is shown or sent while the open waits, and the peer's block stays as it left it.
    EXPECT_EQ (writer.view.load(), nullptr);
    EXPECT_EQ (writer.mappedBusIndex.load(), -1);
    EXPECT_FALSE (writer.readHeader().mapped);
    send (rampOf (16));
    EXPECT_EQ (seed.snapshot(), before);
    std::this_thread::sleep_for (std::chrono::milliseconds (4 * PendingOpenRetrier::retryIntervalMs));
    EXPECT_EQ (seed.snapshot(), before);

    // Once the peer lets go, the open completes by itself, and the block is initialised as any
    // block that was never stamped.
    stuckPeer.release();
    ASSERT_TRUE (becomesTrue ([&] { return writer.view.load() != nullptr; }));
    EXPECT_FALSE (writer.isOpenPending());
    EXPECT_EQ (writer.mappedBusIndex.load(), 3);
    EXPECT_TRUE (seed.isFreshlyStamped());

    send (rampOf (16));
    EXPECT_EQ (seed.writeCounter(), 1u);
    EXPECT_EQ (seed.ringAt (0), 1.0f);
}

TEST_F (VoiceBusWriterTest, APendingOpenThatIsReplacedOrDroppedNeverTouchesItsBlock)
{
    struct Case
    {
        const char* what;
        std::function<void (VoiceBusWriter&)> drop;
        int mappedAfter;
    };

    const Case cases[] = {
        { "closed",                   [] (VoiceBusWriter& w) { w.close(); },              -1 },
        { "replaced by another bus",  [] (VoiceBusWriter& w) { EXPECT_TRUE (w.open (6)); }, 6 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::BusNames names;
        VoiceBusWriter w (names.prefixText(), &fakeClock);

        test::ReceiverView seed (names.blockName (3));
        fill (seed.data(), sizeof (std::uint32_t), voiceBusSize, 0x5C);
        const auto before = seed.snapshot();

        {
            test::InitialisationLockHolder stuckPeer (names.blockName (3));
            ASSERT_TRUE (stuckPeer.isHeld());
            EXPECT_FALSE (w.open (3));
            ASSERT_TRUE (w.isOpenPending());

            c.drop (w);
            EXPECT_FALSE (w.isOpenPending());
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (4 * PendingOpenRetrier::retryIntervalMs));
        EXPECT_EQ (seed.snapshot(), before);
        EXPECT_EQ (w.mappedBusIndex.load(), c.mappedAfter);
    }

    // A writer destroyed while its open waits leaves the block alone as well.
    test::ReceiverView seed (buses.blockName (2));
    fill (seed.data(), sizeof (std::uint32_t), voiceBusSize, 0x5C);
    const auto before = seed.snapshot();

    {
        test::InitialisationLockHolder stuckPeer (buses.blockName (2));
        auto doomed = std::make_unique<VoiceBusWriter> (buses.prefixText(), &fakeClock);
        EXPECT_FALSE (doomed->open (2));
        doomed.reset();
    }

    std::this_thread::sleep_for (std::chrono::milliseconds (4 * PendingOpenRetrier::retryIntervalMs));
    EXPECT_EQ (seed.snapshot(), before);
}

TEST_F (VoiceBusWriterTest, TheTakeoverOnlyTriesTheLockAndKeepsABlockAnotherWriterTookOverFirst)
{
    // Quiet from the start: the other writer's takeover below leaves the activity sum at 0 too,
    // so this writer's watch has no reason to restart and goes on to the lock.
    plantForeignBlock (5, 0x12345678, 0, 0);
    ASSERT_TRUE (writer.open (5));
    ASSERT_TRUE (writer.versionMismatch.load());

    fakeNowMs = 0.0;
    EXPECT_FALSE (writer.tryReclaimMismatchedBlock());
    fakeNowMs = 2500.0;

    static constexpr std::uint64_t otherWritersId = 0x777;

    // The other writer holds the lock, has cleared and stamped the block and left its mark in it.
    test::InitialisationLockHolder otherWriter (buses.blockName (5), [] (std::uint8_t* block)
    {
        std::memset (block, 0, voiceBusSize);
        std::memcpy (block + 40, &otherWritersId, sizeof (otherWritersId));
        voiceBusRing (block)[0] = 0.75f;
        std::memcpy (block, &voiceBusMagic, sizeof (voiceBusMagic));
    });
    ASSERT_TRUE (otherWriter.isHeld());

    test::ReceiverView receiver (buses.blockName (5));
    const auto stampedByTheOther = receiver.snapshot();

    // The window's timer calls this: it must never wait for the lock, only try it.
    for (int tick = 0; tick < 3; ++tick)
    {
        bool tookOver = true;
        EXPECT_LT (test::millisecondsTakenBy ([&] { tookOver = writer.tryReclaimMismatchedBlock(); }), 10.0);
        EXPECT_FALSE (tookOver);
        EXPECT_TRUE (writer.versionMismatch.load());
    }

    // On the first tick after the other writer let go, the block becomes this writer's to send on.
    otherWriter.release();
    EXPECT_TRUE (writer.tryReclaimMismatchedBlock());

    EXPECT_FALSE (writer.versionMismatch.load());
    EXPECT_TRUE (receiver.snapshot() == stampedByTheOther) << "the other writer's block was wiped";

    // Sending goes on in the shared block, and the other writer shows as a collision.
    send (rampOf (4));
    EXPECT_EQ (receiver.writeCounter(), 1u);
    EXPECT_EQ (receiver.ringAt (0), 1.0f);
    EXPECT_EQ (writer.collisionCount.load(), 1);
}

#if ! JUCE_WINDOWS
TEST_F (VoiceBusWriterTest, AnExistingObjectTooSmallForABlockFailsOpenCleanly)
{
    ASSERT_TRUE (writer.open (0));
    ASSERT_TRUE (test::createRawObject (buses.blockName (3), 1000));

    EXPECT_FALSE (writer.open (3));
    EXPECT_EQ (writer.view.load(), nullptr);
    EXPECT_EQ (writer.mappedBusIndex.load(), -1);
    EXPECT_FALSE (writer.readHeader().mapped);
    EXPECT_FALSE (writer.tryReclaimMismatchedBlock());

    send (rampOf (64));   // would raise SIGBUS if anything wrote past the short object

    // Someone else's object is not resized behind their back.
    EXPECT_EQ (test::rawObjectSize (buses.blockName (3)), 1000);

    ASSERT_TRUE (writer.open (4));
    send (rampOf (8));
    test::ReceiverView receiver (buses.blockName (4));
    EXPECT_EQ (receiver.writeCounter(), 1u);
}

TEST_F (VoiceBusWriterTest, AnExistingObjectOfSizeZeroIsSizedAndStamped)
{
    // A creator that has not sized its object yet.
    ASSERT_TRUE (test::createRawObject (buses.blockName (5), 0));
    ASSERT_EQ (test::rawObjectSize (buses.blockName (5)), 0);

    ASSERT_TRUE (writer.open (5));
    EXPECT_FALSE (writer.versionMismatch.load());
    EXPECT_EQ (test::rawObjectSize (buses.blockName (5)), (off_t) voiceBusSize);

    test::ReceiverView receiver (buses.blockName (5));
    EXPECT_TRUE (receiver.isFreshlyStamped());

    send (rampOf (8));
    EXPECT_EQ (receiver.writeCounter(), 1u);
}

TEST_F (VoiceBusWriterTest, FillingTheRingAfterAnOpenTakesNoPageFaultOnTheAudioThread)
{
    // A fault costs tens of microseconds; a bus switch must not leave them for the audio thread.
    const auto minorFaultsOfThisThread = []
    {
        rusage usage {};
        getrusage (RUSAGE_THREAD, &usage);
        return usage.ru_minflt;
    };

    struct Case
    {
        const char* what;
        bool ownEarlierBlock;
    };

    // Neither open zero-fills, so nothing but the mapping itself can bring the pages in.
    const Case cases[] = {
        { "a block another instance stamped",     false },
        { "this writer's own bus, opened again",  true },
    };

    const auto samples = rampOf (256);
    const auto blocks = (int) (voiceBusRingSamples / samples.size()) + 1;

    // The first pass through writeBlock may fault on its own code, and a busy machine may move
    // a page now and then (compaction, reclaim); an open that maps its pages lazily instead
    // faults on every page of the ring, every time. So the code runs once on a scratch bus
    // first, and each case gets a few fresh opens, of which one must take no fault at all.
    {
        test::BusNames scratchNames;
        VoiceBusWriter scratch (scratchNames.prefixText(), &fakeClock);
        ASSERT_TRUE (scratch.open (1));
        scratch.writeBlock (samples.data(), (int) samples.size(), 48000.0);
    }

    constexpr int attempts = 3;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<long> faultsPerAttempt;

        for (int attempt = 0; attempt < attempts; ++attempt)
        {
            test::BusNames names;
            VoiceBusWriter w (names.prefixText(), &fakeClock);
            test::ReceiverView other (names.blockName (1));

            if (c.ownEarlierBlock)
            {
                ASSERT_TRUE (w.open (1));
                w.writeBlock (rampOf (300).data(), 300, 48000.0);
                ASSERT_TRUE (w.open (2));
            }
            else
            {
                other.write<std::uint32_t> (0, voiceBusMagic);
                other.write<std::uint32_t> (4, 1000);
            }

            ASSERT_TRUE (w.open (1));
            ASSERT_FALSE (w.versionMismatch.load());

            const auto before = minorFaultsOfThisThread();

            for (int b = 0; b < blocks; ++b)
                w.writeBlock (samples.data(), (int) samples.size(), 48000.0);

            faultsPerAttempt.push_back ((long) (minorFaultsOfThisThread() - before));

            EXPECT_EQ (other.writeCounter(), (std::uint64_t) blocks + (c.ownEarlierBlock ? 1 : 0));

            if (faultsPerAttempt.back() == 0)
                break;
        }

        EXPECT_EQ (*std::min_element (faultsPerAttempt.begin(), faultsPerAttempt.end()), 0)
            << "page faults while writing " << blocks << " blocks, in " << faultsPerAttempt.size()
            << " fresh opens: " << ::testing::PrintToString (faultsPerAttempt);
    }
}

namespace
{
    /** Keeps the calling process to the first two processors it may use. Many writers on two
        cores are held up at every point of their open, the creator of the block among them,
        which is when an unguarded open wipes what another writer has just sent.
    */
    void keepToTwoProcessors()
    {
        cpu_set_t allowed;
        CPU_ZERO (&allowed);

        if (sched_getaffinity (0, sizeof (allowed), &allowed) != 0)
            return;

        cpu_set_t two;
        CPU_ZERO (&two);

        for (int cpu = 0, chosen = 0; cpu < CPU_SETSIZE && chosen < 2; ++cpu)
        {
            if (CPU_ISSET (cpu, &allowed))
            {
                CPU_SET (cpu, &two);
                ++chosen;
            }
        }

        sched_setaffinity (0, sizeof (two), &two);
    }
}

TEST (VoiceBusWriterOpenRace, WritersInSeveralProcessesOpeningAFreshBusTogetherLoseNothingTheySent)
{
    // The start lines and the turn-taking for the sends live in memory the children share; the
    // block names are made before the children are, so every child has them too.
    auto* shared = mmap (nullptr, sizeof (OpenRaces), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE (shared, MAP_FAILED);
    auto* races = new (shared) OpenRaces();

    std::vector<int> children;

    for (int w = 0; w < OpenRaces::workers; ++w)
    {
        children.push_back (test::startChildProcess ([races]
        {
            keepToTwoProcessors();
            return races->work() == 0 ? 0 : 1;
        }));
    }

    const auto allStarted = std::find (children.begin(), children.end(), -1) == children.end();
    const auto lostRounds = allStarted ? races->runRounds() : -1;

    for (const auto child : children)
    {
        if (child <= 0)
            continue;

        const auto outcome = test::waitForChildProcess (child, 300.0);
        EXPECT_TRUE (outcome.exitedWith (0)) << outcome.describe();
    }

    races->~OpenRaces();
    munmap (shared, sizeof (OpenRaces));

    ASSERT_TRUE (allStarted);
    EXPECT_EQ (lostRounds, 0) << "of " << OpenRaces::rounds << " rounds lost blocks";
}
#endif
