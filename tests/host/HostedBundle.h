#pragma once

#include "PluginLoader.h"

#include <memory>

namespace vellumtone::host::test
{

/** The "Vellumtone FX.vst3" bundle that this build produced. */
juce::File builtBundle();

/** The bundle, scanned once per test process; nullptr (with the reason in the failure) when it
    cannot be loaded.
*/
PluginLoader* bundleLoader();

/** A fresh instance of the built plug-in. */
std::unique_ptr<juce::AudioPluginInstance> createInstance (double sampleRate = 48000.0, int blockSize = 512);

/** Drops the scanned bundle, before JUCE shuts down. */
void releaseBundle();

/** The product's bus blocks that did not exist when the test process started; they are removed
    when it ends, so a test run leaves behind only what it found.
*/
void noteRealBusBlocksBeforeTests();
void removeRealBusBlocksCreatedByTests();

} // namespace vellumtone::host::test
