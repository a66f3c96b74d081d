/*
 * Opens the voice-send editor on a processor and checks how its controls and the processor's
 * atomics act on each other. Opening reads the bus, the sending flag and the trim without storing
 * anything back. Each control change writes straight to the processor. A restore leaves the
 * controls where the user put them, while the status line catches up at the next timerCallback.
 * Closing the window leaves the bus sending. Bus choices are checked through the writer's mapped
 * index and view pointer, and through whether the block's name exists, which tells opening a block
 * apart from keeping the one already mapped.
 */
#include "WindowTestSupport.h"

namespace vellumtone::test
{
namespace
{

// The fixture only builds the window; each test opens the editor itself, so the processor can be
// changed first.
class EditorWindow  : public ::testing::Test
{
protected:
    OpenWindow window;
    VoiceSendProcessor& processor = window.processor;
};

//==============================================================================
TEST (EditorOpening, ShowsTheProcessorsValuesWithoutWritingAnythingBack)
{
    OpenWindow window ([] (VoiceSendProcessor& p)
    {
        p.selectBus (3);
        p.enabled = false;
        p.gainDb = 6.3f;   // off the knob's grid: a write-back would store 6.5
    });

    auto& processor = window.processor;
    auto* const viewBefore = processor.busWriter.view.load();
    ASSERT_NE (viewBefore, nullptr);
    // With the name removed, any reopening of the block by the editor would create it again, which
    // the last check rules out.
    platform::removeSharedMemory (window.names.blockName (3).toRawUTF8());

    auto& editor = window.open();

    // Selector ids are the bus index plus one, so index 3 shows as id 4.
    EXPECT_EQ (editor.busSelector.getSelectedId(), 4);
    EXPECT_EQ (editor.busSelector.getText(), "Bus D");
    EXPECT_EQ (editor.sendButton.getButtonText(), "SENDING");
    EXPECT_FALSE (editor.sendButton.getToggleState());
    EXPECT_TRUE (editor.sendButton.getClickingTogglesState());
    // The knob snaps 6.3 to its 0.5 grid and shows 6.5, while the processor below still holds 6.3.
    EXPECT_EQ (editor.trimKnob.getValue(), 6.5);

    EXPECT_EQ (processor.busIndex.load(), 3);
    EXPECT_FALSE (processor.enabled.load());
    EXPECT_EQ (processor.gainDb.load(), 6.3f);
    EXPECT_EQ (processor.busWriter.view.load(), viewBefore);
    EXPECT_EQ (processor.busWriter.mappedBusIndex.load(), 3);
    EXPECT_FALSE (blockNameExists (window, 3));
}

TEST_F (EditorWindow, ControlsCarryTheirFixedSettings)
{
    auto& editor = window.open();

    ASSERT_EQ (editor.busSelector.getNumItems(), 8);

    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (editor.busSelector.getItemId (i), i + 1);
        EXPECT_EQ (editor.busSelector.getItemText (i), "Bus " + juce::String::charToString ((juce::juce_wchar) ('A' + i)));
    }

    EXPECT_EQ (editor.trimKnob.getMinimum(), -12.0);
    EXPECT_EQ (editor.trimKnob.getMaximum(), 24.0);
    EXPECT_EQ (editor.trimKnob.getInterval(), 0.5);
    EXPECT_EQ (editor.trimKnob.getTextFromValue (3.5), "3.5 dB");
    EXPECT_EQ (editor.trimKnob.label, "SEND");
    EXPECT_TRUE (editor.trimKnob.hasDefaultValue);
    EXPECT_EQ (editor.trimKnob.defaultValue, 0.0);
    EXPECT_EQ (editor.trimKnob.getTooltip(), "Trim on the SENT copy only - your track is untouched.\n"
                                             "Raise it if the receiving Vellumtone reads too quiet.");

    EXPECT_EQ (&editor.getLookAndFeel(), &editor.lnf);
    EXPECT_EQ (&editor.busSelector.getLookAndFeel(), &editor.lnf);
    EXPECT_EQ (editor.getAudioProcessor(), &processor);
}

TEST_F (EditorWindow, ClickingTheToggleWritesTheSendingFlag)
{
    auto& editor = window.open();
    ASSERT_TRUE (processor.enabled.load());

    // A click arrives as a message, as it does from the keyboard or from accessibility.
    editor.sendButton.triggerClick();
    // triggerClick posts the click, so the flag changes only after dispatchMessagesUntil has
    // pumped messages until the condition holds.
    EXPECT_TRUE (dispatchMessagesUntil ([&] { return ! processor.enabled.load(); }));
    EXPECT_FALSE (editor.sendButton.getToggleState());

    editor.sendButton.triggerClick();
    EXPECT_TRUE (dispatchMessagesUntil ([&] { return processor.enabled.load(); }));
    EXPECT_TRUE (editor.sendButton.getToggleState());
}

TEST_F (EditorWindow, ChoosingAnotherBusStoresItAndOpensItsBlock)
{
    auto& editor = window.open();

    // Id 6 is index 5. The synchronous notification runs the editor's handler before setSelectedId
    // returns.
    editor.busSelector.setSelectedId (6, juce::sendNotificationSync);

    EXPECT_EQ (processor.busIndex.load(), 5);
    EXPECT_EQ (processor.busWriter.mappedBusIndex.load(), 5);
    EXPECT_NE (processor.busWriter.view.load(), nullptr);
    EXPECT_TRUE (blockNameExists (window, 5));

    // What the processor sends now lands on bus F.
    auto receiver = window.receiver (5);
    // One silent block must move the counter from zero to exactly one.
    sendOneSilentBlock (processor);
    EXPECT_EQ (receiver->writeCounter(), 1u);
}

// The selector shows bus A while a restore has moved the processor to bus C behind its back.
TEST_F (EditorWindow, ChoosingTheBusAlreadyMappedDoesNothing)
{
    auto& editor = window.open();
    // restore moves the processor to index 2 without moving the selector, which still shows id 1.
    restore (processor, 2, true, 0.0);
    ASSERT_EQ (editor.busSelector.getSelectedId(), 1);

    auto* const viewBefore = processor.busWriter.view.load();
    // Only a fresh open could bring the name back, so its absence after the choice shows that the
    // mapped view was kept.
    platform::removeSharedMemory (window.names.blockName (2).toRawUTF8());

    editor.busSelector.setSelectedId (3, juce::sendNotificationSync);

    EXPECT_EQ (processor.busIndex.load(), 2);
    EXPECT_EQ (processor.busWriter.view.load(), viewBefore);
    EXPECT_FALSE (blockNameExists (window, 2));
}

TEST_F (EditorWindow, ChoosingTheCurrentBusWhileNothingIsMappedOpensIt)
{
    auto& editor = window.open();
    restore (processor, 2, true, 0.0);
    // close() leaves nothing mapped while busIndex stays 2, so the same choice must now open the
    // block.
    processor.busWriter.close();

    editor.busSelector.setSelectedId (3, juce::sendNotificationSync);

    EXPECT_EQ (processor.busIndex.load(), 2);
    EXPECT_NE (processor.busWriter.view.load(), nullptr);
    EXPECT_EQ (processor.busWriter.mappedBusIndex.load(), 2);
}

TEST_F (EditorWindow, DoubleClickingTheKnobStoresZeroDecibels)
{
    auto& editor = window.open();
    editor.trimKnob.setValue (9.5, juce::sendNotificationSync);
    ASSERT_EQ (processor.gainDb.load(), 9.5f);

    // A click count of 2 at a point inside the 52 x 50 knob; the knob's default of 0.0 replaces
    // 9.5 and reaches the processor.
    editor.trimKnob.mouseDoubleClick (mouseEventFor (editor.trimKnob, { 26.0f, 18.0f }, 2));

    EXPECT_EQ (editor.trimKnob.getValue(), 0.0);
    EXPECT_EQ (processor.gainDb.load(), 0.0f);
}

TEST_F (EditorWindow, MovingTheKnobStoresItsValue)
{
    auto& editor = window.open();

    for (const auto value : { -12.0, -0.5, 3.5, 24.0 })
    {
        editor.trimKnob.setValue (value, juce::sendNotificationSync);
        EXPECT_EQ (processor.gainDb.load(), (float) value);
    }
}

// A restore while the window is open leaves the controls where the user left them; the status
// line follows the restored values at the next tick.
TEST_F (EditorWindow, RestoreLeavesTheControlsAloneWhileTheStatusLineFollows)
{
    auto& editor = window.open();
    editor.trimKnob.setValue (3.0, juce::sendNotificationSync);

    for (int i = 0; i < 3; ++i)
        editor.timerCallback();

    ASSERT_EQ (editor.statusText, "No Vellumtone on bus A");

    // A restore to index 5 with sending off and -6 dB: the status reports the pause, while the
    // selector, toggle and knob keep bus A, on and 3.0.
    restore (processor, 5, false, -6.0);
    editor.timerCallback();

    EXPECT_EQ (editor.statusText, "Send paused");
    EXPECT_EQ (editor.busSelector.getSelectedId(), 1);
    EXPECT_TRUE (editor.sendButton.getToggleState());
    EXPECT_EQ (editor.trimKnob.getValue(), 3.0);
    EXPECT_EQ (processor.gainDb.load(), -6.0f);

    restore (processor, 5, true, -6.0);
    editor.timerCallback();

    EXPECT_EQ (editor.statusText, "No Vellumtone on bus F");
    EXPECT_EQ (editor.statusColour, noReceiverColour);
    EXPECT_EQ (editor.busSelector.getSelectedId(), 1);

    // The next change of a control writes over the restored value.
    editor.trimKnob.setValue (1.0, juce::sendNotificationSync);
    EXPECT_EQ (processor.gainDb.load(), 1.0f);
}

TEST (EditorOpening, ARestoredTrimOutsideTheRangeShowsClampedWhileTheProcessorKeepsIt)
{
    OpenWindow window ([] (VoiceSendProcessor& p) { restore (p, 0, true, 30.0); });
    auto& processor = window.processor;
    auto& editor = window.open();

    // 30 dB is above the knob's 24 dB maximum, so the knob clamps while the processor keeps 30.
    EXPECT_EQ (editor.trimKnob.getValue(), 24.0);
    EXPECT_EQ (processor.gainDb.load(), 30.0f);

    // The send keeps the +30 dB: a peak of 0.01 goes out at 0.316.
    processor.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    buffer.setSample (0, 10, 0.01f);
    buffer.setSample (1, 10, 0.01f);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    // +30 dB is a gain of 10^(30/20) = 10^1.5, about 31.62, and peakLevel holds the peak after
    // that trim.
    EXPECT_NEAR (processor.peakLevel.load(), 0.01f * std::pow (10.0f, 1.5f), 1.0e-5f);

    editor.trimKnob.setValue (12.0, juce::sendNotificationSync);
    EXPECT_EQ (processor.gainDb.load(), 12.0f);
}

TEST (EditorOpening, EachWindowStartsAfreshFromTheProcessor)
{
    OpenWindow window;
    auto& processor = window.processor;

    {
        auto& first = window.open();
        first.busSelector.setSelectedId (3, juce::sendNotificationSync);
        first.trimKnob.setValue (-3.0, juce::sendNotificationSync);
        processor.enabled = false;

        // These ticks change the first window's own status and counters; the second window must
        // start with none of them.
        for (int i = 0; i < 5; ++i)
            first.timerCallback();

        window.close();
    }

    // The bus, trim and flag come back from the processor, which the first window wrote to.
    auto& second = window.open();
    EXPECT_EQ (second.busSelector.getText(), "Bus C");
    EXPECT_EQ (second.trimKnob.getValue(), -3.0);
    EXPECT_FALSE (second.sendButton.getToggleState());
    EXPECT_EQ (second.statusText, "Starting...");
    EXPECT_EQ (second.lastHeartbeat, 0u);
    EXPECT_EQ (second.staleTicks, 0);
    EXPECT_EQ (second.lastCollisionCount, 0);
}

// The host owns the window through the processor's createEditor and deletes it when it closes;
// the processor and its bus carry on.
TEST (EditorOpening, ClosingTheWindowLeavesTheProcessorSending)
{
    OpenWindow window;
    auto& processor = window.processor;
    auto receiver = window.receiver (0);

    for (int i = 0; i < 3; ++i)
    {
        // createEditorIfNeeded makes this the active editor, and editorBeingDeleted clears that
        // before the unique_ptr deletes it.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (dynamic_cast<VoiceSendEditor*> (editor.get()), nullptr);
        EXPECT_EQ (processor.getActiveEditor(), editor.get());
        processor.editorBeingDeleted (editor.get());
    }

    sendOneSilentBlock (processor);
    EXPECT_EQ (receiver->writeCounter(), 1u);
}

} // namespace
} // namespace vellumtone::test
