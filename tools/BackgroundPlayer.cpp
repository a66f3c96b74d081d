/*
 * Drives a hosted instance from a high-priority thread of its own: the constructor prepares the
 * instance and builds a looped test signal, run feeds it through block by block and counts blocks
 * played and blocks that came back altered, and the destructor stops the thread before releasing
 * the instance's resources.
 */
#include "BackgroundPlayer.h"
#include "SignalPlayer.h"

#include <cstring>

namespace vellumtone::host
{

BackgroundPlayer::BackgroundPlayer (juce::AudioPluginInstance& instanceToPlay, double rate, int size)
    : juce::Thread ("audio"),
      instance (instanceToPlay),
      sampleRate (rate),
      blockSize (juce::jmax (1, size))
{
    const auto numChannels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());

    // One second of signal, looped.
    const auto blocksPerSecond = juce::jmax (1, (int) (sampleRate / blockSize));
    // A whole number of blocks, so the loop wraps on a block boundary; at 48000 Hz with 512-sample
    // blocks that is 93 blocks, 47616 samples.
    signal = SignalPlayer::makeTestSignal (numChannels, blocksPerSecond * blockSize);

    instance.prepareToPlay (sampleRate, blockSize);
    startThread (juce::Thread::Priority::high);
}

BackgroundPlayer::~BackgroundPlayer()
{
    // The thread stops first, so processBlock is no longer running when releaseResources is
    // called.
    stopThread (5000);
    instance.releaseResources();
}

void BackgroundPlayer::run()
{
    juce::AudioBuffer<float> block (signal.getNumChannels(), blockSize);
    juce::MidiBuffer midi;

    const auto blockMs = 1000.0 * blockSize / sampleRate;
    auto due = juce::Time::getMillisecondCounterHiRes();

    for (int start = 0; ! threadShouldExit(); start = (start + blockSize) % signal.getNumSamples())
    {
        for (int channel = 0; channel < signal.getNumChannels(); ++channel)
            block.copyFrom (channel, 0, signal, channel, start, blockSize);

        instance.processBlock (block, midi);
        midi.clear();

        bool same = true;

        for (int channel = 0; channel < signal.getNumChannels(); ++channel)
            same = same && std::memcmp (block.getReadPointer (channel), signal.getReadPointer (channel, start),
                                        sizeof (float) * (size_t) blockSize) == 0;

        if (! same)
            ++changedBlocks;

        ++blocksPlayed;

        // Deadlines advance from the first start rather than from now, so late blocks cause no
        // drift; waits of 1 ms or less are skipped.
        due += blockMs;
        const auto remaining = due - juce::Time::getMillisecondCounterHiRes();

        if (remaining > 1.0)
            wait ((int) remaining);
    }
}

} // namespace vellumtone::host
