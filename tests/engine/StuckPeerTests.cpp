// Another process that holds a bus block's initialisation lock and never lets go of it: a peer
// stopped in a debugger in the middle of its open. No host call may wait on it for long, and the
// instances must start sending as soon as it is gone, with no window open to help them.

#include "engine/VoiceSendProcessor.h"
#include "BusTestSupport.h"

#include <gtest/gtest.h>

#if ! JUCE_WINDOWS

#include <chrono>
#include <memory>

using namespace vellumtone;

namespace
{
    using Clock = std::chrono::steady_clock;
    using test::millisecondsSince;
    using test::millisecondsTakenBy;

    /** Far above the short wait an open allows itself, far below what a host would notice. */
    constexpr double longestAcceptableCallMs = 250.0;

    juce::MemoryBlock stateOnBus (int bus)
    {
        juce::XmlElement state ("VellumtoneFX");
        state.setAttribute ("bus", bus);
        state.setAttribute ("enabled", 1);
        state.setAttribute ("gainDb", 0.0);

        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (state, blob);
        return blob;
    }

    void processSilence (VoiceSendProcessor& processor)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }
}

TEST (StuckPeer, NoHostCallWaitsForItAndEveryInstanceSendsSoonAfterItLetsGo)
{
    test::BusNames buses;
    test::StuckPeer peer ({ buses.blockName (0), buses.blockName (2) });
    ASSERT_TRUE (peer.isHolding());

    // A project of several instances on bus A, the first of them restored to bus C and back.
    constexpr int instances = 8;
    std::vector<std::unique_ptr<VoiceSendProcessor>> processors;

    for (int i = 0; i < instances; ++i)
    {
        const auto constructionMs = millisecondsTakenBy ([&] { processors.push_back (std::make_unique<VoiceSendProcessor> (buses.prefixText())); });
        EXPECT_LT (constructionMs, longestAcceptableCallMs) << "constructing instance " << i;
    }

    auto& first = *processors.front();

    for (const auto bus : { 2, 0 })
    {
        const auto state = stateOnBus (bus);
        const auto restoreMs = millisecondsTakenBy ([&] { first.setStateInformation (state.getData(), (int) state.getSize()); });
        EXPECT_LT (restoreMs, longestAcceptableCallMs) << "restoring bus " << bus;
        EXPECT_EQ (first.busIndex.load(), bus);
    }

    test::ReceiverView busA (buses.blockName (0));

    for (auto& p : processors)
    {
        p->prepareToPlay (48000.0, 256);
        processSilence (*p);
    }

    // Nobody initialises the block behind the peer's lock, and nothing is sent into it meanwhile.
    EXPECT_EQ (busA.magic(), 0u);
    EXPECT_EQ (busA.writeCounter(), 0u);

    peer.release();
    const auto released = Clock::now();

    // The audio goes on as a host would run it; every instance's blocks reach the bus.
    while (busA.writeCounter() < (std::uint64_t) instances && millisecondsSince (released) < 5000.0)
    {
        for (auto& p : processors)
            if (p->busWriter.view.load() != nullptr && busA.writeCounter() < (std::uint64_t) instances)
                processSilence (*p);

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    const auto sendingAfterMs = millisecondsSince (released);
    EXPECT_EQ (busA.magic(), voiceBusMagic);
    EXPECT_GE (busA.writeCounter(), (std::uint64_t) instances) << "after " << sendingAfterMs << " ms";
    EXPECT_LT (sendingAfterMs, 3000.0);

    for (auto& p : processors)
    {
        EXPECT_EQ (p->busWriter.mappedBusIndex.load(), 0);
        EXPECT_FALSE (p->busWriter.isOpenPending());
    }
}

TEST (StuckPeer, AnInstanceDestroyedWhileItsOpenIsPendingLeavesTheBlockAlone)
{
    test::BusNames buses;
    test::StuckPeer peer ({ buses.blockName (0) });
    ASSERT_TRUE (peer.isHolding());

    test::ReceiverView busA (buses.blockName (0));
    std::memset (busA.data() + sizeof (std::uint32_t), 0x5C, voiceBusSize - sizeof (std::uint32_t));
    const auto before = busA.snapshot();

    {
        VoiceSendProcessor processor (buses.prefixText());
        EXPECT_TRUE (processor.busWriter.isOpenPending());
    }

    peer.release();
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    EXPECT_TRUE (busA.snapshot() == before) << "a dropped open initialised the block";
}

#endif
