#include "engine/SavedStateReader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace vellumtone
{

namespace
{
    constexpr std::uint32_t binaryXmlMagic = 0x21324356; // "VC2!", as copyXmlToBinary stores it

    std::uint32_t littleEndian32 (const unsigned char* p) noexcept
    {
        return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
    }

    // What JUCE's number and flag readers skip: the space and the control characters \t to \r.
    bool isBlank (char c) noexcept          { return c == ' ' || (c >= '\t' && c <= '\r'); }
    bool isDigit (char c) noexcept          { return c >= '0' && c <= '9'; }

    // Where XML allows white space: between the parts of a tag and around the element.
    bool isXmlSpace (char c) noexcept       { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    char toLowerAscii (char c) noexcept     { return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c; }

    bool equalsIgnoringCase (std::string_view a, std::string_view b) noexcept
    {
        return a.size() == b.size()
            && std::equal (a.begin(), a.end(), b.begin(), [] (char x, char y) { return toLowerAscii (x) == toLowerAscii (y); });
    }

    bool isWellFormedUtf8 (std::string_view text) noexcept
    {
        for (std::size_t i = 0; i < text.size();)
        {
            const auto lead = (unsigned char) text[i];
            std::size_t continuation = 0;

            if (lead < 0x80)                        continuation = 0;
            else if (lead >= 0xc2 && lead <= 0xdf)  continuation = 1;
            else if (lead >= 0xe0 && lead <= 0xef)  continuation = 2;
            else if (lead >= 0xf0 && lead <= 0xf4)  continuation = 3;
            else                                    return false;

            if (continuation >= text.size() - i)
                return false;

            for (std::size_t k = 1; k <= continuation; ++k)
                if (((unsigned char) text[i + k] & 0xc0) != 0x80)
                    return false;

            i += continuation + 1;
        }

        return true;
    }

    void appendUtf8 (std::string& out, std::uint32_t c)
    {
        if (c < 0x80)
        {
            out.push_back ((char) c);
        }
        else if (c < 0x800)
        {
            out.push_back ((char) (0xc0 | (c >> 6)));
            out.push_back ((char) (0x80 | (c & 0x3f)));
        }
        else if (c < 0x10000)
        {
            out.push_back ((char) (0xe0 | (c >> 12)));
            out.push_back ((char) (0x80 | ((c >> 6) & 0x3f)));
            out.push_back ((char) (0x80 | (c & 0x3f)));
        }
        else
        {
            out.push_back ((char) (0xf0 | (c >> 18)));
            out.push_back ((char) (0x80 | ((c >> 12) & 0x3f)));
            out.push_back ((char) (0x80 | ((c >> 6) & 0x3f)));
            out.push_back ((char) (0x80 | (c & 0x3f)));
        }
    }

    //==============================================================================
    /*  One pass over the text, never backwards, so its time is linear in the text's length; the
        only recursion is one level per nested element, bounded by maximumDepth.
    */
    class ElementParser
    {
    public:
        ElementParser (std::string_view textToRead, std::string_view tag) noexcept
            : text (textToRead), tagName (tag)
        {
        }

        std::optional<SavedStateReader::Attributes> parseDocument()
        {
            skipSpace();

            if (startsWith ("<?xml") && pos + 5 < text.size() && (isXmlSpace (text[pos + 5]) || text[pos + 5] == '?'))
            {
                const auto end = text.find ("?>", pos + 5);

                if (end == std::string_view::npos)
                    return {};

                pos = end + 2;
                skipSpace();
            }

            SavedStateReader::Attributes attributes;
            std::string_view name;

            if (! parseElement (0, &attributes, name))
                return {};

            skipSpace();

            if (pos != text.size() || ! equalsIgnoringCase (name, tagName))
                return {};

            return attributes;
        }

    private:
        bool startsWith (std::string_view prefix) const noexcept
        {
            return text.substr (pos, prefix.size()) == prefix;
        }

        bool consume (std::string_view expected) noexcept
        {
            if (! startsWith (expected))
                return false;

            pos += expected.size();
            return true;
        }

        bool skipSpace() noexcept
        {
            const auto start = pos;

            while (pos < text.size() && isXmlSpace (text[pos]))
                ++pos;

            return pos != start;
        }

        bool skipPast (std::string_view terminator) noexcept
        {
            const auto end = text.find (terminator, pos);

            if (end == std::string_view::npos)
                return false;

            pos = end + terminator.size();
            return true;
        }

        // Names are ASCII: the processor writes no others, and JUCE's reader does not take every
        // letter XML allows.
        static bool isNameStart (char c) noexcept
        {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
        }

        static bool isNameChar (char c) noexcept
        {
            return isNameStart (c) || isDigit (c) || c == '-' || c == '.';
        }

        std::string_view parseName() noexcept
        {
            const auto start = pos;

            if (pos < text.size() && isNameStart (text[pos]))
                while (++pos < text.size() && isNameChar (text[pos])) {}

            return text.substr (start, pos - start);
        }

        // The standard entities and character references; the replacement goes to `out` if given.
        bool parseReference (std::string* out)
        {
            struct Entity { std::string_view name; char replacement; };
            static constexpr Entity entities[] = { { "&amp;", '&' }, { "&lt;", '<' }, { "&gt;", '>' },
                                                   { "&quot;", '"' }, { "&apos;", '\'' } };

            for (const auto& entity : entities)
            {
                if (consume (entity.name))
                {
                    if (out != nullptr)
                        out->push_back (entity.replacement);

                    return true;
                }
            }

            if (! consume ("&#"))
                return false;

            const auto hex = consume ("x");

            // No more digits than JUCE's reader takes (it stops with an error past them).
            const std::size_t maximumDigits = hex ? 8 : 12;
            constexpr std::uint32_t beyondUnicode = 0x110000;
            std::uint32_t code = 0;
            std::size_t digits = 0;

            for (; pos < text.size(); ++pos, ++digits)
            {
                const auto c = toLowerAscii (text[pos]);
                std::uint32_t digit;

                if (isDigit (c))                        digit = (std::uint32_t) (c - '0');
                else if (hex && c >= 'a' && c <= 'f')   digit = (std::uint32_t) (c - 'a' + 10);
                else                                    break;

                code = std::min (beyondUnicode, code * (hex ? 16u : 10u) + digit);
            }

            if (digits == 0 || digits > maximumDigits || ! consume (";") || code == 0 || code >= beyondUnicode || (code >= 0xd800 && code <= 0xdfff))
                return false;

            if (out != nullptr)
                appendUtf8 (*out, code);

            return true;
        }

        bool parseQuotedValue (std::string* out)
        {
            if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\''))
                return false;

            const auto quote = text[pos++];

            while (pos < text.size())
            {
                const auto c = text[pos];

                if (c == quote)
                {
                    ++pos;
                    return true;
                }

                if (c == '<')
                    return false;

                if (c == '&')
                {
                    if (! parseReference (out))
                        return false;

                    continue;
                }

                if (out != nullptr)
                    out->push_back (c);

                ++pos;
            }

            return false;
        }

        // The first of repeated attributes counts, as with JUCE's attribute lookup.
        static std::string* slotFor (SavedStateReader::Attributes& attributes, std::string_view name)
        {
            for (auto [slotName, slot] : { std::pair { "bus", &attributes.bus },
                                           std::pair { "enabled", &attributes.enabled },
                                           std::pair { "gainDb", &attributes.gainDb } })
            {
                if (name == slotName)
                    return slot->has_value() ? nullptr : &slot->emplace();
            }

            return nullptr;
        }

        bool parseElement (int depth, SavedStateReader::Attributes* wanted, std::string_view& name)
        {
            if (depth >= SavedStateReader::maximumDepth || ! consume ("<"))
                return false;

            name = parseName();

            if (name.empty())
                return false;

            for (;;)
            {
                const auto spaced = skipSpace();

                if (consume ("/>"))
                    return true;

                if (consume (">"))
                    break;

                const auto attributeName = spaced ? parseName() : std::string_view();

                if (attributeName.empty())
                    return false;

                skipSpace();

                if (! consume ("="))
                    return false;

                skipSpace();

                if (! parseQuotedValue (wanted != nullptr ? slotFor (*wanted, attributeName) : nullptr))
                    return false;
            }

            // The content carries nothing the processor reads; it only has to be well formed.
            while (pos < text.size())
            {
                if (consume ("</"))
                {
                    if (parseName() != name)
                        return false;

                    skipSpace();
                    return consume (">");
                }

                if (consume ("<!--"))
                {
                    if (! skipPast ("-->"))
                        return false;
                }
                else if (consume ("<![CDATA["))
                {
                    if (! skipPast ("]]>"))
                        return false;
                }
                else if (text[pos] == '<')
                {
                    std::string_view childName;

                    if (! parseElement (depth + 1, nullptr, childName))
                        return false;
                }
                else if (text[pos] == '&')
                {
                    if (! parseReference (nullptr))
                        return false;
                }
                else
                {
                    ++pos;
                }
            }

            return false;
        }

        const std::string_view text, tagName;
        std::size_t pos = 0;
    };
}

//==============================================================================
std::optional<SavedStateReader::Attributes> SavedStateReader::read (const void* data, int sizeInBytes, std::string_view tagName)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const unsigned char*> (data);

    if (littleEndian32 (bytes) != binaryXmlMagic)
        return {};

    const auto storedLength = (std::int32_t) littleEndian32 (bytes + 4);

    if (storedLength <= 0)
        return {};

    std::string_view text (reinterpret_cast<const char*> (bytes + 8),
                           std::min ((std::size_t) sizeInBytes - 8, (std::size_t) storedLength));

    // The text ends at its first NUL, as it does for the juce::String the framing stands for.
    text = text.substr (0, text.find ('\0'));

    if (! isWellFormedUtf8 (text))
        return {};

    return ElementParser (text, tagName).parseDocument();
}

int SavedStateReader::readLeadingInt (std::string_view text) noexcept
{
    constexpr long long beyondInt = (long long) std::numeric_limits<int>::max() + 1;

    std::size_t i = 0;

    while (i < text.size() && isBlank (text[i]))
        ++i;

    const auto negative = i < text.size() && text[i] == '-';

    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;

    long long value = 0;

    for (; i < text.size() && isDigit (text[i]); ++i)
        value = std::min (beyondInt, value * 10 + (text[i] - '0'));

    value = negative ? -value : value;
    return (int) std::clamp (value, (long long) std::numeric_limits<int>::min(), (long long) std::numeric_limits<int>::max());
}

bool SavedStateReader::readFlag (std::string_view text) noexcept
{
    std::size_t i = 0;

    while (i < text.size() && isBlank (text[i]))
        ++i;

    return i < text.size() && std::string_view ("1tTyY").find (text[i]) != std::string_view::npos;
}

double SavedStateReader::readDouble (std::string_view text) noexcept
{
    constexpr auto infinity = std::numeric_limits<double>::infinity();

    // JUCE keeps this many significant digits (17 and one for rounding) and drops the rest.
    constexpr int maximumSignificantDigits = 18;

    // Beyond these, JUCE gives zero or infinity without converting the digits.
    constexpr long long smallestExponent = std::numeric_limits<double>::min_exponent10 - 1;
    constexpr long long largestExponent = std::numeric_limits<double>::max_exponent10 + 1;

    // Far enough out that saturating here changes no result, near enough never to overflow.
    constexpr long long exponentBound = 1'000'000'000'000LL;

    std::size_t i = 0;

    while (i < text.size() && isBlank (text[i]))
        ++i;

    const auto charAt = [&text] (std::size_t index) { return index < text.size() ? toLowerAscii (text[index]) : '\0'; };

    bool negative = false;

    if (charAt (i) == '-' || charAt (i) == '+')
        negative = text[i++] == '-';

    if (charAt (i) == 'n')
        return charAt (i + 1) == 'a' && charAt (i + 2) == 'n' ? std::numeric_limits<double>::quiet_NaN() : 0.0;

    if (charAt (i) == 'i')
        return charAt (i + 1) == 'n' && charAt (i + 2) == 'f' ? (negative ? -infinity : infinity) : 0.0;

    // The significant digits without the point, and how many of them stand after it.
    char digits[maximumSignificantDigits + 1] = {};
    int numDigits = 0, fractionDigits = 0;
    long long extraExponent = 0;
    bool pointFound = false;

    for (; i < text.size(); ++i)
    {
        const auto c = text[i];

        if (isDigit (c))
        {
            if (numDigits >= maximumSignificantDigits)
            {
                if (! pointFound)
                    extraExponent = std::min (exponentBound, extraExponent + 1);

                continue;
            }

            // Zeros before the first significant digit are dropped only ahead of the point.
            if (! pointFound && numDigits == 0 && c == '0')
                continue;

            digits[numDigits++] = c;
            fractionDigits += pointFound ? 1 : 0;
        }
        else if (c == '.' && ! pointFound)
        {
            pointFound = true;
        }
        else
        {
            break;
        }
    }

    // Nothing but zeros (or no digit at all): JUCE converts an empty digit string, which is +0.
    if (numDigits == 0)
        return 0.0;

    long long exponent = extraExponent;

    if (charAt (i) == 'e')
    {
        auto j = i + 1;
        bool negativeExponent = false;

        if (charAt (j) == '-' || charAt (j) == '+')
            negativeExponent = text[j++] == '-';

        long long written = 0;

        for (; j < text.size() && isDigit (text[j]); ++j)
            written = std::min (exponentBound, written * 10 + (text[j] - '0'));

        exponent += negativeExponent ? -written : written;

        if (exponent < smallestExponent)
            return negative ? -0.0 : 0.0;

        if (exponent > largestExponent)
            return negative ? -infinity : infinity;
    }
    else if (exponent > largestExponent)
    {
        return negative ? -infinity : infinity;
    }

    // Digits and a power of ten, with no decimal point: strtod's reading of that does not depend
    // on the locale the host has set, and it is the same correctly rounded value JUCE computes.
    char number[64] = {};
    auto* out = number;

    if (negative)
        *out++ = '-';

    for (int d = 0; d < numDigits; ++d)
        *out++ = digits[d];

    const auto scale = std::to_string (exponent - fractionDigits);
    *out++ = 'e';
    std::copy (scale.begin(), scale.end(), out);

    return std::strtod (number, nullptr);
}

} // namespace vellumtone
