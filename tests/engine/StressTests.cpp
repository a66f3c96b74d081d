#include "engine/VoiceSendProcessor.h"
#include "BusTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace vellumtone;

// Run under ThreadSanitizer (the "thread" build) this is where a missing fence or a plain shared
// variable shows up; in the normal build it still checks that nothing crashes or hangs. Every
// loop is bounded by a count, not by time, so the run takes as long as the machine needs for the
// same work, however fast or slow it is.

namespace
{
    constexpr int busSwitches = 3000;
    constexpr int stateRestores = 3000;
    constexpr int editorTicks = 6000;
    constexpr int peerHolds = 40;

    juce::MemoryBlock stateBlob (const juce::String& bus, const juce::String& enabled, const juce::String& gainDb,
                                 const char* tag = "VellumtoneFX")
    {
        juce::XmlElement element (tag);
        element.setAttribute ("bus", bus);
        element.setAttribute ("enabled", enabled);
        element.setAttribute ("gainDb", gainDb);

        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (element, blob);
        return blob;
    }

    /** States a host might hand back: every bus, both flags, odd trims, and some that are not ours. */
    std::vector<juce::MemoryBlock> variedStates()
    {
        std::vector<juce::MemoryBlock> blobs;
        const char* trims[] = { "0", "-6", "48", "nan", "-100", "inf", "0.009" };

        for (int i = 0; i < 24; ++i)
            blobs.push_back (stateBlob (juce::String (i % 9), i % 3 == 0 ? "0" : "1", trims[i % 7]));

        blobs.push_back (stateBlob ("99999999999", "yes", "1e400"));
        blobs.push_back (stateBlob ("-3", "", "-6"));
        blobs.push_back (stateBlob ("2", "1", "0", "SomethingElse"));
        blobs.push_back (juce::MemoryBlock ("VC2!", 4));
        blobs.push_back ({});
        return blobs;
    }

    /** Keeps a thread's loop going until the last of the bounded workers is done. */
    struct Finish
    {
        explicit Finish (std::atomic<int>& counter) : running (counter)    {}
        ~Finish()                                                           { running.fetch_sub (1); }
        std::atomic<int>& running;
    };
}

TEST (EngineStress, AudioKeepsRunningWhileBusesStatesAndTheWindowChangeAround)
{
    test::BusNames buses;

    // Bus H carries a foreign format, so the mismatch gate and the takeover take part as well.
    {
        test::ReceiverView foreign (buses.blockName (7));
        foreign.write<std::uint32_t> (0, 0x0BADF00D);
    }

    VoiceSendProcessor processor (buses.prefixText());
    processor.prepareToPlay (48000.0, 256);

    const auto states = variedStates();
    std::atomic<int> workersRunning { 4 };
    std::atomic<long> blocksProcessed { 0 };

    std::thread audio ([&]
    {
        // All buffers exist before the loop: the audio thread allocates nothing either.
        juce::AudioBuffer<float> stereo (2, 256), stereoFull (2, 512), mono (1, 512), oversized (2, 600);
        juce::MidiBuffer midi;

        for (auto* buffer : { &stereo, &stereoFull, &mono, &oversized })
            for (int ch = 0; ch < buffer->getNumChannels(); ++ch)
                for (int i = 0; i < buffer->getNumSamples(); ++i)
                    buffer->setSample (ch, i, std::sin (0.01f * (float) (i + 7 * ch)));

        // The workers' counts bound this loop; it goes on at full speed until they are done.
        for (long n = 0; workersRunning.load() > 0 || n < 100; ++n)
        {
            switch (n % 4)
            {
                case 0:  processor.processBlock (stereo, midi); break;
                case 1:  processor.processBlock (stereoFull, midi); break;
                case 2:  processor.processBlock (mono, midi); break;
                default: processor.processBlock (oversized, midi); break;
            }

            blocksProcessed.fetch_add (1, std::memory_order_relaxed);
        }
    });

    std::thread busSelector ([&]
    {
        Finish finish (workersRunning);

        // What the window's selector and controls do, on what stands for the message thread.
        for (int i = 0; i < busSwitches; ++i)
        {
            processor.selectBus ((i * 5 + i / 8) % voiceBusCount);

            if (i % 16 == 0)
                processor.enabled.exchange (i % 32 == 0);

            if (i % 8 == 0)
                processor.gainDb.exchange ((float) (i % 37) - 12.0f);
        }
    });

    std::thread host ([&]
    {
        Finish finish (workersRunning);
        juce::MemoryBlock saved;

        for (int i = 0; i < stateRestores; ++i)
        {
            const auto& blob = states[(size_t) i % states.size()];
            processor.setStateInformation (blob.getData(), (int) blob.getSize());

            if (i % 10 == 0)
                processor.getStateInformation (saved);
        }
    });

    std::thread editor ([&]
    {
        Finish finish (workersRunning);

        // The window's status tick: header reads, counters, the meter, and the takeover.
        for (int i = 0; i < editorTicks; ++i)
        {
            const auto reading = processor.busWriter.readHeader();
            juce::ignoreUnused (reading);

            juce::ignoreUnused (processor.busWriter.collisionCount.load(),
                                processor.busIndex.load (std::memory_order_relaxed),
                                processor.enabled.load(),
                                processor.peakLevel.load (std::memory_order_relaxed),
                                processor.busWriter.view.load() != nullptr);

            if (processor.busWriter.versionMismatch.load())
                processor.busWriter.tryReclaimMismatchedBlock();
        }
    });

    std::thread stuckPeer ([&]
    {
        Finish finish (workersRunning);

        // Another writer that keeps the initialisation lock of buses C and F for a while, over
        // and over: opens there wait, and complete on the retry thread while everything else runs.
        for (int i = 0; i < peerHolds; ++i)
        {
            test::InitialisationLockHolder holder (buses.blockName (i % 2 == 0 ? 2 : 5));
            std::this_thread::sleep_for (std::chrono::milliseconds (30));
        }
    });

    busSelector.join();
    host.join();
    editor.join();
    stuckPeer.join();
    audio.join();

    EXPECT_GT (blocksProcessed.load(), 100);

    // Whatever bus the last switch left open still works.
    processor.busWriter.close();
    processor.busWriter.open (3);
    processor.enabled = true;

    test::ReceiverView busD (buses.blockName (3));
    const auto countBefore = busD.writeCounter();

    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    EXPECT_EQ (busD.magic(), voiceBusMagic);
    EXPECT_EQ (busD.writeCounter(), countBefore + 1);
}

TEST (EngineStress, ProcessorsBuiltOnSeveralThreadsAtOnceGetTheirOwnIdsAndShareOneStampedBus)
{
    // A host that scans or loads plug-ins on several threads builds processors side by side:
    // each draws its writer's id and opens bus A at the same moment as the others.
    constexpr int threads = 4;
    constexpr int processorsPerThread = 40;

    test::BusNames buses;
    std::atomic<int> opened { 0 };

    auto all = test::idsMadeOnThreadsAtOnce (threads, processorsPerThread, [&]
    {
        const VoiceSendProcessor processor (buses.prefixText());

        // On a busy machine another processor may hold the block's initialisation lock longer
        // than an open waits for it; that open then completes on the retry thread, and counts.
        if (test::waitUntilMapped (processor.busWriter))
            opened.fetch_add (1);

        return processor.busWriter.senderId;
    });

    std::sort (all.begin(), all.end());
    EXPECT_EQ (std::adjacent_find (all.begin(), all.end()), all.end()) << "two processors drew one id";
    EXPECT_EQ (opened.load(), threads * processorsPerThread);

    test::ReceiverView busA (buses.blockName (0));
    EXPECT_TRUE (busA.isFreshlyStamped());
}
