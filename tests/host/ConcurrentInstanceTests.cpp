// The built bundle in a VST3 host of its own, with no JUCE on the host's side: the module is loaded
// with dlopen, and instances are created and released on several host threads at once, as a host
// that loads a project's plug-ins on worker threads does. JUCE counts its initialisers in a plain
// int and starts or shuts down on the edges of that count, and the plug-in's message thread quits
// for good when its last reference goes. Without the wrapper patch's lock, creations or releases
// that overlapped at those edges shut JUCE down under a live instance (a crash on the message
// thread), or left instances waiting forever for a MessageManagerLock.
//
// Each run is a forked child with its own /dev/shm and a fresh load of the module, so every run
// starts at the count of 0 where the race lies; a crash or a hang fails the case, not the suite.

#include "ChildProcess.h"
#include "PrivateDevShm.h"
#include "StuckPeer.h"
#include "engine/SharedMemoryBlock.h"
#include "engine/VoiceBusFormat.h"

#define INIT_CLASS_IID
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

namespace
{
    using namespace Steinberg;
    using vellumtone::test::ChildOutcome;

    constexpr int hostThreads = 6;
    constexpr int cyclesPerRun = 30;
    constexpr int blocksPerInstance = 4;
    constexpr int blockSize = 256;
    constexpr int channels = 2;

    // How a run's child ends when nothing crashed or hung; 0 is a clean run.
    enum RunFailure
    {
        noPrivateDevShm = 20,
        moduleNotLoaded = 21,
        noFactory = 22,
        noAudioClass = 23,
        instanceRefused = 24,
        controllerRefused = 25,
        processingRefused = 26,
        outputChanged = 27,
        moduleExitFailed = 28,
        helperFailed = 29,
        noPeer = 30,
        openNeverCompleted = 31,
        forkAfterUnloadFailed = 32
    };

    std::string describeRun (const ChildOutcome& outcome)
    {
        if (outcome.kind != ChildOutcome::Kind::exited)
            return outcome.describe();

        switch (outcome.code)
        {
            case 0:                     return "ran clean";
            case moduleNotLoaded:       return "the module did not load";
            case noFactory:             return "the module has no factory";
            case noAudioClass:          return "the factory lists no audio module class";
            case instanceRefused:       return "an instance was refused or did not initialise";
            case controllerRefused:     return "a controller was refused or did not initialise";
            case processingRefused:     return "an instance refused to be prepared or to process";
            case outputChanged:         return "an instance changed the audio it passes through";
            case moduleExitFailed:      return "ModuleExit failed";
            case helperFailed:          return "the forked helper did not run";
            case noPeer:                return "no peer could hold bus A's initialisation lock";
            case openNeverCompleted:    return "an open that waited for a peer never completed after it went";
            case forkAfterUnloadFailed: return "a fork after the module was unloaded failed";
            default:                    break;
        }

        return outcome.describe();
    }

    /** A host application that has nothing to create: the instances are connected directly. */
    struct HostApplication final  : public Vst::IHostApplication
    {
        tresult PLUGIN_API getName (Vst::String128 name) override
        {
            const char text[] = "Vellumtone concurrency host";
            std::size_t i = 0;

            for (; text[i] != 0; ++i)
                name[i] = static_cast<Vst::TChar> (text[i]);

            name[i] = 0;
            return kResultOk;
        }

        tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
        {
            *obj = nullptr;
            return kResultFalse;
        }

        tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
        {
            if (FUnknownPrivate::iidEqual (iid, Vst::IHostApplication::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
            {
                *obj = this;
                return kResultOk;
            }

            *obj = nullptr;
            return kNoInterface;
        }

        // Lives as long as the run.
        uint32 PLUGIN_API addRef() override     { return 1; }
        uint32 PLUGIN_API release() override    { return 1; }
    };

    /** Holds the threads of a cycle until all have arrived, then lets them go at once. It spins,
        with yields, so that the threads leave it within microseconds of each other.
    */
    class StartLine
    {
    public:
        explicit StartLine (int numThreads) : parties (numThreads) {}

        void arriveAndWait()
        {
            const auto round = generation.load();

            if (arrived.fetch_add (1) + 1 == parties)
            {
                arrived.store (0);
                generation.fetch_add (1);
                return;
            }

            while (generation.load() == round)
                std::this_thread::yield();
        }

    private:
        const int parties;
        std::atomic<int> arrived { 0 };
        std::atomic<int> generation { 0 };
    };

    /** The loaded module: ModuleEntry on load, and the factory's audio module class. */
    struct Module
    {
        using EntryFunction = bool (*) (void*);
        using ExitFunction = bool (*)();
        using FactoryFunction = IPluginFactory* (PLUGIN_API*)();

        int load()
        {
            handle = dlopen (VELLUMTONE_BUNDLE_MODULE, RTLD_NOW | RTLD_LOCAL);

            if (handle == nullptr)
            {
                std::fprintf (stderr, "dlopen: %s\n", dlerror());
                return moduleNotLoaded;
            }

            const auto entry = reinterpret_cast<EntryFunction> (dlsym (handle, "ModuleEntry"));
            exit = reinterpret_cast<ExitFunction> (dlsym (handle, "ModuleExit"));
            const auto getFactory = reinterpret_cast<FactoryFunction> (dlsym (handle, "GetPluginFactory"));

            if (entry == nullptr || exit == nullptr || getFactory == nullptr || ! entry (handle))
                return moduleNotLoaded;

            entered = true;
            factory = getFactory();

            if (factory == nullptr)
                return noFactory;

            for (int32 i = 0; i < factory->countClasses(); ++i)
            {
                PClassInfo info {};

                if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                {
                    std::memcpy (audioClass, info.cid, sizeof (TUID));
                    return 0;
                }
            }

            return noAudioClass;
        }

        /** What a host does last: the factory released, ModuleExit, the library closed. */
        int unload()
        {
            if (factory != nullptr)
                factory->release();

            factory = nullptr;
            const auto exited = ! entered || exit();
            entered = false;

            if (handle != nullptr)
                dlclose (handle);

            handle = nullptr;
            return exited ? 0 : moduleExitFailed;
        }

        void* handle = nullptr;
        ExitFunction exit = nullptr;
        bool entered = false;
        IPluginFactory* factory = nullptr;
        TUID audioClass {};
    };

    template <typename Interface>
    Interface* queryFrom (FUnknown* object)
    {
        void* found = nullptr;

        if (object == nullptr || object->queryInterface (Interface::iid, &found) != kResultOk)
            return nullptr;

        return static_cast<Interface*> (found);
    }

    template <typename Interface>
    void releaseAndClear (Interface*& object)
    {
        if (object != nullptr)
            object->release();

        object = nullptr;
    }

    /** One instance as a host holds it: the component, its processor, its controller (made from
        the component's controller class id, as hosts do) and the two connected to each other.
    */
    class Instance
    {
    public:
        Instance() = default;
        Instance (const Instance&) = delete;
        Instance& operator= (const Instance&) = delete;
        ~Instance()   { release(); }

        /** Created, connected and played: 0, or what went wrong. */
        int createAndPlay (Module& module, HostApplication& host)
        {
            const auto created = create (module, host);
            return created != 0 ? created : play();
        }

        int create (Module& module, HostApplication& host)
        {
            void* created = nullptr;

            if (module.factory->createInstance (module.audioClass, Vst::IComponent::iid, &created) != kResultOk || created == nullptr)
                return instanceRefused;

            component = static_cast<Vst::IComponent*> (created);

            if (component->initialize (&host) != kResultOk)
                return instanceRefused;

            initialised = true;

            if ((processor = queryFrom<Vst::IAudioProcessor> (component)) == nullptr)
                return instanceRefused;

            TUID controllerClass {};
            created = nullptr;

            if (component->getControllerClassId (controllerClass) != kResultOk
                 || module.factory->createInstance (controllerClass, Vst::IEditController::iid, &created) != kResultOk
                 || created == nullptr)
                return controllerRefused;

            controller = static_cast<Vst::IEditController*> (created);

            if (controller->initialize (&host) != kResultOk)
                return controllerRefused;

            controllerInitialised = true;
            componentPoint = queryFrom<Vst::IConnectionPoint> (component);
            controllerPoint = queryFrom<Vst::IConnectionPoint> (controller);

            if (componentPoint == nullptr || controllerPoint == nullptr
                 || componentPoint->connect (controllerPoint) != kResultOk
                 || controllerPoint->connect (componentPoint) != kResultOk)
                return controllerRefused;

            connected = true;
            return 0;
        }

        /** A few blocks through separate input and output buffers, which must come back bit for bit. */
        int play()
        {
            Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, 48000.0 };

            if (processor->setupProcessing (setup) != kResultOk
                 || component->activateBus (Vst::kAudio, Vst::kInput, 0, true) != kResultOk
                 || component->activateBus (Vst::kAudio, Vst::kOutput, 0, true) != kResultOk
                 || component->setActive (true) != kResultOk)
                return processingRefused;

            processor->setProcessing (true);

            std::array<std::vector<float>, channels> input, output;
            std::array<float*, channels> inputPointers {}, outputPointers {};

            for (int channel = 0; channel < channels; ++channel)
            {
                input[channel].resize (blockSize);
                output[channel].resize (blockSize);
                inputPointers[channel] = input[channel].data();
                outputPointers[channel] = output[channel].data();
            }

            auto result = 0;

            for (int block = 0; block < blocksPerInstance && result == 0; ++block)
            {
                for (int channel = 0; channel < channels; ++channel)
                {
                    for (int i = 0; i < blockSize; ++i)
                        input[channel][i] = 0.25f * (float) ((block * blockSize + i * (channel + 1)) % 97 - 48) / 48.0f;

                    std::fill (output[channel].begin(), output[channel].end(), -2.0f);
                }

                Vst::AudioBusBuffers inputBus, outputBus;
                inputBus.numChannels = outputBus.numChannels = channels;
                inputBus.channelBuffers32 = inputPointers.data();
                outputBus.channelBuffers32 = outputPointers.data();

                Vst::ProcessData data;
                data.processMode = Vst::kRealtime;
                data.symbolicSampleSize = Vst::kSample32;
                data.numSamples = blockSize;
                data.numInputs = data.numOutputs = 1;
                data.inputs = &inputBus;
                data.outputs = &outputBus;

                if (processor->process (data) != kResultOk)
                    result = processingRefused;
                else
                    for (int channel = 0; channel < channels; ++channel)
                        if (std::memcmp (input[channel].data(), output[channel].data(), sizeof (float) * blockSize) != 0)
                            result = outputChanged;
            }

            processor->setProcessing (false);
            component->setActive (false);
            return result;
        }

        /** Disconnected, terminated and released, in the order a host takes (whatever was made). */
        void release()
        {
            if (connected)
            {
                componentPoint->disconnect (controllerPoint);
                controllerPoint->disconnect (componentPoint);
            }

            if (controllerInitialised)
                controller->terminate();

            if (initialised)
                component->terminate();

            connected = initialised = controllerInitialised = false;
            releaseAndClear (componentPoint);
            releaseAndClear (controllerPoint);
            releaseAndClear (processor);
            releaseAndClear (component);
            releaseAndClear (controller);
        }

    private:
        Vst::IComponent* component = nullptr;
        Vst::IAudioProcessor* processor = nullptr;
        Vst::IEditController* controller = nullptr;
        Vst::IConnectionPoint* componentPoint = nullptr;
        Vst::IConnectionPoint* controllerPoint = nullptr;
        bool initialised = false, controllerInitialised = false, connected = false;
    };

    /** How the host's threads meet in each cycle of a run. */
    enum class Pattern
    {
        together,               // all create at once, all release at once
        togetherWhileForking,   // the same, while the host forks a short-lived helper each cycle
        handover                // all create at once; all but one release at once, and the last
                                // release meets the other threads' next creations
    };

    /** How a forked helper ends: through _exit as a helper program that started does, or through
        exit() as one whose exec failed does, running the static objects' destructors and the exit
        handlers of everything loaded, the module included.
    */
    enum class HelperEnds { atOnce, throughExit };

    /** What a host that runs a helper program does: a child forked from a process full of threads,
        which ends at once; true when it ended cleanly. Its copy-on-write faults slow the host's
        threads at random moments.
    */
    bool forkAHelper (HelperEnds ending)
    {
        return vellumtone::test::runInChildProcess ([ending]
        {
            if (ending == HelperEnds::throughExit)
                std::exit (0);

            return 0;
        }, 10.0).exitedWith (0);
    }

    /** One run, in a forked child: the module loaded once, then cycles of instances created,
        played and released on every host thread at once, as the pattern says.
    */
    int runCycles (Pattern pattern)
    {
        // Before any thread starts: the product's real bus names, in a /dev/shm of this run's own.
        if (! vellumtone::test::mountPrivateDevShm (8 * 1024 * 1024))
            return noPrivateDevShm;

        HostApplication host;
        Module module;

        if (const auto loaded = module.load(); loaded != 0)
            return loaded;

        StartLine line (hostThreads + 1);
        std::atomic<int> failure { 0 };
        std::vector<std::thread> threads;

        const auto noteFailure = [&failure] (int code)
        {
            auto none = 0;

            if (code != 0)
                failure.compare_exchange_strong (none, code);
        };

        const auto handover = pattern == Pattern::handover;

        for (int t = 0; t < hostThreads; ++t)
        {
            threads.emplace_back ([&, t]
            {
                for (int cycle = 0; cycle < cyclesPerRun; ++cycle)
                {
                    Instance instance;

                    line.arriveAndWait();   // every thread creates at once...
                    noteFailure (instance.createAndPlay (module, host));

                    line.arriveAndWait();   // ...and releases at once

                    if (! handover || t != 0)
                        instance.release();

                    if (handover)
                    {
                        // The last instance goes while the other threads create anew, a little
                        // apart, so that some creations meet JUCE's shutdown and some its start.
                        line.arriveAndWait();

                        if (t == 0)
                        {
                            instance.release();
                        }
                        else
                        {
                            std::this_thread::sleep_for (std::chrono::microseconds (25 * ((cycle * 7 + t * 13) % 40)));
                            Instance next;
                            noteFailure (next.createAndPlay (module, host));
                            next.release();
                        }
                    }

                    line.arriveAndWait();
                }
            });
        }

        for (int cycle = 0; cycle < cyclesPerRun; ++cycle)
        {
            line.arriveAndWait();

            if (pattern == Pattern::togetherWhileForking && ! forkAHelper (HelperEnds::atOnce))
                noteFailure (helperFailed);

            line.arriveAndWait();

            if (handover)
                line.arriveAndWait();

            line.arriveAndWait();
        }

        for (auto& thread : threads)
            thread.join();

        const auto unloaded = module.unload();
        return failure != 0 ? failure.load() : unloaded;
    }

    /** Runs of the scenario, a few at a time, each in a child of its own: every run must end clean
        within `secondsPerBatch` of its start. Once a batch has a failure the verdict is in, and no
        further batch starts, so a hang costs one batch's wait and not one per run.
    */
    void expectCleanRuns (Pattern pattern, int runs, int runsAtOnce, double secondsPerBatch)
    {
        using Clock = std::chrono::steady_clock;

        int clean = 0, skipped = 0, started = 0;
        std::vector<std::string> failures;

        while (started < runs && failures.empty())
        {
            const auto deadline = Clock::now() + std::chrono::duration<double> (secondsPerBatch);
            std::vector<int> children;

            for (; started < runs && (int) children.size() < runsAtOnce; ++started)
                children.push_back (vellumtone::test::startChildProcess ([pattern] { return runCycles (pattern); }));

            for (std::size_t i = 0; i < children.size(); ++i)
            {
                const auto left = std::chrono::duration<double> (deadline - Clock::now()).count();
                const auto outcome = vellumtone::test::waitForChildProcess (children[i], std::max (0.01, left));

                if (outcome.exitedWith (0))
                    ++clean;
                else if (outcome.exitedWith (noPrivateDevShm))
                    ++skipped;
                else
                    failures.push_back ("run " + std::to_string (started - (int) children.size() + (int) i + 1)
                                         + ": " + describeRun (outcome));
            }
        }

        if (skipped == started)
            GTEST_SKIP() << "no user and mount namespaces here, so no private /dev/shm for the real bus names";

        std::string report;

        for (auto& failure : failures)
            report += "\n  " + failure;

        EXPECT_TRUE (failures.empty()) << failures.size() << " of " << started << " runs of " << cyclesPerRun
                                       << " cycles on " << hostThreads << " host threads failed (of " << runs
                                       << " planned):" << report;
    }
}

namespace
{
    /** The block of bus A, which every new instance opens. */
    std::string busAName()
    {
        return std::string (vellumtone::voiceBusNamePrefix) + "A";
    }

    /** Whether bus A's block carries the format's magic word, within a second: an open that waited
        for the lock has then been completed by the plug-in's retry thread.
    */
    bool busAGetsStamped()
    {
        bool existed = false;
        const auto handle = vellumtone::platform::createOrOpenSharedMemory (busAName().c_str(), vellumtone::voiceBusSize, existed);
        auto* block = static_cast<std::uint32_t*> (vellumtone::platform::mapSharedMemory (handle, vellumtone::voiceBusSize));
        auto stamped = false;

        for (int i = 0; i < 1000 && block != nullptr && ! stamped; ++i)
        {
            stamped = std::atomic_ref<std::uint32_t> (*block).load() == vellumtone::voiceBusMagic;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        vellumtone::platform::unmapSharedMemory (block, vellumtone::voiceBusSize);
        vellumtone::platform::closeSharedMemory (handle);
        return stamped;
    }

    /** The module loaded twice over. Each time, an instance made on one host thread waits for bus A
        behind a stuck peer, the host forks, the peer goes and the wait must end in the parent; a
        second instance waits behind another peer, both are released on another thread (the second
        still waiting), the module is unloaded and the host forks again. What the plug-in keeps for
        the whole process, its retry thread and that thread's fork handlers, must work across forks
        and go with the module. (Built by GCC, the module holds unique symbols, so glibc keeps it
        mapped after dlclose and loads the same copy again; a module that is unmapped takes its
        fork handlers with it.)
    */
    int unloadWhileAnOpenWaited()
    {
        if (! vellumtone::test::mountPrivateDevShm (8 * 1024 * 1024))
            return noPrivateDevShm;

        HostApplication host;

        for (int load = 0; load < 2; ++load)
        {
            Module module;

            if (const auto loaded = module.load(); loaded != 0)
                return loaded;

            Instance completed, waiting;
            std::optional<vellumtone::test::StuckPeer> peer;

            // Made on a host thread of its own while a peer holds bus A's lock, so its open waits.
            const auto createBehindAPeer = [&] (Instance& instance)
            {
                peer.emplace (std::vector<std::string> { busAName() });

                if (! peer->isHolding())
                    return (int) noPeer;

                auto created = 0;
                std::thread ([&] { created = instance.createAndPlay (module, host); }).join();
                return created;
            };

            if (const auto created = createBehindAPeer (completed); created != 0)
                return created;

            if (! forkAHelper (HelperEnds::throughExit))
                return helperFailed;

            peer.reset();

            if (! busAGetsStamped())
                return openNeverCompleted;

            if (const auto created = createBehindAPeer (waiting); created != 0)
                return created;

            std::thread ([&] { completed.release(); waiting.release(); }).join();

            if (const auto unloaded = module.unload(); unloaded != 0)
                return unloaded;

            if (! forkAHelper (HelperEnds::throughExit))
                return forkAfterUnloadFailed;
        }

        return 0;
    }
}

// Against the wrapper without the lock, on 8 cores, 8 to 80 percent of the first two cases' runs
// crashed or hung (the rate swings with the machine's load), and about 70 percent of those with a
// forking host; 48 and 16 runs make a miss unlikely. Two cores seldom run two creations in the
// same instant, and there these runs went clean; the handover hangs there as well, and with a lock
// around the count alone, because the message thread then quits under the new instances.
// With the patch, a run takes a second or two.
TEST (ConcurrentInstances, CreatedAndReleasedOnSixThreadsAtOnce)
{
    expectCleanRuns (Pattern::together, 48, 8, 45.0);
}

TEST (ConcurrentInstances, CreatedAndReleasedOnSixThreadsWhileTheHostForks)
{
    expectCleanRuns (Pattern::togetherWhileForking, 16, 8, 45.0);
}

TEST (ConcurrentInstances, LastReleaseMeetsTheNextCreations)
{
    expectCleanRuns (Pattern::handover, 24, 8, 45.0);
}

TEST (ConcurrentInstances, TheModuleUnloadsAndForksCleanlyAfterAnOpenWaitedForAPeer)
{
    const auto outcome = vellumtone::test::runInChildProcess (unloadWhileAnOpenWaited, 60.0);

    if (outcome.exitedWith (noPrivateDevShm))
        GTEST_SKIP() << "no user and mount namespaces here, so no private /dev/shm for the real bus names";

    EXPECT_TRUE (outcome.exitedWith (0)) << describeRun (outcome);
}
