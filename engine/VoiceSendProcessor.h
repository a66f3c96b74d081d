#pragma once

#include "engine/VoiceBusWriter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <limits>
#include <mutex>

namespace vellumtone
{

/** The effect: passes the track through untouched and publishes a trimmed mono copy of every
    block on the chosen voice bus.

    The audio thread only reads enabled, gainDb and busWriter's view; the window and the host's
    state thread change them through atomics and the writer's own serialised open().
*/
class VoiceSendProcessor  : public juce::AudioProcessor
{
public:
    explicit VoiceSendProcessor (const char* blockNamePrefix = voiceBusNamePrefix);
    ~VoiceSendProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout&) const override;

    /** Sends on the given bus (clamped to 0..7) from now on: the one way the bus is chosen, by a
        restored state on the host's thread and by the window on the message thread. Choosing the
        bus that is mapped, or whose open is pending, again changes nothing; any other choice
        reopens. Calls are serialised, so busIndex always names the bus last opened.
    */
    void selectBus (int bus);

    //==============================================================================
    std::atomic<bool>  enabled { true };
    std::atomic<float> gainDb { 0.0f };
    VoiceBusWriter     busWriter;
    std::atomic<int>   busIndex { 0 };      // relaxed; written only by selectBus, read anywhere
    double             sampleRate = 44100.0;
    juce::AudioBuffer<float> sendBuffer;
    std::atomic<float> peakLevel { 0.0f };  // relaxed: one store per block, one load per paint

    /** Trims within this distance of unity are not applied at all. */
    static constexpr float unityGainTolerance = 0.001f;

    /** The largest maximum block size taken from a host; the VST3 wrapper splits longer blocks. */
    static constexpr int largestAnnouncedBlock = 1 << 16;

private:
    // Makes storing busIndex and opening that bus one step, whichever thread chooses.
    std::mutex busSelection;

    // The audio thread's own cache of the trim's linear gain (NaN: nothing cached yet).
    float cachedTrimDb = std::numeric_limits<float>::quiet_NaN();
    float cachedGain = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VoiceSendProcessor)
};

} // namespace vellumtone
