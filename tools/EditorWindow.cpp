#include "EditorWindow.h"

#if JUCE_LINUX
 #include <X11/Xlib.h>
 #include <X11/Xutil.h>
#endif

#include <cstdlib>

namespace vellumtone::host
{

#if JUCE_LINUX
namespace
{
    int ignoreXError (Display*, XErrorEvent*)
    {
        return 0;
    }
}
#endif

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

   #if JUCE_LINUX
    // The plug-in draws into a native child window of its own, which JUCE's snapshot cannot see;
    // the X server can, so the pixels come from there when the window is on screen.
    auto* peer = getPeer();
    auto* display = peer != nullptr ? XOpenDisplay (nullptr) : nullptr;

    if (display == nullptr)
        return image;

    const auto window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    const auto area = peer->getAreaCoveredBy (*content) * peer->getPlatformScaleFactor();

    if (auto* xImage = XGetImage (display, window, area.getX(), area.getY(),
                                  (unsigned int) area.getWidth(), (unsigned int) area.getHeight(), AllPlanes, ZPixmap))
    {
        // Pixels come as 0xRRGGBB in the 24-bit true-colour visual that X servers default to.
        juce::Image grabbed (juce::Image::ARGB, area.getWidth(), area.getHeight(), false);
        const juce::Image::BitmapData pixels (grabbed, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < area.getHeight(); ++y)
            for (int px = 0; px < area.getWidth(); ++px)
            {
                const auto value = XGetPixel (xImage, px, y);
                pixels.setPixelColour (px, y, juce::Colour ((juce::uint8) ((value >> 16) & 0xff),
                                                            (juce::uint8) ((value >> 8) & 0xff),
                                                            (juce::uint8) (value & 0xff)));
            }

        XDestroyImage (xImage);
        image = grabbed;
    }

    XCloseDisplay (display);
   #endif

    return image;
}

bool EditorWindow::hasDisplay()
{
   #if JUCE_LINUX
    const auto* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0;
   #else
    return true;
   #endif
}

void EditorWindow::prepareDisplay()
{
   #if JUCE_LINUX
    XInitThreads();
    XSetErrorHandler (ignoreXError);
   #endif
}

void EditorWindow::runMessageLoopFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, milliseconds);

    while (juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (juce::jmin (50, (int) (end - juce::Time::getMillisecondCounter())));
}

} // namespace vellumtone::host
