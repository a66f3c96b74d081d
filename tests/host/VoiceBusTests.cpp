#include "HostedBundle.h"
#include "SignalPlayer.h"
#include "VoiceBusReceiver.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vellumtone::host::test
{

namespace
{
    juce::AudioProcessor::BusesLayout matchingLayout (int channels)
    {
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        return layout;
    }

    /** Samples of the ring's tail that differ, bit for bit, from the tail of the expected mix. */
    int countDifferences (const std::vector<float>& ring, const std::vector<float>& mix)
    {
        int differing = 0;
        const auto offset = mix.size() - ring.size();

        for (size_t i = 0; i < ring.size(); ++i)
            if (std::memcmp (&ring[i], &mix[offset + i], sizeof (float)) != 0)
                ++differing;

        return differing;
    }
}

// What the receiving instrument finds on bus A after a fresh instance has played: the header
// counts exactly the blocks and samples played at the rate played, and the ring ends with the
// mean of the channels. Cases that play more than the ring holds check its wrap as well.
TEST (VoiceBusA, ReceiverSeesTheMonoMixAndTheRate)
{
    struct Case { double sampleRate; int blockSize; int blocks; int channels; };

    const Case cases[] =
    {
        { 48000.0,  512, 10, 2 },
        { 48000.0,  250,  7, 2 },
        { 44100.0,   64, 600, 2 },   // 38,400 samples: the ring wraps
        { 96000.0, 4096,   9, 1 },   // mono, 36,864 samples: the ring wraps
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.blocks) + " blocks of " + juce::String (c.blockSize) + " at "
                      + juce::String (c.sampleRate) + " Hz, " + juce::String (c.channels) + " channels");

        auto instance = createInstance (c.sampleRate, c.blockSize);
        ASSERT_NE (instance, nullptr);
        ASSERT_TRUE (instance->setBusesLayout (matchingLayout (c.channels)));

        const VoiceBusReceiver receiver (0);
        ASSERT_TRUE (receiver.isMapped());
        const auto before = receiver.readHeader();

        const auto signal = SignalPlayer::makeTestSignal (c.channels, c.blocks * c.blockSize);
        const auto played = SignalPlayer::play (*instance, signal, c.sampleRate, c.blockSize);
        ASSERT_EQ (played.blocks, c.blocks);

        const auto after = receiver.readHeader();
        EXPECT_EQ (after.magic, voiceBusMagic);
        EXPECT_EQ (after.sampleRate, c.sampleRate);
        EXPECT_EQ (after.writeCounter - before.writeCounter, (std::uint64_t) c.blocks);
        EXPECT_EQ (after.writePosition - before.writePosition, (std::uint32_t) (c.blocks * c.blockSize));
        EXPECT_EQ (after.senderId & 1u, 1u) << "a sender's id is odd, never 0";

        const auto ring = receiver.latestSamples ((std::uint32_t) (c.blocks * c.blockSize));
        ASSERT_EQ (ring.size(), (size_t) juce::jmin (c.blocks * c.blockSize, (int) voiceBusRingSamples));
        EXPECT_EQ (countDifferences (ring, SignalPlayer::monoMix (signal)), 0);
    }
}

TEST (VoiceBusA, HeaderFollowsTheRateOfTheLatestPreparation)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    const VoiceBusReceiver receiver (0);
    ASSERT_TRUE (receiver.isMapped());

    const auto signal = SignalPlayer::makeTestSignal (2, 4 * 512);

    for (const auto rate : { 44100.0, 96000.0, 48000.0 })
    {
        SignalPlayer::play (*instance, signal, rate, 512);
        EXPECT_EQ (receiver.readHeader().sampleRate, rate);
    }
}

// A block outlives the instance that sent into it while a receiver holds it: a second instance
// on bus A continues at the stored position instead of starting the ring afresh.
TEST (VoiceBusA, AnotherInstanceContinuesTheRing)
{
    const auto signal = SignalPlayer::makeTestSignal (2, 8 * 128);
    const VoiceBusReceiver receiver (0);
    ASSERT_TRUE (receiver.isMapped());

    auto first = createInstance (48000.0, 128);
    ASSERT_NE (first, nullptr);
    const auto start = receiver.readHeader();
    SignalPlayer::play (*first, signal, 48000.0, 128);
    first.reset();

    auto second = createInstance (48000.0, 128);
    ASSERT_NE (second, nullptr);
    SignalPlayer::play (*second, signal, 48000.0, 128);

    const auto end = receiver.readHeader();
    EXPECT_EQ (end.writeCounter - start.writeCounter, 16u);
    EXPECT_EQ (end.writePosition - start.writePosition, 16u * 128u);

    const auto ring = receiver.latestSamples (2 * 8 * 128);
    const auto mix = SignalPlayer::monoMix (signal);
    EXPECT_EQ (countDifferences (std::vector<float> (ring.begin(), ring.begin() + 8 * 128), mix), 0);
    EXPECT_EQ (countDifferences (std::vector<float> (ring.begin() + 8 * 128, ring.end()), mix), 0);
}

} // namespace vellumtone::host::test
