/*
 * Tests a processor that passes the host's audio through unchanged while sending a mono copy to a
 * named bus: the copy is the channel mean times a decibel trim, and it is written into a ring that
 * test::ReceiverView reads back. Each fixture makes its own bus names, builds a processor that
 * opens bus 0 at construction, and reads bus 0 through busA. Nothing is sent until prepareToPlay
 * has sized the send buffer. Blocks larger than that buffer are skipped. After each block that is
 * not skipped, peakLevel holds that block's largest copy magnitude, whether or not sending is
 * enabled.
 */
#include "engine/VoiceSendProcessor.h"
#include "BusTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace vellumtone;

namespace
{
    // Special values used both as trims and as samples, to check how each is treated and that they
    // pass through.
    constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
    constexpr float infinity = std::numeric_limits<float>::infinity();

    /** A buffer whose sample (channel, i) is fn (channel, i). */
    juce::AudioBuffer<float> makeBuffer (int channels, int samples, const std::function<float (int, int)>& fn)
    {
        // Filled sample by sample from fn, so tests can mix constants, ramps and special values
        // per channel.
        juce::AudioBuffer<float> buffer (channels, samples);

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (ch, i, fn (ch, i));

        return buffer;
    }

    juce::AudioBuffer<float> constantBuffer (std::vector<float> channelValues, int samples)
    {
        // The channel count is the vector's size, and every sample of a channel holds that
        // channel's value. Capturing by reference is fine because the buffer is filled before this
        // returns.
        return makeBuffer ((int) channelValues.size(), samples, [&] (int ch, int) { return channelValues[(size_t) ch]; });
    }

    bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        // memcmp is used instead of float equality, so a NaN matches itself and -0.0 differs from
        // +0.0, which == would get wrong both ways.
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;

        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;

        return true;
    }

    class VoiceSendProcessorTest  : public ::testing::Test
    {
    protected:
        // Runs one block with an empty MIDI buffer, since the processor neither accepts nor
        // produces MIDI.
        void process (juce::AudioBuffer<float>& buffer)
        {
            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);
        }

        // Lets a temporary buffer be passed; inside, the named rvalue is an lvalue, so this calls
        // the overload above.
        void process (juce::AudioBuffer<float>&& buffer)     { process (buffer); }

        /** The samples of the most recent sent block, read from the ring as the receiver would. */
        std::vector<float> lastSent (int count) const
        {
            // end is one past the last written sample. Unsigned subtraction wraps, and the mask
            // folds the index back into the ring. For example, with writePosition 200 and count
            // 100, indices 100 to 199 are read.
            std::vector<float> samples ((size_t) count);
            const auto end = busA.writePosition();

            for (int i = 0; i < count; ++i)
                samples[(size_t) i] = busA.ringAt ((end - (std::uint32_t) count + (std::uint32_t) i) & voiceBusRingMask);

            return samples;
        }

        // Members initialise in declaration order, so the names exist before the processor and
        // busA use them.
        test::BusNames buses;
        VoiceSendProcessor processor { buses.prefixText() };
        // Views block 0, the bus a fresh processor opens.
        test::ReceiverView busA { buses.blockName (0) };
    };
}

//==============================================================================
TEST_F (VoiceSendProcessorTest, AFreshProcessorHasBusAOpenAndTheDefaults)
{
    // The constructor already maps bus 0, so the view is set and bus A is stamped but not yet
    // written.
    EXPECT_NE (processor.busWriter.view.load(), nullptr);
    EXPECT_EQ (processor.busWriter.mappedBusIndex.load(), 0);
    EXPECT_TRUE (busA.existed());
    EXPECT_TRUE (busA.isFreshlyStamped());

    EXPECT_TRUE (processor.enabled.load());
    EXPECT_EQ (processor.gainDb.load(), 0.0f);
    EXPECT_EQ (processor.busIndex.load(), 0);
    // The rate and the empty send buffer stay until the first prepareToPlay.
    EXPECT_EQ (processor.sampleRate, 44100.0);
    EXPECT_EQ (processor.sendBuffer.getNumSamples(), 0);
    EXPECT_EQ (processor.peakLevel.load(), 0.0f);

    EXPECT_EQ (processor.getName(), "Vellumtone FX");
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_TRUE (processor.getParameters().isEmpty());

    const auto layout = processor.getBusesLayout();
    EXPECT_EQ (layout.getMainInputChannelSet(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (layout.getMainOutputChannelSet(), juce::AudioChannelSet::stereo());
}

TEST_F (VoiceSendProcessorTest, NothingIsSentBeforeTheFirstPrepare)
{
    // The send buffer has 0 samples before prepare, so any block is too large and is skipped,
    // which leaves the peak and the ring untouched.
    auto buffer = constantBuffer ({ 0.5f, 0.5f }, 64);
    process (buffer);

    EXPECT_EQ (processor.peakLevel.load(), 0.0f);
    EXPECT_TRUE (busA.isFreshlyStamped());
}

TEST_F (VoiceSendProcessorTest, TheSendBufferHoldsTwiceTheLargerOf64AndTheHostsMaximum)
{
    struct Case { int hostMaximum; int expected; };
    // A maximum past what any host needs is not believed: twice it would overflow, or ask for
    // gigabytes on the host's thread.
    constexpr auto largest = VoiceSendProcessor::largestAnnouncedBlock;
    // expected is 2 × max(64, hostMaximum), capped at 2 × largest: 65 gives 130, both 0 and -16
    // fall back to 64 and give 128, and the maximum int is capped.
    const Case cases[] = { { 32, 128 }, { 0, 128 }, { -16, 128 }, { 64, 128 }, { 65, 130 }, { 512, 1024 }, { 4096, 8192 },
                           { largest, 2 * largest }, { largest + 1, 2 * largest }, { 1 << 30, 2 * largest },
                           { std::numeric_limits<int>::max(), 2 * largest } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hostMaximum);
        // The same processor is re-prepared for each case, so each call must resize the buffer,
        // not only grow it.
        processor.prepareToPlay (48000.0, c.hostMaximum);
        EXPECT_EQ (processor.sendBuffer.getNumChannels(), 1);
        EXPECT_EQ (processor.sendBuffer.getNumSamples(), c.expected);
        EXPECT_EQ (processor.sampleRate, 48000.0);
    }
}

TEST_F (VoiceSendProcessorTest, ABlockLargerThanTheSendBufferIsSkippedEntirely)
{
    // A host maximum of 512 gives a 1024-sample send buffer, so 1024 samples is the largest block
    // that is sent.
    processor.prepareToPlay (48000.0, 512);

    process (constantBuffer ({ 0.25f, 0.25f }, 1024));
    EXPECT_EQ (busA.writeCounter(), 1u);
    EXPECT_EQ (processor.peakLevel.load(), 0.25f);

    auto oversized = constantBuffer ({ 0.75f, 0.75f }, 1025);
    const auto copy = oversized;
    // The skipped block still passes through, but the counter stays at 1, the position at 1024,
    // and the peak keeps the value from the last block that was sent.
    process (oversized);

    EXPECT_TRUE (bitIdentical (oversized, copy));
    EXPECT_EQ (busA.writeCounter(), 1u);
    EXPECT_EQ (busA.writePosition(), 1024u);
    EXPECT_EQ (processor.peakLevel.load(), 0.25f);
}

TEST_F (VoiceSendProcessorTest, TheCopyIsTheChannelMeanTimesTheTrim)
{
    struct Case
    {
        const char* what;
        std::vector<float> channels;
        float gainDb;
        float expected;
    };

    // Each expected value is the mean of the channels times 10^(gainDb/20). For six channels, (5 −
    // 2) / 6 = 0.5; for +20 dB on three channels, mean 1.0 × 10 = 10. A trim of -100 dB or lower,
    // -inf or NaN must give exact silence, not a tiny or NaN gain.
    const Case cases[] = {
        { "mono passes as it is",          { 0.5f },                      0.0f,    0.5f },
        { "opposite channels cancel",      { 0.5f, -0.5f },               0.0f,    0.0f },
        { "equal channels stay",           { 0.5f, 0.5f },                0.0f,    0.5f },
        { "one channel silent halves",     { 1.0f, 0.0f },                0.0f,    0.5f },
        { "negative mean",                 { -0.25f, -0.75f },            0.0f,   -0.5f },
        { "three channels",                { 0.5f, 1.0f, 1.5f },          0.0f,    1.0f },
        { "four channels",                 { 0.25f, 0.5f, 0.75f, 1.5f },  0.0f,    0.75f },
        { "six channels",                  { 1, 1, 1, 1, 1, -2.0f },      0.0f,    0.5f },
        { "-100 dB is silence",            { 0.5f, 0.5f },               -100.0f,  0.0f },
        { "below -100 dB is silence",      { 0.5f, 0.5f },               -250.0f,  0.0f },
        { "-inf dB is silence",            { 0.5f, 0.5f },               -infinity, 0.0f },
        { "NaN dB is silence",             { 0.5f, 0.5f },                notANumber, 0.0f },
        { "+6 dB",                         { 0.5f, 0.5f },                6.0f,    0.5f * 1.99526231f },
        { "-6 dB",                         { 0.5f, 0.5f },               -6.0f,    0.5f * 0.501187234f },
        { "+20 dB on three channels",      { 0.5f, 1.0f, 1.5f },          20.0f,   10.0f },
    };

    processor.prepareToPlay (48000.0, 256);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        processor.gainDb = c.gainDb;

        // 37 samples: the vector loops and their scalar tails both take part.
        constexpr int n = 37;
        process (constantBuffer (c.channels, n));

        for (const auto sample : lastSent (n))
            EXPECT_NEAR (sample, c.expected, 1.0e-6f);

        // The peak is the magnitude of the sent value, so the negative-mean case still expects
        // 0.5.
        EXPECT_NEAR (processor.peakLevel.load(), std::abs (c.expected), 1.0e-6f);
    }
}

TEST_F (VoiceSendProcessorTest, TrimsWithinAThousandthOfUnityAreNotApplied)
{
    struct Case { float gainDb; bool applied; };
    // 0.008 dB is a gain of about 1.00092, within 0.001 of unity, so it is skipped. 0.009 dB is
    // about 1.00104, so it is applied. The same holds for the negative trims, mirrored.
    const Case cases[] = { { 0.008f, false }, { -0.008f, false }, { 0.0f, false },
                           { 0.009f, true }, { -0.009f, true }, { 0.01f, true } };

    processor.prepareToPlay (44100.0, 128);

    // Values whose products with a gain near 1 round differently from the values themselves.
    constexpr int n = 45;
    // A ramp from 0.3 in steps of 0.0123; the same buffer is reused for every case, which relies
    // on the pass-through leaving it unchanged.
    auto input = makeBuffer (1, n, [] (int, int i) { return 0.3f + 0.0123f * (float) i; });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.gainDb);
        processor.gainDb = c.gainDb;
        process (input);

        const auto gain = juce::Decibels::decibelsToGain (c.gainDb);
        const auto sent = lastSent (n);
        int changed = 0;

        for (int i = 0; i < n; ++i)
        {
            const auto x = input.getSample (0, i);
            // Exact equality: an applied trim must equal x × gain in float, and a skipped trim
            // must leave x exactly, not multiply by something close to 1.
            const auto expected = c.applied ? x * gain : x;
            EXPECT_EQ (sent[(size_t) i], expected) << "sample " << i;
            changed += sent[(size_t) i] != x ? 1 : 0;
        }

        // Checks that the ramp really exposes the difference, so a case that is wrongly not
        // applied cannot pass by chance.
        EXPECT_EQ (changed > 0, c.applied);
    }
}

TEST_F (VoiceSendProcessorTest, WithSendingOffTheCopyIsStillMeasuredButNotSent)
{
    processor.prepareToPlay (48000.0, 256);
    // When disabled, the peak is still computed: the mean of 0.5 and 0.25 is 0.375, then 0.5 × the
    // +6 dB gain.
    processor.enabled = false;
    const auto before = busA.snapshot();

    process (constantBuffer ({ 0.5f, 0.25f }, 100));
    EXPECT_EQ (processor.peakLevel.load(), 0.375f);

    processor.gainDb = 6.0f;
    process (constantBuffer ({ 0.5f, 0.5f }, 100));
    EXPECT_NEAR (processor.peakLevel.load(), 0.5f * 1.99526231f, 1.0e-6f);

    // The whole bus block is compared, so a disabled send must not even touch the header or the
    // counters.
    EXPECT_EQ (busA.snapshot(), before);

    processor.enabled = true;
    process (constantBuffer ({ 0.5f, 0.5f }, 100));
    // A counter of 1 after re-enabling shows the two disabled blocks were never counted.
    EXPECT_EQ (busA.writeCounter(), 1u);
}

TEST_F (VoiceSendProcessorTest, TheHostsAudioPassesThroughBitForBit)
{
    struct Block { const char* what; int channels; int samples; bool prepareFirst; float gainDb; };
    // Each block gets its own names and processor, so no state leaks between cases. Preparing with
    // 256 gives a 512-sample send buffer, so 512 samples is sent and 513 is skipped.
    const Block blocks[] = {
        { "before prepare",          2, 64,   false, 0.0f },
        { "one sample",              2, 1,    true,  0.0f },
        { "mono",                    1, 200,  true,  6.0f },
        { "stereo with trim",        2, 256,  true, -12.0f },
        { "three channels",          3, 99,   true,  3.0f },
        { "fills the send buffer",   2, 512,  true,  0.0f },
        { "too large, skipped",      2, 513,  true,  0.0f },
        { "no samples",              2, 0,    true,  0.0f },
    };

    for (const auto& block : blocks)
    {
        SCOPED_TRACE (block.what);
        test::BusNames names;
        VoiceSendProcessor p (names.prefixText());

        if (block.prepareFirst)
            p.prepareToPlay (96000.0, 256);

        p.gainDb = block.gainDb;

        // Awkward values too: NaN, infinities, denormals and signed zeros must pass untouched.
        const float specials[] = { notANumber, infinity, -infinity, 1.0e-40f, -0.0f, 3.0f, -2.5f };
        // Positions where (i + ch) is a multiple of 5 take a special value, cycling across
        // channels; all other positions take a sine.
        auto buffer = makeBuffer (block.channels, block.samples,
                                  [&] (int ch, int i) { return (i + ch) % 5 == 0 ? specials[(i / 5 + ch) % 7]
                                                                                 : std::sin ((float) (i * (ch + 1))) ; });
        const auto copy = buffer;

        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        EXPECT_TRUE (bitIdentical (buffer, copy));
    }
}

TEST_F (VoiceSendProcessorTest, OnlyMonoToMonoAndStereoToStereoLayoutsAreAccepted)
{
    using Set = juce::AudioChannelSet;

    struct Case { const char* what; Set in; Set out; bool accepted; };
    // Only matching mono/mono and stereo/stereo layouts are accepted. Discrete and multichannel
    // sets are refused even when the channel counts match.
    const Case cases[] = {
        { "mono / mono",               Set::mono(),                Set::mono(),                true },
        { "stereo / stereo",           Set::stereo(),              Set::stereo(),              true },
        { "mono / stereo",             Set::mono(),                Set::stereo(),              false },
        { "stereo / mono",             Set::stereo(),              Set::mono(),                false },
        { "no input",                  Set::disabled(),            Set::stereo(),              false },
        { "no output",                 Set::stereo(),              Set::disabled(),            false },
        { "neither",                   Set::disabled(),            Set::disabled(),            false },
        { "two discrete channels",     Set::discreteChannels (2),  Set::discreteChannels (2),  false },
        { "one discrete channel",      Set::discreteChannels (1),  Set::discreteChannels (1),  false },
        { "quadraphonic",              Set::quadraphonic(),        Set::quadraphonic(),        false },
        { "5.1",                       Set::create5point1(),       Set::create5point1(),       false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::AudioProcessor::BusesLayout layout;

        // A disabled set is left out, so "no input" means there is no input bus at all, unlike the
        // explicitly added disabled bus below.
        if (! c.in.isDisabled())
            layout.inputBuses.add (c.in);

        if (! c.out.isDisabled())
            layout.outputBuses.add (c.out);

        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted);
    }

    // Left alone is a one-channel set that is not the mono (centre) set.
    juce::AudioChannelSet leftOnly;
    leftOnly.addChannel (juce::AudioChannelSet::left);

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (leftOnly);
    layout.outputBuses.add (leftOnly);
    EXPECT_FALSE (processor.isBusesLayoutSupported (layout));

    // Disabled main buses, present but empty.
    juce::AudioProcessor::BusesLayout emptyBuses;
    emptyBuses.inputBuses.add (Set::disabled());
    emptyBuses.outputBuses.add (Set::stereo());
    EXPECT_FALSE (processor.isBusesLayoutSupported (emptyBuses));
}

TEST_F (VoiceSendProcessorTest, ANaNSampleNeverBecomesThePeak)
{
    // Preparing with 64 gives a 128-sample send buffer, so every block up to 24 samples is sent
    // and measured.
    processor.prepareToPlay (48000.0, 64);

    // Every block length up to three vector widths, with the NaN at every position, so it meets
    // the vector lanes, both accumulators and the scalar tail.
    for (int n = 1; n <= 24; ++n)
    {
        for (int nanAt = 0; nanAt < n; ++nanAt)
        {
            SCOPED_TRACE ("n " + std::to_string (n) + ", NaN at " + std::to_string (nanAt));

            for (const int channels : { 1, 2, 3 })
            {
                // Only channel 0 carries the NaN, so the mean at that position is NaN. Every other
                // sample is negative, which checks that the peak is a magnitude.
                auto buffer = makeBuffer (channels, n, [&] (int ch, int i)
                {
                    if (i == nanAt && ch == 0)
                        return notANumber;

                    return -0.01f * (float) (i + 1);
                });

                process (buffer);

                // The largest magnitude among the samples that are numbers.
                float expected = 0.0f;

                for (int i = 0; i < n; ++i)
                    if (i != nanAt)
                        expected = std::max (expected, 0.01f * (float) (i + 1));

                // ASSERT stops at the first failure instead of reporting every later one in these
                // nested loops.
                ASSERT_NEAR (processor.peakLevel.load(), expected, 1.0e-6f) << channels << " channels";
            }
        }
    }

    // The earlier blocks left a nonzero peak. A block with only NaN must give 0, so the peak is
    // replaced for each block, not held as a running maximum.
    process (constantBuffer ({ notANumber, notANumber }, 20));
    EXPECT_EQ (processor.peakLevel.load(), 0.0f);
}

TEST_F (VoiceSendProcessorTest, BlocksFollowEachOtherInTheRingWithTheRateOfTheLastPrepare)
{
    processor.prepareToPlay (96000.0, 128);

    // Dividing by 128 keeps the values exact in float, so EXPECT_EQ below can compare them
    // directly.
    process (makeBuffer (1, 100, [] (int, int i) { return (float) i / 128.0f; }));
    process (makeBuffer (1, 100, [] (int, int i) { return -(float) i / 128.0f; }));

    EXPECT_EQ (busA.writeCounter(), 2u);
    EXPECT_EQ (busA.writePosition(), 200u);
    EXPECT_EQ (busA.sampleRate(), 96000.0);
    EXPECT_EQ (busA.senderId(), processor.busWriter.senderId);
    // The first block fills positions 0 to 99 and the second fills 100 to 199, each ending at
    // ±99/128.
    EXPECT_EQ (busA.ringAt (99), 99.0f / 128.0f);
    EXPECT_EQ (busA.ringAt (199), -99.0f / 128.0f);

    // Re-preparation keeps the peak and the bus; the new rate goes out with the next block.
    const auto peak = processor.peakLevel.load();
    // Neither re-preparing nor releasing resets the peak or unmaps bus 0. The new rate only
    // reaches the bus with the next block, and the position continues from 200 to 210.
    processor.prepareToPlay (22050.0, 64);
    processor.releaseResources();
    EXPECT_EQ (processor.peakLevel.load(), peak);
    EXPECT_EQ (processor.busWriter.mappedBusIndex.load(), 0);

    process (constantBuffer ({ 0.5f }, 10));
    EXPECT_EQ (busA.sampleRate(), 22050.0);
    EXPECT_EQ (busA.writePosition(), 210u);
}

TEST_F (VoiceSendProcessorTest, ABusThatCannotBeMappedStillMeasuresButSendsNothing)
{
   #if JUCE_WINDOWS
    // Skipped on Windows, where this test's setup is not used.
    GTEST_SKIP();
   #else
    // An object created beforehand under bus 4's name, with size argument 100. Selecting bus 4
    // records the index but leaves no view, and bus A gets no writes.
    ASSERT_TRUE (test::createRawObject (buses.blockName (4), 100));
    processor.selectBus (4);
    EXPECT_EQ (processor.busIndex.load(), 4);
    EXPECT_EQ (processor.busWriter.view.load(), nullptr);

    processor.prepareToPlay (48000.0, 64);
    process (constantBuffer ({ 0.5f, 0.5f }, 64));
    EXPECT_EQ (processor.peakLevel.load(), 0.5f);
    EXPECT_EQ (busA.writeCounter(), 0u);
   #endif
}
