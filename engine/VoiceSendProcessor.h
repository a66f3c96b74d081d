#pragma once

#include "engine/VoiceBusWriter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <limits>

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

    //==============================================================================
    std::atomic<bool>  enabled { true };
    std::atomic<float> gainDb { 0.0f };
    VoiceBusWriter     busWriter;
    std::atomic<int>   busIndex { 0 };      // relaxed: written by the window and the state thread
    double             sampleRate = 44100.0;
    juce::AudioBuffer<float> sendBuffer;
    std::atomic<float> peakLevel { 0.0f };  // relaxed: one store per block, one load per paint

    /** Trims within this distance of unity are not applied at all. */
    static constexpr float unityGainTolerance = 0.001f;

private:
    // The audio thread's own cache of the trim's linear gain (NaN: nothing cached yet).
    float cachedTrimDb = std::numeric_limits<float>::quiet_NaN();
    float cachedGain = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VoiceSendProcessor)
};

} // namespace vellumtone
