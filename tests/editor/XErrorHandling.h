#pragma once

namespace vellumtone::test
{

/** JUCE installs its forgiving X error handlers only in programs built on its application class.
    Without them Xlib's default handler ends the process on the first error, which a bare X
    server with no window manager (Xvfb, as in CI) produces as soon as a window shows. Call it
    before the first window goes on screen.
*/
void ignoreXErrors();

} // namespace vellumtone::test
