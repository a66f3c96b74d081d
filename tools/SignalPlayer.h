#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace vellumtone::host
{

/** Plays a signal through a hosted instance block by block, as a host's audio callback would,
    and checks that every block comes back exactly as it went in.
*/
class SignalPlayer
{
public:
    struct Result
    {
        int blocks = 0;
        int samples = 0;                // per channel
        int changedSamples = 0;         // over all channels, compared bit for bit
        int firstChangedSample = -1;    // sample index within its channel

        bool outputMatchesInput() const noexcept   { return blocks > 0 && changedSamples == 0; }
    };

    /** A repeatable signal, different on every channel: tones under noise, with full-scale
        values, negative zeros and denormals sprinkled in, so that any processing of the
        pass-through (a gain, a mix, a flush to zero) shows up in the bits.
    */
    static juce::AudioBuffer<float> makeTestSignal (int numChannels, int numSamples);

    /** What a receiver should find on the bus for a signal at a trim of 0 dB: the mean of the
        channels, summed in channel order and scaled by 1 / channels in single precision, with
        denormals flushed to zero.
    */
    static std::vector<float> monoMix (const juce::AudioBuffer<float>& signal);

    /** Prepares the instance for the rate and block size, plays the whole signal in blocks of
        that size (its length should be a multiple of it), then releases the instance's resources.
    */
    static Result play (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& signal,
                        double sampleRate, int blockSize);
};

} // namespace vellumtone::host
