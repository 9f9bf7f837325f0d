/*
 * Converts text to integers and integers to hexadecimal text. One parser serves both widths: its
 * hex limit and its positive maximum choose 32 or 64 bits. The Try forms return its answer, and
 * the plain forms raise EConvertError when it refuses. Hexadecimal input is taken as the bit
 * pattern of the whole width, while decimal input is range-checked, with room left for the most
 * negative value.
 */
#include "platform/strconv.h"

#include <cstdio>

namespace {

// Parses with the form library's integer rules into a 64-bit magnitude. `hexLimit` is the
// largest hexadecimal value accepted (hex values fill the whole width, so they wrap to
// negative); decimal values must fit the signed range given by `maxPositive`.
bool ParseInteger(const std::string& text, uint64_t hexLimit, uint64_t maxPositive, int64_t& out)
{
    size_t i = 0;
    const size_t n = text.size();
    // Only spaces are skipped; a tab before the number, or any blank after it, makes the text
    // invalid.
    while (i < n && text[i] == ' ')
        i++;
    bool negative = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        i++;
    }
    bool hex = false;
    // "$" and "x" stand alone, but "0x" needs both characters, so a lone "0" stays decimal zero.
    if (i < n && text[i] == '$') {
        hex = true;
        i++;
    } else if (i < n && (text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        i++;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // Nothing left after the sign and prefix is refused, as with "", "-" or "$".
    if (i >= n)
        return false;
    uint64_t value = 0;
    for (; i < n; i++) {
        char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        if (hex) {
            // Refuses the digit that would shift bits past the limit: for 32 bits, "$100000000"
            // has reached 0x10000000 after eight digits, which is above 0x0FFFFFFF, so the ninth
            // digit fails.
            if (value > (hexLimit >> 4))
                return false;
            value = (value << 4) | digit;
        } else {
            // maxPositive + 1 is allowed for a negative number (the most negative value).
            uint64_t limit = maxPositive + (negative ? 1 : 0);
            // For 32 bits, the last digit of "-2147483648" passes because (2147483648 - 8) / 10 =
            // 214748364 is not below the value, while "2147483648" fails against (2147483647 - 8)
            // / 10 = 214748363.
            if (value > (limit - digit) / 10)
                return false;
            value = value * 10 + digit;
        }
    }
    if (hex) {
        // A hexadecimal value is the bit pattern of the full width.
        int64_t v;
        if (hexLimit == UINT32_MAX)
            v = static_cast<int32_t>(static_cast<uint32_t>(value));
        else
            v = static_cast<int64_t>(value);
        // For 32 bits, "$FFFFFFFF" gives -1, and "-$1" gives 0 - 1, which the narrowing below
        // keeps at -1.
        out = negative ? static_cast<int64_t>(0ULL - static_cast<uint64_t>(v)) : v;
        if (hexLimit == UINT32_MAX)
            out = static_cast<int32_t>(static_cast<uint32_t>(out));
        return true;
    }
    out = negative ? static_cast<int64_t>(0ULL - value) : static_cast<int64_t>(value);
    return true;
}

std::string Hex(uint64_t value, int digits)
{
    char buf[32];
    if (digits < 0)
        digits = 0;
    if (digits > 16)
        digits = 16;
    // The digit count is only a minimum; a longer value prints in full, so Hex(0x1234, 2) gives
    // "1234".
    std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(value));
    return buf;
}

} // namespace

std::string NotIntegerMessage(const std::string& text) { return "'" + text + "' is not a valid integer value"; }

void RaiseNotInteger(const std::string& text) { throw EConvertError(NotIntegerMessage(text)); }

bool TryStrToInt(const std::string& text, int32_t& value)
{
    int64_t v;
    if (!ParseInteger(text, UINT32_MAX, INT32_MAX, v))
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

bool TryStrToInt64(const std::string& text, int64_t& value)
{
    return ParseInteger(text, UINT64_MAX, INT64_MAX, value);
}

int32_t StrToInt(const std::string& text)
{
    int32_t v;
    if (!TryStrToInt(text, v))
        RaiseNotInteger(text);
    return v;
}

int64_t StrToInt64(const std::string& text)
{
    int64_t v;
    if (!TryStrToInt64(text, v))
        RaiseNotInteger(text);
    return v;
}

// Widened through uint32_t, so -1 shows as "FFFFFFFF" and not as sixteen digits.
std::string IntToHex(int32_t value, int digits) { return Hex(static_cast<uint32_t>(value), digits); }
std::string IntToHex(uint32_t value, int digits) { return Hex(value, digits); }
std::string IntToHex(int64_t value, int digits) { return Hex(static_cast<uint64_t>(value), digits); }
std::string IntToHex(uint64_t value, int digits) { return Hex(value, digits); }
