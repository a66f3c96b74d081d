#pragma once

// <windows.h> the way every Win32 file of ours wants it: without the rarely used parts, and
// without the min/max macros that would break std::min and juce::jmin.
#ifndef WIN32_LEAN_AND_MEAN
 #define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>
