#include "RealPointer.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX
 #include <X11/Xlib.h>
 #include <X11/extensions/XTest.h>
#endif

namespace vellumtone::test
{

#if JUCE_LINUX
namespace
{
    constexpr unsigned int leftButton = 1;

    Display* asDisplay (void* d)    { return static_cast<Display*> (d); }
}

RealPointer::RealPointer()
{
    if (auto* d = XOpenDisplay (nullptr))
    {
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;

        if (XTestQueryExtension (d, &eventBase, &errorBase, &major, &minor))
            display = d;
        else
            XCloseDisplay (d);
    }
}

RealPointer::~RealPointer()
{
    if (display == nullptr)
        return;

    // A test that stops halfway must not leave the button held for the next one.
    if (pressed)
        release();

    auto* d = asDisplay (display);
    const auto screen = DefaultScreen (d);
    moveTo (DisplayWidth (d, screen) - 1, DisplayHeight (d, screen) - 1);

    XCloseDisplay (asDisplay (display));
}

// Each call waits until the server has taken the event, so the test's next look at JUCE's
// message loop can find it there.
void RealPointer::moveTo (int x, int y)
{
    if (display == nullptr)
        return;

    XTestFakeMotionEvent (asDisplay (display), -1, x, y, CurrentTime);
    XSync (asDisplay (display), False);
}

void RealPointer::press()
{
    if (display == nullptr)
        return;

    XTestFakeButtonEvent (asDisplay (display), leftButton, True, CurrentTime);
    XSync (asDisplay (display), False);
    pressed = true;
}

void RealPointer::release()
{
    if (display == nullptr)
        return;

    XTestFakeButtonEvent (asDisplay (display), leftButton, False, CurrentTime);
    XSync (asDisplay (display), False);
    pressed = false;
}
#else
RealPointer::RealPointer() = default;
RealPointer::~RealPointer() = default;
void RealPointer::moveTo (int, int) {}
void RealPointer::press() {}
void RealPointer::release() {}
#endif

} // namespace vellumtone::test
