#include "SignalPlayer.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace vellumtone::host
{

juce::AudioBuffer<float> SignalPlayer::makeTestSignal (int numChannels, int numSamples)
{
    juce::AudioBuffer<float> signal (numChannels, numSamples);
    juce::Random random (0x5674e78);

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* samples = signal.getWritePointer (channel);
        const auto step = juce::MathConstants<double>::twoPi * 0.0123 * (channel + 1);

        for (int i = 0; i < numSamples; ++i)
            samples[i] = 0.5f * (float) std::sin (step * i) + 0.25f * (random.nextFloat() * 2.0f - 1.0f);
    }

    // The odd values go on the first channel only, so that wherever they sit the other channels
    // carry ordinary values and the mean stays the same whether or not denormals are flushed.
    if (numChannels > 0)
    {
        const float oddValues[] = { 1.0f, -1.0f, -0.0f, 1.0e-40f, -3.0e-39f };
        auto* first = signal.getWritePointer (0);

        for (int i = 17, n = 0; i < numSamples; i += 613, ++n)
            first[i] = oddValues[n % (int) std::size (oddValues)];
    }

    return signal;
}

std::vector<float> SignalPlayer::monoMix (const juce::AudioBuffer<float>& signal)
{
    // The sender mixes with denormals flushed to zero, inputs and results alike (what the
    // processor's flush-to-zero and denormals-are-zero modes do). A single channel at 0 dB is
    // not mixed at all but copied, so its denormals reach the bus as they are.
    const auto flush = [] (float x) { return std::fpclassify (x) == FP_SUBNORMAL ? std::copysign (0.0f, x) : x; };

    const auto numChannels = signal.getNumChannels();
    const auto numSamples = signal.getNumSamples();

    std::vector<float> mix ((size_t) numSamples, 0.0f);

    for (int i = 0; i < numSamples && numChannels > 0; ++i)
    {
        if (numChannels == 1)
        {
            mix[(size_t) i] = signal.getSample (0, i);
            continue;
        }

        auto sum = flush (signal.getSample (0, i));

        for (int channel = 1; channel < numChannels; ++channel)
            sum = flush (sum + flush (signal.getSample (channel, i)));

        mix[(size_t) i] = flush (sum * (1.0f / (float) numChannels));
    }

    return mix;
}

SignalPlayer::Result SignalPlayer::play (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& signal,
                                         double sampleRate, int blockSize)
{
    Result result;

    if (blockSize <= 0)
        return result;

    const auto numChannels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());

    instance.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        const auto length = juce::jmin (blockSize, signal.getNumSamples() - start);
        block.setSize (numChannels, length, false, false, true);
        block.clear();

        for (int channel = 0; channel < juce::jmin (numChannels, signal.getNumChannels()); ++channel)
            block.copyFrom (channel, 0, signal, channel, start, length);

        instance.processBlock (block, midi);
        midi.clear();

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto* out = block.getReadPointer (channel);
            const auto* in = channel < signal.getNumChannels() ? signal.getReadPointer (channel, start) : nullptr;

            for (int i = 0; i < length; ++i)
            {
                const auto expected = in != nullptr ? std::bit_cast<std::uint32_t> (in[i]) : 0u;

                if (std::bit_cast<std::uint32_t> (out[i]) != expected)
                {
                    if (result.firstChangedSample < 0 || start + i < result.firstChangedSample)
                        result.firstChangedSample = start + i;

                    ++result.changedSamples;
                }
            }
        }

        ++result.blocks;
        result.samples += length;
    }

    instance.releaseResources();
    return result;
}

} // namespace vellumtone::host
