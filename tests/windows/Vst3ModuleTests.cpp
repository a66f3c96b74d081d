// Loads the Windows build of the plug-in as a VST3 host would and checks what the module says
// about itself, then creates one effect instance and looks at the voice bus that it opens.
// The module's path comes as the first argument after GoogleTest's own.

#include "engine/VoiceBusFormat.h"

#include <gtest/gtest.h>

#include "engine/WindowsHeaders.h"

#define INIT_CLASS_IID
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <cstring>
#include <string>

using namespace Steinberg;

namespace
{
    // Filled in by main from argv[1] before any test runs; SetUp fails each test while it is
    // empty.
    std::wstring modulePath;

    // Keeps the low byte of each UTF-16 unit, enough for the ASCII bus names compared below; text
    // must end with a zero unit.
    std::string narrow (const Vst::TChar* text)
    {
        std::string result;

        for (; *text != 0; ++text)
            result += static_cast<char> (*text);

        return result;
    }

    /** The module loaded and initialised for one test, released again afterwards. */
    class Vst3Module  : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_FALSE (modulePath.empty()) << "pass the module's path";

            // Each test loads and initialises the module anew, so no state carries over between
            // tests.
            library = LoadLibraryW (modulePath.c_str());
            ASSERT_NE (library, nullptr) << "LoadLibrary failed with " << GetLastError();

            using InitFunction = bool (*)();
            using FactoryFunction = IPluginFactory* (PLUGIN_API*)();

            // The casts go through void* to turn the FARPROC results into the expected function
            // types.
            const auto initDll = reinterpret_cast<InitFunction> (reinterpret_cast<void*> (GetProcAddress (library, "InitDll")));
            exitDll = reinterpret_cast<InitFunction> (reinterpret_cast<void*> (GetProcAddress (library, "ExitDll")));
            const auto getFactory = reinterpret_cast<FactoryFunction> (reinterpret_cast<void*> (GetProcAddress (library, "GetPluginFactory")));

            ASSERT_NE (initDll, nullptr);
            ASSERT_NE (exitDll, nullptr);
            ASSERT_NE (getFactory, nullptr);

            ASSERT_TRUE (initDll());
            // Set only after InitDll succeeded, so TearDown calls ExitDll exactly when it is owed;
            // a failed assertion above returns early and leaves it false.
            initialised = true;

            factory = getFactory();
            ASSERT_NE (factory, nullptr);
        }

        void TearDown() override
        {
            // Teardown runs in the reverse order of SetUp, each step skipped when its SetUp step
            // was not reached.
            if (factory != nullptr)
                factory->release();

            if (initialised)
                EXPECT_TRUE (exitDll());

            if (library != nullptr)
                FreeLibrary (library);
        }

        /** The class of the given category, or false when the module has none. */
        bool findClass (const char* category, PClassInfo& found) const
        {
            // A linear scan; found holds the last class read, so it is meaningful only when true
            // comes back.
            for (int32 i = 0; i < factory->countClasses(); ++i)
                if (factory->getClassInfo (i, &found) == kResultOk && std::strcmp (found.category, category) == 0)
                    return true;

            return false;
        }

        HMODULE library = nullptr;
        bool (*exitDll)() = nullptr;
        bool initialised = false;
        IPluginFactory* factory = nullptr;
    };
}

TEST_F (Vst3Module, DescribesTheEffectWithItsIdentity)
{
    PFactoryInfo info {};
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Quennacor");

    PClassInfo audio {};
    ASSERT_TRUE (findClass (kVstAudioEffectClass, audio));
    EXPECT_STREQ (audio.name, "Vellumtone FX");
    EXPECT_EQ (audio.cardinality, PClassInfo::kManyInstances);

    PClassInfo controller {};
    EXPECT_TRUE (findClass ("Component Controller Class", controller));

    IPluginFactory2* factory2 = nullptr;
    // queryInterface adds a reference, released after the loop.
    ASSERT_EQ (factory->queryInterface (IPluginFactory2::iid, reinterpret_cast<void**> (&factory2)), kResultOk);

    // Only the audio effect class has its sub-category, vendor and version checked.
    for (int32 i = 0; i < factory2->countClasses(); ++i)
    {
        PClassInfo2 info2 {};
        ASSERT_EQ (factory2->getClassInfo2 (i, &info2), kResultOk);

        if (std::strcmp (info2.category, kVstAudioEffectClass) == 0)
        {
            EXPECT_STREQ (info2.subCategories, "Fx");
            EXPECT_STREQ (info2.vendor, "Quennacor");
            EXPECT_STREQ (info2.version, "0.9.94");
        }
    }

    factory2->release();
}

TEST_F (Vst3Module, AnInstanceHasStereoInAndOutAndSendsOnBusA)
{
    PClassInfo audio {};
    ASSERT_TRUE (findClass (kVstAudioEffectClass, audio));

    Vst::IComponent* component = nullptr;
    // The instance comes back with a reference owned by the test, released at the end; initialize
    // is given no host context.
    ASSERT_EQ (factory->createInstance (audio.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&component)), kResultOk);
    ASSERT_NE (component, nullptr);
    ASSERT_EQ (component->initialize (nullptr), kResultOk);

    EXPECT_EQ (component->getBusCount (Vst::kAudio, Vst::kInput), 1);
    EXPECT_EQ (component->getBusCount (Vst::kAudio, Vst::kOutput), 1);
    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kInput), 0);

    Vst::BusInfo input {}, output {};
    ASSERT_EQ (component->getBusInfo (Vst::kAudio, Vst::kInput, 0, input), kResultOk);
    ASSERT_EQ (component->getBusInfo (Vst::kAudio, Vst::kOutput, 0, output), kResultOk);
    EXPECT_EQ (narrow (input.name), "Input");
    EXPECT_EQ (narrow (output.name), "Output");
    EXPECT_EQ (input.channelCount, 2);
    EXPECT_EQ (output.channelCount, 2);

    // Creating the effect opened bus A: the block is there, stamped, for a receiver to find.
    const auto busA = std::string (vellumtone::voiceBusNamePrefix) + "A";
    const auto mapping = OpenFileMappingA (FILE_MAP_ALL_ACCESS, FALSE, busA.c_str());
    ASSERT_NE (mapping, nullptr);

    // A view of the full voiceBusSize fails on a smaller block, which counts as a failure.
    if (auto* view = static_cast<const vellumtone::VoiceBusHeader*> (MapViewOfFile (mapping, FILE_MAP_ALL_ACCESS, 0, 0, vellumtone::voiceBusSize)))
    {
        EXPECT_EQ (view->magic, vellumtone::voiceBusMagic);
        UnmapViewOfFile (view);
    }
    else
    {
        ADD_FAILURE() << "the bus block could not be mapped whole";
    }

    // This test's handle must be closed before the last check, or it would keep the block alive
    // itself.
    CloseHandle (mapping);

    EXPECT_EQ (component->terminate(), kResultOk);
    component->release();

    // The instance was the block's last holder, so its name is gone with it.
    EXPECT_EQ (OpenFileMappingA (FILE_MAP_ALL_ACCESS, FALSE, busA.c_str()), nullptr);
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // InitGoogleTest has already removed its own flags from argv, so argv[1] is the module path;
    // it is widened byte by byte, which keeps only ASCII paths intact.
    if (argc > 1)
    {
        const std::string path (argv[1]);
        modulePath.assign (path.begin(), path.end());
    }

    return RUN_ALL_TESTS();
}
