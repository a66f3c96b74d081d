#include "editor/VoiceSendEditor.h"
#include "engine/SharedMemoryBlock.h"
#include "engine/VoiceSendProcessor.h"
#include "preferences/SharedSettings.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace
{
    using vellumtone::VoiceSendEditor;
    using vellumtone::VoiceSendProcessor;

    // The status timer repaints the whole window every 50 ms; one paint should cost a small
    // share of that.
    constexpr double tickSeconds = 0.050;
    constexpr double targetSharePercent = 2.0;

    /** What the benchmark needs around the window: JUCE's GUI side, a home folder of its own
        (the first text drawn creates the family's settings file, which must not land in the
        user's real one) and bus blocks of its own; the folder and the blocks go again at exit.
    */
    struct PaintEnvironment
    {
        PaintEnvironment()
        {
            home.createDirectory();
           #if JUCE_WINDOWS
            _putenv_s ("APPDATA", home.getFullPathName().toRawUTF8());
           #else
            setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
            unsetenv ("XDG_CONFIG_HOME");
           #endif

            // Never shut down: the settings record and the typeface are statics created later
            // than this one, so they would be gone by the time JUCE tore down what refers to
            // them. The process ends right after the benchmarks anyway.
            juce::initialiseJuce_GUI();
        }

        ~PaintEnvironment()
        {
            for (int bus = 0; bus < vellumtone::voiceBusCount; ++bus)
                vellumtone::platform::removeSharedMemory ((prefix + vellumtone::voiceBusLetter (bus)).c_str());

            home.deleteRecursively();
        }

        const juce::File home { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                    .getNonexistentChildFile ("vellumtone-bench-home-", "", false) };
        const std::string prefix = "VellumtonePaintBench_" + std::to_string (juce::Time::currentTimeMillis()) + "_";
    };

    PaintEnvironment& environment()
    {
        static PaintEnvironment env;
        return env;
    }

    /** One full paint of the window, children included, into an image of the size that a window
        at `scalePercent` occupies on screen.
    */
    void paintWindow (benchmark::State& state)
    {
        const auto scalePercent = (int) state.range (0);
        auto& env = environment();

        auto& settings = vellumtone::getSharedSettings();
        const auto previousScale = settings.uiScale;
        settings.uiScale = scalePercent;

        VoiceSendProcessor processor (env.prefix.c_str());
        processor.peakLevel = juce::Decibels::decibelsToGain (-5.0f);   // three segments lit, one partly

        auto* editor = dynamic_cast<VoiceSendEditor*> (processor.createEditor());
        editor->timerCallback();

        const auto scale = (float) scalePercent / 100.0f;
        juce::Image image (juce::Image::ARGB, juce::roundToInt (320 * scale), juce::roundToInt (190 * scale),
                           true, juce::SoftwareImageType());

        const auto paint = [&]
        {
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (scale));
            editor->paintEntireComponent (g, false);
            benchmark::DoNotOptimize (image.getPixelAt (160, 95));
        };

        // The first paint of the process loads the settings and the typeface, and each scale
        // fills the glyph cache once; neither is what a tick costs.
        paint();

        const auto start = std::chrono::steady_clock::now();

        for (auto _ : state)
            paint();

        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        const auto perPaint = seconds / (double) juce::jmax ((benchmark::IterationCount) 1, state.iterations());
        const auto share = 100.0 * perPaint / tickSeconds;

        state.counters["us_per_paint"] = perPaint * 1.0e6;
        state.counters["tick_share_%"] = share;
        state.SetLabel (share < targetSharePercent ? "under 2 % of the 50 ms tick" : "above the 2 % target");

        processor.editorBeingDeleted (editor);
        delete editor;
        settings.uiScale = previousScale;
    }

    const bool registered = []
    {
        benchmark::RegisterBenchmark ("paintWindow", paintWindow)
            ->Arg (100)->Arg (200)
            ->Unit (benchmark::kMicrosecond)
            ->UseRealTime();
        return true;
    }();
}
