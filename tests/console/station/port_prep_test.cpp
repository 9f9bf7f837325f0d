// Serial numbers and port preparation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "console/station/port_prep.h"
#include "platform/clock.h"
#include "platform/messages.h"

namespace {

TOptionSettings Settings(uint8_t mode, const char* first11 = "", const char* fixed19 = "0001")
{
    TOptionSettings s;
    s.SerialMode = mode;
    SetFieldText(s.First11Code, first11);
    SetFieldText(s.Fixed19Code, fixed19);
    return s;
}

struct SerialCase {
    uint8_t Mode;
    const char* First11;
    uint32_t Counter;
    const char* Expected;
    uint32_t CounterAfter;
    const char* Message;   // nullptr: none
};

TEST(SerialNumbers, EachKindGivesItsTextAndMovesTheCounterAsItShould)
{
    platform::FakeClock clock;
    clock.SetNow({2009, 7, 22, 14, 28, 5, 7});
    platform::ScopedClock useClock(clock);
    const SerialCase cases[] = {
        {0, "", 34, "2009072214280500734", 35, nullptr},
        {0, "", 0xFFFFFFFF, "2009072214280500795", 0, nullptr},   // counter mod 100, then wraps
        {1, "ABC", 0x1F, "00000ABC0000001F", 0x20, nullptr},
        {1, "", 0x1F, "000000000000001F", 0x20, nullptr},
        {1, "ABCDEFGHIJK", 0xABCDEF01, "ABCDEFGHIJKABCDEF01", 0xABCDEF02, nullptr},
        {2, "", 9, "0001", 9, nullptr},
        {7, "", 3, "2009072214280500703", 4, "Serial Number Type Error, Set to Auto Type"},
    };
    for (const SerialCase& c : cases) {
        SCOPED_TRACE(c.Expected);
        platform::RecordingMessageSink sink;
        platform::ScopedMessageSink useSink(sink);
        TOptionSettings s = Settings(c.Mode, c.First11);
        uint32_t counter = c.Counter;
        char out[20];
        std::memset(out, 'x', sizeof out);
        MakeSerialNumber(out, s, counter);
        EXPECT_STREQ(out, c.Expected);
        EXPECT_EQ(counter, c.CounterAfter);
        if (c.Message != nullptr)
            EXPECT_EQ(sink.Texts(), std::vector<std::string>{c.Message});
        else
            EXPECT_TRUE(sink.Texts().empty());
        EXPECT_EQ(s.SerialMode, c.Mode);   // the setting stays
    }
}

// A number longer than the 19 characters a port record holds is never made: cut, an increased
// one would lose its counter's last digit (sixteen devices, one number), a fixed one would not be
// the one set. Its preparation makes none and says nothing (a box per port prepared came before);
// the refusal of START and produce says the kind's message, why and what to set. The neighbours
// at the limit give their whole number.
TEST(SerialNumbers, ANumberLongerThanNineteenCharactersIsNeverMade)
{
    struct Case {
        const char* What;
        uint8_t Mode;
        std::string First11;   // bytes of the field, 12 without an end
        std::string Fixed19;   // bytes of the field, 20 without an end
        const char* Expected;
        uint32_t CounterAfter;
        std::string Refusal;
    };
    const std::string incWhy = "Serial number increased generation over 19 digits\nFirst 11 Codes holds 12 characters: "
                               "every number would be cut to 19 characters, its counter's last digit lost, and devices "
                               "would share one number. Set First 11 Codes to at most 11 characters in OPTION.";
    const std::string fixedWhy = "The Fixed 19 Codes is 19 Bytes Limited\nFixed 19 Codes holds 20 characters: the number "
                                 "would be cut to 19 characters, not the one set. Set Fixed 19 Codes to at most 19 "
                                 "characters in OPTION.";
    const Case cases[] = {
        {"Inc., 12 characters", 1, "ABCDEFGHIJKL", "0001", "", 0x10, incWhy},
        {"Inc., 11 characters", 1, "ABCDEFGHIJK", "0001", "ABCDEFGHIJK00000010", 0x11, ""},
        {"Fixed, 20 characters", 2, "", std::string(20, '7'), "", 0x10, fixedWhy},
        {"Fixed, 19 characters", 2, "", std::string(19, '7'), "7777777777777777777", 0x10, ""},
        {"Auto beside a 12-character leading code", 0, "ABCDEFGHIJKL", std::string(20, '7'), "2009072214280500716",
         0x11, ""},
    };
    platform::FakeClock clock;
    clock.SetNow({2009, 7, 22, 14, 28, 5, 7});
    platform::ScopedClock useClock(clock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        platform::RecordingMessageSink sink;
        platform::ScopedMessageSink useSink(sink);
        TOptionSettings s = Settings(c.Mode);
        std::memcpy(s.First11Code, c.First11.data(), std::min(c.First11.size() + 1, sizeof s.First11Code));
        std::memcpy(s.Fixed19Code, c.Fixed19.data(), std::min(c.Fixed19.size() + 1, sizeof s.Fixed19Code));
        EXPECT_EQ(SerialNumberCutText(s), c.Refusal);
        TPortRecord rec(0);
        std::memset(rec.SerialNo, 'x', sizeof rec.SerialNo);
        uint32_t counter = 0x10;
        PreparePortRecord(rec, s, counter);
        EXPECT_EQ(std::string(rec.SerialNo, strnlen(rec.SerialNo, sizeof rec.SerialNo)), c.Expected);
        EXPECT_EQ(counter, c.CounterAfter);
        EXPECT_TRUE(sink.Texts().empty());
    }
}

TEST(PortPreparation, CopiesTheSettingsMakesASerialAndAppliesAFixedChannel)
{
    TOptionSettings s = Settings(2, "", "SN-42");
    s.FixChannel = 2;
    s.FlashTest = 1;
    TPortRecord rec(5);
    uint32_t counter = 0;
    PreparePortRecord(rec, s, counter);
    EXPECT_EQ(rec.Settings.FlashTest, 1);
    EXPECT_STREQ(rec.SerialNo, "SN-42");
    EXPECT_EQ(rec.CeCount, 1);
    EXPECT_EQ(rec.DetectedCeCount, 1);
    const uint8_t list[8] = {1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(rec.CeList, list, 8), 0);

    // Without a fixed channel the detection's fields stay.
    s.FixChannel = 0;
    rec.CeCount = 2;
    rec.DetectedCeCount = 2;
    rec.CeList[1] = 4;
    PreparePortRecord(rec, s, counter);
    EXPECT_EQ(rec.CeCount, 2);
    EXPECT_EQ(rec.DetectedCeCount, 2);
    EXPECT_EQ(rec.CeList[1], 4);
}

} // namespace
