#pragma once

// The Windows leg builds juce_core alone. The shared bus-test helpers include the audio
// processors module for the Linux suites that test the processor, but use nothing of it
// themselves; for the writer tests that include them here, juce_core is all they get, and any
// real use of a processor class fails to compile instead of linking against a missing module.
#include <juce_core/juce_core.h>
