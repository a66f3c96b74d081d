/*
 * Tests how VoiceSendProcessor saves its state as JUCE binary XML and restores it. A restore may
 * change only the bus, enabled flag and trim, plus the bus mapping that follows from them.
 * Malformed, foreign or parser-hostile blobs must leave all of these untouched, and attribute text
 * is read with clamping and fallbacks. The fixture owns one BusNames set and a processor built on
 * its prefix. select sets state, restore hands a blob to setStateInformation, and expectState
 * checks both the selected bus and the writer's mapped bus. Tests that plant shared-memory objects
 * or fork are skipped or compiled out on Windows.
 */
#include "engine/VoiceSendProcessor.h"
#include "BusTestSupport.h"
#include "SavedStateBytes.h"

#if ! JUCE_WINDOWS
 #include "ChildProcess.h"
#endif

#include <gtest/gtest.h>

#include <limits>
#include <utility>

using namespace vellumtone;

namespace
{
    using Attributes = std::vector<std::pair<const char*, const char*>>;

    /** The bytes a host would hand back for an element with these attributes. */
    juce::MemoryBlock stateBlob (const Attributes& attributes, const char* tag = "VellumtoneFX")
    {
        // setAttribute appends new names in call order and replaces an existing one, so a name
        // listed twice keeps its last value.
        juce::XmlElement element (tag);

        for (const auto& [name, value] : attributes)
            element.setAttribute (name, value);

        juce::MemoryBlock blob;
        // copyXmlToBinary writes the "VC2!" marker, a 32-bit text length, then the XML text: the
        // same frame getStateInformation is checked for below.
        juce::AudioProcessor::copyXmlToBinary (element, blob);
        return blob;
    }

    class SavedStateTest  : public ::testing::Test
    {
    protected:
        void restore (const juce::MemoryBlock& blob)
        {
            processor.setStateInformation (blob.getData(), (int) blob.getSize());
        }

        // Goes through selectBus rather than storing busIndex, so busWriter's mapping follows the
        // bus; enabled and gainDb are plain atomic stores.
        void select (int bus, bool enabled, float gainDb)
        {
            processor.selectBus (bus);
            processor.enabled = enabled;
            processor.gainDb = gainDb;
        }

        void expectState (int bus, bool enabled, float gainDb)
        {
            // Both indices are checked because a restore must select the bus and also leave the
            // writer mapped to it.
            EXPECT_EQ (processor.busIndex.load(), bus);
            EXPECT_EQ (processor.busWriter.mappedBusIndex.load(), bus);
            EXPECT_EQ (processor.enabled.load(), enabled);
            EXPECT_EQ (processor.gainDb.load(), gainDb);
        }

        // Declared before processor so it is constructed first, since processor's initializer
        // reads its prefix.
        test::BusNames buses;
        VoiceSendProcessor processor { buses.prefixText() };
    };
}

//==============================================================================
TEST_F (SavedStateTest, AStateRestoresIntoAFreshProcessor)
{
    struct Case { int bus; bool enabled; float gainDb; };
    // The cases cover buses 0 and 7 and both flag values. Their gains (-6, 24, 0.5, -12.25) are
    // exact in float, so EXPECT_EQ can compare the round trip exactly.
    const Case cases[] = { { 2, true, -6.0f }, { 7, false, 24.0f }, { 0, false, 0.5f }, { 5, true, -12.25f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bus);
        select (c.bus, c.enabled, c.gainDb);

        juce::MemoryBlock saved;
        processor.getStateInformation (saved);

        // A second processor shows the state came from the bytes alone, not from the object that
        // saved them.
        VoiceSendProcessor fresh (buses.prefixText());
        fresh.setStateInformation (saved.getData(), (int) saved.getSize());

        EXPECT_EQ (fresh.busIndex.load(), c.bus);
        EXPECT_EQ (fresh.busWriter.mappedBusIndex.load(), c.bus);
        EXPECT_EQ (fresh.enabled.load(), c.enabled);
        EXPECT_EQ (fresh.gainDb.load(), c.gainDb);
    }
}

TEST_F (SavedStateTest, TheSavedBytesAreJucesBinaryXmlOfOneElement)
{
    select (2, true, -6.0f);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    // The frame takes 4 marker bytes and 4 length bytes, so any text at all makes the blob longer
    // than 8.
    ASSERT_GT (saved.getSize(), 8u);
    EXPECT_EQ (std::memcmp (saved.getData(), "VC2!", 4), 0);

    const auto element = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (element, nullptr);
    EXPECT_EQ (element->getTagName(), "VellumtoneFX");
    EXPECT_EQ (element->getNumChildElements(), 0);
    // The order is fixed (bus, enabled, gainDb), with enabled written as "1"/"0" and a gain of -6
    // written as "-6.0".
    ASSERT_EQ (element->getNumAttributes(), 3);

    EXPECT_EQ (element->getAttributeName (0), "bus");
    EXPECT_EQ (element->getAttributeValue (0), "2");
    EXPECT_EQ (element->getAttributeName (1), "enabled");
    EXPECT_EQ (element->getAttributeValue (1), "1");
    EXPECT_EQ (element->getAttributeName (2), "gainDb");
    EXPECT_EQ (element->getAttributeValue (2), "-6.0");

    // The same block is reused for the second save; reading "0" shows the new bytes replace the
    // old rather than follow them.
    processor.enabled = false;
    processor.getStateInformation (saved);
    EXPECT_EQ (juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize())
                   ->getStringAttribute ("enabled"), "0");
}

TEST_F (SavedStateTest, BytesThatAreNotOurElementChangeNothing)
{
    const auto valid = stateBlob ({ { "bus", "1" }, { "enabled", "1" }, { "gainDb", "3" } });

    juce::MemoryBlock noMarker (valid);
    // Only the first marker byte is changed; the length and text stay valid.
    static_cast<char*> (noMarker.getData())[0] = 'X';

    juce::MemoryBlock negativeLength (valid);
    const juce::uint32 minusOne = 0xFFFFFFFF;
    // The length field at offset 4 becomes 0xFFFFFFFF, which is -1 when read as a signed 32-bit
    // value.
    std::memcpy (static_cast<char*> (negativeLength.getData()) + 4, &minusOne, 4);

    const auto unparsable = test::framedStateText ("VellumtoneFX bus=1, but no element");

    // JUCE's XML parser trusts the encoding and reads past the end of text whose lead bytes
    // promise more than follows; such text is refused before it is parsed.
    const char invalidLead[] = "<VellumtoneFX bus=\"1\" gainDb=\"3\xff\xff\"/>";
    // The element is complete, but it is followed by a three-byte UTF-8 lead byte with only one
    // continuation byte after it.
    const char cutSequence[] = "<VellumtoneFX bus=\"1\" gainDb=\"3\"/>\xe2\x82";
    // 0x80 is a continuation byte with no lead byte before it.
    const char strayContinuation[] = "<VellumtoneFX bus=\"1\" enabled=\"\x80\"/>";

    // Every blob here must be refused whole. The set covers framing faults, unparsable or unframed
    // text, a wrong root tag, bad UTF-8, and our element nested under another root. Each sizeof-1
    // drops the literal's terminating NUL.
    const std::pair<const char*, juce::MemoryBlock> blobs[] = {
        { "empty",                  {} },
        { "marker only",            juce::MemoryBlock ("VC2!", 4) },
        { "eight bytes",            juce::MemoryBlock (valid.getData(), 8) },
        { "no marker",              noMarker },
        { "negative text length",   negativeLength },
        { "XML that does not parse", unparsable },
        { "plain XML text",         juce::MemoryBlock ("<VellumtoneFX bus=\"1\"/>", 23) },
        { "another root tag",       stateBlob ({ { "bus", "1" }, { "enabled", "1" }, { "gainDb", "3" } }, "VellumtoneFXState") },
        { "invalid UTF-8 lead byte", test::framedStateText (std::string_view (invalidLead, sizeof (invalidLead) - 1)) },
        { "UTF-8 sequence cut short", test::framedStateText (std::string_view (cutSequence, sizeof (cutSequence) - 1)) },
        { "stray continuation byte", test::framedStateText (std::string_view (strayContinuation, sizeof (strayContinuation) - 1)) },
        { "a parent of ours",       [] { juce::XmlElement outer ("Outer");
                                         // The tag matches only as a child; only the root element
                                         // is taken as state.
                                         outer.createNewChildElement ("VellumtoneFX")->setAttribute ("bus", 1);
                                         juce::MemoryBlock b; juce::AudioProcessor::copyXmlToBinary (outer, b); return b; }() },
    };

    select (3, false, -6.0f);
    // The view pointer is captured so each refused restore is also shown not to remap, not even
    // onto the same bus.
    const auto* mapped = processor.busWriter.view.load();

    for (const auto& [what, blob] : blobs)
    {
        SCOPED_TRACE (what);
        restore (blob);
        expectState (3, false, -6.0f);
        EXPECT_EQ (processor.busWriter.view.load(), mapped);
    }

    // Null data is passed with a zero size and with a non-zero size; neither may change state.
    processor.setStateInformation (nullptr, 0);
    processor.setStateInformation (nullptr, 64);
    expectState (3, false, -6.0f);
}

// Bytes that JUCE's XML parser cannot take safely: it loops for ever on a processing instruction
// inside the element, and reads past the end of a character reference cut short by the end of the
// text. Each restore runs in a child process, so a regression fails here instead of stopping the
// suite.
TEST_F (SavedStateTest, TextsTheXmlParserCannotTakeRestoreNothingAndReturnAtOnce)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "needs fork";
   #else
    const std::pair<const char*, juce::MemoryBlock> blobs[] = {
        { "processing instruction in the content", test::framedStateText ("<VellumtoneFX bus=\"3\"><?x?>b</VellumtoneFX>") },
        { "character reference cut by a NUL",      test::framedStateText (std::string_view ("<V>&#x\0\xfa", 8)) },
        { "character reference cut by the end",    test::framedStateText ("<VellumtoneFX bus=\"3\" gainDb=\"&#x41") },
    };

    select (1, false, -6.0f);

    for (const auto& [what, blob] : blobs)
    {
        SCOPED_TRACE (what);

        // Init-capture is used because a structured binding cannot be captured by name before
        // C++20.
        const auto outcome = test::runInChildProcess ([this, &blob = blob]
        {
            restore (blob);
            // The child exits 0 only if the select (1, false, -6) state survived; a crash or any
            // other code fails the expectation below.
            return processor.busIndex.load() == 1 && ! processor.enabled.load() && processor.gainDb.load() == -6.0f ? 0 : 1;
        }, 20.0);

        EXPECT_TRUE (outcome.exitedWith (0)) << outcome.describe();
    }
   #endif
}

// Text cut off inside the start tag, and a value without quotes, which ends the tag: JUCE's parser
// took both, with the attributes read up to there, and so does the processor.
TEST_F (SavedStateTest, StartTagsCutShortRestoreTheAttributesBeforeTheCut)
{
    select (1, false, -6.0f);
    restore (test::framedStateText ("<VellumtoneFX bus=\"3\" enabled=\"0\""));
    // The cut comes after enabled="0": bus and enabled are read, and the missing gainDb falls back
    // to 0.
    expectState (3, false, 0.0f);

    select (1, false, -6.0f);
    restore (test::framedStateText ("<VellumtoneFX bus=\"4\" gainDb=-3 enabled=\"0\"/>"));
    // The unquoted -3 ends the tag, so only bus=4 is read; the missing enabled defaults to true
    // and the missing gain to 0.
    expectState (4, true, 0.0f);
}

TEST_F (SavedStateTest, TheTagIsComparedWithoutRegardToCase)
{
    for (const auto* tag : { "vellumtonefx", "VELLUMTONEFX", "VellumToneFx" })
    {
        SCOPED_TRACE (tag);
        select (0, true, 0.0f);
        restore (stateBlob ({ { "bus", "4" }, { "enabled", "0" }, { "gainDb", "-3" } }, tag));
        expectState (4, false, -3.0f);
    }
}

TEST_F (SavedStateTest, AnElementWithoutAttributesRestoresTheDefaults)
{
    // Every value is set away from the defaults first, so the empty element is seen to reset all
    // three.
    select (3, false, 12.0f);
    restore (stateBlob ({}));
    expectState (0, true, 0.0f);

   #if ! JUCE_WINDOWS
    // Bus 0 is mapped now, so restoring it again must keep that very mapping: with the name gone,
    // a reopen would create a new, empty block under it.
    processor.enabled = false;
    // These are changed again so the defaults are still seen applied even though the bus index
    // stays 0.
    processor.gainDb = 12.0f;
    test::removeBuses (buses.prefix);
    restore (stateBlob ({}));
    expectState (0, true, 0.0f);
    EXPECT_FALSE (test::rawObjectExists (buses.blockName (0)));
   #endif
}

TEST_F (SavedStateTest, TheBusIsTheLeadingIntegerClampedToTheEightBuses)
{
    struct Case { const char* text; int expected; };
    // An optional run of spaces and one sign are followed by digits up to the first non-digit; no
    // digits gives 0. The result is then clamped to 0..7. For example, "3.7" gives 3, "+-4" gives
    // 0 and "9" gives 7.
    const Case cases[] = {
        { "9", 7 }, { "-2", 0 }, { "x", 0 }, { "3.7", 3 }, { "", 0 }, { "  5", 5 }, { "6abc", 6 },
        { "007", 7 }, { "-0", 0 }, { "+4", 4 }, { " +6", 6 }, { "+-4", 0 }, { "-+4", 0 },
        // Long digit runs saturate; wrapping would land on an arbitrary bus.
        { "99999999999", 7 }, { "4294967298", 7 }, { "2147483648", 7 }, { "18446744073709551617", 7 },
        { "-99999999999", 0 }, { "-4294967294", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // The starting bus always differs from the expected one (2 when 1 is expected, else 1), so
        // a restore that does nothing cannot pass.
        select (c.expected == 1 ? 2 : 1, true, 0.0f);
        restore (stateBlob ({ { "bus", c.text } }));
        EXPECT_EQ (processor.busIndex.load(), c.expected);
        EXPECT_EQ (processor.busWriter.mappedBusIndex.load(), c.expected);
    }
}

TEST_F (SavedStateTest, EnabledIsTrueOnlyForTextStartingWithAYesLetterOrMissing)
{
    struct Case { const char* text; bool expected; };
    // Leading spaces are skipped, and text starting with 1, t or y in either case is true. Empty
    // or anything else is false, while a missing attribute is true (checked below).
    const Case cases[] = {
        { "0", false }, { "false", false }, { "no", false }, { "", false }, { "off", false }, { " 0", false },
        { "yes", true }, { "true", true }, { "1", true }, { "T", true }, { "Y", true }, { "  y", true },
        { "1.0", true }, { "True", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // The flag is preset to the opposite of each case, so the restore must actually write it.
        processor.enabled = ! c.expected;
        restore (stateBlob ({ { "bus", "0" }, { "enabled", c.text } }));
        EXPECT_EQ (processor.enabled.load(), c.expected);
    }

    processor.enabled = false;
    restore (stateBlob ({ { "bus", "0" }, { "gainDb", "1" } }));
    EXPECT_TRUE (processor.enabled.load());
}

TEST_F (SavedStateTest, TheTrimIsReadAsANumberAndOnlyUnusableValuesFallBackToZero)
{
    struct Case { const char* text; float expected; };
    // The cases put the usable limit between 770 and 771. "1e39" overflows float and is dropped
    // like an infinity.
    const Case cases[] = {
        // Outside the knob's range but usable: kept as written.
        { "48", 48.0f }, { "-6", -6.0f }, { "-200", -200.0f }, { "0.25", 0.25f }, { "770", 770.0f },
        // Not a number the trim can be applied with: read as absent.
        { "inf", 0.0f }, { "-inf", 0.0f }, { "nan", 0.0f }, { "1e400", 0.0f }, { "-1e400", 0.0f },
        { "1e39", 0.0f }, { "771", 0.0f },
        // Exponents too long for JUCE's reader, which wrapped them into +50 dB and 0.1 dB.
        { "5e4294967297", 0.0f }, { "1e-4294967297", 0.0f }, { "-5e4294967297", 0.0f },
        // No number at all.
        { "", 0.0f }, { "loud", 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // The gain is preset to 5 so a fallback to 0 cannot be mistaken for no write at all.
        processor.gainDb = 5.0f;
        restore (stateBlob ({ { "bus", "0" }, { "gainDb", c.text } }));
        EXPECT_EQ (processor.gainDb.load(), c.expected);
    }

    processor.gainDb = 5.0f;
    restore (stateBlob ({ { "bus", "0" } }));
    // A missing gainDb also gives 0 rather than keeping the previous 5.
    EXPECT_EQ (processor.gainDb.load(), 0.0f);
}

TEST_F (SavedStateTest, ARestoredTrimOf48DecibelsIsAppliedAsSuch)
{
    restore (stateBlob ({ { "gainDb", "48" } }));
    processor.prepareToPlay (48000.0, 64);

    auto buffer = juce::AudioBuffer<float> (1, 16);
    buffer.clear();
    buffer.setSample (0, 3, 0.001f);

    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    // 48 dB is a factor of 10^(48/20) = 10^2.4, about 251.19, so the 0.001 impulse should peak
    // near 0.2512.
    EXPECT_NEAR (processor.peakLevel.load(), 0.001f * std::pow (10.0f, 2.4f), 1.0e-4f);
}

TEST_F (SavedStateTest, RestoringTheMappedBusKeepsTheVeryMapping)
{
   #if JUCE_WINDOWS
    GTEST_SKIP();
   #else
    processor.prepareToPlay (48000.0, 64);
    test::ReceiverView busA (buses.blockName (0));

    auto buffer = juce::AudioBuffer<float> (2, 32);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    // After one 32-sample block, bus A's counter reads 1, showing the processor mapped bus 0.
    ASSERT_EQ (busA.writeCounter(), 1u);

    // With the name gone, a reopen would start a brand-new block; the old mapping goes on only
    // if nothing was reopened.
    test::removeBuses (buses.prefix);
    // The collision count is captured so the restore and next block can be shown to add none.
    const auto collisions = processor.busWriter.collisionCount.load();

    restore (stateBlob ({ { "bus", "0" }, { "enabled", "1" }, { "gainDb", "0" } }));

    EXPECT_FALSE (test::rawObjectExists (buses.blockName (0)));
    processor.processBlock (buffer, midi);
    EXPECT_EQ (busA.writeCounter(), 2u);
    // Two 32-sample blocks put the position at 64, so the second went into the original mapping.
    EXPECT_EQ (busA.writePosition(), 64u);
    EXPECT_EQ (processor.busWriter.collisionCount.load(), collisions);
   #endif
}

TEST_F (SavedStateTest, RestoringAForeignBusThatIsMappedKeepsItsMismatchWatch)
{
    test::BusNames names;

    {
        test::ReceiverView seed (names.blockName (0));
        seed.write<std::uint32_t> (0, 0x0BADF00D);
        // The block's first word is not the magic, and 3 is stored at offset 24; that 3 is what
        // the writer records as mismatchActivity.
        seed.write<std::uint64_t> (24, 3);
    }

    VoiceSendProcessor p (names.prefixText());
    ASSERT_TRUE (p.busWriter.versionMismatch.load());
    EXPECT_FALSE (p.busWriter.tryReclaimMismatchedBlock());
    // The watch's activity and start time are captured; restoring the same bus must neither reset
    // them nor write to the block.
    const auto watchedActivity = p.busWriter.mismatchActivity;
    const auto watchStart = p.busWriter.mismatchActivityTime;
    ASSERT_EQ (watchedActivity, 3u);

    test::ReceiverView receiver (names.blockName (0));
    const auto before = receiver.snapshot();

    const auto blob = stateBlob ({ { "bus", "0" }, { "enabled", "0" } });
    p.setStateInformation (blob.getData(), (int) blob.getSize());

    EXPECT_TRUE (p.busWriter.versionMismatch.load());
    EXPECT_EQ (p.busWriter.mismatchActivity, watchedActivity);
    EXPECT_EQ (p.busWriter.mismatchActivityTime, watchStart);
    EXPECT_FALSE (p.enabled.load());
    EXPECT_EQ (receiver.snapshot(), before);
}

TEST_F (SavedStateTest, AnyBusIsReopenedWhileNoBlockIsMapped)
{
   #if JUCE_WINDOWS
    GTEST_SKIP();
   #else
    test::BusNames names;
    ASSERT_TRUE (test::createRawObject (names.blockName (0), 1000));

    VoiceSendProcessor p (names.prefixText());
    // The planted 1000-byte object leaves the writer unmapped from construction.
    ASSERT_EQ (p.busWriter.view.load(), nullptr);

    // The bus stays 0, but with nothing mapped the restore must try again.
    test::removeBuses (names.prefix);
    const auto blob = stateBlob ({ { "bus", "0" } });
    p.setStateInformation (blob.getData(), (int) blob.getSize());

    // With the planted object removed, the restore of the unchanged bus 0 maps a block.
    EXPECT_NE (p.busWriter.view.load(), nullptr);
    EXPECT_EQ (p.busWriter.mappedBusIndex.load(), 0);
   #endif
}

TEST_F (SavedStateTest, ABusThatCannotBeMappedIsStillSelected)
{
   #if JUCE_WINDOWS
    GTEST_SKIP();
   #else
    ASSERT_TRUE (test::createRawObject (buses.blockName (6), 1000));

    // Bus 6's name holds a 1000-byte object, so the restore selects bus 6 and applies the flag and
    // gain while mappedBusIndex stays -1.
    restore (stateBlob ({ { "bus", "6" }, { "enabled", "0" }, { "gainDb", "-1" } }));

    EXPECT_EQ (processor.busIndex.load(), 6);
    EXPECT_EQ (processor.busWriter.view.load(), nullptr);
    EXPECT_EQ (processor.busWriter.mappedBusIndex.load(), -1);
    EXPECT_FALSE (processor.enabled.load());
    EXPECT_EQ (processor.gainDb.load(), -1.0f);
   #endif
}

TEST_F (SavedStateTest, ARestoreLeavesRateBufferPeakAndCountersAlone)
{
    processor.prepareToPlay (96000.0, 100);

    test::ReceiverView busA (buses.blockName (0));
    // A value at offset 40 of bus A makes the next processBlock count one collision.
    busA.write<std::uint64_t> (40, 0x42);   // another sender was here

    auto buffer = juce::AudioBuffer<float> (2, 50);
    buffer.clear();
    buffer.setSample (0, 0, 0.5f);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    ASSERT_EQ (processor.busWriter.collisionCount.load(), 1);

    restore (stateBlob ({ { "bus", "5" }, { "enabled", "1" }, { "gainDb", "-3" } }));

    EXPECT_EQ (processor.busIndex.load(), 5);
    EXPECT_EQ (processor.sampleRate, 96000.0);
    // prepareToPlay with 100-sample blocks gave a 200-sample send buffer, and the bus change must
    // not resize it.
    EXPECT_EQ (processor.sendBuffer.getNumSamples(), 200);
    // The peak and collision count are the ones processBlock left before the restore.
    EXPECT_EQ (processor.peakLevel.load(), 0.25f);
    EXPECT_EQ (processor.busWriter.collisionCount.load(), 1);
}
