/*
 * Checks what a host sees when it loads the built bundle: its published description, the
 * instance's name, its MIDI flags and its single stereo bus on each side. It also checks that the
 * only visible parameter is the bypass, and which input and output layouts are accepted. Each test
 * creates its own instance, and the layout test restores the default layout after every case.
 */
#include "HostedBundle.h"

#include <gtest/gtest.h>

namespace vellumtone::host::test
{

namespace
{
    using Set = juce::AudioChannelSet;

    // Builds a layout with exactly one input bus and one output bus.
    juce::AudioProcessor::BusesLayout layoutOf (const Set& in, const Set& out)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        return layout;
    }
}

TEST (BundleIdentity, HostSeesTheEffectAsPublished)
{
    auto* loader = bundleLoader();
    ASSERT_NE (loader, nullptr);

    const auto& description = loader->getDescription();
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_EQ (description.name, "Vellumtone FX");
    EXPECT_EQ (description.manufacturerName, "Quennacor");
    EXPECT_EQ (description.version, "0.9.94");
    // Only containment is required, and the full category text is printed on failure.
    EXPECT_TRUE (description.category.contains ("Fx")) << description.category;
    EXPECT_FALSE (description.isInstrument);

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (instance->getName(), "Vellumtone FX");
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_FALSE (instance->isMidiEffect());
    EXPECT_EQ (instance->getBusCount (true), 1);
    EXPECT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getChannelLayoutOfBus (true, 0), Set::stereo());
    EXPECT_EQ (instance->getChannelLayoutOfBus (false, 0), Set::stereo());
}

TEST (BundleIdentity, OnlyTheWrappersBypassParameterIsVisible)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    const auto& parameters = instance->getParameters();
    // An assertion, so parameters[0] is never indexed when the list is empty.
    ASSERT_EQ (parameters.size(), 1);
    EXPECT_EQ (parameters[0]->getName (100), "Bypass");
    // The same pointer shows the single parameter is the instance's bypass parameter.
    EXPECT_EQ (instance->getBypassParameter(), parameters[0]);
}

TEST (BundleIdentity, AcceptsMatchingMonoOrStereoLayoutsOnly)
{
    struct Case { const char* name; Set in, out; bool accepted; };

    const Case cases[] =
    {
        { "stereo in, stereo out", Set::stereo(), Set::stereo(), true  },
        { "mono in, mono out",     Set::mono(),   Set::mono(),   true  },
        { "mono in, stereo out",   Set::mono(),   Set::stereo(), false },
        { "stereo in, mono out",   Set::stereo(), Set::mono(),   false },
    };

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    // Taken before the loop so each case can be undone.
    const auto defaultLayout = instance->getBusesLayout();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto requested = layoutOf (c.in, c.out);

        // Asking about a layout and actually applying it must give the same answer.
        EXPECT_EQ (instance->checkBusesLayoutSupported (requested), c.accepted);
        EXPECT_EQ (instance->setBusesLayout (requested), c.accepted);

        // A refused layout leaves the one in use alone.
        EXPECT_TRUE (instance->getBusesLayout() == (c.accepted ? requested : defaultLayout));

        // Restores the default so the next case starts from it; if that fails, the loop stops.
        ASSERT_TRUE (instance->setBusesLayout (defaultLayout));
    }
}

} // namespace vellumtone::host::test
