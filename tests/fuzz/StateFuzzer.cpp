#include "engine/SavedStateReader.h"
#include "engine/SharedMemoryBlock.h"
#include "engine/VoiceSendProcessor.h"

#include <algorithm>
#include <cctype>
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

    /** Well-formed UTF-8, decided by decoding: every character whole, in its shortest form,
        no surrogate, nothing past U+10FFFF.
    */
    bool isWellFormedUtf8 (std::string_view text)
    {
        for (std::size_t i = 0; i < text.size();)
        {
            const auto lead = (unsigned char) text[i];
            const auto length = lead < 0x80 ? 1u : (lead >> 5) == 0x6 ? 2u : (lead >> 4) == 0xe ? 3u : (lead >> 3) == 0x1e ? 4u : 0u;

            if (length == 0 || i + length > text.size())
                return false;

            std::uint32_t code = lead & (0xffu >> (length + 1));

            for (std::size_t k = 1; k < length; ++k)
            {
                if (((unsigned char) text[i + k] >> 6) != 0x2)
                    return false;

                code = (code << 6) | ((unsigned char) text[i + k] & 0x3f);
            }

            const std::uint32_t shortest[] = { 0, 0, 0x80, 0x800, 0x10000 };

            if (code < shortest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
                return false;

            i += length;
        }

        return true;
    }

    /** Whether JUCE's parser may be run on the bytes, and the reader must then restore exactly
        what it restores. Decided from the bytes alone, never by asking the reader, and on the
        safe side: a "no" only skips the comparison. JUCE's parser is not run on
        - text that is not well-formed UTF-8 (up to its first NUL, and behind every NUL that a
          character reference steps over), whose characters it can step past the end of;
        - more than a thousand '<', which could nest deep enough for its recursion to overflow;
        - "&#x" and at most 8 hex digits at the very end of the text, where it steps past the
          end, or before a ';' when an entity name starting with '<' ("&<") may be parsed again,
          which ends before that ';';
        - a "?>" followed by blanks, comments and processing instructions and then anything but
          '<' or the end, where it can loop for ever.
        Entities beside a DOCTYPE are not compared either: the reader does not read what a
        DOCTYPE declares.
    */
    bool juceParsesComparably (const std::uint8_t* data, std::size_t size)
    {
        std::int32_t storedLength = 0;

        if (size > 8)
            std::memcpy (&storedLength, data + 4, 4);

        if (size <= 8 || std::memcmp (data, "VC2!", 4) != 0 || storedLength <= 0)
            return true;

        const std::string_view text (reinterpret_cast<const char*> (data) + 8, std::min (size - 8, (std::size_t) storedLength));
        const auto contains = [text] (std::string_view part) { return text.find (part) != std::string_view::npos; };

        if (! isWellFormedUtf8 (text.substr (0, text.find ('\0')))
             || std::count (text.begin(), text.end(), '<') > 1000
             || (contains ("<!DOCTYPE") && contains ("&")))
            return false;

        for (auto i = text.find ("&#"); i != std::string_view::npos; i = text.find ("&#", i + 1))
        {
            if (i + 2 >= text.size() || (text[i + 2] != 'x' && text[i + 2] != 'X'))
                continue;

            auto end = i + 3;

            while (end < text.size() && end < i + 11 && std::isxdigit ((unsigned char) text[end]))
                ++end;

            if (end == text.size() || (text[end] == ';' && contains ("&<")))
                return false;

            if (text[end] == '\0')
                for (auto piece = end; piece != std::string_view::npos; piece = text.find ('\0', piece + 1))
                    if (! isWellFormedUtf8 (text.substr (piece + 1, text.find ('\0', piece + 1) - piece - 1)))
                        return false;
        }

        for (auto i = text.find ("?>"); i != std::string_view::npos; i = text.find ("?>", i + 1))
        {
            auto next = i + 2;

            for (;;)
            {
                while (next < text.size() && std::string_view (" \t\n\v\f\r").find (text[next]) != std::string_view::npos)
                    ++next;

                const auto comment = text.substr (next, 4) == "<!--";

                if (! comment && text.substr (next, 2) != "<?")
                    break;

                const auto close = text.find (comment ? "-->" : "?>", next + (comment ? 4 : 2));

                if (close == std::string_view::npos)
                    break;

                next = close + (comment ? 3 : 2);
            }

            if (next < text.size() && text[next] != '<' && text[next] != '\0')
                return false;
        }

        return true;
    }

    /** Where JUCE's parser reads the bytes safely, the reader restores a state exactly when JUCE
        did, with the very same attribute values.
    */
    void compareWithJucesParser (const std::uint8_t* data, std::size_t size)
    {
        const auto sizeInBytes = (int) std::min (size, (std::size_t) std::numeric_limits<int>::max());
        const auto attributes = SavedStateReader::read (data, sizeInBytes, "VellumtoneFX");

        if (! juceParsesComparably (data, size))
            return;

        const auto element = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
        const auto juceRestores = element != nullptr && element->hasTagName ("VellumtoneFX");

        check (attributes.has_value() || ! juceRestores, "the reader ignores a state JUCE restored");
        check (juceRestores || ! attributes.has_value(), "the reader restores a state JUCE ignored");

        if (! juceRestores)
            return;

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
// restore unchanged. Where JUCE's own readers are safe, the state reader must agree with them.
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

    compareWithJucesParser (data, size);
    compareTextReaders (std::string_view (reinterpret_cast<const char*> (data), size));
    return 0;
}
