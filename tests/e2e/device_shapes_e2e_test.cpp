// Scans on devices of several shapes: zones above zone 0 (1 GB and more per chip enable), 2, 4
// and 8 KB pages, revision B with two zone groups, the long chip enable of flash 98 D5 94 32,
// and eight chip enables whose capacity the table pages cannot hold. The tables a scan writes
// are read back zone by zone as their readers find them, and the next run's identification
// must find in each zone what that zone's table holds.
#include <gtest/gtest.h>

#include "engine/error_codes.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/param_names.h"

using namespace e2etest;

namespace {


class Shapes : public ProductionTest {
protected:
    void SetUp() override
    {
        LayOut();
        UseFlashDes(kShapesFlashDes);
    }
};

struct Shape {
    const char* What;
    sim::Revision Rev;
    sim::FlashPart Part;
    std::vector<int> Channels;                     // channels with flash
    std::vector<std::set<uint32_t>> FactoryBad;    // per entry of Channels
    std::vector<std::vector<uint32_t>> EraseFail;  // per entry of Channels: blocks only a table knows
    uint32_t Zones;
    uint8_t ChipRev;
    uint8_t ZoneGroups;
};
void PrintTo(const Shape& s, std::ostream* os) { *os << s.What; }

class ShapeScan : public Shapes, public ::testing::WithParamInterface<Shape> {};

TEST_P(ShapeScan, TablesOfEveryZoneAreWrittenAndFoundAgain)
{
    const Shape& s = GetParam();
    auto cfg = Device("dev", s.Rev, s.Part, 0);
    for (size_t i = 0; i < s.Channels.size(); i++) {
        cfg.Channels[s.Channels[i]].Present = true;
        cfg.Channels[s.Channels[i]].Part = s.Part;
        cfg.Channels[s.Channels[i]].FactoryBad = s.FactoryBad[i];
    }
    Add(cfg, 'E');
    std::vector<std::string> faults;
    for (size_t i = 0; i < s.Channels.size(); i++)
        for (uint32_t b : s.EraseFail[i])
            faults.push_back("erase-fail " + std::to_string(s.Channels[i]) + " " + std::to_string(b));
    SetFaults("dev", faults);

    // A scan without stored tables: erase, erase, and a table in every zone.
    produce::Result first = Run('E', {1, 6, 0});
    ASSERT_TRUE(first.Passed) << output;
    const uint32_t sectors = s.Part.SectorsPerPage;
    auto d = Look("dev");
    for (size_t i = 0; i < s.Channels.size(); i++) {
        const int ce = s.Channels[i];
        const TBlockBitmap& bitmap = first.Port.Bitmaps[ce];
        for (uint32_t z = 0; z < s.Zones; z++) {
            SCOPED_TRACE(::testing::Message() << "chip enable " << ce << ", zone " << z);
            testsupport::TablePageView page = FindTable(*d, ce, z);
            ASSERT_TRUE(page.IsTable);
            EXPECT_EQ(page.Bitmap, std::vector<uint8_t>(bitmap.Bits + z * 256, bitmap.Bits + z * 256 + 256));
            EXPECT_TRUE(page.StrayData.empty());
            const testsupport::RecordView& r = page.Record;
            EXPECT_EQ(r.FirstAreaSize, first.DiskSizeMB);
            EXPECT_EQ(r.SecondAreaSize, 0xFFFF);
            EXPECT_EQ(r.ToolVersion, "3.35a 2009/07/22 1428");
            EXPECT_EQ(r.ChipRev, s.ChipRev);
            EXPECT_EQ(r.CeCount, s.Channels.size());
            EXPECT_EQ(r.PageSectors, sectors);
            EXPECT_EQ(r.CellType, s.Part.Cell);
            EXPECT_EQ(r.FormatMode, 1);
            EXPECT_EQ(r.TestLevel, 6);
            EXPECT_TRUE(r.Stray.empty());
        }
        for (uint32_t b : s.EraseFail[i])
            EXPECT_EQ(bitmap.Bits[b >> 3] & (1u << (b & 7)), 0u) << "chip enable " << ce << ", block " << b;
    }

    // The blocks erase again; only the tables know them. The next run reads the tables.
    SetFaults("dev", {});
    produce::Result second = Run('E', {2, 0, 1});
    ASSERT_TRUE(second.Passed) << output;
    EXPECT_EQ(second.Port.ZoneGroups, s.ZoneGroups);
    for (size_t i = 0; i < s.Channels.size(); i++) {
        const int ce = s.Channels[i];
        std::set<uint32_t> expected = s.FactoryBad[i];
        expected.insert(s.EraseFail[i].begin(), s.EraseFail[i].end());
        const uint32_t blocks = s.Zones * 2048;
        std::vector<uint32_t> bad = BadBlocks(second.Port.Bitmaps[ce], blocks);
        EXPECT_EQ(std::set<uint32_t>(bad.begin(), bad.end()), expected) << "chip enable " << ce;
    }
    EXPECT_EQ(second.BadBlockCount, static_cast<uint32_t>(first.BadBlockCount));
}

INSTANTIATE_TEST_SUITE_P(
    Devices, ShapeScan,
    ::testing::Values(
        Shape{"2 KB pages, two zones, two chip enables", sim::Revision::C,
              Part("K9K8G08U0X", {0xEC, 0xD3, 0x51, 0x95}, 4, 1024, 3, 6, 0x21), {0, 1},
              {{5, 2048 + 9}, {2048 + 700}}, {{600, 2048 + 800}, {100, 3000}}, 2, 4, 1},
        Shape{"4 KB pages, two zones", sim::Revision::C, Part("K9LAG08U0X", {0xEC, 0xD5, 0x55, 0x25}, 8, 2048, 1, 9),
              {0}, {{17}}, {{300, 2048 + 1000}}, 2, 4, 1},
        Shape{"8 KB pages, two zones", sim::Revision::C, Part("K9GBG08U0X", {0xEC, 0xD7, 0x94, 0x7A}, 16, 4096, 1, 9),
              {0}, {{2048 + 3}}, {{1500, 2048 + 40}}, 2, 4, 1},
        Shape{"revision B, four zones in two zone groups, chip enables 0 and 4", sim::Revision::B,
              Part("K9WAG08U1X", {0xEC, 0xD5, 0x51, 0x95}, 4, 2048, 3, 6, 0x21), {0, 4},
              {{2}, {4096 + 11}}, {{2048 + 5, 3 * 2048 + 77}, {900, 4096 + 900, 3 * 2048 + 2000}}, 4, 3, 2}),
    testsupport::PrintedName());

TEST_F(Shapes, TheLongChipEnableCountsAndStoresEveryBlock)
{
    // 98 D5 94 32: 0x41200 pages, 2084 blocks; the last three are factory bad.
    Add(Device("long", sim::Revision::C, Part("TC58NVG3D1DTG", {0x98, 0xD5, 0x94, 0x32}, 8, 1024, 1, 9, 0x42), 1,
               {{100, 2081, 2082, 2083}}),
        'E');
    produce::Result r = Run('E', {1, 6, 0});
    ASSERT_TRUE(r.Passed) << output;
    EXPECT_EQ(r.BadBlockCount, 4u);
    testsupport::TablePageView page = FindTable(*Look("long"), 0, 0, 512);
    ASSERT_TRUE(page.IsTable);
    EXPECT_EQ(page.Bitmap[260], 0xF1);   // blocks 2081..2083 of 2080..2087 (2084 on lie past the end)
    EXPECT_EQ(page.Record.FirstAreaSize, r.DiskSizeMB);

    produce::Result fast = Run('E', {2, 0, 1});
    ASSERT_TRUE(fast.Passed) << output;
    EXPECT_EQ(fast.BadBlockCount, 4u);
}

TEST_F(Shapes, ACapacityTheTablePagesCannotHoldFailsTheScan)
{
    // Eight chip enables of 16 GB with 8 KB pages: about 124 GB, more MB than 16 bits hold.
    Add(Device("huge", sim::Revision::C, Part("K9HDG08U1X", {0xEC, 0xDE, 0xD5, 0x7A}, 16, 16384, 1, 9), 8), 'E');
    produce::Result r = Run('E', {1, 6, 0});
    EXPECT_FALSE(r.Passed);
    EXPECT_EQ(r.ErrorCode, ErrBuildBbt);
    auto d = Look("huge");
    for (int ce = 0; ce < 8; ce++)
        EXPECT_FALSE(FindTable(*d, ce, 0).IsTable) << ce;
    EXPECT_EQ(PresentedRecord("huge", 'E').FirstAreaSize, 0xFFFF);   // no record
}

} // namespace
