#include "WindowTestSupport.h"

#include <cmath>
#include <limits>
#include <thread>

namespace vellumtone::test
{
namespace
{

const juce::String paused { "Send paused" };
const juce::String mismatch { "Vellumtone / FX version mismatch - update BOTH plugins" };

juce::String connected (const juce::String& rate)   { return "Connected  -  " + rate + " Hz"; }
juce::String noReceiver (char letter)                { return juce::String ("No Vellumtone on bus ") + letter; }

juce::String collision (char letter)
{
    return juce::String ("Another Vellumtone FX is sending on bus ") + letter + " - pick different buses";
}

constexpr std::uint32_t foreignMagic = 0x53564231;   // another version of the format

/** The status line after one tick. */
struct Line
{
    juce::String text;
    juce::Colour colour;
};

::testing::AssertionResult lineIs (const VoiceSendEditor& editor, const Line& expected, int tick)
{
    if (editor.statusText == expected.text && editor.statusColour == expected.colour)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "tick " << tick << ": \"" << editor.statusText << "\" in 0x"
                                         << editor.statusColour.toDisplayString (true) << ", expected \""
                                         << expected.text << "\" in 0x" << expected.colour.toDisplayString (true);
}

/** A window whose status ticks the test drives itself, with the receiver's view of a bus. */
class StatusLine  : public ::testing::Test
{
protected:
    /** Points the processor at a bus before the window opens, as a restored state would. */
    void useBus (int bus)
    {
        window.processor.selectBus (bus);
    }

    VoiceSendEditor& openWindow()                   { return window.open(); }

    void tick (int& count)
    {
        window.editor->timerCallback();
        ++count;
    }

    /** One block through the processor, sent on its bus when sending is on. */
    void processBlock (double sampleRate = 48000.0)
    {
        if (sampleRate != preparedRate)
        {
            window.processor.prepareToPlay (sampleRate, 64);
            preparedRate = sampleRate;
        }

        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        window.processor.processBlock (buffer, midi);
    }

    OpenWindow window;
    double preparedRate = 0.0;
};

//==============================================================================
// Heartbeat patterns, one tick at a time. 'C' is the connected text, 'N' the no-receiver text.
TEST_F (StatusLine, HeartbeatPatternsTickByTick)
{
    struct Case
    {
        const char* name;
        int bus;
        std::uint64_t heartbeatAtOpen;
        int advanceEvery;       // the receiver changes the heartbeat before every n-th tick; 0: never
        const char* expected;
    };

    const Case cases[] =
    {
        { "every tick",                            0, 0, 1, "CCCCCCCCCCCC" },
        { "every third tick",                      0, 0, 3, "CCCCCCCCCCCC" },
        { "every fourth tick",                     0, 0, 4, "CCNCCCNCCCNC" },
        { "never, bus C",                          2, 0, 0, "CCNNNNNNNNNN" },
        { "never, a stale heartbeat of 7",         0, 7, 0, "CCCNNNNNNNNN" },
        { "a stale heartbeat, then every fifth",   1, 7, 5, "CCCNCCCNNCCC" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        OpenWindow fresh;
        fresh.processor.selectBus (c.bus);

        auto receiver = fresh.receiver (c.bus);
        ASSERT_TRUE (receiver->isMapped());
        receiver->write<std::uint64_t> (32, c.heartbeatAtOpen);

        auto& editor = fresh.open();
        const auto letter = (char) ('A' + c.bus);

        for (int t = 1; c.expected[t - 1] != 0; ++t)
        {
            if (c.advanceEvery > 0 && t % c.advanceEvery == 0)
                receiver->write<std::uint64_t> (32, receiver->heartbeat() + 1);

            editor.timerCallback();

            const auto expected = c.expected[t - 1] == 'C' ? Line { connected ("0"), connectedColour }
                                                           : Line { noReceiver (letter), noReceiverColour };
            EXPECT_TRUE (lineIs (editor, expected, t));
        }
    }
}

TEST_F (StatusLine, WithNoBlockMappedTheHeartbeatAndRateReadAsZero)
{
    window.processor.busWriter.close();
    auto& editor = openWindow();
    int t = 0;

    for (const auto& expected : { Line { connected ("0"), connectedColour }, Line { connected ("0"), connectedColour },
                                  Line { noReceiver ('A'), noReceiverColour }, Line { noReceiver ('A'), noReceiverColour } })
    {
        tick (t);
        EXPECT_TRUE (lineIs (editor, expected, t));
    }
}

TEST_F (StatusLine, ConnectedShowsTheRateThatTheSenderStoredInTheBlock)
{
    auto& editor = openWindow();
    auto receiver = window.receiver (0);

    processBlock (44100.0);
    ASSERT_EQ (receiver->sampleRate(), 44100.0);

    int t = 0;
    receiver->write<std::uint64_t> (32, 1);
    tick (t);
    EXPECT_TRUE (lineIs (editor, { connected ("44100"), connectedColour }, t));

    // The rate is read on every tick, not remembered.
    processBlock (96000.0);
    tick (t);
    EXPECT_TRUE (lineIs (editor, { connected ("96000"), connectedColour }, t));
}

// Only a damaged or foreign block holds such rates; the receiver's mapping plants them here.
TEST_F (StatusLine, RatesThatAreNotFiniteOrDoNotFitAnIntShowAsZero)
{
    struct Case { double rate; const char* shown; };

    const Case cases[] =
    {
        { 48000.75,                                   "48000" },
        { -0.5,                                       "0" },
        { 2147483647.0,                               "2147483647" },
        { -2147483648.0,                              "-2147483648" },
        { 2147483648.0,                               "0" },
        { -2147483649.0,                              "0" },
        { 1.0e300,                                    "0" },
        { -1.0e300,                                   "0" },
        { std::numeric_limits<double>::infinity(),    "0" },
        { -std::numeric_limits<double>::infinity(),   "0" },
        { std::numeric_limits<double>::quiet_NaN(),   "0" },
    };

    auto& editor = openWindow();
    auto receiver = window.receiver (0);
    int t = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        receiver->write<double> (16, c.rate);
        receiver->write<std::uint64_t> (32, receiver->heartbeat() + 1);
        tick (t);
        EXPECT_TRUE (lineIs (editor, { connected (c.shown), connectedColour }, t));
    }
}

//==============================================================================
// Two effects on one bus raise each other's counts block by block; the line shows the
// collision only on ticks on which this window's count moved.
TEST_F (StatusLine, CollisionTextOnTicksWhereTheCountMoved)
{
    useBus (1);
    auto& editor = openWindow();
    auto receiver = window.receiver (1);

    VoiceBusWriter other (window.names.prefixText());
    ASSERT_TRUE (other.open (1));
    const float samples[64] {};
    const auto otherSends = [&] { other.writeBlock (samples, 64, 44100.0); };

    struct Step
    {
        const char* blocks;     // 'P': this effect sends a block, 'O': the other one does
        bool collides;
    };

    // The header's sender starts at 0, so this effect's first block collides with nobody.
    const Step steps[] =
    {
        { "PO",    false },
        { "P",     true },
        { "",      false },
        { "OP",    true },
        { "O",     false },
        { "PPP",   true },    // only the first of them meets the other's identifier
        { "",      false },
        { "OPOPO", true },
    };

    int t = 0;
    const auto collisionsBefore = window.processor.busWriter.collisionCount.load();

    for (const auto& step : steps)
    {
        for (const auto* b = step.blocks; *b != 0; ++b)
            *b == 'P' ? processBlock() : otherSends();

        receiver->write<std::uint64_t> (32, receiver->heartbeat() + 1);
        tick (t);

        const auto expected = step.collides ? Line { collision ('B'), troubleColour }
                                            : Line { connected (juce::String ((int) receiver->sampleRate())), connectedColour };
        EXPECT_TRUE (lineIs (editor, expected, t));
    }

    EXPECT_EQ (window.processor.busWriter.collisionCount.load() - collisionsBefore, 5);
}

TEST_F (StatusLine, CollisionsCountedBeforeTheWindowOpenedShowOnTheFirstTick)
{
    VoiceBusWriter other (window.names.prefixText());
    ASSERT_TRUE (other.open (0));
    const float samples[64] {};
    other.writeBlock (samples, 64, 44100.0);
    processBlock();
    ASSERT_EQ (window.processor.busWriter.collisionCount.load(), 1);

    auto& editor = openWindow();
    int t = 0;

    tick (t);
    EXPECT_TRUE (lineIs (editor, { collision ('A'), troubleColour }, t));
    tick (t);
    EXPECT_TRUE (lineIs (editor, { connected ("48000"), connectedColour }, t));
}

// Paused wins over a moved count, and the count is still taken in while paused: the tick after
// it has nothing new to report.
TEST_F (StatusLine, PausedWinsOverCollisionsWhichAreStillFollowed)
{
    auto& editor = openWindow();
    auto receiver = window.receiver (0);

    VoiceBusWriter other (window.names.prefixText());
    ASSERT_TRUE (other.open (0));
    const float samples[64] {};

    processBlock();
    other.writeBlock (samples, 64, 44100.0);
    processBlock();
    ASSERT_EQ (window.processor.busWriter.collisionCount.load(), 1);

    window.processor.enabled = false;
    int t = 0;
    receiver->write<std::uint64_t> (32, 5);
    tick (t);
    EXPECT_TRUE (lineIs (editor, { paused, dimText }, t));

    window.processor.enabled = true;
    tick (t);
    EXPECT_TRUE (lineIs (editor, { connected ("48000"), connectedColour }, t));

    // The heartbeat was followed through the paused tick as well, so it goes stale counting
    // from that tick: alive on ticks 2 and 3, gone on tick 4.
    tick (t);
    EXPECT_TRUE (lineIs (editor, { connected ("48000"), connectedColour }, t));
    tick (t);
    EXPECT_TRUE (lineIs (editor, { noReceiver ('A'), noReceiverColour }, t));
}

TEST_F (StatusLine, PausedTextFollowsTheFlagOnEveryTick)
{
    auto& editor = openWindow();
    int t = 0;

    for (const auto enabled : { false, true, false, false, true })
    {
        window.processor.enabled = enabled;
        tick (t);

        if (enabled)
            EXPECT_NE (editor.statusText, paused);
        else
            EXPECT_TRUE (lineIs (editor, { paused, dimText }, t));
    }
}

//==============================================================================
/** A bus whose block carries another version's magic before this effect attaches to it. */
class ForeignBlock  : public StatusLine
{
protected:
    void SetUp() override
    {
        receiver = window.receiver (foreignBus);
        ASSERT_TRUE (receiver->isMapped());
        receiver->write<std::uint32_t> (0, foreignMagic);
        receiver->write<std::uint64_t> (24, 1234);      // writeCounter
        receiver->write<std::uint64_t> (32, 77);        // receiverHeartbeat
        receiver->write<double> (16, 22050.0);

        useBus (foreignBus);
        ASSERT_TRUE (window.processor.busWriter.versionMismatch.load());
    }

    static void waitMs (int ms)     { std::this_thread::sleep_for (std::chrono::milliseconds (ms)); }

    static constexpr int foreignBus = 3;
    std::unique_ptr<ReceiverView> receiver;
};

TEST_F (ForeignBlock, MismatchShowsUntilTheBlockHasBeenQuietForTwoSecondsThenTheNextTextShowsAtOnce)
{
    auto& editor = openWindow();
    int t = 0;
    const Line mismatchLine { mismatch, troubleColour };

    // The first look starts the watch.
    tick (t);
    EXPECT_TRUE (lineIs (editor, mismatchLine, t));

    // Activity restarts the watch: 2.2 s after the first look, but only 1 s after the change.
    waitMs (1200);
    receiver->write<std::uint64_t> (32, 78);
    tick (t);
    EXPECT_TRUE (lineIs (editor, mismatchLine, t));

    waitMs (1000);
    tick (t);
    EXPECT_TRUE (lineIs (editor, mismatchLine, t));
    EXPECT_EQ (receiver->magic(), foreignMagic);

    // Quiet for 2.2 s now: this tick takes the block over and already shows what comes next.
    // The heartbeat changed two ticks ago, so the receiver still counts as alive; the cleared
    // block holds rate 0.
    waitMs (1200);
    tick (t);
    EXPECT_TRUE (lineIs (editor, { connected ("0"), connectedColour }, t));
    EXPECT_TRUE (receiver->isFreshlyStamped());
    EXPECT_FALSE (window.processor.busWriter.versionMismatch.load());

    // The cleared heartbeat differs from the last one seen, which counts as one more change.
    for (const auto* expected : { "C", "C", "C", "N" })
    {
        tick (t);
        EXPECT_TRUE (lineIs (editor, *expected == 'C' ? Line { connected ("0"), connectedColour }
                                                      : Line { noReceiver ('D'), noReceiverColour }, t));
    }

    // Sending resumes into the block that was taken over.
    processBlock (44100.0);
    EXPECT_EQ (receiver->sampleRate(), 44100.0);
    EXPECT_EQ (receiver->writeCounter(), 1u);
}

TEST_F (ForeignBlock, WhilePausedTheMismatchStillShowsAndTheTakeoverStillRuns)
{
    window.processor.enabled = false;
    auto& editor = openWindow();
    int t = 0;

    tick (t);
    EXPECT_TRUE (lineIs (editor, { mismatch, troubleColour }, t));

    waitMs (2100);
    tick (t);
    EXPECT_TRUE (lineIs (editor, { paused, dimText }, t));
    EXPECT_TRUE (receiver->isFreshlyStamped());
    EXPECT_FALSE (window.processor.busWriter.versionMismatch.load());
}

// Nothing is sent into a foreign block, so no collision can be counted there; the line stays on
// the mismatch whatever the heartbeat does.
TEST_F (ForeignBlock, MismatchOutranksALiveReceiverAndNothingIsSent)
{
    auto& editor = openWindow();
    int t = 0;

    for (int i = 0; i < 4; ++i)
    {
        receiver->write<std::uint64_t> (32, receiver->heartbeat() + 1);
        processBlock();
        tick (t);
        EXPECT_TRUE (lineIs (editor, { mismatch, troubleColour }, t));
    }

    EXPECT_EQ (receiver->writeCounter(), 1234u);
    EXPECT_EQ (receiver->sampleRate(), 22050.0);
}

} // namespace
} // namespace vellumtone::test
