// Choosing the bus from the window while other threads and processes have their say: the host
// restoring a state on its own thread at the same moment, and a peer process stuck with a block's
// initialisation lock while the window's timer wants to take a foreign block over.

#include "WindowTestSupport.h"

#include <chrono>
#include <random>
#include <thread>

namespace vellumtone::test
{
namespace
{

using Clock = std::chrono::steady_clock;

/** The bus a state saved now would carry. */
int savedBus (VoiceSendProcessor& processor)
{
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto element = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    return element != nullptr ? element->getIntAttribute ("bus", -1) : -1;
}

TEST (BusChoice, ARestoreOnTheHostsThreadRacingAChoiceInTheWindowNeverSplitsTheBus)
{
    OpenWindow window;
    auto& processor = window.processor;
    auto& editor = window.open();

    std::mt19937 random (20261214);
    constexpr int rounds = 2000;
    int splits = 0;

    for (int round = 0; round < rounds; ++round)
    {
        // A choice the selector reports (it differs from what it shows), and a restore of another bus.
        const auto shown = editor.busSelector.getSelectedId() - 1;
        const auto chosen = (shown + 1 + (int) (random() % 7)) % voiceBusCount;
        const auto restored = (chosen + 1 + (int) (random() % 7)) % voiceBusCount;
        const auto state = stateFor (restored, true, 0.0);

        StartLine start;
        std::thread host ([&]
        {
            start.arriveAndWait();
            processor.setStateInformation (state.getData(), (int) state.getSize());
        });

        start.releaseWhenAllArrived (1);
        editor.busSelector.setSelectedId (chosen + 1, juce::sendNotificationSync);
        host.join();

        const auto mapped = processor.busWriter.mappedBusIndex.load();
        const auto selected = processor.busIndex.load();

        if (mapped != selected || savedBus (processor) != mapped)
        {
            if (++splits <= 3)
                ADD_FAILURE() << "round " << round << ": sending on bus " << mapped << " while the processor holds "
                              << selected << " and saves " << savedBus (processor);
        }
    }

    EXPECT_EQ (splits, 0) << "of " << rounds << " rounds";

    // Choosing what the processor holds is still a choice that reopens nothing.
    auto* const viewBefore = processor.busWriter.view.load();
    processor.selectBus (processor.busIndex.load());
    EXPECT_EQ (processor.busWriter.view.load(), viewBefore);
}

#if ! JUCE_WINDOWS
TEST (BusChoice, WithAPeerStuckInsideItsInitialisationTheMessageLoopKeepsTurning)
{
    constexpr int foreignBus = 1, stuckBus = 3;

    OpenWindow window;
    auto& processor = window.processor;

    // A quiet block of another format, mapped before the peer got stuck: the window will want to
    // take it over on every tick once it has been quiet for two seconds.
    auto foreign = window.receiver (foreignBus);
    foreign->write<std::uint32_t> (0, 0x53564231);
    restore (processor, foreignBus, true, 0.0);
    ASSERT_TRUE (processor.busWriter.versionMismatch.load());

    StuckPeer peer ({ window.names.blockName (foreignBus), window.names.blockName (stuckBus) });
    ASSERT_TRUE (peer.isHolding());

    auto& editor = window.open();

    // Long enough for the takeover to become due and be tried on many ticks.
    double longestTurnMs = 0.0;
    const auto loopStarted = Clock::now();

    while (millisecondsSince (loopStarted) < 3500.0)
    {
        const auto turnStarted = Clock::now();

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);

        longestTurnMs = std::max (longestTurnMs, millisecondsSince (turnStarted));
    }

    EXPECT_LT (longestTurnMs, 250.0) << "the message loop stood still";
    EXPECT_TRUE (processor.busWriter.versionMismatch.load());
    EXPECT_EQ (foreign->magic(), 0x53564231u) << "the block was taken over behind the peer's lock";

    // Choosing the other bus the peer is stuck on returns at once, and shows that bus.
    const auto choiceStarted = Clock::now();
    editor.busSelector.setSelectedId (stuckBus + 1, juce::sendNotificationSync);
    EXPECT_LT (millisecondsSince (choiceStarted), 250.0);
    EXPECT_EQ (processor.busIndex.load(), stuckBus);
    EXPECT_EQ (savedBus (processor), stuckBus);

    // Once the peer is gone, the choice completes and the processor sends on it.
    peer.release();
    EXPECT_TRUE (dispatchMessagesUntil ([&] { return processor.busWriter.view.load() != nullptr; }, 3000));
    EXPECT_EQ (processor.busWriter.mappedBusIndex.load(), stuckBus);

    auto receiver = window.receiver (stuckBus);
    sendOneSilentBlock (processor);
    EXPECT_EQ (receiver->magic(), voiceBusMagic);
    EXPECT_EQ (receiver->writeCounter(), 1u);
}
#endif

} // namespace
} // namespace vellumtone::test
