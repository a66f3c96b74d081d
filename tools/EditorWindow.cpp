#include "EditorWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

namespace vellumtone::host
{

namespace
{
    int ignoreXError (Display*, XErrorEvent*)
    {
        return 0;
    }
}

EditorWindow::EditorWindow (juce::AudioPluginInstance& instanceToShow)
    : DocumentWindow (instanceToShow.getName(), juce::Colours::black, 0, true),
      instance (instanceToShow)
{
    if (auto* editor = instance.createEditorIfNeeded())
    {
        setUsingNativeTitleBar (true);
        setContentOwned (editor, true);
        setResizable (editor->isResizable(), false);
        setTopLeftPosition (40, 40);
        setVisible (true);
    }
}

EditorWindow::~EditorWindow()
{
    // The editor goes first, while the instance that it belongs to is still told about it.
    if (auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (getContentComponent()))
        instance.editorBeingDeleted (editor);

    clearContentComponent();
}

juce::Image EditorWindow::snapshot()
{
    auto* content = getContentComponent();

    if (content == nullptr)
        return {};

    auto image = content->createComponentSnapshot (content->getLocalBounds());

    // The plug-in draws into a native child window of its own, which JUCE's snapshot cannot see;
    // the X server can, so the pixels come from there when the window is on screen.
    auto* peer = getPeer();
    auto* display = peer != nullptr ? XOpenDisplay (nullptr) : nullptr;

    if (display == nullptr)
        return image;

    const auto window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    const auto area = peer->getAreaCoveredBy (*content) * peer->getPlatformScaleFactor();

    if (auto* x = XGetImage (display, window, area.getX(), area.getY(),
                             (unsigned int) area.getWidth(), (unsigned int) area.getHeight(), AllPlanes, ZPixmap))
    {
        juce::Image grabbed (juce::Image::ARGB, area.getWidth(), area.getHeight(), false);
        const juce::Image::BitmapData pixels (grabbed, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < area.getHeight(); ++y)
            for (int px = 0; px < area.getWidth(); ++px)
            {
                const auto value = XGetPixel (x, px, y);
                pixels.setPixelColour (px, y, juce::Colour ((juce::uint8) ((value >> 16) & 0xff),
                                                            (juce::uint8) ((value >> 8) & 0xff),
                                                            (juce::uint8) (value & 0xff)));
            }

        XDestroyImage (x);
        image = grabbed;
    }

    XCloseDisplay (display);
    return image;
}

bool EditorWindow::hasDisplay()
{
    const auto* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0;
}

void EditorWindow::prepareDisplay()
{
    XInitThreads();
    XSetErrorHandler (ignoreXError);
}

void EditorWindow::runMessageLoopFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, milliseconds);

    while (juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (juce::jmin (50, (int) (end - juce::Time::getMillisecondCounter())));
}

} // namespace vellumtone::host
