#pragma once

namespace vellumtone::test
{

/** The display's own pointer, moved and clicked through the XTEST extension.

    The events come from the X server as a user's would, so what JUCE polls besides them (the
    pointer's position and buttons, as tooltips and pop-up menus do) agrees with what it was
    sent, which events handed straight to a window's peer cannot give. Positions are in the
    screen's pixels. Only on Linux, with a display that has XTEST; elsewhere isAvailable() is false.

    The pointer outlives the test on the shared display, so it is left in the screen's far corner,
    where no test puts a window: a window that opened under it would get its events.
*/
class RealPointer
{
public:
    RealPointer();
    ~RealPointer();

    bool isAvailable() const noexcept       { return display != nullptr; }

    void moveTo (int x, int y);
    void press();
    void release();

private:
    void* display = nullptr;   // an X connection of its own, so JUCE's own is left alone
    bool pressed = false;

    RealPointer (const RealPointer&) = delete;
    RealPointer& operator= (const RealPointer&) = delete;
};

} // namespace vellumtone::test
