#include "engine/SavedStateReader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <utility>

namespace vellumtone
{

namespace
{
    constexpr std::uint32_t binaryXmlMagic = 0x21324356; // "VC2!", as copyXmlToBinary stores it
    constexpr auto npos = std::string_view::npos;

    std::uint32_t littleEndian32 (const unsigned char* p) noexcept
    {
        return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
    }

    // JUCE's white space, iswspace in the C locale: the space and the control characters \t to \r.
    bool isBlank (char c) noexcept          { return c == ' ' || (c >= '\t' && c <= '\r'); }
    bool isDigit (char c) noexcept          { return c >= '0' && c <= '9'; }
    char toLowerAscii (char c) noexcept     { return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c; }

    // The characters of JUCE's tag and attribute names. It takes other letters and digits through
    // iswalnum, which in the C locale takes none outside ASCII.
    bool isNameChar (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
    }

    bool startsWithIgnoringCase (std::string_view text, std::string_view prefix) noexcept
    {
        return text.size() >= prefix.size()
            && std::equal (prefix.begin(), prefix.end(), text.begin(), [] (char x, char y) { return toLowerAscii (x) == toLowerAscii (y); });
    }

    // The number of bytes of the character a byte leads, or 0 for a byte that leads none.
    std::size_t sequenceLength (char lead) noexcept
    {
        const auto b = (unsigned char) lead;
        return b < 0x80 ? 1 : b < 0xc2 ? 0 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : b < 0xf5 ? 4 : 0;
    }

    /*  Well-formed UTF-8 (no overlong form, no surrogate, nothing past U+10FFFF, nothing cut
        short), so that each byte below 0x80 is the character it looks like, and a step over a
        character by its lead byte, as JUCE steps, never passes the end.
    */
    bool isWellFormedUtf8 (std::string_view text) noexcept
    {
        for (std::size_t i = 0; i < text.size();)
        {
            const auto lead = (unsigned char) text[i];
            const auto length = sequenceLength (text[i]);

            if (length == 0 || length > text.size() - i)
                return false;

            // The second byte's range is where overlong forms, surrogates and values too large are excluded.
            const unsigned char low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
            const unsigned char high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;

            for (std::size_t k = 1; k < length; ++k)
            {
                const auto b = (unsigned char) text[i + k];

                if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xbf))
                    return false;
            }

            i += length;
        }

        return true;
    }

    std::uint32_t decode (std::string_view character) noexcept
    {
        const auto length = character.size();
        std::uint32_t value = (unsigned char) character[0] & (length == 1 ? 0x7f : 0x7f >> length);

        for (std::size_t k = 1; k < length; ++k)
            value = (value << 6) | ((unsigned char) character[k] & 0x3f);

        return value;
    }

    /*  A character code as JUCE's UTF-8 writer appends it to a string: nothing for 0, and up to
        four bytes even for values that are no character, with the lead byte it computes for them.
    */
    void appendAsJuceWrites (std::string& out, std::uint32_t c)
    {
        if (c == 0)
            return;

        if (c < 0x80)
        {
            out.push_back ((char) c);
            return;
        }

        const int extraBytes = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
        out.push_back ((char) ((std::uint32_t) (0xff << (7 - extraBytes)) | (c >> (extraBytes * 6))));

        for (int k = extraBytes; --k >= 0;)
            out.push_back ((char) (0x80 | ((c >> (k * 6)) & 0x3f)));
    }

    // What JUCE's number and flag readers skip first.
    std::string_view withoutLeadingBlanks (std::string_view text) noexcept
    {
        return text.substr (std::min (text.find_first_not_of (" \t\n\v\f\r"), text.size()));
    }

    // The value of the leading decimal digits (none is 0), saturated instead of overflowing.
    unsigned long long readDigits (std::string_view text) noexcept
    {
        auto value = 0ull;

        if (std::from_chars (text.data(), text.data() + text.size(), value).ec == std::errc::result_out_of_range)
            return std::numeric_limits<unsigned long long>::max();

        return value;
    }

    //==============================================================================
    /*  JUCE 7's XmlDocument, step for step, without building elements: the same positions, the
        same two flags (outOfData, and errorOccurred, which a later error that lets parsing carry
        on clears again), and the same decisions. Content is read in a loop with a count of open
        elements instead of JUCE's recursion, and searches that JUCE repeats over the same text
        remember their answers, so the time stays linear.
    */
    class DocumentParser
    {
    public:
        explicit DocumentParser (std::string_view wholeText) noexcept : cursor (wholeText) {}

        std::optional<SavedStateReader::Attributes> parse (std::string_view tagName)
        {
            if (! isWellFormedUtf8 (cursor.segment()) || at (0) == 0)
                return {};

            // The header: white space, comments and processing instructions (the XML declaration
            // among them) are skipped; a declaration left after that must be terminated.
            skipWhiteSpace();

            if (startsWith ("<?xml"))
            {
                const auto end = find (cursor.piEnds);

                if (end == npos)
                    return {};

                cursor.pos = end + 2;
                skipWhiteSpace();
            }

            if (startsWith ("<!DOCTYPE"))
            {
                cursor.pos += 9;
                const auto start = cursor.pos;

                for (std::size_t open = 1; open > 0;)
                {
                    const auto c = readNextChar();

                    if (cursor.outOfData)
                        return {};

                    if (c == '<')
                        ++open;
                    else if (c == '>')
                        --open;
                }

                const auto declaration = cursor.text.substr (start, cursor.pos - 1 - start);
                hasDeclarationText = ! std::all_of (declaration.begin(), declaration.end(), isBlank);
            }

            SavedStateReader::Attributes attributes;
            std::string_view name;

            if (readElement (&attributes, &name) == Tag::none || errorOccurred || refused
                 || name.size() != tagName.size() || ! startsWithIgnoringCase (name, tagName))
                return {};

            return attributes;
        }

    private:
        enum class Tag { none, closed, open };

        /** A search that already ran from `from` found `found`: a search from anywhere between
            the two finds the same.
        */
        struct Search
        {
            std::string_view needle;
            std::size_t from = npos, found = npos;
        };

        /** The text being read, JUCE's string with any NULs in it, and the position in it. The
            text ends, for everything but one step of a character reference, at its first NUL.
        */
        struct Cursor
        {
            explicit Cursor (std::string_view t) noexcept : text (t)     { startAt (0); }

            // Moves to `start` and lets the text end at the next NUL; searches start afresh.
            void startAt (std::size_t start) noexcept
            {
                pos = start;
                end = std::min (text.find ('\0', start), text.size());

                for (auto* search : { &semicolons, &tagEnds, &commentEnds, &piEnds })
                    search->from = npos;
            }

            std::string_view segment() const noexcept       { return text.substr (0, end); }

            std::string_view text;
            std::size_t pos = 0, end = 0;
            bool outOfData = false;
            Search semicolons { ";" }, tagEnds { ">" }, commentEnds { "-->" }, piEnds { "?>" };
        };

        char at (std::size_t index) const noexcept  { return index < cursor.end ? cursor.text[index] : '\0'; }

        bool startsWith (std::string_view prefix) const noexcept
        {
            return cursor.segment().substr (std::min (cursor.pos, cursor.end)).substr (0, prefix.size()) == prefix;
        }

        std::size_t find (Search& search)
        {
            const auto pos = cursor.pos;

            if (search.from == npos || pos < search.from || (search.found != npos && pos > search.found))
            {
                search.from = pos;
                search.found = cursor.segment().find (search.needle, pos);
            }

            return search.found;
        }

        // Error flags as setLastError sets them: one that stops parsing, one that lets it carry on.
        void fail() noexcept        { errorOccurred = true; }
        void carryOn() noexcept     { errorOccurred = false; }
        void failAtEnd() noexcept   { fail(); cursor.outOfData = true; }

        char readNextChar() noexcept
        {
            const auto c = at (cursor.pos);

            if (c == 0)
                cursor.outOfData = true;
            else
                cursor.pos += sequenceLength (c);

            return c;
        }

        // JUCE's step forward over one character whatever it is, which passes a NUL too.
        void skipCharacter()
        {
            if (const auto c = at (cursor.pos); c != 0)
            {
                cursor.pos += sequenceLength (c);
                return;
            }

            // Past the text's last byte JUCE reads memory that is not the text's.
            if (cursor.end >= cursor.text.size())
            {
                refused = true;
                return;
            }

            // After a NUL inside the text JUCE reads on into the bytes the NUL hid.
            cursor.startAt (cursor.end + 1);

            if (! isWellFormedUtf8 (cursor.segment().substr (cursor.pos)))
                refused = true;
        }

        void skipBackOneCharacter() noexcept
        {
            while ((((unsigned char) cursor.text[--cursor.pos]) & 0xc0) == 0x80) {}
        }

        // Blanks, comments and processing instructions; the end of the text, or one left open, sets outOfData.
        void skipWhiteSpace()
        {
            for (;;)
            {
                while (isBlank (at (cursor.pos)))
                    ++cursor.pos;

                if (at (cursor.pos) == 0)
                {
                    cursor.outOfData = true;
                    return;
                }

                const auto comment = startsWith ("<!--");

                if (! comment && ! startsWith ("<?"))
                    return;

                cursor.pos += comment ? 4 : 2;
                const auto end = find (comment ? cursor.commentEnds : cursor.piEnds);

                if (end == npos)
                {
                    cursor.outOfData = true;
                    return;
                }

                cursor.pos = end + (comment ? 3 : 2);
            }
        }

        std::size_t endOfName (std::size_t pos) const noexcept
        {
            while (isNameChar (at (pos)))
                ++pos;

            return pos;
        }

        /** The reference after an '&', with its replacement appended to `out` when given. Returns
            the name of an entity JUCE does not know, which then stands for itself.
        */
        std::string_view readEntity (std::string* out)
        {
            static constexpr std::pair<std::string_view, char> predefined[] = {
                { "amp;", '&' }, { "quot;", '"' }, { "apos;", '\'' }, { "lt;", '<' }, { "gt;", '>' }
            };

            const auto append = [out] (std::string_view replacement) { if (out != nullptr) out->append (replacement); };
            ++cursor.pos;

            for (const auto& [name, replacement] : predefined)
            {
                if (startsWithIgnoringCase (cursor.segment().substr (cursor.pos), name))
                {
                    cursor.pos += name.size();
                    append ({ &replacement, 1 });
                    return {};
                }
            }

            if (at (cursor.pos) == '#')
            {
                const auto hex = toLowerAscii (at (++cursor.pos)) == 'x';
                std::int64_t code = 0;

                if (hex)
                {
                    ++cursor.pos;

                    for (int digits = 0; at (cursor.pos) != ';'; ++cursor.pos)
                    {
                        const auto c = toLowerAscii (at (cursor.pos));
                        const auto value = isDigit (c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;

                        if (value < 0 || ++digits > 8)
                        {
                            carryOn();
                            break;
                        }

                        code = code * 16 + value;
                    }
                }
                else if (isDigit (at (cursor.pos)))
                {
                    // Up to twelve characters of any kind count as digits, by their code's distance from '0'.
                    for (int digits = 0; at (cursor.pos) != ';'; cursor.pos += sequenceLength (at (cursor.pos)))
                    {
                        if (at (cursor.pos) == 0)
                        {
                            carryOn();
                            return {};
                        }

                        if (++digits > 12)
                        {
                            carryOn();
                            break;
                        }

                        const auto character = cursor.text.substr (cursor.pos, sequenceLength (at (cursor.pos)));
                        code = code * 10 + ((std::int64_t) decode (character) - '0');
                    }
                }
                else
                {
                    carryOn();
                    append ("&");
                    return {};
                }

                skipCharacter();

                if (out != nullptr)
                    appendAsJuceWrites (*out, (std::uint32_t) code);

                return {};
            }

            const auto semicolon = find (cursor.semicolons);

            if (semicolon == npos)
            {
                cursor.outOfData = true;
                append ("&");
                return {};
            }

            // With a DOCTYPE that declares something, JUCE would look the entity up there.
            if (hasDeclarationText)
                refused = true;

            carryOn();
            const auto name = cursor.text.substr (cursor.pos, semicolon - cursor.pos);
            cursor.pos = semicolon + 1;
            append (name);
            return name;
        }

        void readQuotedString (std::string* out)
        {
            const auto quote = readNextChar();

            while (! cursor.outOfData && ! refused)
            {
                const auto c = readNextChar();

                if (c == quote)
                    return;

                // Back over the character just read, even when that read found the end.
                skipBackOneCharacter();

                if (c == '&')
                {
                    readEntity (out);
                    continue;
                }

                const char stops[] = { quote, '&', '\0' };
                const auto start = cursor.pos;
                const auto stop = std::min (cursor.segment().find_first_of (std::string_view (stops, 3), start), cursor.end);

                if (out != nullptr)
                    out->append (cursor.text.substr (start, stop - start));

                cursor.pos = stop;

                if (at (stop) == quote)
                {
                    ++cursor.pos;
                    return;
                }

                if (at (stop) == 0)
                    failAtEnd();
            }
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

        /** readNextElement's start tag: none (nothing returned), closed (an element returned
            without content: an empty tag, an error, an unquoted value or the end of the text) or
            open (its content follows).
        */
        Tag readStartTag (SavedStateReader::Attributes* wanted, std::string_view* tagName)
        {
            skipWhiteSpace();

            if (cursor.outOfData || at (cursor.pos) != '<')
                return Tag::none;

            auto nameEnd = endOfName (++cursor.pos);

            if (nameEnd == cursor.pos)
            {
                // A gap after the '<' is allowed.
                skipWhiteSpace();
                nameEnd = endOfName (cursor.pos);

                if (nameEnd == cursor.pos)
                {
                    fail();
                    return Tag::none;
                }
            }

            if (tagName != nullptr)
                *tagName = cursor.text.substr (cursor.pos, nameEnd - cursor.pos);

            cursor.pos = nameEnd;

            for (;;)
            {
                skipWhiteSpace();
                const auto c = at (cursor.pos);

                if (c == '/' && at (cursor.pos + 1) == '>')
                {
                    cursor.pos += 2;
                    return Tag::closed;
                }

                if (c == '>')
                {
                    ++cursor.pos;
                    return Tag::open;
                }

                if (! isNameChar (c))
                {
                    if (! cursor.outOfData)
                        fail();

                    return Tag::closed;
                }

                const auto nameStart = cursor.pos;
                cursor.pos = endOfName (nameStart);
                const auto name = cursor.text.substr (nameStart, cursor.pos - nameStart);
                skipWhiteSpace();

                if (readNextChar() != '=')
                {
                    fail();
                    return Tag::closed;
                }

                skipWhiteSpace();

                if (at (cursor.pos) != '"' && at (cursor.pos) != '\'')
                    return Tag::closed;

                readQuotedString (wanted != nullptr ? slotFor (*wanted, name) : nullptr);
            }
        }

        Tag readElement (SavedStateReader::Attributes* wanted, std::string_view* tagName)
        {
            const auto tag = readStartTag (wanted, tagName);

            if (tag == Tag::open)
                readContent();

            return tag;
        }

        /** JUCE reads an unknown entity in content whose name starts with '<' as elements, in a
            text of its own. That text holds no ';', so no entity in it is read this way again.
        */
        void readEntityAsElements (std::string_view name)
        {
            auto saved = std::exchange (cursor, Cursor (name));

            while (! refused && readElement (nullptr, nullptr) != Tag::none) {}

            cursor = saved;
        }

        /** Text up to the next '<' that opens no comment. False when it ends the element, as the
            end of the text or a comment left open does.
        */
        bool readText()
        {
            for (;;)
            {
                const auto c = at (cursor.pos);

                if (c == '<' && ! startsWith ("<!--"))
                    return true;

                if (c == '<')
                {
                    cursor.pos += 4;
                    const auto end = find (cursor.commentEnds);

                    if (end == npos)
                    {
                        failAtEnd();
                        return false;
                    }

                    cursor.pos = end + 3;
                }
                else if (c == 0)
                {
                    failAtEnd();
                    return false;
                }
                else if (c == '&')
                {
                    const auto name = readEntity (nullptr);

                    if (name.size() > 1 && name[0] == '<')
                        readEntityAsElements (name);

                    if (refused)
                        return false;
                }
                else
                {
                    cursor.pos = std::min (cursor.segment().find_first_of (std::string_view ("<&\0", 3), cursor.pos), cursor.end);
                }
            }
        }

        // readChildElements for the element just opened and every element inside it.
        void readContent()
        {
            for (std::size_t openElements = 1; openElements > 0 && ! refused;)
            {
                const auto start = cursor.pos;
                skipWhiteSpace();

                if (cursor.outOfData)
                {
                    fail();
                    --openElements;
                }
                else if (startsWith ("</"))
                {
                    // Any end tag closes the element, whatever its name.
                    if (const auto end = find (cursor.tagEnds); end != npos)
                        cursor.pos = end + 1;

                    --openElements;
                }
                else if (startsWith ("<![CDATA["))
                {
                    cursor.pos += 9;
                    const auto end = cursor.segment().find ("]]>", cursor.pos);

                    if (end == npos)
                        failAtEnd();

                    cursor.pos = end == npos ? cursor.end : end + 3;
                }
                else if (at (cursor.pos) == '<')
                {
                    const auto tag = readStartTag (nullptr, nullptr);
                    openElements += tag == Tag::open ? 1 : 0;
                    openElements -= tag == Tag::none ? 1 : 0;
                }
                else
                {
                    // Text: JUCE goes back to take in what skipWhiteSpace passed over.
                    cursor.pos = start;

                    if (! readText())
                        --openElements;
                    else if (cursor.pos == start)
                        refused = true; // JUCE would come back here for ever
                }
            }
        }

        Cursor cursor;
        bool errorOccurred = false, refused = false, hasDeclarationText = false;
    };
}

//==============================================================================
std::optional<SavedStateReader::Attributes> SavedStateReader::read (const void* data, int sizeInBytes, std::string_view tagName)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const unsigned char*> (data);
    const auto storedLength = (std::int32_t) littleEndian32 (bytes + 4);

    if (littleEndian32 (bytes) != binaryXmlMagic || storedLength <= 0)
        return {};

    const std::string_view text (reinterpret_cast<const char*> (bytes + 8),
                                 std::min ((std::size_t) sizeInBytes - 8, (std::size_t) storedLength));

    return DocumentParser (text).parse (tagName);
}

int SavedStateReader::readLeadingInt (std::string_view text) noexcept
{
    text = withoutLeadingBlanks (text);
    const auto negative = startsWithIgnoringCase (text, "-");

    if (negative || startsWithIgnoringCase (text, "+"))
        text.remove_prefix (1);

    // Digits only, so a second sign makes no number, as it does for atoi.
    auto magnitude = readDigits (text);
    magnitude = std::min (magnitude, (unsigned long long) std::numeric_limits<int>::max() + (negative ? 1 : 0));
    return negative ? (int) -(long long) magnitude : (int) magnitude;
}

bool SavedStateReader::readFlag (std::string_view text) noexcept
{
    text = withoutLeadingBlanks (text);
    return ! text.empty() && std::string_view ("1tTyY").find (text[0]) != npos;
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
    constexpr long long exponentBound = 1'000'000'000LL;

    text = withoutLeadingBlanks (text);
    const auto negative = startsWithIgnoringCase (text, "-");

    if (negative || startsWithIgnoringCase (text, "+"))
        text.remove_prefix (1);

    if (startsWithIgnoringCase (text, "n") || startsWithIgnoringCase (text, "i"))
    {
        if (startsWithIgnoringCase (text, "nan"))
            return std::numeric_limits<double>::quiet_NaN();

        return startsWithIgnoringCase (text, "inf") ? (negative ? -infinity : infinity) : 0.0;
    }

    // JUCE's own buffer: the sign, the significant digits with the point where it stood, and the
    // exponent, which it converts with strtod in the C locale.
    char buffer[64];
    auto* out = buffer;

    if (negative)
        *out++ = '-';

    int significantDigits = 0;
    long long exponent = 0;
    bool pointFound = false, leadingZeros = false, nonZero = false;
    std::size_t i = 0;

    for (; i < text.size() && (isDigit (text[i]) || (text[i] == '.' && ! pointFound)); ++i)
    {
        const auto c = text[i];
        nonZero = nonZero || (c > '0' && c <= '9'); // in a digit JUCE drops too

        if (c == '.')
        {
            pointFound = true;
            *out++ = c;
        }
        else if (significantDigits >= maximumSignificantDigits)
        {
            // Dropped, but still counted before the point.
            exponent = std::min (exponentBound, exponent + (pointFound ? 0 : 1));
        }
        else if (! pointFound && significantDigits == 0 && c == '0')
        {
            leadingZeros = true;
        }
        else
        {
            *out++ = c;
            ++significantDigits;
        }
    }

    if (! leadingZeros && significantDigits == 0)
        return 0.0;

    if (startsWithIgnoringCase (text.substr (i), "e"))
    {
        const auto sign = text.substr (i + 1, 1);
        const auto written = (long long) std::min (readDigits (text.substr (i + 1 + (sign == "-" || sign == "+" ? 1 : 0))),
                                                   (unsigned long long) exponentBound);
        exponent += sign == "-" ? -written : written;

        if (exponent < smallestExponent)
            return negative ? -0.0 : 0.0;
    }

    // A mantissa of zeros is zero whatever its exponent.
    if (exponent > largestExponent && nonZero)
        return negative ? -infinity : infinity;

    *out++ = 'e';
    out = std::to_chars (out, std::end (buffer), std::min (exponent, largestExponent)).ptr;

    double value = 0.0;
    const auto error = std::from_chars (buffer, out, value).ec;

    // No digit at all ("-" alone) is +0 for strtod; past double's range it gives infinity or zero.
    if (error == std::errc::invalid_argument)
        return 0.0;

    if (error == std::errc::result_out_of_range)
        return (exponent > 0 ? infinity : 0.0) * (negative ? -1.0 : 1.0);

    return value;
}

} // namespace vellumtone
