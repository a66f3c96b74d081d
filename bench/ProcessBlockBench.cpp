/*
 * Times the processor's whole processBlock with sending on, and a plain memcpy of the same number
 * of input bytes, for mono and stereo at 64, 512 and 4096 frames. For each pair it registers a
 * ratio with the benchmark main, so the final table shows processBlock as a multiple of memcpy.
 * The benchmarks and the ratios are all registered during static initialisation by the
 * `registered` initialiser. Every processor uses one bus prefix stamped with the start time in
 * milliseconds, and the blocks under that prefix are removed when the static goes at exit.
 */
#include "BenchmarkMain.h"

#include "engine/SharedMemoryBlock.h"
#include "engine/VoiceSendProcessor.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace
{
    using vellumtone::VoiceSendProcessor;

    /** Blocks of its own for the benchmark, removed again at exit. */
    struct BenchBuses
    {
        const std::string prefix = "VellumtoneBench_" + std::to_string (juce::Time::currentTimeMillis()) + "_";

        ~BenchBuses()
        {
            for (int bus = 0; bus < vellumtone::voiceBusCount; ++bus)
                vellumtone::platform::removeSharedMemory ((prefix + vellumtone::voiceBusLetter (bus)).c_str());
        }
    };

    const char* busPrefix()
    {
        // One static for the whole process, so every benchmark run shares the prefix and the
        // removal runs once at exit.
        static BenchBuses buses;
        return buses.prefix.c_str();
    }

    juce::AudioBuffer<float> makeSignal (int channels, int frames)
    {
        juce::AudioBuffer<float> buffer (channels, frames);
        // A fixed seed gives every run and every size the same samples, uniformly spread over
        // -1..1.
        juce::Random random (42);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

        return buffer;
    }

    // The effect's whole audio-thread cost with sending on: mix, trim, peak and the ring write.
    void processBlockSending (benchmark::State& state)
    {
        const auto channels = (int) state.range (0);
        const auto frames = (int) state.range (1);

        VoiceSendProcessor processor (busPrefix());
        processor.setPlayConfigDetails (channels, channels, 48000.0, frames);
        processor.prepareToPlay (48000.0, frames);
        // A trim of +3 dB, so the measured block applies a gain other than 0 dB.
        processor.gainDb = 3.0f;

        auto buffer = makeSignal (channels, frames);
        juce::MidiBuffer midi;

        for (auto _ : state)
        {
            processor.processBlock (buffer, midi);
            // Makes the compiler treat the processed buffer as used, so the loop body cannot be
            // dropped.
            benchmark::ClobberMemory();
        }

        // Counts the input bytes. Stereo at 512 frames is 2 × 512 × 4 = 4,096 bytes per iteration,
        // the same figure memcpyOfInput reports.
        state.SetBytesProcessed ((int64_t) state.iterations() * channels * frames * (int64_t) sizeof (float));
    }

    // What it costs merely to touch the same input once.
    void memcpyOfInput (benchmark::State& state)
    {
        // Channels times frames times sizeof(float): stereo at 4,096 frames copies 32,768 bytes.
        const auto bytes = (size_t) (state.range (0) * state.range (1)) * sizeof (float);
        std::vector<char> source (bytes, 1), destination (bytes);

        for (auto _ : state)
        {
            std::memcpy (destination.data(), source.data(), bytes);
            benchmark::DoNotOptimize (destination.data());
            benchmark::ClobberMemory();
        }

        state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) bytes);
    }

    void arguments (benchmark::internal::Benchmark* b)
    {
        for (int channels : { 1, 2 })
            for (int frames : { 64, 512, 4096 })
                b->Args ({ channels, frames });
    }

    const bool registered = []
    {
        benchmark::RegisterBenchmark ("processBlock", processBlockSending)->Apply (arguments);
        benchmark::RegisterBenchmark ("memcpy", memcpyOfInput)->Apply (arguments);

        for (int channels : { 1, 2 })
        {
            for (int frames : { 64, 512, 4096 })
            {
                // The name must match the one the library gives an Args run, such as
                // "processBlock/2/512". Otherwise the lookup in the reporter's map fails and the
                // row is skipped.
                const auto args = "/" + std::to_string (channels) + "/" + std::to_string (frames);
                const auto label = std::string (channels == 1 ? "mono " : "stereo ") + std::to_string (frames) + " frames vs memcpy";
                // Only the 512-frame ratios carry a limit, 1.5x for mono and 2.0x for stereo. The
                // rest use 0 and are shown without a target.
                const auto limit = frames == 512 ? (channels == 1 ? 1.5 : 2.0) : 0.0;
                vellumtone::bench::addRatio ({ label, "processBlock" + args, "memcpy" + args, limit });
            }
        }

        return true;
    }();
}
