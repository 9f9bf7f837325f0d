// The options dialog's rules that need no window: text checks, the flash list's names, the
// forced part read from a line, the CD-ROM image limit, the reserve-block warning and the
// preload slots.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "console/dialogs/core/option_rules.h"
#include "platform/strconv.h"

namespace {

TEST(DialogRules, HexAndDecimalChecksAcceptTheEmptyText)
{
    struct Case {
        const char* Text;
        bool Hex, Dec;
    } cases[] = {
        {"", true, true},          {"0123456789", true, true}, {"abcdefABCDEF", true, false},
        {"ff", true, false},       {"12G4", false, false},     {"0x10", false, false},
        {" 1", false, false},      {"-1", false, false},       {"1.0", false, false},
        {"\xef\xbc\x91", false, false},   // a full-width digit
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsHexString(c.Text), c.Hex) << c.Text;
        EXPECT_EQ(IsDecString(c.Text), c.Dec) << c.Text;
    }
}

TEST(DialogRules, TheFlashListNamesALineByItsTextUpToTheFirstBlank)
{
    struct Case {
        std::string Line;
        std::optional<std::string> Name;
    } cases[] = {
        {"K9F1G08U0X        ,4,0xEC,0xF1,0x80,0x15,0x32,SLC", "K9F1G08U0X "},   // one trailing blank
        {"HY27 UF08,4,1,2,3,4,5", "HY27 "},
        {"; ---- Samsung SLC, 2 KB pages", "; "},            // looser than the file's parser
        {"0x03,0x03,0x10,0x40,0x00", ""},                     // no blank: the empty name
        {"// a comment", std::nullopt},
        {"/x y", std::nullopt},
        {"[SLC 2KB],1,2,3,4", std::nullopt},
        {" K9F1G08 ,4,1,2,3,4", std::nullopt},
        {"ab", std::nullopt},                                 // shorter than 3
        {"", std::nullopt},
        {"UNKNOWN FLASH TYPE,4,0xFF,0xFF,0xFF,0xFF", std::nullopt},
        {"XUNKNOWNX ,4,1,2,3,4", std::nullopt},
        {"unknown ,4,1,2,3,4", "unknown "},                   // exact case only
        {"NAME,UNKNOWN PART", std::nullopt},                  // the name "NAME,UNKNOWN " holds it
    };
    for (const Case& c : cases)
        EXPECT_EQ(FlashListName(c.Line), c.Name) << c.Line;
}

TEST(DialogRules, AChosenLineGivesItsFirst18CharactersAndFourIdBytes)
{
    struct Case {
        std::string Line;
        std::string Name;   // 18 characters
        uint8_t Id[4];
    } cases[] = {
        {"K9F2G08U0A        ,4,0xEC,0xDA,0x10,0x95,0x32,SLC,X08", "K9F2G08U0A        ", {0xEC, 0xDA, 0x10, 0x95}},
        {"A,2,$2C,300,-1,0x1FF,", "A,2,$2C,300,-1,0x1", {0x2C, 0x2C, 0xFF, 0xFF}},   // low 8 bits
        {"SHORT,4,1,2,3,4,", "SHORT,4,1,2,3,4,  ", {1, 2, 3, 4}},                    // blank-padded
        {"  P,4, 7, 8, 9, 10,x", "  P,4, 7, 8, 9, 10", {7, 8, 9, 10}},               // blanks before a number
    };
    for (const Case& c : cases) {
        const TFlashLineSelection s = ReadFlashLine(c.Line);
        EXPECT_EQ(std::string(s.Name, sizeof s.Name), c.Name) << c.Line;
        EXPECT_EQ(std::memcmp(s.Id, c.Id, 4), 0) << c.Line;
    }
}

TEST(DialogRules, ALineWhoseIdsDoNotConvertRaisesTheConversionError)
{
    const char* bad[] = {
        "K9F1G08 ,4,0xEC,0xF1,0x80,0x15",    // five commas: the last ID has no comma after it
        "K9F1G08 ,4,0xEC,0xZZ,0x80,0x15,0",  // not a number
        "K9F1G08 ,4,0xEC ,0xF1,0x80,0x15,0", // a blank after the number
        "no commas at all",
        "",
    };
    for (const char* line : bad) {
        EXPECT_THROW(ReadFlashLine(line), EConvertError) << line;
        // The form without the exception names the field the raised message names.
        TFlashLineSelection s;
        std::string field;
        ASSERT_FALSE(TryReadFlashLine(line, s, field)) << line;
        try {
            ReadFlashLine(line);
        } catch (const EConvertError& e) {
            EXPECT_EQ(NotIntegerMessage(field), e.what()) << line;
        }
    }
    try {
        ReadFlashLine("K9F1G08 ,4,0xEC,0xZZ,0x80,0x15,0");
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'0xZZ' is not a valid integer value");
    }
}

TEST(DialogRules, TheImageLimitFollowsThePageSizeAndMixedFlash)
{
    struct Case {
        bool Mixed;
        uint8_t PageSectors;
        int64_t Limit;
    } cases[] = {
        {false, 4, 367001600}, {false, 8, 765460480}, {false, 16, 838860800}, {false, 0, 838860800},
        {true, 16, 367001600}, {true, 8, 367001600},  {true, 0, 367001600},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CdromImageLimit(c.Mixed, c.PageSectors), c.Limit) << c.Mixed << " " << int(c.PageSectors);
}

TEST(DialogRules, TheReserveBlockWarningComparesUnsignedWith22And44)
{
    EXPECT_TRUE(ReserveBlocksBelowMinimum(21, 60));
    EXPECT_TRUE(ReserveBlocksBelowMinimum(30, 43));
    EXPECT_FALSE(ReserveBlocksBelowMinimum(22, 44));
    EXPECT_FALSE(ReserveBlocksBelowMinimum(0xFFFFFFFF, 0xFFFFFFFF));   // -1 as typed
}

TEST(DialogRules, APreloadSlotTakesItsPathWithTheNulOrWholeWhenItFillsTheSlot)
{
    char slot[8];
    std::memset(slot, 'x', sizeof slot);
    StoreSlotText(slot, "abc");
    EXPECT_EQ(std::string(slot, 8), std::string("abc\0xxxx", 8));   // the bytes behind stay
    StoreSlotText(slot, "12345678");                                 // a slot without its NUL
    EXPECT_EQ(std::string(slot, 8), "12345678");
    StoreSlotText(slot, "");
    EXPECT_EQ(slot[0], '\0');
    EXPECT_EQ(slot[1], '2');
}

} // namespace
