// The parameter sector of a small device with 2 KB pages and of one with 8 KB pages, byte
// for byte as the format's table lays it out.
#include <cstring>

#include <gtest/gtest.h>

#include "engine/layout/system_page.h"
#include "records/flash_desc.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/layout_golden.h"

using namespace enginetest;

namespace {

class ParameterSector : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetSharedState();
        FlashTable().clear();   // timing classes from the built-in part table
    }
    void TearDown() override
    {
        ResetSharedState();
        Bus16Flash = 0;
    }
    // Map pages j at the given zone-relative pages.
    void Index(std::initializer_list<uint32_t> pages)
    {
        ASSERT_TRUE(e.AllocDataIndex());
        uint32_t j = 0;
        for (uint32_t p : pages)
            e.StoreDataIndexEntry(j++, p);
    }
    std::vector<uint8_t> Build(uint8_t ce)
    {
        uint8_t sector[512];
        e.BuildParameterSector(ce, sector);
        return Slice(sector, 512);
    }

    TestEngine e;
};

void PutBlocks(std::vector<uint8_t>& v, size_t at, std::initializer_list<uint32_t> blocks, uint32_t ppb)
{
    for (uint32_t b : blocks) {
        const uint32_t p = b * ppb;
        Put(v, at, {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)});
        at += 3;
    }
}

TEST_F(ParameterSector, SmallDeviceWith2KBPages)
{
    TPortRecord rec = MakePort(4, 0x80);   // EC D3 51 95: timing class 8; one chip enable
    SetBad(rec, 0, 25);
    rec.ChipRev = 4;
    rec.ZoneGroups = 1;
    rec.Flash.OnOff = 1;
    rec.Settings.WriteProtect = 0x01;
    for (uint8_t i = 0; i < 18; i++)
        rec.Flash.ParamBlock[i] = static_cast<uint8_t>(0x10 + i);
    e.AttachPort(&rec);
    e.SelectZone(false, 0, 0);   // areas 128, 512, 512, 1024, 1024, 2560, 2560, 0x10000
    ASSERT_EQ(e.ComputeCapacity(), 114u);
    e.TableBlocks = 2;
    e.ZoneFreeStart = 2560 + 2 * 128;
    e.ZoneFirstSector = 0;
    e.ZoneEndSector = 112 * 2048;
    Index({1024, 1025, 1026});
    e.NextMapBlock = 1152;
    e.SysPageAddr[0] = 512;
    e.BbtPages[0][0] = 128;
    e.BackupBbtPages[0][0] = 2560;
    e.ZoneTablePageAddr = 2688;
    e.DescPageAddr = 2816;
    e.UnitCapacityMB[0] = 114;
    e.UnitFirstZoneMB[0] = 114;

    std::vector<uint8_t> s = Filled(512, 0xFF);
    PutBe32At(s, 0x000, 2816);
    PutBe32At(s, 0x004, 0x10000);
    PutBe16At(s, 0x008, 128);
    PutBe16At(s, 0x00A, 489);           // blocks 22..511 less block 25
    PutBe16At(s, 0x00C, 0);             // size class 0
    s[0x00E] = 11;                      // blocks 9..19 after the last map page's block
    PutBe16At(s, 0x00F, 512);
    PutBe16At(s, 0x011, 1024);
    PutBe16At(s, 0x013, 2560);
    PutBe16At(s, 0x015, 1024);
    PutBe16At(s, 0x017, 1152);
    s[0x019] = 0x00;
    PutBlocks(s, 0x01A, {22, 23, 24, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36}, 128);
    s[0x044] = 14;
    s[0x045] = 0x00;
    Put(s, 0x06D, {0x01, 0x00, 0x00});  // the data-area end instead of a full list
    s[0x070] = 0;
    Put(s, 0x072, {0x02, 0x00, 0xFF, 0xFF, 0x02, 0x00});
    PutBe32At(s, 0x090, 0);
    PutBe32At(s, 0x094, 112 * 2048);
    PutBe32At(s, 0x098, 112 * 2048);    // 57344 pages are a multiple of 512
    PutBe16At(s, 0x09C, 0);
    s[0x0A4] = 0x00;
    PutBe32At(s, 0x0A5, 114 * 2048);    // unit 0; units 1..6 stay 0xFFFFFFFF
    s[0x0C1] = 0;
    PutBe16At(s, 0x103, 2688);
    PutBe16At(s, 0x105, 2816);
    PutBe16At(s, 0x10B, 1027);
    Put(s, 0x10D, {0, 0, 0, 0});
    Put(s, 0x113, {0x00, 0x72, 0, 0, 0, 0, 0, 0});
    PutBe32At(s, 0x11B, 114 * 2048);
    PutBe16At(s, 0x11F, 0x0015);        // 0x04, 0x10, one chip enable
    Put(s, 0x121, {1, 0, 0x98, 0x67, 0xFC, 0x03});   // MLC, class 8, cache off
    PutBe16At(s, 0x127, 2560);
    for (size_t g = 0; g < 11; g++)
        s[0x12D + 6 * g + 5] = 0x00;
    Put(s, 0x12D + 66, {0, 0, 0, 0});
    Put(s, 0x1C3, {0x00, 0x01, 0x02});
    PutBe32At(s, 0x1C6, 114 * 2048);
    Put(s, 0x1CF, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18});
    PutBe16At(s, 0x1D8, 0x0060);        // write protect on an 8-bit bus, ON
    Put(s, 0x1DA, {0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0, 1});
    PutBe32At(s, 0x1E1, 0);
    PutBe32At(s, 0x1E5, 114 * 2048);
    PutBe16At(s, 0x1E9, 2689);
    Put(s, 0x1EB, {0x1E, 0x1F, 0x20, 0x21});
    EXPECT_EQ(Build(0), s) << FirstDifference(Build(0), s);
    EXPECT_EQ(e.FirstBlocks[0][0], 0x00);

    // A 16-bit bus drops the write-protect flag.
    Bus16Flash = 1;
    EXPECT_EQ(Build(0)[0x1D9], 0x40);
}

TEST_F(ParameterSector, SecondChipEnableWith8KBPages)
{
    TPortRecord rec = MakePort(16, 0x800, 1, {0, 1});   // 8 KB pages, 2048 MB per chip enable
    rec.FlashId[0] = 0xAD;
    rec.FlashId[1] = 0x00;
    rec.FlashId[2] = 0x00;
    rec.FlashId[3] = 0x00;   // no part of the built-in table: timing class 12
    SetBad(rec, 1, 40);
    rec.ChipRev = 2;
    rec.ZoneGroups = 1;
    rec.Settings.FlashTypeSel = 1;
    for (uint8_t i = 0; i < 18; i++)
        rec.Flash.ParamBlock[i] = static_cast<uint8_t>(0xA0 + i);
    ActiveFeatures[3] = 1;
    ActiveFeatures[4] = 1;
    ActiveFeatures[5] = 1;
    e.AttachPort(&rec);
    e.SelectZone(false, 0, 1);   // areas 128, 512, 512, 2048, 2048, 4096, data 0x1000..0x40000
    ASSERT_EQ(e.ComputeCapacity(), 3964u);
    e.TableBlocks = 4;
    e.ZoneFreeStart = 0x1200;
    e.ZoneFirstSector = 1982 * 2048;
    e.ZoneEndSector = 3964 * 2048;
    std::vector<uint32_t> pages;
    ASSERT_TRUE(e.AllocDataIndex());
    for (uint32_t j = 0; j < 32; j++)
        e.StoreDataIndexEntry(j, 2048 + j);
    e.StoreDataIndexEntry(32, 2176);
    e.NextMapBlock = 2304;
    e.SysPageAddr[1] = 640;
    e.BbtPages[1][0] = 128;
    e.BackupBbtPages[1][0] = 0x1000;
    e.ZoneTablePageAddr = 0x1080;
    e.DescPageAddr = 0x1100;
    e.UnitCapacityMB[0] = e.UnitCapacityMB[1] = 1982;
    e.UnitFirstZoneMB[0] = e.UnitFirstZoneMB[1] = 1982;

    std::vector<uint8_t> s = Filled(512, 0xFF);
    PutBe32At(s, 0x000, 0x1200);
    PutBe32At(s, 0x004, 0x40000);
    PutBe16At(s, 0x008, 128);
    PutBe16At(s, 0x00A, 987);           // blocks 36..1023 less block 40
    PutBe16At(s, 0x00C, 2011);          // blocks 36..2047 less block 40
    s[0x00E] = 14;                      // blocks 18..31
    PutBe16At(s, 0x00F, 512);
    PutBe16At(s, 0x011, 2048);
    PutBe16At(s, 0x013, 4096);
    PutBe16At(s, 0x015, 2048);
    PutBe16At(s, 0x017, 2304);
    s[0x019] = 0x00;
    PutBlocks(s, 0x01A, {36, 37, 38, 39, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50}, 128);
    s[0x044] = 14;
    s[0x045] = 0x00;
    PutBlocks(s, 0x046, {36, 37, 38, 39, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50}, 128);
    s[0x070] = 14;
    Put(s, 0x072, {0x02, 0x80, 0xFF, 0xFF, 0x02, 0x80});
    PutBe32At(s, 0x090, 1982 * 2048);
    PutBe32At(s, 0x094, 3964 * 2048);
    PutBe32At(s, 0x098, 495 * 512 * 16 + 1982 * 2048);
    PutBe16At(s, 0x09C, 256);
    s[0x0A4] = 0x00;
    PutBe32At(s, 0x0A5, 1982 * 2048);
    PutBe32At(s, 0x0A9, 3964 * 2048);
    s[0x0C1] = 1;
    PutBe16At(s, 0x103, 0x1080);
    PutBe16At(s, 0x105, 0x1100);
    PutBe16At(s, 0x10B, 2177);
    Put(s, 0x10D, {0, 0, 0, 0});
    Put(s, 0x113, {0x07, 0xBE, 0x07, 0xBE, 0, 0, 0, 0});
    PutBe32At(s, 0x11B, 3964 * 2048);   // unit 1's first zone after unit 0
    PutBe16At(s, 0x11F, 0x1894);        // 0x04, 0x10, maker 0xAD, feature 4, Down Grade
    Put(s, 0x121, {1, 0, 0x9F, 0x60, 0xFC, 0x03});
    PutBe16At(s, 0x127, 0x1000);
    std::fill(s.begin() + 0x12D, s.begin() + 0x12D + 70, 0x00);   // revision V1.2A
    Put(s, 0x1C3, {0x00, 0x01, 0x02});
    PutBe32At(s, 0x1C6, 3964 * 2048);
    Put(s, 0x1CF, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8});
    PutBe16At(s, 0x1D8, 0x000C);        // features 3 and 5
    Put(s, 0x1DA, {0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0, 1});
    PutBe32At(s, 0x1E1, 0);
    PutBe32At(s, 0x1E5, 3964 * 2048);
    PutBe16At(s, 0x1E9, 0x1081);
    Put(s, 0x1EB, {0xAE, 0xAF, 0xB0, 0xB1});
    EXPECT_EQ(Build(1), s) << FirstDifference(Build(1), s);
    EXPECT_EQ(e.FirstBlocks[1][0], 0x00);

    // The system page carries it in fourteen sectors behind the packed index.
    uint8_t index[kPackedIndexBytes];
    PackedIndexOf(e.DataMapIndex.get(), index);
    uint8_t param[512];
    std::copy(s.begin(), s.end(), param);
    TPageBuffer page;
    EncodeSystemPage(index, param, 16, page);
    std::vector<uint8_t> header = Filled(512, 0xFF);
    Put(header, 1, {0x00, 0x00, 0x00, 0xFB});
    header[17] = 0x00;
    header[32] = 0xF0;
    EXPECT_EQ(Slice(page.data(), 512), header);
    // Blocks 16 (32 pages) and 17 (one page at 0x0880): markers 0x20 and 0x81.
    EXPECT_EQ(Slice(page.data() + 512, 5), (std::vector<uint8_t>{0x20, 0x08, 0x08, 0xFF, 0x20}));
    EXPECT_EQ(Slice(page.data() + 512 + 64, 5), (std::vector<uint8_t>{0x81, 0x08, 0x08, 0xFF, 0x01}));
    for (size_t k = 2; k < 16; k++)
        EXPECT_EQ(Slice(page.data() + 512 + 512 * k, 512), s) << k;
}

} // namespace
