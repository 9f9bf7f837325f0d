/*
 * Tests for how the engine derives a chip enable's layout from a port record built by MakePort.
 * The layout covers pages per chip enable, size class, zone count and the eight area boundaries in
 * AreaPages. Each test attaches a record and then selects zones, marks blocks bad or queries the
 * bitmap. It then checks the boundaries that result, including the fallbacks for sizes with no
 * geometry and for indices out of range. Shared engine state is reset around every test, so the
 * order of the cases has no effect.
 */
#include <gtest/gtest.h>

#include "tests/engine/engine_fixture.h"
#include "tests/support/param_names.h"

using namespace enginetest;

namespace {

class Geometry : public ::testing::Test {
protected:
    // ResetSharedState runs both before and after each test, so state left by one case cannot leak
    // into another.
    void SetUp() override { ResetSharedState(); }
    void TearDown() override { ResetSharedState(); }
    // The engine gets the record's address, so the record must stay alive for as long as the
    // engine is used.
    void Attach(TPortRecord& rec) { engine.AttachPort(&rec); }
    // Copies the eight area boundaries into a vector, so one comparison checks all of them.
    std::vector<uint32_t> Areas() const { return std::vector<uint32_t>(engine.AreaPages, engine.AreaPages + 8); }
    TestEngine engine;
};

struct GeometryCase {
    uint8_t Sectors;
    int32_t CeSizeMB;
    uint32_t PagesPerCe;
    uint8_t SizeClass;
    uint8_t Zones;
    // From the table, a zone holds 0x40000 pages, so DataEnd equals PagesPerCe until there are two
    // or more zones. Example: 4 sectors at 0x400 MB give 0x80000 pages in 2 zones, and DataEnd
    // stays 0x40000.
    uint32_t DataEnd;   // AreaPages[7] after the set-up
};

// gtest calls this to print a case in failure messages, showing only the two inputs.
void PrintTo(const GeometryCase& c, std::ostream* os)
{
    *os << int(c.Sectors) << " sectors, " << c.CeSizeMB << " MB";
}

class GeometryRows : public Geometry, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(GeometryRows, DeriveTheChipEnableLayout)
{
    const GeometryCase& c = GetParam();
    TPortRecord rec = MakePort(c.Sectors, c.CeSizeMB, 1);
    Attach(rec);
    EXPECT_TRUE(engine.GeometryKnown());
    EXPECT_EQ(engine.PagesPerCe, c.PagesPerCe);
    EXPECT_EQ(engine.SizeClass, c.SizeClass);
    EXPECT_EQ(engine.ZonesPerCe, c.Zones);
    EXPECT_EQ(engine.AreaPages[7], c.DataEnd);
    // Blocks of 128 pages, so 0x10000 pages give 512 blocks.
    EXPECT_EQ(static_cast<uint32_t>(rec.BlocksPerCe), c.PagesPerCe / 128);
}

// Pages double with the size and halve with each doubling of sectors. 0x40 MB gives the same
// layout as 0x80 MB.
INSTANTIATE_TEST_SUITE_P(
    Table, GeometryRows,
    ::testing::Values(GeometryCase{4, 0x80, 0x10000, 0, 1, 0x10000}, GeometryCase{4, 0x40, 0x10000, 0, 1, 0x10000},
                      GeometryCase{4, 0x100, 0x20000, 1, 1, 0x20000}, GeometryCase{4, 0x200, 0x40000, 2, 1, 0x40000},
                      GeometryCase{4, 0x400, 0x80000, 3, 2, 0x40000}, GeometryCase{4, 0x800, 0x100000, 4, 4, 0x40000},
                      GeometryCase{4, 0x1000, 0x200000, 5, 8, 0x40000}, GeometryCase{4, 0x2000, 0x400000, 6, 16, 0x40000},
                      GeometryCase{8, 0x400, 0x40000, 2, 1, 0x40000}, GeometryCase{8, 0x800, 0x80000, 3, 2, 0x40000},
                      GeometryCase{8, 0x1000, 0x100000, 4, 4, 0x40000}, GeometryCase{8, 0x2000, 0x200000, 5, 8, 0x40000},
                      GeometryCase{16, 0x800, 0x40000, 2, 1, 0x40000}, GeometryCase{16, 0x1000, 0x80000, 3, 2, 0x40000},
                      GeometryCase{16, 0x2000, 0x100000, 4, 4, 0x40000}, GeometryCase{16, 0x4000, 0x200000, 5, 8, 0x40000}), testsupport::PrintedName());

TEST_F(Geometry, AreaTablesBySize)
{
    TPortRecord small = MakePort(4, 0x80);
    Attach(small);
    // Areas 1 and 2, 3 and 4, and 5 and 6 meet with no gap, because each area ends where the next
    // begins.
    EXPECT_EQ(Areas(), (std::vector<uint32_t>{128, 512, 512, 1024, 1024, 2560, 2560, 0x10000}));
    TPortRecord mid = MakePort(4, 0x100);
    // Attaching a second record to the same engine replaces the whole layout.
    Attach(mid);
    EXPECT_EQ(Areas(), (std::vector<uint32_t>{128, 512, 512, 1280, 1280, 3584, 3584, 0x20000}));
    TPortRecord big = MakePort(8, 0x400);
    Attach(big);
    EXPECT_EQ(Areas(), (std::vector<uint32_t>{128, 512, 512, 2048, 2048, 4096, 4096, 0x40000}));
}

TEST_F(Geometry, UncoveredCombinationsLeaveNoGeometry)
{
    // 8 sectors at 0x200 MB has no geometry, although 8 sectors at 0x400 MB does. A new engine on
    // each pass keeps an earlier pass from passing on a known geometry.
    for (auto [sectors, size] : {std::pair<uint8_t, int32_t>{8, 0x200}, {16, 0x400}, {2, 0x400}, {0, 0}}) {
        TestEngine fresh;
        TPortRecord rec = MakePort(sectors, size);
        fresh.AttachPort(&rec);
        EXPECT_FALSE(fresh.GeometryKnown()) << int(sectors) << " " << size;
        EXPECT_EQ(fresh.PagesPerCe, 0u);
        EXPECT_EQ(fresh.ZonesPerCe, 0u);
        // Every block reads as bad and nothing can be selected past the bitmap.
        EXPECT_TRUE(fresh.IsBlockBad(0, 0));
        fresh.SelectZone(false, 0, 0);
        EXPECT_EQ(fresh.ComputeCapacity(), 0u);
    }
}

TEST_F(Geometry, LongChipEnableFlash)
{
    TPortRecord rec = MakePort(8, 0x400);
    // This ID gives a chip enable longer than one zone's 0x40000 pages.
    const uint8_t id[4] = {0x98, 0xD5, 0x94, 0x32};
    std::memcpy(rec.FlashId, id, 4);
    Attach(rec);
    EXPECT_EQ(engine.PagesPerCe, 0x41200u);
    EXPECT_EQ(engine.AreaPages[7], 0x41200u);
    engine.SelectZone(false, 0, 0);
    // Selecting zone 0 keeps the data end at the full 0x41200 pages, with no cap at 0x40000.
    EXPECT_EQ(engine.AreaPages[7], 0x41200u);
}

TEST_F(Geometry, IdByte2FlagAndBlocksPerCeByCellType)
{
    // The third argument is the cell type, which decides whether BlocksPerCe is filled in.
    TPortRecord rec = MakePort(4, 0x200, 0);
    rec.FlashId[2] = 0x10;   // bit 7 clear
    Attach(rec);
    // Size class 2 with bit 7 clear sets the flag for cell type 0. The block size becomes 64
    // pages.
    EXPECT_EQ(engine.IdByte2Flag, 1);
    EXPECT_EQ(engine.PagesPerBlock, 64u);
    EXPECT_EQ(static_cast<uint32_t>(rec.BlocksPerCe), 0u);   // cell type 0 leaves it

    TPortRecord slc = MakePort(4, 0x200, 3);
    slc.FlashId[2] = 0x10;
    TestEngine e3;
    e3.AttachPort(&slc);
    EXPECT_EQ(e3.IdByte2Flag, 0);
    // With cell type 3, BlocksPerCe is 0x40000 pages over 64 pages per block, which is 4096.
    EXPECT_EQ(static_cast<uint32_t>(slc.BlocksPerCe), 0x40000u / 64);

    TPortRecord small = MakePort(4, 0x80, 0);
    small.FlashId[2] = 0x10;
    TestEngine e0;
    e0.AttachPort(&small);
    EXPECT_EQ(e0.IdByte2Flag, 0);   // classes 0 and 1
}

TEST_F(Geometry, ZoneOneOfATwoZoneChipEnable)
{
    TPortRecord rec = MakePort(4, 0x400);
    Attach(rec);
    engine.SelectZone(true, 1, 0);
    EXPECT_EQ(engine.ZoneMode, 1);
    EXPECT_EQ(engine.CurrentZone, 1);
    // Zone 1's boundaries 6 and 7 are zone 0's (0x1000 and 0x40000) moved up by the zone base of
    // 0x40000.
    EXPECT_EQ(engine.AreaPages[6], 0x41000u);
    EXPECT_EQ(engine.AreaPages[7], 0x80000u);
    EXPECT_EQ(engine.ZoneBase(), 0x40000u);

    // With a zone shift every area but the data end moves.
    engine.ZoneOffsets[0][1] = 0x80;
    engine.SelectZone(true, 1, 0);
    // Areas 0 to 5 move only by the 0x80 shift, area 6 by the zone base plus the shift, and the
    // data end not at all.
    EXPECT_EQ(Areas(), (std::vector<uint32_t>{0x100, 0x280, 0x280, 0x880, 0x880, 0x1080, 0x41080, 0x80000}));

    engine.SelectZone(true, 5, 0);
    // Zone 5 lies past the two zones, yet it gets the same arithmetic: 5 * 0x40000 + 0x1000.
    EXPECT_EQ(engine.AreaPages[6], 6u * 0x40000 - 0x3F000);
    EXPECT_EQ(engine.AreaPages[7], 6u * 0x40000);
    engine.SelectZone(false, 0, 0);
    EXPECT_EQ(engine.ZoneMode, 0);
    EXPECT_EQ(engine.AreaPages[6], 0x1000u);
    EXPECT_EQ(engine.AreaPages[7], 0x40000u);
}

struct LayoutCase {
    std::vector<uint32_t> BadBlocks;
    std::vector<uint32_t> Areas;
};

void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << "bad blocks";
    for (uint32_t b : c.BadBlocks)
        *os << " " << b;
}

class Layout : public Geometry, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(Layout, AreasMovePastBadBlocks)
{
    // The areas start on block 1 (page 128). Each bad block inside or before an area pushes the
    // later boundaries up by one block of 128 pages.
    TPortRecord rec = MakePort(4, 0x80);   // T128, 128-page blocks
    for (uint32_t b : GetParam().BadBlocks)
        SetBad(rec, 0, b);
    Attach(rec);
    engine.SelectZone(false, 0, 0);
    // The cases show the shifts adding up. With bad blocks 2, 6, 10 and 25, the end of area 4
    // moves up three blocks to 1408, and later areas move four blocks.
    EXPECT_EQ(Areas(), GetParam().Areas);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Layout,
    ::testing::Values(
        // No bad block.
        LayoutCase{{}, {128, 512, 512, 1024, 1024, 2560, 2560, 0x10000}},
        // Block 0 (before the table area) moves everything one block.
        LayoutCase{{0}, {256, 640, 640, 1152, 1152, 2688, 2688, 0x10000}},
        // A bad first block of the table area moves its start, its end and the later areas.
        LayoutCase{{1}, {256, 640, 640, 1152, 1152, 2688, 2688, 0x10000}},
        // A bad block inside the table area keeps its start.
        LayoutCase{{2}, {128, 640, 640, 1152, 1152, 2688, 2688, 0x10000}},
        // One bad block in each area; the data end never moves.
        LayoutCase{{2, 6, 10, 25}, {128, 640, 640, 1280, 1408, 2944, 2944, 0x10000}}), testsupport::PrintedName());

TEST_F(Geometry, AllBadChipEnableTerminates)
{
    // The fourth argument lists the chip enables. 0x2000 MB gives 16 zones.
    TPortRecord rec = MakePort(4, 0x2000, 1, {0, 1});
    for (auto& bitmap : rec.Bitmaps)
        std::memset(bitmap.Bits, 0x00, sizeof bitmap.Bits);
    Attach(rec);
    for (uint8_t z = 0; z < 16; z++) {
        engine.SelectZone(z > 0, z, 0);
        // Every zone must report zero usable blocks and return without searching forever for a
        // good one.
        EXPECT_EQ(engine.UsableBlocks(0, engine.AreaPages[7], engine.AreaPages[6]), 0u);
    }
    EXPECT_EQ(engine.ComputeCapacity(), 0u);
    // Out-of-range chip enables and zones are no different.
    engine.SelectZone(true, 40, 9);
    engine.SetZoneOffset(9, 0);
    EXPECT_EQ(engine.ZoneRangeCapacity(0, 20), 0u);
}

TEST_F(Geometry, BitmapAccessorsAreBounded)
{
    TPortRecord rec = MakePort(4, 0x80);   // 512 blocks of 128 pages
    Attach(rec);
    EXPECT_FALSE(engine.IsBlockBad(0, 0));
    // 0x10000 pages over 128 pages per block make blocks 0 to 511. Block 511 is the last valid
    // one.
    EXPECT_FALSE(engine.IsBlockBad(0, 511 * 128));
    EXPECT_TRUE(engine.IsBlockBad(0, 512 * 128));    // past the chip enable
    EXPECT_TRUE(engine.IsBlockBad(8, 0));            // no such chip enable
    EXPECT_TRUE(engine.IsBlockBad(255, 0));

    // A copy of the record taken before the out-of-range calls shows that none of them writes into
    // a bitmap.
    TPortRecord before = rec;
    engine.DropBlock(8, 0);
    engine.DropBlock(0, 512 * 128);
    engine.DropBlock(0, 0xFFFFFF);
    engine.MarkBlockGood(200, 0);
    EXPECT_EQ(std::memcmp(&before.Bitmaps, &rec.Bitmaps, sizeof rec.Bitmaps), 0);
    EXPECT_EQ(engine.BitmapByte(8, 0), 0x00);
    // A byte past the bitmap reads as 0x00, which means all bad.
    EXPECT_EQ(engine.BitmapByte(0, 4096), 0x00);

    // A page inside a block marks the whole block. Page 5 * 128 + 17 is in block 5.
    engine.DropBlock(0, 5 * 128 + 17);
    EXPECT_TRUE(IsBad(rec, 0, 5));
    engine.MarkBlockGood(0, 5 * 128);
    EXPECT_FALSE(IsBad(rec, 0, 5));
}

TEST_F(Geometry, ZoneOffsetIsTheFirstGoodBlock)
{
    TPortRecord rec = MakePort(4, 0x400);
    SetBad(rec, 0, 0);
    SetBad(rec, 0, 1);
    SetBad(rec, 0, 2048);   // first block of zone 1
    Attach(rec);
    engine.SelectZone(false, 0, 0);
    engine.SetZoneOffset(0, 0);
    // Blocks 0 and 1 are bad, so the first good block is 2, at page 256.
    EXPECT_EQ(engine.ZoneOffsets[0][0], 256u);
    engine.SelectZone(true, 1, 0);
    engine.SetZoneOffset(0, 0);
    // Zone 1's offset is counted from the zone's own start. Block 2048 is bad, so the offset is
    // one block, 128 pages.
    EXPECT_EQ(engine.ZoneOffsets[0][1], 128u);
    // A chip enable beyond the table is not recorded.
    engine.SetZoneOffset(8, 0);
    // Reading back a chip enable past the table gives 0.
    EXPECT_EQ(engine.ZoneOffset(8, 1), 0u);
}

} // namespace
