#include "ChildProcess.h"
#include "HostedBundle.h"
#include "SavedState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vellumtone::host::test
{

namespace
{
    using vellumtone::test::ChildOutcome;
    using vellumtone::test::runInChildProcess;

    constexpr char privateDataIdentifier[] = "JUCEPrivateData";
    constexpr size_t identifierSize = sizeof (privateDataIdentifier) - 1;

    SavedState processorState (int bus)
    {
        juce::XmlElement element ("VellumtoneFX");
        element.setAttribute ("bus", bus);
        element.setAttribute ("enabled", 0);
        element.setAttribute ("gainDb", -3.0);
        return SavedState::fromProcessorElement (element);
    }

    /** The wrapper's layout: the processor's bytes, a zero, the private data, its size and the
        identifier. The size written can be made to lie.
    */
    juce::MemoryBlock withTrailer (const juce::MemoryBlock& processorBytes, const juce::MemoryBlock& privateData,
                                   juce::uint64 declaredSize)
    {
        juce::MemoryOutputStream out;
        out.write (processorBytes.getData(), processorBytes.getSize());
        out.writeInt64 (0);
        out.write (privateData.getData(), privateData.getSize());
        out.writeInt64 ((juce::int64) declaredSize);
        out.write (privateDataIdentifier, identifierSize);
        return out.getMemoryBlock();
    }

    juce::MemoryBlock withTrailer (const juce::MemoryBlock& processorBytes, const juce::MemoryBlock& privateData)
    {
        return withTrailer (processorBytes, privateData, privateData.getSize());
    }

    /** The private data as the wrapper writes it, with the bypass flag set. */
    juce::MemoryBlock bypassTree (bool bypassed)
    {
        juce::ValueTree tree (privateDataIdentifier);
        tree.setProperty ("Bypass", bypassed, nullptr);
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        return out.getMemoryBlock();
    }

    /** What the processor holds now, read back through VST3; -1 for a bus it did not save. */
    int savedBus (juce::AudioPluginInstance& instance)
    {
        const auto element = SavedState::readFrom (instance).findElement();
        return element != nullptr ? element->getIntAttribute ("bus", -1) : -1;
    }

    bool isBypassed (juce::AudioPluginInstance& instance)
    {
        auto* bypass = instance.getBypassParameter();
        return bypass != nullptr && bypass->getValue() >= 0.5f;
    }

    /** Hands the bytes to a fresh instance through VST3 in a child process, which reports the bus
        the processor then holds (as its exit status) and whether the wrapper's bypass is on
        (plus 100).
    */
    ChildOutcome restoreInChild (const juce::MemoryBlock& componentBytes)
    {
        auto instance = createInstance();

        if (instance == nullptr)
            return {};

        return runInChildProcess ([&]
        {
            SavedState (componentBytes).applyTo (*instance);
            return juce::jmax (0, savedBus (*instance)) + (isBypassed (*instance) ? 100 : 0);
        }, 30.0);
    }
}

//==============================================================================
// A real saved state with the top byte of its private-data size changed: the wrapper used to
// subtract that size unchecked and read far outside the state.
TEST (HostileStateThroughVst3, APrivateDataSizeThatDoesNotFitLeavesThePluginItsOwnPart)
{
    auto first = createInstance();
    ASSERT_NE (first, nullptr);
    processorState (5).applyTo (*first);
    const auto saved = SavedState::readFrom (*first).getComponentBytes();

    ASSERT_GT (saved.getSize(), identifierSize + 16);
    ASSERT_EQ (std::memcmp (static_cast<const char*> (saved.getData()) + saved.getSize() - identifierSize,
                            privateDataIdentifier, identifierSize), 0);

    const auto sizeField = saved.getSize() - identifierSize - 8;

    for (const auto& [what, topByte] : { std::pair { "top byte 0x01", 0x01 }, std::pair { "top byte 0x80", 0x80 },
                                         std::pair { "top byte 0xff", 0xff } })
    {
        SCOPED_TRACE (what);
        auto damaged = saved;
        static_cast<unsigned char*> (damaged.getData())[sizeField + 7] = (unsigned char) topByte;

        const auto outcome = restoreInChild (damaged);
        EXPECT_TRUE (outcome.exitedWith (5)) << outcome.describe();
    }

    // Sizes just too large for the state, and one that leaves no room for the zero before it.
    const auto processorBytes = processorState (6).getComponentBytes();
    const auto tree = bypassTree (true);

    for (const auto declared : { (juce::uint64) tree.getSize() + 1,
                                 (juce::uint64) (processorBytes.getSize() + tree.getSize() + 8),
                                 ~(juce::uint64) 0 })
    {
        SCOPED_TRACE ("declared size " + std::to_string (declared));
        const auto outcome = restoreInChild (withTrailer (processorBytes, tree, declared));
        EXPECT_TRUE (outcome.exitedWith (6)) << outcome.describe();
    }
}

// Private data whose counts lie: ValueTree's reader loops through 2^31 properties, and recurses
// once per nested child until the stack runs out. Such data is not used; the processor's part is.
TEST (HostileStateThroughVst3, PrivateDataThatIsNotTheWrappersTreeIsIgnored)
{
    const auto processorBytes = processorState (3).getComponentBytes();

    juce::MemoryOutputStream manyProperties;
    manyProperties.writeString (privateDataIdentifier);
    manyProperties.writeCompressedInt (0x7fffffff);

    juce::MemoryOutputStream deepChildren;
    deepChildren.writeString (privateDataIdentifier);
    deepChildren.writeCompressedInt (0);

    for (int level = 0; level < 500000; ++level)
    {
        deepChildren.writeCompressedInt (1);
        deepChildren.writeString ("a");
        deepChildren.writeCompressedInt (0);
    }

    deepChildren.writeCompressedInt (0);

    juce::MemoryOutputStream manyChildren;
    manyChildren.writeString (privateDataIdentifier);
    manyChildren.writeCompressedInt (0);
    manyChildren.writeCompressedInt (0x7fffffff);

    juce::MemoryOutputStream hugeText;
    hugeText.writeString (privateDataIdentifier);
    hugeText.writeCompressedInt (1);
    hugeText.writeString ("Bypass");
    hugeText.writeCompressedInt (0x7fffffff);
    hugeText.writeByte (5);

    const std::pair<const char*, juce::MemoryBlock> trees[] = {
        { "2^31 properties", manyProperties.getMemoryBlock() },
        { "500,000 nested children", deepChildren.getMemoryBlock() },
        { "2^31 children", manyChildren.getMemoryBlock() },
        { "a text longer than the data", hugeText.getMemoryBlock() },
        { "nothing but the type", juce::MemoryBlock (privateDataIdentifier, identifierSize + 1) },
        { "random bytes", juce::MemoryBlock ("\xff\xfe\x01\x80\x80\x80\x80\x05", 8) },
    };

    for (const auto& [what, tree] : trees)
    {
        SCOPED_TRACE (what);
        const auto outcome = restoreInChild (withTrailer (processorBytes, tree));
        EXPECT_TRUE (outcome.exitedWith (3)) << outcome.describe();
    }
}

// The processor's own text, handed in through VST3: JUCE's XML parser never sees it, so text
// that makes that parser loop for ever is ignored like any state of the wrong kind.
TEST (HostileStateThroughVst3, TextThatHangsJucesXmlParserIsIgnored)
{
    const std::string text = "<VellumtoneFX bus=\"3\"><?x?>b</VellumtoneFX>";
    juce::MemoryOutputStream out;
    out.write ("VC2!", 4);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);

    const auto outcome = restoreInChild (withTrailer (out.getMemoryBlock(), bypassTree (false)));
    EXPECT_TRUE (outcome.exitedWith (0)) << outcome.describe();
}

// What the wrapper itself writes keeps working: the bypass flag travels with the state.
TEST (HostileStateThroughVst3, TheWrappersOwnTrailerStillRestoresTheBypass)
{
    const auto processorBytes = processorState (4).getComponentBytes();

    for (const auto bypassed : { true, false })
    {
        SCOPED_TRACE (bypassed ? "bypassed" : "not bypassed");
        const auto outcome = restoreInChild (withTrailer (processorBytes, bypassTree (bypassed)));
        EXPECT_TRUE (outcome.exitedWith (4 + (bypassed ? 100 : 0))) << outcome.describe();
    }

    // A state without any trailer, as older wrappers wrote it.
    const auto outcome = restoreInChild (processorBytes);
    EXPECT_TRUE (outcome.exitedWith (4)) << outcome.describe();
}

} // namespace vellumtone::host::test
