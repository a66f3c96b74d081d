#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace vellumtone::host
{

/** Keeps audio running through a hosted instance on a thread of its own, paced like a sound
    card, while the message thread is busy with the instance's window. Every block is checked
    to come back exactly as it went in.
*/
class BackgroundPlayer  : private juce::Thread
{
public:
    BackgroundPlayer (juce::AudioPluginInstance& instance, double sampleRate, int blockSize);
    ~BackgroundPlayer() override;

    int getBlocksPlayed() const noexcept        { return blocksPlayed.load(); }
    int getChangedBlocks() const noexcept       { return changedBlocks.load(); }

private:
    void run() override;

    juce::AudioPluginInstance& instance;
    const double sampleRate;
    const int blockSize;
    juce::AudioBuffer<float> signal;
    std::atomic<int> blocksPlayed { 0 }, changedBlocks { 0 };

    JUCE_DECLARE_NON_COPYABLE (BackgroundPlayer)
};

} // namespace vellumtone::host
