#include "ChildProcess.h"
#include "HostedBundle.h"
#include "SignalPlayer.h"
#include "VoiceBusReceiver.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

namespace vellumtone::host::test
{

namespace
{
    using vellumtone::test::ChildOutcome;
    using vellumtone::test::runInChildProcess;

    namespace Vst = Steinberg::Vst;

    constexpr int announcedBlockSize = 512;

    // What a child reports when the audio survived but something else went wrong.
    enum ChildFailure
    {
        outputChanged = 10,
        sendMissed = 11,
        ringDiffers = 12,
        sentWhileBypassed = 13,
        processRefused = 14,
        noProcessor = 15
    };

    /** An instance prepared through JUCE's hosting for the announced block size: setupProcessing,
        the bus arrangements and setActive, as a DAW would before its first process call.
    */
    std::unique_ptr<juce::AudioPluginInstance> preparedInstance (int channels, int announced = announcedBlockSize)
    {
        auto instance = createInstance (48000.0, announced);

        if (instance == nullptr)
            return nullptr;

        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);

        if (! instance->setBusesLayout (layout))
        {
            ADD_FAILURE() << "the plug-in refused " << channels << " channels";
            return nullptr;
        }

        instance->prepareToPlay (48000.0, announced);
        return instance;
    }

    /** Samples that differ, bit for bit, between two buffers of the same shape. */
    int countChangedSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        int changed = 0;

        for (int channel = 0; channel < a.getNumChannels(); ++channel)
            for (int i = 0; i < a.getNumSamples(); ++i)
                if (std::memcmp (a.getReadPointer (channel, i), b.getReadPointer (channel, i), sizeof (float)) != 0)
                    ++changed;

        return changed;
    }

    /** A buffer of the signal's shape whose every sample is a quiet NaN with a payload: neither the
        signal nor silence, so a channel that was never written shows.
    */
    juce::AudioBuffer<float> untouchedPattern (const juce::AudioBuffer<float>& like)
    {
        juce::AudioBuffer<float> pattern (like.getNumChannels(), like.getNumSamples());
        const auto bits = 0x7fc0beefu;
        float value;
        std::memcpy (&value, &bits, sizeof (value));

        for (int channel = 0; channel < pattern.getNumChannels(); ++channel)
            juce::FloatVectorOperations::fill (pattern.getWritePointer (channel), value, pattern.getNumSamples());

        return pattern;
    }

    /** The plug-in's VST3 audio processor behind JUCE's hosting, to call with buffers laid out as
        other hosts lay them out: JUCE's own hosting always processes in place.
    */
    Steinberg::FUnknownPtr<Vst::IAudioProcessor> vst3Processor (juce::AudioPluginInstance& instance)
    {
        struct ComponentVisitor  : public juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override   { component = client.getIComponentPtr(); }
            Vst::IComponent* component = nullptr;
        };

        ComponentVisitor visitor;
        instance.getExtensions (visitor);
        return Steinberg::FUnknownPtr<Vst::IAudioProcessor> (visitor.component);
    }

    Vst::ProcessData processData (Vst::AudioBusBuffers* inputs, Vst::AudioBusBuffers* outputs, int numSamples)
    {
        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = numSamples;
        data.numInputs = inputs != nullptr ? 1 : 0;
        data.numOutputs = outputs != nullptr ? 1 : 0;
        data.inputs = inputs;
        data.outputs = outputs;
        return data;
    }

    Vst::AudioBusBuffers busOf (juce::AudioBuffer<float>& buffer)
    {
        Vst::AudioBusBuffers bus;
        bus.numChannels = buffer.getNumChannels();
        bus.channelBuffers32 = const_cast<float**> (buffer.getArrayOfWritePointers());
        return bus;
    }

    enum class HostBuffers { inPlace, separate, inPlaceBypassed };

    const char* describe (HostBuffers buffers)
    {
        switch (buffers)
        {
            case HostBuffers::inPlace:          return "in place, through JUCE's hosting";
            case HostBuffers::separate:         return "separate input and output, through process()";
            case HostBuffers::inPlaceBypassed:  return "in place and bypassed, through JUCE's hosting";
        }

        return "";
    }

    /** Processes one block of the signal, whatever its length, in a child: the status tells
        whether the output came back bit for bit and bus A received the block's mono mix (or, when
        bypassed, nothing), or how the child died.
    */
    ChildOutcome playOneBlockInChild (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& signal,
                                      HostBuffers buffers)
    {
        const auto bypassed = buffers == HostBuffers::inPlaceBypassed;

        return runInChildProcess ([&]
        {
            const VoiceBusReceiver receiver (0);
            const auto before = receiver.readHeader();

            auto input = signal;
            auto output = untouchedPattern (signal);

            if (buffers == HostBuffers::separate)
            {
                auto processor = vst3Processor (instance);

                if (processor == nullptr)
                    return (int) noProcessor;

                auto inputBus = busOf (input);
                auto outputBus = busOf (output);
                auto data = processData (&inputBus, &outputBus, signal.getNumSamples());

                if (processor->process (data) != Steinberg::kResultOk)
                    return (int) processRefused;
            }
            else
            {
                // JUCE's hosting hands the bypass to the plug-in's own parameter, in the same call.
                juce::MidiBuffer midi;
                output = input;

                if (bypassed)
                    instance.processBlockBypassed (output, midi);
                else
                    instance.processBlock (output, midi);
            }

            if (countChangedSamples (output, signal) != 0)
                return (int) outputChanged;

            const auto after = receiver.readHeader();
            const auto sent = after.writePosition - before.writePosition;

            if (bypassed)
                return sent == 0 ? 0 : (int) sentWhileBypassed;

            if (sent != (std::uint32_t) signal.getNumSamples() || after.writeCounter == before.writeCounter)
                return (int) sendMissed;

            // The ring keeps the latest samples; they must be the tail of the block's mono mix.
            const auto mix = SignalPlayer::monoMix (signal);
            const auto ring = receiver.latestSamples ((std::uint32_t) signal.getNumSamples());
            const auto offset = mix.size() - ring.size();

            if (ring.empty() || std::memcmp (ring.data(), mix.data() + offset, ring.size() * sizeof (float)) != 0)
                return (int) ringDiffers;

            return 0;
        }, 60.0);
    }
}

//==============================================================================
// Hosts may hand over more frames than they announced, and the wrapper used to copy them into
// scratch channels sized for the announced maximum: the host died with a heap overflow. Blocks of
// any length now come back bit for bit, and every frame of them reaches the bus.
TEST (LongBlocksThroughVst3, OutputIsTheInputAndTheBusReceivesEveryFrame)
{
    const int lengths[] = { 513, 530, 600, 700, 1024, 1025, 4096, 100000 };

    for (const auto buffers : { HostBuffers::inPlace, HostBuffers::separate, HostBuffers::inPlaceBypassed })
    {
        for (const auto channels : { 2, 1 })
        {
            for (const auto length : lengths)
            {
                SCOPED_TRACE (juce::String (length) + " frames after preparing for " + juce::String (announcedBlockSize)
                              + ", " + juce::String (channels) + " channels, " + describe (buffers));

                auto instance = preparedInstance (channels);
                ASSERT_NE (instance, nullptr);

                const auto signal = SignalPlayer::makeTestSignal (channels, length);
                const auto outcome = playOneBlockInChild (*instance, signal, buffers);
                EXPECT_TRUE (outcome.exitedWith (0)) << outcome.describe();
            }
        }
    }
}

//==============================================================================
// The announced maximum sizes the wrapper's scratch channels and the processor's send buffer, so
// an absurd one used to ask for gigabytes, or overflow while working out how much. The wrapper
// now takes it at its word only up to a size no host needs and splits longer blocks.
TEST (LongBlocksThroughVst3, AnAbsurdAnnouncedMaximumCostsNoMoreThanASaneOne)
{
    for (const auto announced : { 1 << 20, 1 << 30, INT_MAX })
    {
        for (const auto length : { 512, 70000 })
        {
            SCOPED_TRACE (juce::String (length) + " frames after preparing for " + juce::String (announced));

            // Prepared in the child too: the preparation is what used to bring the host down.
            const auto outcome = runInChildProcess ([&]
            {
                auto instance = preparedInstance (2, announced);

                if (instance == nullptr)
                    return (int) noProcessor;

                const auto signal = SignalPlayer::makeTestSignal (2, length);
                const auto played = playOneBlockInChild (*instance, signal, HostBuffers::separate);
                return played.kind == ChildOutcome::Kind::exited ? played.code : 100 + played.code;
            }, 60.0);

            EXPECT_TRUE (outcome.exitedWith (0)) << outcome.describe();
        }
    }
}

//==============================================================================
// Lengths and pointers that no sane host hands over, on the same road into the wrapper: none may
// bring the host down. Where the host's buffers cannot be read, the output is silence, as JUCE
// gives for buffers that do not match the agreed layout; a block of negative length is not
// processed at all.
TEST (OddProcessCallsThroughVst3, NeitherCrashNorTouchMoreThanTheHostGave)
{
    enum class Expect { input, silence, untouched };

    struct Case
    {
        const char* what;
        int numSamples;
        bool nullInputArray, nullChannelArray, nullChannel, nullOutputArray;
        Expect output;
        int inputChannels = 2, outputChannels = 2;
    };

    const Case cases[] =
    {
        { "no frames",                              0,       false, false, false, false, Expect::untouched },
        { "-1 frames",                              -1,      false, false, false, false, Expect::untouched },
        { "INT_MIN frames",                         INT_MIN, false, false, false, false, Expect::untouched },
        { "no input bus array",                     256,     true,  false, false, false, Expect::silence },
        { "no input bus array, long block",         4096,    true,  false, false, false, Expect::silence },
        { "no input channel array",                 256,     false, true,  false, false, Expect::silence },
        { "no input channel array, long block",     4096,    false, true,  false, false, Expect::silence },
        { "a null input channel",                   256,     false, false, true,  false, Expect::silence },
        { "a null input channel, long block",       4096,    false, false, true,  false, Expect::silence },
        { "no output bus array",                    256,     false, false, false, true,  Expect::untouched },
        { "no output bus array, long block",        4096,    false, false, false, true,  Expect::untouched },
        { "an input bus of -1 channels",            256,     false, false, false, false, Expect::silence,   -1, 2 },
        { "an input bus of -1 channels, long block", 4096,   false, false, false, false, Expect::silence,   -1, 2 },
        { "an output bus of -1 channels",           256,     false, false, false, false, Expect::untouched, 2, -1 },
        { "an output bus of -1 channels, long block", 4096,  false, false, false, false, Expect::untouched, 2, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        auto instance = preparedInstance (2);
        ASSERT_NE (instance, nullptr);

        const auto outcome = runInChildProcess ([&]
        {
            auto processor = vst3Processor (*instance);

            if (processor == nullptr)
                return (int) noProcessor;

            const auto length = juce::jmax (1, c.numSamples);
            auto input = SignalPlayer::makeTestSignal (2, length);
            const auto original = input;
            auto output = untouchedPattern (input);

            auto inputBus = busOf (input);
            auto outputBus = busOf (output);
            float* channels[] = { input.getWritePointer (0), nullptr };

            inputBus.numChannels = c.inputChannels;
            outputBus.numChannels = c.outputChannels;

            if (c.nullChannelArray)
                inputBus.channelBuffers32 = nullptr;

            if (c.nullChannel)
                inputBus.channelBuffers32 = channels;

            auto data = processData (&inputBus, &outputBus, c.numSamples);

            if (c.nullInputArray)
                data.inputs = nullptr;

            if (c.nullOutputArray)
                data.outputs = nullptr;

            processor->process (data);

            juce::AudioBuffer<float> expected;

            switch (c.output)
            {
                case Expect::input:     expected = original; break;
                case Expect::untouched: expected = untouchedPattern (input); break;
                case Expect::silence:   expected.setSize (2, length); expected.clear(); break;
            }

            return countChangedSamples (output, expected) == 0 ? 0 : (int) outputChanged;
        }, 30.0);

        EXPECT_TRUE (outcome.exitedWith (0)) << outcome.describe();
    }
}

} // namespace vellumtone::host::test
