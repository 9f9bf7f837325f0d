/*
 * The tests pin the fixed production record byte by byte. The encoder writes the two area sizes
 * big-endian at the front, NUL-terminated version and time texts, and a run of single-byte
 * settings, with 0xFF in every gap. The decoder must return the same values, and neither direction
 * may let a text run past its field or past the record. An all-0xFF record decodes as no record at
 * all.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/record/production_record.h"
#include "platform/bytes.h"

namespace {

// Each single-byte setting gets a value that GoldenBytes reads back in field order from offset 47.
// The second area size 0xFFFF must come out as 0xFF bytes.
TProductionRecord SampleRecord()
{
    TProductionRecord r;
    r.FirstAreaSize = 3998;
    r.SecondAreaSize = 0xFFFF;
    r.ToolVersion = ToolVersionText();
    r.ChipRev = 4;
    r.CeCount = 2;
    r.BusWidth = 0;
    r.CellType = 1;
    r.PageSectors = 8;
    r.FlashForm = 0;
    r.TestLevel = 4;
    r.EccBits = 1;
    r.CacheProg = 1;
    r.TwoPlane = 0;
    r.TwoPlaneCacheProg = 0;
    r.FormatMode = 4;
    r.TimingCode = 8;
    r.ProductionTime = ProductionTimeText({2026, 3, 4, 5, 6, 7, 0});
    return r;
}

TEST(ProductionRecord, ToolVersionAndTimeTexts)
{
    EXPECT_EQ(ToolVersionText(), "3.35a 2009/07/22 1428");
    // Each field is zero-padded to a fixed number of digits and joined with '/', ' ' and ':',
    // giving 19 characters.
    EXPECT_EQ(ProductionTimeText({2026, 3, 4, 5, 6, 7, 0}), "2026/03/04 05:06:07");
    // Out-of-range fields keep the fixed width.
    EXPECT_EQ(ProductionTimeText({123456, 300, -1, 99, 99, 99, 0}).size(), 19u);
}

TEST(ProductionRecord, GoldenBytes)
{
    uint8_t b[kProductionRecordSize];
    EncodeProductionRecord(SampleRecord(), b);
    // 3998 is 0x0F9E and is stored high byte first.
    EXPECT_EQ(b[0], 0x0F);
    EXPECT_EQ(b[1], 0x9E);
    EXPECT_EQ(b[2], 0xFF);
    EXPECT_EQ(b[3], 0xFF);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 16)), "3.35a 2009/07/22 1428");
    // The 21-character version text at 16 is followed by its NUL at 37. The rest of that field up
    // to 46 stays 0xFF.
    EXPECT_EQ(b[37], 0x00);
    // The order is ChipRev, CeCount, BusWidth, CellType, PageSectors, FlashForm, TestLevel,
    // EccBits, CacheProg, TwoPlane, TwoPlaneCacheProg, FormatMode, TimingCode.
    const uint8_t singles[] = {4, 2, 0, 1, 8, 0, 4, 1, 1, 0, 0, 4, 8};
    EXPECT_EQ(std::memcmp(b + 47, singles, sizeof singles), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 96)), "2026/03/04 05:06:07");
    // Gaps and unused fields are 0xFF.
    auto allFF = [&](size_t from, size_t to) {
        for (size_t i = from; i <= to; i++)
            if (b[i] != 0xFF)
                return false;
        return true;
    };
    EXPECT_TRUE(allFF(4, 15));
    EXPECT_TRUE(allFF(38, 46));
    EXPECT_TRUE(allFF(60, 63));
    EXPECT_TRUE(allFF(64, 79));   // no dynamic code
    EXPECT_TRUE(allFF(80, 95));
    EXPECT_TRUE(allFF(116, 127));
}

TEST(ProductionRecord, RoundTripsThroughTheDecoder)
{
    TProductionRecord r = SampleRecord();
    const char name[] = "740C_MLC_8K_2P";
    // Zero-filling the field first makes the bytes after the name's NUL defined, so the 16-byte
    // comparison of the decoded name is exact.
    std::memset(r.DynamicCodeName, 0, sizeof r.DynamicCodeName);
    std::memcpy(r.DynamicCodeName, name, sizeof name);
    r.FirstAreaSize = 3;
    r.SecondAreaSize = 3900;
    uint8_t b[kProductionRecordSize];
    EncodeProductionRecord(r, b);
    TProductionRecord d = DecodeProductionRecord(b);
    EXPECT_EQ(d.FirstAreaSize, 3);
    EXPECT_EQ(d.SecondAreaSize, 3900);
    EXPECT_EQ(d.ToolVersion, r.ToolVersion);
    EXPECT_EQ(d.ChipRev, 4);
    EXPECT_EQ(d.CeCount, 2);
    EXPECT_EQ(d.PageSectors, 8);
    EXPECT_EQ(d.TimingCode, 8);
    EXPECT_EQ(d.FormatMode, 4);
    EXPECT_EQ(std::memcmp(d.DynamicCodeName, r.DynamicCodeName, 16), 0);
    EXPECT_EQ(d.ProductionTime, r.ProductionTime);
    EXPECT_EQ(platform::GetBe16(b + kRecSecondAreaSize), 3900u);
    EXPECT_EQ(RecordText(b, kRecDynamicCodeName, kRecDynamicCodeNameWidth), "740C_MLC_8K_2P");
}

TEST(ProductionRecord, DecoderKeepsTextsInsideTheirFields)
{
    uint8_t b[kProductionRecordSize];
    // With no NUL, each decoded text stops at its field width rather than running into the next
    // field.
    std::memset(b, 'A', sizeof b);   // no NUL anywhere
    TProductionRecord d = DecodeProductionRecord(b);
    EXPECT_EQ(d.ToolVersion.size(), kRecToolVersionWidth);
    EXPECT_EQ(d.ProductionTime.size(), kRecProductionTimeWidth);
    // From offset 120 only the record's last 8 bytes remain, so a 31-byte read is cut to 8, and an
    // offset beyond the record gives an empty text.
    EXPECT_EQ(RecordText(b, 120, 31).size(), 8u);   // never past the record
    EXPECT_EQ(RecordText(b, 200, 4), "");

    std::memset(b, 0xFF, sizeof b);   // a device without a record
    d = DecodeProductionRecord(b);
    EXPECT_EQ(d.FirstAreaSize, kNoProductionRecord);
    EXPECT_EQ(d.ToolVersion, "");
    EXPECT_EQ(d.ProductionTime, "");
}

TEST(ProductionRecord, LongTextsAreCutToTheirField)
{
    TProductionRecord r = SampleRecord();
    r.ToolVersion = std::string(60, 'x');
    r.ProductionTime = std::string(60, 'y');
    uint8_t b[kProductionRecordSize];
    EncodeProductionRecord(r, b);
    // A 60-character text is stored as 30 characters and a NUL. The byte after each field (47, and
    // the record's last byte at 127) keeps its own value.
    EXPECT_EQ(b[16 + 30], 0x00);
    EXPECT_EQ(b[47], 4);   // the next field is untouched
    EXPECT_EQ(b[96 + 30], 0x00);
    EXPECT_EQ(b[127], 0xFF);
}

} // namespace
