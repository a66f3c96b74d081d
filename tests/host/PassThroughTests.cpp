#include "HostedBundle.h"
#include "SignalPlayer.h"

#include <gtest/gtest.h>

#include <tuple>

namespace vellumtone::host::test
{

namespace
{
    using PassThroughCase = std::tuple<int, double, int>; // block size, sample rate, channels

    class PassThrough  : public ::testing::TestWithParam<PassThroughCase> {};

    std::string caseName (const ::testing::TestParamInfo<PassThroughCase>& info)
    {
        const auto [blockSize, sampleRate, channels] = info.param;
        return std::to_string (blockSize) + "_frames_at_" + std::to_string ((int) sampleRate)
             + (channels == 1 ? "_mono" : "_stereo");
    }
}

// Whatever the effect does with its copy, the track's audio must come back untouched: every
// bit of every sample, at every block size and rate a host may choose, mono or stereo.
TEST_P (PassThrough, OutputIsBitIdenticalToInput)
{
    const auto [blockSize, sampleRate, channels] = GetParam();

    auto instance = createInstance (sampleRate, blockSize);
    ASSERT_NE (instance, nullptr);

    const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout requested;
    requested.inputBuses.add (layout);
    requested.outputBuses.add (layout);
    ASSERT_TRUE (instance->setBusesLayout (requested));

    // At least three blocks, and enough samples that the odd values in the signal turn up.
    const auto blocks = juce::jmax (3, 4096 / blockSize);
    const auto signal = SignalPlayer::makeTestSignal (channels, blocks * blockSize);

    const auto result = SignalPlayer::play (*instance, signal, sampleRate, blockSize);

    EXPECT_EQ (result.blocks, blocks);
    EXPECT_EQ (result.changedSamples, 0) << "first changed sample: " << result.firstChangedSample;
}

INSTANTIATE_TEST_SUITE_P (BlockSizesAndRates, PassThrough,
                          ::testing::Combine (::testing::Values (1, 64, 250, 512, 4096),
                                              ::testing::Values (44100.0, 48000.0, 96000.0),
                                              ::testing::Values (2, 1)),
                          caseName);

} // namespace vellumtone::host::test
