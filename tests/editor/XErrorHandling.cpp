/*
 * Replaces Xlib's process-ending error handler with one that ignores every error; elsewhere it
 * does nothing.
 */
#include "XErrorHandling.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX
 #include <X11/Xlib.h>
#endif

namespace vellumtone::test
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

void ignoreXErrors()
{
   #if JUCE_LINUX
    XSetErrorHandler (ignoreXError);
   #endif
}

} // namespace vellumtone::test
