// The process's one thread for pending bus opens, treated the ways hosts treat a plug-in: instances
// removed the moment they start working, a process that forks while the thread sleeps, and
// instances that a static object of the host still owns when the program ends. Built into the
// normal suite and, with AddressSanitizer and ThreadSanitizer, into the sanitizer stages, where
// a writer touched after it was freed is a report rather than luck.

#include "engine/PendingOpenRetrier.h"
#include "engine/VoiceBusWriter.h"
#include "BusTestSupport.h"

#include <gtest/gtest.h>

#if ! JUCE_WINDOWS

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <spawn.h>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

extern char** environ;

#if defined (__SANITIZE_THREAD__)
 #define VELLUMTONE_THREAD_SANITIZER 1
#elif defined (__has_feature)
 #if __has_feature (thread_sanitizer)
  #define VELLUMTONE_THREAD_SANITIZER 1
 #endif
#endif

using namespace vellumtone;

namespace
{
    using test::millisecondsSince;
    using Clock = std::chrono::steady_clock;

    /** How long a peer's letting go may take to reach a waiting open: a round is 25 ms. */
    constexpr double openCompletesWithinMs = 3000.0;
}

TEST (PendingOpenRetrier, WritersDestroyedTheMomentTheirOpensCompleteAreNeverTouchedAgain)
{
    test::BusNames buses;

    // Another instance of the project stays throughout, so the thread lives on between rounds.
    VoiceBusWriter bystander (buses.prefixText());

    constexpr int rounds = 5;
    constexpr int writersPerRound = 24;

    for (int round = 0; round < rounds; ++round)
    {
        test::StuckPeer peer ({ buses.blockName (0) });
        ASSERT_TRUE (peer.isHolding());

        std::atomic<int> opened { 0 };
        std::atomic<int> wentPending { 0 };
        std::atomic<int> completed { 0 };
        std::vector<std::thread> owners;

        for (int i = 0; i < writersPerRound; ++i)
        {
            owners.emplace_back ([&]
            {
                auto writer = std::make_unique<VoiceBusWriter> (buses.prefixText());

                if (! writer->open (0) && writer->isOpenPending())
                    wentPending.fetch_add (1);

                opened.fetch_add (1);

                // A host that removes the instance as soon as it works: no pause between the
                // open completing and the writer going.
                const auto start = Clock::now();

                while (writer->isOpenPending() && millisecondsSince (start) < 5000.0)
                    std::this_thread::yield();

                if (writer->view.load() != nullptr)
                    completed.fetch_add (1);

                writer.reset();
            });
        }

        while (opened.load() < writersPerRound)
            std::this_thread::yield();

        peer.release();

        for (auto& owner : owners)
            owner.join();

        EXPECT_EQ (wentPending.load(), writersPerRound) << "round " << round;
        EXPECT_EQ (completed.load(), writersPerRound) << "round " << round;
    }

    // The thread still serves the writers that remain.
    {
        test::StuckPeer peer ({ buses.blockName (1) });
        ASSERT_TRUE (peer.isHolding());
        EXPECT_FALSE (bystander.open (1));
        EXPECT_TRUE (bystander.isOpenPending());
        peer.release();
        EXPECT_TRUE (test::waitUntilMapped (bystander, openCompletesWithinMs));
        EXPECT_EQ (bystander.mappedBusIndex.load(), 1);
    }
}

#if ! VELLUMTONE_THREAD_SANITIZER   // which ends any child that starts a thread after a fork

namespace
{
    // What a forked child reports when its writers did not do what they should.
    enum ChildFailure { openFailed = 2, notPending = 3, neverCompleted = 4, wrongBus = 5 };

    /** Opens the writer on `bus` while a peer of the calling process's own holds that block's
        lock, then lets the peer go: 0 once the open has completed on that bus.
    */
    int openBehindAPeerThatLetsGo (VoiceBusWriter& writer, const test::BusNames& buses, int bus)
    {
        test::StuckPeer peer ({ buses.blockName (bus) });

        if (! peer.isHolding())
            return openFailed;

        writer.open (bus);

        if (! writer.isOpenPending())
            return notPending;

        peer.release();

        if (! test::waitUntilMapped (writer, openCompletesWithinMs))
            return neverCompleted;

        return writer.mappedBusIndex.load() == bus ? 0 : (int) wrongBus;
    }
}

TEST (PendingOpenRetrier, AChildForkedWhileAnOpenIsPendingHasWritersThatWorkAndEndsThroughExit)
{
    test::BusNames buses;
    test::StuckPeer peer ({ buses.blockName (0) });
    ASSERT_TRUE (peer.isHolding());

    // The parent's open waits behind the peer, so its retry thread is asleep between rounds, or
    // inside the writer, whenever a fork comes.
    VoiceBusWriter parentWriter (buses.prefixText());
    ASSERT_FALSE (parentWriter.open (0));
    ASSERT_TRUE (parentWriter.isOpenPending());

    // Each child ends through exit(), as a host's helper whose exec failed does: the static
    // objects and exit handlers of the process run in the child too.
    const std::vector<std::pair<const char*, std::function<int()>>> children
    {
        { "opens a free bus and closes it", [&]
            {
                VoiceBusWriter writer (buses.prefixText());
                return writer.open (1) ? 0 : (int) openFailed;
            } },

        { "makes an open pending behind the parent's peer and drops it", [&]
            {
                VoiceBusWriter writer (buses.prefixText());
                writer.open (0);
                return writer.isOpenPending() ? 0 : (int) notPending;
            } },

        { "makes two opens pending and leaves them pending at exit", [&]
            {
                // A host's registry of instances that is still full when the program ends.
                static std::vector<std::unique_ptr<VoiceBusWriter>> registry;

                for (int i = 0; i < 2; ++i)
                {
                    registry.push_back (std::make_unique<VoiceBusWriter> (buses.prefixText()));
                    registry.back()->open (0);

                    if (! registry.back()->isOpenPending())
                        return (int) notPending;
                }

                return 0;
            } },

        { "makes an open pending behind a peer of its own, which then lets go", [&]
            {
                VoiceBusWriter writer (buses.prefixText());
                return openBehindAPeerThatLetsGo (writer, buses, 2);
            } },

        { "moves the writer it inherited to a bus whose peer then lets go", [&]
            {
                const auto result = openBehindAPeerThatLetsGo (parentWriter, buses, 3);
                parentWriter.close();
                return result;
            } },
    };

    constexpr int forksPerChild = 30;

    for (const auto& [what, childBody] : children)
    {
        const auto& body = childBody;   // clang 14 cannot capture a structured binding
        int failures = 0;
        std::string firstFailure;

        // A child that hangs costs the whole timeout, so a variant stops at its third failure.
        for (int i = 0; i < forksPerChild && failures < 3; ++i)
        {
            // Sometimes right after a round began, sometimes in the middle of the wait.
            std::this_thread::sleep_for (std::chrono::microseconds (i * 997 % 30000));

            const auto outcome = test::runInChildProcess ([&body] { std::exit (body()); return 0; }, 5.0);

            if (! outcome.exitedWith (0) && failures++ == 0)
                firstFailure = outcome.describe();
        }

        EXPECT_EQ (failures, 0) << "a child that " << what << ": " << failures << " failed, the first "
                                << firstFailure;
    }

    // The parent's own open went on regardless, and completes once its peer lets go.
    EXPECT_TRUE (parentWriter.isOpenPending());
    peer.release();
    EXPECT_TRUE (test::waitUntilMapped (parentWriter, openCompletesWithinMs));
    EXPECT_EQ (parentWriter.mappedBusIndex.load(), 0);
}

#endif

TEST (PendingOpenRetrier, AWriterThatAStaticObjectDestroysAtExitOutlivesNothingItNeeds)
{
    // A fresh process, so that the host's static registry is built before the first writer and
    // therefore destroyed after everything the writers built.
    test::BusNames buses;
    test::StuckPeer peer ({ buses.blockName (0) });
    ASSERT_TRUE (peer.isHolding());

    for (const auto* mode : { "pending", "open" })
    {
        const std::string program = VELLUMTONE_EXIT_ORDER_PROBE;
        const std::string prefix = buses.prefixText();
        char* const arguments[] = { const_cast<char*> (program.c_str()), const_cast<char*> (prefix.c_str()),
                                    const_cast<char*> (mode), nullptr };

        pid_t child = -1;
        ASSERT_EQ (posix_spawn (&child, program.c_str(), nullptr, nullptr, arguments, environ), 0);

        const auto outcome = test::waitForChildProcess ((int) child, 10.0);
        EXPECT_TRUE (outcome.exitedWith (0)) << "with a writer " << mode << " at exit, the program " << outcome.describe();
    }
}

#endif
