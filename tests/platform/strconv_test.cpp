/*
 * Checks the integer parsing and hex formatting helpers. TryStrToInt is run over a table of
 * accepted and rejected texts, and StrToInt and StrToInt64 are checked for the EConvertError they
 * throw and its message. StrToInt64 is also checked over the whole 64-bit range, and IntToHex for
 * padding and for the bit patterns of negative values.
 */
#include <gtest/gtest.h>

#include "platform/strconv.h"

namespace {

struct IntCase {
    const char* text;
    bool valid;
    int32_t value;
};

// The table fixes the syntax: leading spaces only (a tab fails), then an optional sign, then
// decimal or hex marked by $, x, X, 0x or 0X. Any trailing character fails. Hex may fill all 32
// bits, so $FFFFFFFF reads as -1, while a ninth digit is out of range.
TEST(StrToInt, AcceptsTheFormLibrarySyntax)
{
    const IntCase cases[] = {
        {"0", true, 0},
        {"123", true, 123},
        {"   42", true, 42},
        {"-17", true, -17},
        {"+17", true, 17},
        {"$1F", true, 0x1F},
        {"x1f", true, 0x1F},
        {"X1F", true, 0x1F},
        {"0x1F", true, 0x1F},
        {"0X1f", true, 0x1F},
        {" -$10", true, -16},
        {"$FFFFFFFF", true, -1},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"$100000000", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"-", false, 0},
        {"$", false, 0},
        {"0x", false, 0},
        {"12 ", false, 0},
        {"1 2", false, 0},
        {"\t5", false, 0},
        {"12a", false, 0},
        {"0b101", false, 0},
    };
    for (const auto& c : cases) {
        int32_t v = 0;
        EXPECT_EQ(TryStrToInt(c.text, v), c.valid) << "'" << c.text << "'";
        // On a rejected text, the value left in v is not checked.
        if (c.valid) {
            EXPECT_EQ(v, c.value) << "'" << c.text << "'";
        }
    }
}

TEST(StrToInt, ErrorNamesTheText)
{
    try {
        StrToInt("0x");
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'0x' is not a valid integer value");
    }
    EXPECT_THROW(StrToInt64(" 5 "), EConvertError);
}

TEST(StrToInt64, WholeRange)
{
    EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
    // Sixteen hex digits give the 64-bit pattern, so all ones reads as -1. $100000000 shows this
    // overload keeps bits above 32.
    EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
    EXPECT_EQ(StrToInt64("$100000000"), 0x100000000LL);
    EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
}

TEST(IntToHex, PadsAndShowsBitPatterns)
{
    EXPECT_EQ(IntToHex(0x1F, 4), "001F");
    EXPECT_EQ(IntToHex(0x12345, 2), "12345");
    // A negative int is shown as its 32-bit pattern and the int64_t overload as 64 bits. The width
    // only pads and never cuts, as 0x12345 with width 2 shows.
    EXPECT_EQ(IntToHex(-1, 2), "FFFFFFFF");
    EXPECT_EQ(IntToHex(static_cast<int64_t>(-1), 2), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(IntToHex(static_cast<uint32_t>(0x9E4B), 4), "9E4B");
    EXPECT_EQ(IntToHex(0, 0), "0");
}

} // namespace
