// Serial numbers and port preparation.
#include <gtest/gtest.h>

#include <cstring>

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

TEST(SerialNumbers, AnIncreasedNumberOverNineteenCharactersIsReportedAndCut)
{
    platform::RecordingMessageSink sink;
    platform::ScopedMessageSink useSink(sink);
    TOptionSettings s = Settings(1);
    // A hand-made settings file can hold a leading code longer than 11 characters.
    std::memcpy(s.First11Code, "ABCDEFGHIJKL", 12);
    uint32_t counter = 1;
    char out[20];
    MakeSerialNumber(out, s, counter);
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Serial number increased generation over 19 digits"});
    EXPECT_EQ(std::strlen(out), 19u);
    EXPECT_STREQ(out, "ABCDEFGHIJKL0000000");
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
