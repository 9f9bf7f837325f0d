#include <gtest/gtest.h>

#include "tests/engine/engine_fixture.h"
#include "tests/support/param_names.h"

using namespace enginetest;

namespace {

class Capacity : public ::testing::Test {
protected:
    void SetUp() override { ResetSharedState(); }
    void TearDown() override { ResetSharedState(); }
    TestEngine engine;
};

TEST_F(Capacity, MapPageCountBySectorsPerPage)
{
    EXPECT_EQ(MapPageCount(10, 4), 6u);       // (20480 >> 12) + 1
    EXPECT_EQ(MapPageCount(1000, 8), 126u);   // (2048000 >> 14) + 1
    EXPECT_EQ(MapPageCount(1000, 16), 32u);   // (2048000 >> 16) + 1
    EXPECT_EQ(MapPageCount(0, 4), 1u);
}

TEST_F(Capacity, UsableBlocksHoldsThreeBack)
{
    TPortRecord rec = MakePort(4, 0x80);
    engine.AttachPort(&rec);
    engine.SelectZone(false, 0, 0);
    // Data area 2560..0x10000: 492 blocks.
    EXPECT_EQ(engine.UsableBlocks(0, engine.AreaPages[7], engine.AreaPages[6]), 489u);
    SetBad(rec, 0, 100);
    SetBad(rec, 0, 101);
    EXPECT_EQ(engine.UsableBlocks(0, engine.AreaPages[7], engine.AreaPages[6]), 487u);
    EXPECT_EQ(engine.UsableBlocks(0, 0, 128), 0u);     // end below start
    EXPECT_EQ(engine.UsableBlocks(0, 256, 0), 0u);     // fewer than three blocks
}

TEST_F(Capacity, TwoPlaneMarksThePartnerBad)
{
    TPortRecord rec = MakePort(4, 0x80);
    engine.AttachPort(&rec);
    ActiveFeatures[FeatureTwoPlane] = 1;

    SetBad(rec, 0, 5);
    EXPECT_EQ(engine.UsableBlocks(0, 10 * 128, 0), 10u - 2 - 3);
    EXPECT_TRUE(IsBad(rec, 0, 4));   // the even partner, in the bitmap only

    // An even bad block takes its odd partner and is not counted again.
    TPortRecord rec2 = MakePort(4, 0x80);
    TestEngine e2;
    e2.AttachPort(&rec2);
    SetBad(rec2, 0, 8);
    SetBad(rec2, 0, 9);
    SetBad(rec2, 0, 12);
    EXPECT_EQ(e2.UsableBlocks(0, 16 * 128, 0), 16u - 4 - 3);
    EXPECT_TRUE(IsBad(rec2, 0, 13));

    // Without the switch a bad block costs one.
    ActiveFeatures[FeatureTwoPlane] = 0;
    TPortRecord rec3 = MakePort(4, 0x80);
    TestEngine e3;
    e3.AttachPort(&rec3);
    SetBad(rec3, 0, 5);
    EXPECT_EQ(e3.UsableBlocks(0, 10 * 128, 0), 10u - 1 - 3);
    EXPECT_FALSE(IsBad(rec3, 0, 4));
}

TEST_F(Capacity, MixedFlashTakesThePortsOwnRow)
{
    TPortRecord rec = MakePort(4, 0x80);
    engine.AttachPort(&rec);
    rec.Flash.Features[1][FeatureTwoPlane] = 1;   // Down Grade set only
    rec.Settings.FlashTypeSel = 1;
    ActiveFeatures[FeatureTwoPlane] = 0;
    EXPECT_EQ(engine.FeatureSwitch(FeatureTwoPlane), 0);
    MixedFlash = 1;
    EXPECT_EQ(engine.FeatureSwitch(FeatureTwoPlane), 1);
    rec.Settings.FlashTypeSel = 7;   // anything but 1 reads as Normal
    EXPECT_EQ(engine.FeatureSwitch(FeatureTwoPlane), 0);
}

TEST_F(Capacity, SmallChipEnableGives114MB)
{
    TPortRecord rec = MakePort(4, 0x80);
    SetBad(rec, 0, 300);   // in the data area
    SetBad(rec, 0, 301);
    SetBad(rec, 0, 302);
    engine.AttachPort(&rec);
    // (492 - 3 bad - 3 - 30) / 4 = 114.
    EXPECT_EQ(engine.ComputeCapacity(), 114u);
    EXPECT_EQ(rec.CapacityMB, 114u);
    EXPECT_EQ(rec.DiskSizeMB, 114u);
    EXPECT_EQ(rec.BinResult, 0x11);
    EXPECT_EQ(static_cast<uint32_t>(rec.BadBlockCount), 3u);
}

TEST_F(Capacity, TwoZonesAndTwoChipEnables)
{
    TPortRecord rec = MakePort(4, 0x400, 1, {0, 3});
    engine.AttachPort(&rec);
    // Each zone: 2016 blocks, 2013 usable, (2013 - 30) / 4 = 495, kept even: 494.
    EXPECT_EQ(engine.ComputeCapacity(), 4u * 494);
    EXPECT_EQ(engine.ZoneRangeCapacity(1, 2), 2u * 494);
    EXPECT_EQ(engine.ZoneRangeCapacity(0, 1), 2u * 494);
    // The zone selection is left at zone 0 of the last chip enable.
    EXPECT_EQ(engine.ZoneMode, 0);
    EXPECT_EQ(engine.CurrentCe, 3);
}

TEST_F(Capacity, ComputeCapacityRestoresTheSelectedZone)
{
    TPortRecord rec = MakePort(4, 0x400, 1, {0, 3});
    engine.AttachPort(&rec);
    engine.SelectZone(true, 1, 3);
    uint32_t dataStart = engine.AreaPages[6];
    engine.ComputeCapacity();
    EXPECT_EQ(engine.ZoneMode, 1);
    EXPECT_EQ(engine.CurrentZone, 1);
    EXPECT_EQ(engine.CurrentCe, 3);
    EXPECT_EQ(engine.AreaPages[6], dataStart);
}

struct BinCase {
    std::vector<int32_t> Bins;
    uint32_t Capacity;   // after the bins
    uint8_t BinResult;
};

void PrintTo(const BinCase& c, std::ostream* os)
{
    *os << "bins";
    for (int32_t b : c.Bins)
        *os << " " << b;
}

class Bins : public Capacity, public ::testing::WithParamInterface<BinCase> {};

TEST_P(Bins, ChooseTheLargestBinThatFits)
{
    // The plain capacity of this layout is 114 MB.
    TPortRecord rec = MakePort(4, 0x80);
    SetBad(rec, 0, 300);
    SetBad(rec, 0, 301);
    SetBad(rec, 0, 302);
    for (size_t i = 0; i < GetParam().Bins.size(); i++)
        rec.Settings.Bins[i] = GetParam().Bins[i];
    engine.AttachPort(&rec);
    EXPECT_EQ(engine.ComputeCapacity(), GetParam().Capacity);
    EXPECT_EQ(rec.CapacityMB, 114u);
    EXPECT_EQ(rec.DiskSizeMB, GetParam().Capacity);
    EXPECT_EQ(rec.BinResult, GetParam().BinResult);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Bins,
    ::testing::Values(BinCase{{}, 114, 0x11},                   // no bins
                      BinCase{{0, 50, 100}, 100, 0x22},         // the largest that fits, stored third
                      BinCase{{0, 100, 1000}, 100, 0x21},
                      BinCase{{114, 100}, 114, 0x20},           // a bin equal to the size is taken
                      BinCase{{0, 1000, 2000}, 114, 0x33},      // none fits: bin fail, size kept
                      BinCase{{115}, 114, 0x20},                // above the size, found as size + 1
                      BinCase{{0, 101}, 100, 0x21},             // an odd bin gives an even size
                      BinCase{{-5, -1}, 114, 0x11},             // negative slots are no bins
                      BinCase{{-200, 60}, 60, 0x21},
                      BinCase{{0, 0, 0, 0, 0, 0, 0, 114}, 114, 0x27}), testsupport::PrintedName());

TEST_F(Capacity, NoBinsAndNoCapacityIsNoBin)
{
    TPortRecord rec = MakePort(4, 0x80);
    std::memset(rec.Bitmaps[0].Bits, 0, sizeof rec.Bitmaps[0].Bits);
    engine.AttachPort(&rec);
    EXPECT_EQ(engine.ComputeCapacity(), 0u);
    EXPECT_EQ(rec.BinResult, 0x11);
}

TEST_F(Capacity, CdromReserve)
{
    TPortRecord rec = MakePort(4, 0x80);
    SetBad(rec, 0, 300);
    SetBad(rec, 0, 301);
    SetBad(rec, 0, 302);
    rec.Settings.CdromAutorun = 1;
    engine.AttachPort(&rec);

    // 10 MiB: 40 image blocks, 6 map pages, one more: 47 blocks, 12 MB.
    FakeImage tenMiB(10 * 1024 * 1024);
    CdromImage = &tenMiB;
    EXPECT_EQ(engine.CdReserveBlocks(), 47u);
    EXPECT_EQ(engine.ComputeCapacity(), 114u - 12);
    EXPECT_EQ(engine.IsoSize, 10 * 1024 * 1024);
    EXPECT_GE(engine.SyncCalls, 1);   // the size is read in the main thread

    // An image larger than the disk leaves nothing; sizes past 4 GiB do not wrap.
    FakeImage huge(5LL * 1024 * 1024 * 1024 + 4096);
    CdromImage = &huge;
    EXPECT_EQ(engine.ComputeCapacity(), 0u);
    EXPECT_EQ(engine.ZoneRangeCapacity(0, 1), 0u);

    // The zone range subtracts the reserve only from zone 0 on.
    CdromImage = &tenMiB;
    EXPECT_EQ(engine.ZoneRangeCapacity(0, 1), 114u - 12);
    TPortRecord two = MakePort(4, 0x400);
    two.Settings.CdromAutorun = 1;
    TestEngine e2;
    e2.AttachPort(&two);
    EXPECT_EQ(e2.ZoneRangeCapacity(1, 2), 494u);

    // No image open: size 0, the map page and the index block remain (1 MB), kept even.
    FakeImage closed(10 * 1024 * 1024, false);
    CdromImage = &closed;
    EXPECT_EQ(engine.ComputeCapacity(), 112u);
}

TEST_F(Capacity, CountBadBlocksOverTheListedChipEnables)
{
    TPortRecord rec = MakePort(4, 0x80, 1, {2, 5});
    SetBad(rec, 2, 0);
    SetBad(rec, 2, 511);
    SetBad(rec, 5, 7);
    SetBad(rec, 4, 9);     // not in the list
    SetBad(rec, 2, 600);   // beyond the chip enable's blocks
    engine.AttachPort(&rec);
    EXPECT_EQ(engine.CountBadBlocks(), 3u);

    // Cell type 3 counts 64-page half blocks in BlocksPerCe but the bitmap in whole blocks.
    TPortRecord slc = MakePort(4, 0x80, 3, {0});
    SetBad(slc, 0, 511);
    TestEngine e3;
    e3.AttachPort(&slc);
    EXPECT_EQ(e3.CountBadBlocks(), 1u);
}

TEST_F(Capacity, CountBadBlocksCoversEveryBlockOfTheLongChipEnable)
{
    // Flash 98 D5 94 32 has 0x41200 pages: 2084 blocks, the last four in a bitmap byte of
    // their own. Block 2084 lies past the chip enable and does not count.
    for (uint8_t cellType : {1, 3}) {
        SCOPED_TRACE(::testing::Message() << "cell type " << int(cellType));
        TPortRecord rec = MakePort(8, 0x400, cellType, {0, 1});
        const uint8_t id[4] = {0x98, 0xD5, 0x94, 0x32};
        std::memcpy(rec.FlashId, id, sizeof id);
        for (uint32_t b : {5u, 2081u, 2082u, 2083u, 2084u})
            SetBad(rec, 0, b);
        SetBad(rec, 1, 2080);
        TestEngine e;
        e.AttachPort(&rec);
        ASSERT_EQ(e.PagesPerCe, 0x41200u);
        EXPECT_EQ(e.CountBadBlocks(), 5u);
    }
}

} // namespace
