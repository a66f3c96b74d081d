/*
 * Checks that a processor state handed to the built plug-in through VST3 keeps its bus, enabled
 * flag and trim, and that the restored choices steer what is sent to the voice buses. Each test
 * makes fresh instances with createInstance, applies a state built from one XML element, and reads
 * it back with SavedState::readFrom. The sending test reads the bus headers before and after
 * playing, so only the change caused by the test is judged.
 */
#include "HostedBundle.h"
#include "SavedState.h"
#include "SignalPlayer.h"
#include "VoiceBusReceiver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace vellumtone::host::test
{

namespace
{
    // The element carries exactly three attributes; RestoresBusFlagAndTrim relies on that count
    // coming back as 3.
    SavedState processorState (int bus, int enabled, double gainDb)
    {
        juce::XmlElement element ("VellumtoneFX");
        element.setAttribute ("bus", bus);
        element.setAttribute ("enabled", enabled);
        element.setAttribute ("gainDb", gainDb);
        return SavedState::fromProcessorElement (element);
    }

    // The size check keeps memcmp from reading before the start of a block shorter than the text;
    // an empty text always matches.
    bool endsWith (const juce::MemoryBlock& bytes, const char* text)
    {
        const auto length = std::strlen (text);
        return bytes.getSize() >= length
            && std::memcmp (static_cast<const char*> (bytes.getData()) + bytes.getSize() - length, text, length) == 0;
    }
}

// A state handed in through VST3 comes back out through VST3: the processor's binary XML first,
// holding its one element, and the wrapper's own trailer after it.
TEST (SavedStateThroughVst3, RestoresBusFlagAndTrim)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    processorState (2, 0, -6.0).applyTo (*instance);
    const auto saved = SavedState::readFrom (*instance);
    const auto& bytes = saved.getComponentBytes();

    // The size check keeps the four-byte marker comparison inside the block.
    ASSERT_GE (bytes.getSize(), 8u);
    EXPECT_EQ (std::memcmp (bytes.getData(), "VC2!", 4), 0);
    // An offset of 0 means nothing comes before the processor's binary XML.
    EXPECT_EQ (saved.findBinaryXmlStart(), 0);
    EXPECT_TRUE (endsWith (bytes, "JUCEPrivateData"));

    const auto element = saved.findElement();
    ASSERT_NE (element, nullptr);
    EXPECT_EQ (element->getTagName(), "VellumtoneFX");
    EXPECT_EQ (element->getStringAttribute ("bus"), "2");
    EXPECT_EQ (element->getStringAttribute ("enabled"), "0");
    EXPECT_EQ (element->getDoubleAttribute ("gainDb", 99.0), -6.0);
    EXPECT_EQ (element->getNumAttributes(), 3);
    EXPECT_EQ (element->getNumChildElements(), 0);
}

TEST (SavedStateThroughVst3, FreshInstanceTakesOverTheSavedChoices)
{
    auto first = createInstance();
    ASSERT_NE (first, nullptr);
    processorState (5, 0, 12.5).applyTo (*first);

    auto fresh = createInstance();
    ASSERT_NE (fresh, nullptr);
    // The fresh instance gets only the bytes read from the first one, so its values must come from
    // restoring them, not from defaults.
    SavedState::readFrom (*first).applyTo (*fresh);

    const auto element = SavedState::readFrom (*fresh).findElement();
    ASSERT_NE (element, nullptr);
    EXPECT_EQ (element->getIntAttribute ("bus", -1), 5);
    EXPECT_EQ (element->getStringAttribute ("enabled"), "0");
    EXPECT_EQ (element->getDoubleAttribute ("gainDb"), 12.5);
}

// The restored choices act on what is sent, not only on what is saved: the chosen bus gets the
// trimmed mix, bus A nothing more, and with sending switched off no bus gets anything.
TEST (SavedStateThroughVst3, RestoredChoicesDecideWhatIsSent)
{
    struct Case { int enabled; double gainDb; };

    const Case cases[] = { { 1, -6.0 }, { 0, -6.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("enabled " + juce::String (c.enabled));

        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        processorState (2, c.enabled, c.gainDb).applyTo (*instance);

        // processorState chose bus index 2, so bus C should receive the mix and bus A should get
        // nothing new.
        const VoiceBusReceiver busA (0), busC (2);
        ASSERT_TRUE (busA.isMapped() && busC.isMapped());
        const auto beforeA = busA.readHeader();
        const auto beforeC = busC.readHeader();

        const auto signal = SignalPlayer::makeTestSignal (2, 4 * 512);
        ASSERT_TRUE (SignalPlayer::play (*instance, signal, 48000.0, 512).outputMatchesInput());

        EXPECT_EQ (busA.readHeader().writeCounter, beforeA.writeCounter);

        const auto afterC = busC.readHeader();

        // When sending is off, neither the counter nor the write position of bus C may move.
        if (c.enabled == 0)
        {
            EXPECT_EQ (afterC.writeCounter, beforeC.writeCounter);
            EXPECT_EQ (afterC.writePosition, beforeC.writePosition);
            continue;
        }

        EXPECT_EQ (afterC.magic, voiceBusMagic);
        // Four blocks of 512 frames: the counter rises once per block (by 4) and the position by
        // 2048 frames; unsigned differences ignore earlier traffic.
        EXPECT_EQ (afterC.writeCounter - beforeC.writeCounter, 4u);
        EXPECT_EQ (afterC.writePosition - beforeC.writePosition, 4u * 512u);

        // Decibels to linear gain: -6 dB gives 10^-0.3, about 0.501.
        const auto gain = std::pow (10.0, c.gainDb / 20.0);
        const auto mix = SignalPlayer::monoMix (signal);
        const auto ring = busC.latestSamples ((std::uint32_t) mix.size());
        ASSERT_EQ (ring.size(), mix.size());

        int differing = 0;

        // The tolerance of 1e-6 scaled by 1 + |mix| absorbs float rounding in the gain, while any
        // sample that was really altered still counts.
        for (size_t i = 0; i < mix.size(); ++i)
            if (std::abs (ring[i] - mix[i] * gain) > 1.0e-6 * (1.0 + std::abs (mix[i])))
                ++differing;

        EXPECT_EQ (differing, 0);
    }
}

} // namespace vellumtone::host::test
