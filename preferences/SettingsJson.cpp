#include "preferences/SettingsJson.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtone
{

namespace
{
    bool isDigit (char c) noexcept         { return c >= '0' && c <= '9'; }
    bool isAsciiSpace (char c) noexcept    { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

    std::string_view withoutLeadingZeros (std::string_view digits) noexcept
    {
        while (! digits.empty() && digits.front() == '0')
            digits.remove_prefix (1);

        return digits;
    }

    //==============================================================================
    /*  JUCE 7's JSON reader accumulates a number's integer digits in an int64 and its exponent
        digits in an int, both without a bound, so a long enough literal overflows (undefined
        behaviour). Such literals are rewritten here into a form with the same value (or the same
        infinity or zero) that the reader takes safely; everything else passes unchanged.
    */
    constexpr std::string_view largestInt64Digits = "9223372036854775807";
    constexpr int maximumExponentDigits = 9;
    constexpr long long exponentLimit = 999999999;

    bool integerPartOverflows (std::string_view significantDigits) noexcept
    {
        if (significantDigits.size() != largestInt64Digits.size())
            return significantDigits.size() > largestInt64Digits.size();

        return significantDigits > largestInt64Digits;
    }

    long long readBoundedExponent (std::string_view digits, bool negative) noexcept
    {
        long long value = 0;

        for (auto c : withoutLeadingZeros (digits))
        {
            value = value * 10 + (c - '0');

            if (value > exponentLimit)
            {
                value = exponentLimit;
                break;
            }
        }

        return negative ? -value : value;
    }

    /*  Scans the number that starts at text[start] (a digit) the way JUCE's reader does: integer
        digits, an optional '.' with digits, an optional exponent that counts only when digits
        follow its 'e' and sign. Appends a safe spelling to 'out' when the literal needs one and
        returns the index just past the literal.
    */
    size_t guardNumber (std::string_view text, size_t start, std::string& out, bool& rewritten)
    {
        auto i = start;

        while (i < text.size() && isDigit (text[i]))
            ++i;

        const auto integerDigits = text.substr (start, i - start);
        std::string_view fractionDigits;

        if (i < text.size() && text[i] == '.')
        {
            const auto fractionStart = ++i;

            while (i < text.size() && isDigit (text[i]))
                ++i;

            fractionDigits = text.substr (fractionStart, i - fractionStart);
        }

        const auto mantissaEnd = i;
        std::string_view exponentDigits;
        bool negativeExponent = false;

        if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
        {
            auto j = i + 1;

            if (j < text.size() && (text[j] == '-' || text[j] == '+'))
                negativeExponent = text[j++] == '-';

            const auto digitsStart = j;

            while (j < text.size() && isDigit (text[j]))
                ++j;

            if (j > digitsStart)
            {
                exponentDigits = text.substr (digitsStart, j - digitsStart);
                i = j;
            }
        }

        const auto significant = withoutLeadingZeros (integerDigits);
        const auto longInteger = integerPartOverflows (significant);
        const auto longExponent = withoutLeadingZeros (exponentDigits).size() > (size_t) maximumExponentDigits;

        if (! longInteger && ! longExponent)
        {
            out.append (text.substr (start, i - start));
            return i;
        }

        rewritten = true;
        auto exponent = readBoundedExponent (exponentDigits, negativeExponent);

        if (longInteger)
        {
            // d.ddd...e(n-1): one integer digit keeps the reader's accumulator small.
            exponent = juce::jlimit (-exponentLimit, exponentLimit, exponent + (long long) significant.size() - 1);
            out.push_back (significant.front());
            out.push_back ('.');
            out.append (significant.substr (1));
            out.append (fractionDigits);
        }
        else
        {
            out.append (text.substr (start, mantissaEnd - start));
        }

        out.push_back ('e');
        out.append (std::to_string (exponent));
        return i;
    }

    /*  Returns the text to hand to JUCE's parser, or nothing when the text must be treated as
        not parsing: nesting deeper than the limit (the parser recurses once per level), or a
        minus sign that no digit follows (JUCE 7 reads whatever character stands there as the
        number's first digit, which is not JSON and can overflow as above).

        Only the root value is looked at, since the parser reads nothing else: it skips leading
        white space, takes a '{' or '[' and stops after the bracket that closes it, so whatever
        follows (a note written by hand, say) is neither refused nor rewritten here.
    */
    std::optional<juce::String> guardedText (const juce::String& original)
    {
        const std::string_view text (original.toRawUTF8());

        // Where the parser itself finds the root, by its own notion of white space.
        const auto rootStart = (size_t) (original.getCharPointer().findEndOfWhitespace().getAddress() - original.toRawUTF8());

        // No root to read: the parser fails there, or gives void for nothing but white space.
        if (rootStart >= text.size() || (text[rootStart] != '{' && text[rootStart] != '['))
            return original;

        std::string out;
        bool rewritten = false;
        int depth = 0;
        char quote = 0;
        size_t copiedUpTo = 0;

        for (auto i = rootStart; i < text.size();)
        {
            const auto c = text[i];

            if (quote != 0)
            {
                if (c == '\\')
                    i += 2;
                else
                {
                    if (c == quote)
                        quote = 0;

                    ++i;
                }

                continue;
            }

            if (c == '"' || c == '\'')
            {
                quote = c;
                ++i;
            }
            else if (c == '{' || c == '[')
            {
                if (++depth > SettingsJson::maximumNestingDepth)
                    return std::nullopt;

                ++i;
            }
            else if (c == '}' || c == ']')
            {
                ++i;

                // The root is closed: the parser reads no further.
                if (--depth == 0)
                    break;
            }
            else if (c == '-')
            {
                auto j = i + 1;

                while (j < text.size() && isAsciiSpace (text[j]))
                    ++j;

                if (j >= text.size() || ! isDigit (text[j]))
                    return std::nullopt;

                i = j;
            }
            else if (isDigit (c))
            {
                out.append (text.substr (copiedUpTo, i - copiedUpTo));
                i = guardNumber (text, i, out, rewritten);
                copiedUpTo = i;
            }
            else
            {
                ++i;
            }
        }

        if (! rewritten)
            return original;

        out.append (text.substr (std::min (copiedUpTo, text.size())));
        return juce::String::fromUTF8 (out.data(), (int) out.size());
    }

    //==============================================================================
    /*  Drops the digits that carry nothing: trailing zeros of the fraction (one digit stays after
        the point), and the exponent's plus sign and leading zeros; a zero exponent goes entirely.
    */
    juce::String trimNumberText (const juce::String& text)
    {
        auto mantissa = text.upToFirstOccurrenceOf ("e", false, false);
        const auto exponent = text.fromFirstOccurrenceOf ("e", false, false);

        if (mantissa.containsChar ('.'))
        {
            auto end = mantissa.length();

            while (mantissa[end - 1] == '0')
                --end;

            if (mantissa[end - 1] == '.')
                ++end;

            mantissa = mantissa.substring (0, end);
        }

        const auto exponentDigits = exponent.trimCharactersAtStart ("+-").trimCharactersAtStart ("0");

        if (exponentDigits.isEmpty())
            return mantissa;

        return mantissa + "e" + (exponent.startsWithChar ('-') ? "-" : "") + exponentDigits;
    }

    /*  How many decimal places a double of this magnitude needs to keep all its significant
        digits; the file holds at most 15 of them.
    */
    int decimalPlacesFor (double magnitude) noexcept
    {
        if (magnitude < 1.0)
        {
            if (magnitude >= 1.0e-1) return 16;
            if (magnitude >= 1.0e-2) return 17;
            if (magnitude >= 1.0e-3) return 18;
            if (magnitude >= 1.0e-4) return 19;
            return 20;
        }

        if (magnitude < 1.0e1) return 15;
        if (magnitude < 1.0e2) return 14;
        if (magnitude < 1.0e3) return 13;
        if (magnitude < 1.0e4) return 12;
        if (magnitude < 1.0e5) return 11;
        return 10;
    }

    constexpr int maximumDecimalPlaces = 15;

    //==============================================================================
    void writeQuoted (juce::MemoryOutputStream& out, const juce::String& text)
    {
        out << '"' << juce::JSON::escapeString (text) << '"';
    }

    void writeValue (juce::MemoryOutputStream& out, const juce::var& value)
    {
        if (value.isString())
        {
            writeQuoted (out, value.toString());
        }
        else if (value.isVoid())
        {
            out << "null";
        }
        else if (value.isUndefined())
        {
            out << "undefined";
        }
        else if (value.isBool())
        {
            out << (static_cast<bool> (value) ? "true" : "false");
        }
        else if (value.isDouble())
        {
            out << SettingsJson::formatNumber (static_cast<double> (value));
        }
        else if (const auto* array = value.getArray())
        {
            out << '[';

            for (int i = 0; i < array->size(); ++i)
            {
                if (i > 0)
                    out << ", ";

                writeValue (out, array->getReference (i));
            }

            out << ']';
        }
        else if (auto* object = value.getDynamicObject())
        {
            out << '{';
            const auto& properties = object->getProperties();

            for (int i = 0; i < properties.size(); ++i)
            {
                if (i > 0)
                    out << ", ";

                writeQuoted (out, properties.getName (i).toString());
                out << ": ";
                writeValue (out, properties.getValueAt (i));
            }

            out << '}';
        }
        else
        {
            out << value.toString();
        }
    }
} // namespace

//==============================================================================
juce::var SettingsJson::parse (const juce::String& text)
{
    const auto guarded = guardedText (text);

    if (! guarded.has_value())
        return {};

    return juce::JSON::parse (*guarded);
}

juce::String SettingsJson::toSingleLineString (const juce::var& value)
{
    juce::MemoryOutputStream out (2048);
    writeValue (out, value);
    return out.toUTF8();
}

juce::String SettingsJson::formatNumber (double value)
{
    if (! std::isfinite (value))
        return "null";

    const auto magnitude = std::abs (value);

    if (magnitude >= 1.0e6 || magnitude <= 1.0e-5)
        return trimNumberText (juce::String (value, maximumDecimalPlaces, true));

    if (std::trunc (value) == value)
        return juce::String (value, 1);

    return trimNumberText (juce::String (value, std::min (maximumDecimalPlaces, decimalPlacesFor (magnitude))));
}

} // namespace vellumtone
