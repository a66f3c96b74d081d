#include "engine/SavedStateReader.h"
#include "engine/SharedMemoryBlock.h"
#include "engine/VoiceSendProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace
{
    using vellumtone::SavedStateReader;

    /** Blocks of the fuzzer's own, so it never meets a running instance; removed at exit. */
    struct FuzzBuses
    {
        const std::string prefix = "VellumtoneFuzz_" + std::to_string (juce::Time::currentTimeMillis()) + "_";

        ~FuzzBuses()
        {
            for (int bus = 0; bus < vellumtone::voiceBusCount; ++bus)
                vellumtone::platform::removeSharedMemory ((prefix + vellumtone::voiceBusLetter (bus)).c_str());
        }
    };

    const FuzzBuses& buses()
    {
        static FuzzBuses instance;
        return instance;
    }

    void check (bool condition, const char* what)
    {
        if (! condition)
        {
            fprintf (stderr, "state fuzzer: %s\n", what);
            std::abort();
        }
    }

    bool isAscii (std::string_view text)
    {
        for (auto c : text)
            if ((unsigned char) c >= 0x80 || c == 0)
                return false;

        return true;
    }

    /** Whether JUCE's own number readers can read the text without overflowing: no exponent of
        ten or more significant digits and no absurdly long run of digits.
    */
    bool juceReadsSafely (std::string_view text)
    {
        std::size_t run = 0;

        for (std::size_t i = 0; i < text.size(); ++i)
        {
            run = (text[i] >= '0' && text[i] <= '9') ? run + 1 : 0;

            if (run > 900)
                return false;

            if (text[i] == 'e' || text[i] == 'E')
            {
                auto j = i + 1;

                if (j < text.size() && (text[j] == '+' || text[j] == '-'))
                    ++j;

                while (j < text.size() && text[j] == '0')
                    ++j;

                std::size_t digits = 0;

                while (j < text.size() && text[j] >= '0' && text[j] <= '9')
                    ++j, ++digits;

                if (digits > 9)
                    return false;
            }
        }

        return true;
    }

    /** JUCE reads a mantissa of nothing but zeros with an exponent beyond double's range as
        infinity ("0e400"); the reader gives the zero it stands for. Both restore as a 0 dB trim.
    */
    bool isZeroWithAnExponent (std::string_view text)
    {
        std::size_t i = 0;

        while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
            ++i;

        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            ++i;

        const auto mantissaStart = i;

        while (i < text.size() && (text[i] == '0' || text[i] == '.'))
            ++i;

        return i > mantissaStart && i < text.size() && (text[i] == 'e' || text[i] == 'E');
    }

    bool sameDouble (double a, double b)
    {
        return (std::isnan (a) && std::isnan (b)) || std::memcmp (&a, &b, sizeof (double)) == 0;
    }

    /** Where JUCE reads a text safely, the reader's numbers, integers and flags are JUCE's. */
    void compareTextReaders (std::string_view text)
    {
        if (! isAscii (text) || ! juceReadsSafely (text))
            return;

        const juce::String juceText (text.data(), text.size());

        if (! isZeroWithAnExponent (text))
            check (sameDouble (SavedStateReader::readDouble (text), juceText.getDoubleValue()), "a number reads unlike JUCE's reading");

        // getIntValue wraps where the reader saturates; below ten digits the two must agree.
        std::size_t longestRun = 0, run = 0;

        for (auto c : text)
            longestRun = std::max (longestRun, run = (c >= '0' && c <= '9') ? run + 1 : 0);

        if (longestRun < 10)
            check (SavedStateReader::readLeadingInt (text) == juceText.getIntValue(), "an integer reads unlike JUCE's reading");
    }

    /** Whatever the strict reader accepts is well-formed XML, which JUCE's parser reads safely
        and to the same element: the processor restores such a state exactly as it always did.
    */
    void compareWithJucesParser (const std::uint8_t* data, int size)
    {
        const auto attributes = SavedStateReader::read (data, size, "VellumtoneFX");

        if (! attributes.has_value())
            return;

        const auto element = juce::AudioProcessor::getXmlFromBinary (data, size);
        check (element != nullptr && element->hasTagName ("VellumtoneFX"), "JUCE does not read the accepted element");

        const auto compare = [&] (const char* name, const std::optional<std::string>& value)
        {
            check (element->hasAttribute (name) == value.has_value(), "an attribute is present for one reader only");

            if (value.has_value())
            {
                check (element->getStringAttribute (name).toStdString() == *value, "an attribute's text differs from JUCE's");
                compareTextReaders (*value);
            }
        };

        compare ("bus", attributes->bus);
        compare ("enabled", attributes->enabled);
        compare ("gainDb", attributes->gainDb);

        if (attributes->enabled.has_value())
            check (SavedStateReader::readFlag (*attributes->enabled) == element->getBoolAttribute ("enabled"), "a flag differs from JUCE's");
    }
}

// Arbitrary bytes as a host's saved state. The processor must take them or ignore them without
// crashing or hanging, keep its bus and trim in range, and whatever it keeps must save and
// restore unchanged. Where JUCE's own readers are safe, the strict reader must agree with them.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static vellumtone::VoiceSendProcessor processor (buses().prefix.c_str());

    const auto sizeInBytes = (int) std::min (size, (std::size_t) std::numeric_limits<int>::max());
    processor.setStateInformation (data, sizeInBytes);

    const auto bus = processor.busIndex.load();
    const auto trim = processor.gainDb.load();

    check (bus >= 0 && bus <= 7, "bus out of range");
    check (std::isfinite (trim) && std::isfinite (juce::Decibels::decibelsToGain (trim)), "unusable trim");

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    static vellumtone::VoiceSendProcessor restored (buses().prefix.c_str());
    restored.setStateInformation (saved.getData(), (int) saved.getSize());

    check (restored.busIndex.load() == bus && restored.enabled.load() == processor.enabled.load()
             && restored.gainDb.load() == trim, "a saved state does not restore unchanged");

    compareWithJucesParser (data, sizeInBytes);
    compareTextReaders (std::string_view (reinterpret_cast<const char*> (data), size));
    return 0;
}
