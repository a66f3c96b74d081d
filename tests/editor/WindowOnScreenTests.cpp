#include "RealPointer.h"
#include "WindowTestSupport.h"
#include "XErrorHandling.h"

#include <cstdlib>
#include <vector>

namespace vellumtone::test
{
namespace
{

const juce::Colour hoverRimColour { 0xFF3A3A48u };
const juce::Colour hoverPointerColour { 0xFFFFFFFFu };

bool hasDisplay()
{
    const auto* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0;
}

/** A component put on screen as a window of its own, with the pointer moved about over it the
    way the windowing system reports it: through the window's peer and JUCE's main mouse source.
*/
class OnScreen
{
public:
    explicit OnScreen (juce::Component& c) : component (c)
    {
        component.setTopLeftPosition (60, 60);
        component.addToDesktop (0);
        component.setVisible (true);
    }

    ~OnScreen()
    {
        moveTo ({ -100.0f, -100.0f });
        component.removeFromDesktop();
    }

    void moveTo (juce::Point<float> position)
    {
        send (position, {});
    }

    void click (juce::Point<float> position)
    {
        send (position, juce::ModifierKeys::leftButtonModifier);
        send (position, {});
    }

    void doubleClick (juce::Point<float> position)
    {
        click (position);
        click (position);
    }

private:
    void send (juce::Point<float> position, juce::ModifierKeys buttons)
    {
        time += 30;

        if (auto* peer = component.getPeer())
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, buttons,
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    }

    juce::Component& component;
    juce::int64 time = juce::Time::currentTimeMillis();
};

class WindowOnScreen  : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! hasDisplay())
            GTEST_SKIP() << "needs a display: run under xvfb-run";

        ignoreXErrors();
    }
};

/** The big knob of the knob tests (200 x 200, centre (100, 72)), where strokes cover whole pixels. */
struct BigKnob
{
    BigKnob()
    {
        knob.setRange (-12.0, 24.0, 0.5);
        knob.setTextValueSuffix (" dB");
        knob.setValue (6.0, juce::dontSendNotification);
        knob.setSize (200, 200);
    }

    juce::Image paint()
    {
        auto image = makeCanvas (200, 200);
        juce::Graphics g (image);
        knob.paint (g);
        return image;
    }

    static juce::Image text (const juce::String& s, juce::Colour colour)
    {
        auto image = makeCanvas (200, 200);
        juce::Graphics g (image);
        g.setFont (getUiFont (36.0f));
        g.setColour (colour);
        g.drawFittedText (s, labelStrip, juce::Justification::centred, 1, 0.65f);
        return image;
    }

    static inline const juce::Rectangle<int> labelStrip { 0, 144, 200, 56 };
    static constexpr juce::Point<int> rimPixel { 100, 128 };   // below the disc, in the track's gap: rim only
    static constexpr juce::Point<int> pointerPixel { 99, 28 };   // inside the vertical pointer at 6 dB
    static constexpr juce::Point<int> discPixel { 100, 72 };

    VoiceKnob knob { "SEND" };
};

juce::Colour hoverDiscAt (juce::Point<int> p)
{
    // The hovered disc's gradient over the knob square (28, 0, 144, 144).
    auto image = makeCanvas (200, 200);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF141420u), 28.0f, 0.0f, juce::Colour (0xFF0F0F18u), 28.0f, 144.0f, false));
    g.fillAll();
    return image.getPixelAt (p.x, p.y);
}

//==============================================================================
TEST_F (WindowOnScreen, HoveredKnobShowsItsValueWithTheLighterSurface)
{
    BigKnob big;
    OnScreen screen (big.knob);

    const auto before = big.paint();
    EXPECT_TRUE (areasEqual (before, BigKnob::text ("SEND", dimText), BigKnob::labelStrip));

    screen.moveTo ({ 100.0f, 72.0f });
    ASSERT_TRUE (big.knob.isMouseOverOrDragging());

    const auto hovered = big.paint();
    EXPECT_TRUE (areasEqual (hovered, BigKnob::text ("6.0 dB", themeAccent), BigKnob::labelStrip));
    EXPECT_TRUE (pixelIs (hovered, BigKnob::rimPixel.x, BigKnob::rimPixel.y, hoverRimColour));
    EXPECT_TRUE (pixelIs (hovered, BigKnob::pointerPixel.x, BigKnob::pointerPixel.y, hoverPointerColour));
    EXPECT_TRUE (pixelIs (hovered, BigKnob::discPixel.x, BigKnob::discPixel.y, hoverDiscAt (BigKnob::discPixel)));

    // Leaving puts the label back.
    screen.moveTo ({ 300.0f, 300.0f });
    EXPECT_FALSE (big.knob.isMouseOverOrDragging());
    EXPECT_TRUE (imagesEqual (big.paint(), before));
}

TEST_F (WindowOnScreen, HoverTextTakesTheSuffixesAndFallsBackToDecimalPlaces)
{
    struct Case
    {
        const char* name;
        juce::String valueSuffix;
        bool sliderHasNoText;
        int decimalPlaces;
        juce::Colour arcColour;
        const char* expected;
        juce::Colour expectedColour;
    };

    const juce::Colour violet { 0x809050F0u };

    const Case cases[] =
    {
        { "slider text and suffix",       " send", false, 1, {},     "6.0 dB send", themeAccent },
        { "no slider text",               {},      true,  1, {},     "6.0",       themeAccent },
        { "no slider text, 3 decimals",   "!",     true,  3, {},     "6.000!",    themeAccent },
        { "own arc colour",               {},      false, 1, violet, "6.0 dB",    violet },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BigKnob big;
        big.knob.valueSuffix = c.valueSuffix;
        big.knob.decimalPlaces = c.decimalPlaces;
        big.knob.arcColour = c.arcColour;

        if (c.sliderHasNoText)
        {
            big.knob.textFromValueFunction = [] (double) { return juce::String(); };
            big.knob.setTextValueSuffix ({});
        }

        OnScreen screen (big.knob);
        screen.moveTo ({ 100.0f, 72.0f });
        ASSERT_TRUE (big.knob.isMouseOverOrDragging());

        EXPECT_TRUE (areasEqual (big.paint(), BigKnob::text (c.expected, c.expectedColour), BigKnob::labelStrip));
    }
}

TEST_F (WindowOnScreen, DisabledKnobUnderTheMouseIsDrawnAsNotHovered)
{
    BigKnob big;
    big.knob.setEnabled (false);
    OnScreen screen (big.knob);
    screen.moveTo ({ 100.0f, 72.0f });

    ASSERT_TRUE (big.knob.isMouseOverOrDragging());

    // Exactly what a disabled knob away from the mouse shows: the label, the plain surface.
    BigKnob away;
    away.knob.setEnabled (false);
    EXPECT_TRUE (imagesEqual (big.paint(), away.paint()));
    EXPECT_TRUE (areasEqual (big.paint(), BigKnob::text ("SEND", dimText), BigKnob::labelStrip));
}

// The whole window on screen, used with the pointer as a user would.
TEST_F (WindowOnScreen, ClicksOnTheToggleAndADoubleClickOnTheKnobWriteThrough)
{
    OpenWindow window;
    auto& processor = window.processor;
    auto& editor = window.open();
    OnScreen screen (editor);

    const auto toggleCentre = editor.sendButton.getBounds().getCentre().toFloat();
    const auto knobCentre = editor.trimKnob.getBounds().toFloat().getTopLeft() + juce::Point<float> (26.0f, 18.0f);

    screen.click (toggleCentre);
    EXPECT_FALSE (processor.enabled.load());
    EXPECT_FALSE (editor.sendButton.getToggleState());

    screen.click (toggleCentre);
    EXPECT_TRUE (processor.enabled.load());

    editor.trimKnob.setValue (7.5, juce::sendNotificationSync);
    ASSERT_EQ (processor.gainDb.load(), 7.5f);

    screen.doubleClick (knobCentre);
    EXPECT_EQ (editor.trimKnob.getValue(), 0.0);
    EXPECT_EQ (processor.gainDb.load(), 0.0f);

    // Hovering the knob inside the window shows its value in place of the label.
    screen.moveTo (knobCentre);
    EXPECT_TRUE (editor.trimKnob.isMouseOverOrDragging());
}

// What the window shows on screen is what it paints: the status timer runs from the message
// loop and repaints the line.
TEST_F (WindowOnScreen, StatusTimerRunsFromTheMessageLoop)
{
    OpenWindow window;
    auto& editor = window.open();
    OnScreen screen (editor);

    EXPECT_EQ (editor.statusText, "Starting...");

    EXPECT_TRUE (dispatchMessagesUntil ([&] { return editor.statusText == "No Vellumtone on bus A"; }, 2000));
    EXPECT_EQ (editor.statusText, "No Vellumtone on bus A");
    EXPECT_EQ (editor.statusColour, noReceiverColour);
}

//==============================================================================
/** The tooltip windows on show, whether children of `window` or windows of their own. */
std::vector<juce::TooltipWindow*> visibleTooltips (juce::Component& window)
{
    std::vector<juce::TooltipWindow*> tips;

    const auto add = [&tips] (juce::Component* c)
    {
        if (auto* tip = dynamic_cast<juce::TooltipWindow*> (c))
            if (tip->isVisible())
                tips.push_back (tip);
    };

    for (auto* child : window.getChildren())
        add (child);

    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        add (desktop.getComponent (i));

    return tips;
}

/** The item of an open pop-up menu that shows the text, found as assistive technology finds it. */
juce::Component* menuItemShowing (juce::Component& menu, const juce::String& text)
{
    for (auto* item : menu.getChildren())
        if (auto* handler = item->getAccessibilityHandler())
            if (handler->getTitle() == text)
                return item;

    return nullptr;
}

/** The whole window on screen, used with the display's own pointer. */
class WindowUnderTheRealPointer  : public WindowOnScreen
{
protected:
    void SetUp() override
    {
        WindowOnScreen::SetUp();

        if (IsSkipped())
            return;

        if (! pointer.isAvailable())
            GTEST_SKIP() << "the display has no XTEST extension";

        screen = std::make_unique<OnScreen> (editor);
        ASSERT_TRUE (activate (editor));
    }

    void TearDown() override
    {
        screen.reset();
    }

    /** Brings the window to the front with the keyboard focus, as the window manager does for
        the host's window that the user works in: JUCE shows tooltips and keeps pop-up menus
        open only while its process is the active one. The focus can be given only once the
        server has mapped the window, which the message loop learns.
    */
    static bool activate (juce::Component& c)
    {
        return dispatchMessagesUntil ([&c]
        {
            c.toFront (true);
            return juce::Process::isForegroundProcess();
        });
    }

    static void runMessagesFor (int milliseconds)
    {
        dispatchMessagesUntil ([] { return false; }, milliseconds);
    }

    void moveTo (juce::Point<int> screenPosition)
    {
        pointer.moveTo (screenPosition.x, screenPosition.y);
    }

    void click (juce::Point<int> screenPosition)
    {
        moveTo (screenPosition);
        pointer.press();
        runMessagesFor (50);
        pointer.release();
    }

    /** Opens the selector's menu with a click and clicks the item with the text, as a user does. */
    void choose (const juce::String& itemText)
    {
        click (editor.busSelector.getScreenBounds().getCentre());

        juce::Component* menu = nullptr;
        ASSERT_TRUE (dispatchMessagesUntil ([&menu]
        {
            menu = juce::Component::getCurrentlyModalComponent();
            return menu != nullptr && menu->isShowing();
        }));

        auto* item = menuItemShowing (*menu, itemText);
        ASSERT_NE (item, nullptr);

        // The menu ignores a release in its first 250 ms; meanwhile its timer sees the pointer
        // come over the item and highlights it.
        moveTo (item->getScreenBounds().getCentre());
        runMessagesFor (400);

        click (item->getScreenBounds().getCentre());
        ASSERT_TRUE (dispatchMessagesUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
    }

    RealPointer pointer;
    OpenWindow window;
    VoiceSendProcessor& processor = window.processor;
    VoiceSendEditor& editor = window.open();
    std::unique_ptr<OnScreen> screen;
};

TEST_F (WindowUnderTheRealPointer, RestingOnTheKnobShowsItsWholeTooltipInTheBaseLook)
{
    // A spot of the window with no control and so no tip: the title row.
    const auto titleRowPoint = editor.getScreenPosition() + juce::Point<int> (160, 30);
    moveTo (titleRowPoint);
    runMessagesFor (200);

    // JUCE shows no tip at the spot where the mouse last went down, and the other tests click
    // the knob's centre: this spot is off it.
    const auto restingPoint = editor.trimKnob.getScreenBounds().getTopLeft() + juce::Point<int> (20, 14);
    moveTo (restingPoint);

    ASSERT_TRUE (dispatchMessagesUntil ([this] { return ! visibleTooltips (editor).empty(); }, 4000));
    const auto tips = visibleTooltips (editor);
    ASSERT_EQ (tips.size(), 1u);
    auto& tip = *tips.front();

    // A window of its own, placed and drawn as JUCE's own look places and draws the knob's text:
    // the window's look leaves tooltips to its base. The tip is wider than the window, and shows
    // whole all the same.
    const auto text = editor.trimKnob.getTooltip();
    juce::LookAndFeel_V4 base;
    EXPECT_EQ (tip.getParentComponent(), nullptr);
    EXPECT_TRUE (tip.isOnDesktop());

    const auto userArea = juce::Desktop::getInstance().getDisplays().getDisplayForPoint (restingPoint)->userArea;
    const auto expectedBounds = base.getTooltipBounds (text, restingPoint, userArea);
    EXPECT_EQ (tip.getScreenBounds(), expectedBounds);
    EXPECT_GT (expectedBounds.getWidth(), editor.getWidth());

    auto expected = makeCanvas (tip.getWidth(), tip.getHeight());
    {
        juce::Graphics g (expected);
        base.drawTooltip (g, text, tip.getWidth(), tip.getHeight());
    }

    const auto shown = tip.createComponentSnapshot (tip.getLocalBounds(), true, 1.0f);
    EXPECT_TRUE (areasEqual (shown, expected, tip.getLocalBounds().reduced (3)));

    // Off the knob the tip goes.
    moveTo (titleRowPoint);
    ASSERT_TRUE (dispatchMessagesUntil ([this] { return visibleTooltips (editor).empty(); }));
}

// Each window shows its own components' tips only: with a second window open, resting on one
// window's knob shows one tip, not one per window.
TEST_F (WindowUnderTheRealPointer, ASecondWindowShowsNoSecondTip)
{
    OpenWindow secondWindow;
    auto& second = secondWindow.open();
    OnScreen secondOnScreen (second);
    second.setTopLeftPosition (editor.getScreenBounds().getRight() + 40, editor.getScreenY());
    ASSERT_TRUE (activate (editor));

    moveTo (editor.trimKnob.getScreenBounds().getTopLeft() + juce::Point<int> (20, 14));
    ASSERT_TRUE (dispatchMessagesUntil ([this] { return ! visibleTooltips (editor).empty(); }, 4000));
    runMessagesFor (600);
    EXPECT_EQ (visibleTooltips (editor).size(), 1u);
}

// A restore moves the processor to bus D while the selector, left alone, still shows bus A:
// choosing bus A must still send there, though the selection does not change.
TEST_F (WindowUnderTheRealPointer, ChoosingTheBusTheSelectorShowsSendsThere)
{
    restore (processor, 3, true, 0.0);
    ASSERT_EQ (processor.busWriter.mappedBusIndex.load(), 3);
    ASSERT_EQ (editor.busSelector.getText(), "Bus A");
    auto receiverOnA = window.receiver (0);
    auto receiverOnD = window.receiver (3);

    choose ("Bus A");

    ASSERT_TRUE (dispatchMessagesUntil ([this] { return processor.busIndex.load() == 0; }));
    EXPECT_EQ (processor.busWriter.mappedBusIndex.load(), 0);
    EXPECT_EQ (editor.busSelector.getText(), "Bus A");

    sendOneSilentBlock (processor);
    EXPECT_EQ (receiverOnA->writeCounter(), 1u);
    EXPECT_EQ (receiverOnD->writeCounter(), 0u);
}

// The same restore, and the user picks the bus the processor is already on: the selector follows
// and the bus keeps the block it has.
TEST_F (WindowUnderTheRealPointer, ChoosingTheProcessorsOwnBusKeepsItsBlock)
{
    restore (processor, 3, true, 0.0);
    auto* const viewBefore = processor.busWriter.view.load();
    platform::removeSharedMemory (window.names.blockName (3).toRawUTF8());

    choose ("Bus D");

    EXPECT_TRUE (dispatchMessagesUntil ([this] { return editor.busSelector.getText() == "Bus D"; }));

    // Whatever the menu and the selector posted has run by now.
    runMessagesFor (200);
    EXPECT_EQ (processor.busIndex.load(), 3);
    EXPECT_EQ (processor.busWriter.view.load(), viewBefore);
    EXPECT_FALSE (blockNameExists (window, 3));
}

} // namespace
} // namespace vellumtone::test
