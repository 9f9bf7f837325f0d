#include <gtest/gtest.h>

#include "engine/error_codes.h"
#include "platform/bytes.h"
#include "tests/engine/device_fixture.h"

using namespace enginetest;

namespace {

class TablePages : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        rec = MakePort(4, 0x80);   // 512 blocks; table area from page 128
        SetBad(rec, 0, 300);       // in the data area
        SetBad(rec, 0, 301);
        Attach(rec);
        engine.SelectZone(false, 0, 0);
    }
    TPortRecord rec;
};

// The primary page a T128 chip enable of EC D3 51 95 flash gets with the defaults of MakePort
// at 2026/01/02 03:04:05: capacity 114 MB, blocks 300 and 301 bad.
std::vector<uint8_t> GoldenPrimaryData()
{
    std::vector<uint8_t> d(2048, 0xFF);
    d[37] = 0xCF;
    const uint8_t record[] = {
        0x00, 0x72, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,   // 0
        '3',  '.',  '3',  '5',  'a',  ' ',  '2',  '0',  '0',  '9',  '/',  '0',  '7',  '/',  '2',  '2',    // 16
        ' ',  '1',  '4',  '2',  '8',  0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x04,   // 32
        0x01, 0x00, 0x01, 0x04, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00, 0x04, 0x08, 0xFF, 0xFF, 0xFF, 0xFF,   // 48
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,   // 64
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,   // 80
        '2',  '0',  '2',  '6',  '/',  '0',  '1',  '/',  '0',  '2',  ' ',  '0',  '3',  ':',  '0',  '4',    // 96
        ':',  '0',  '5',  0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // 112
    std::copy(std::begin(record), std::end(record), d.begin() + 0x200);
    return d;
}

std::vector<uint8_t> TagOnlyHeader(uint8_t tag)
{
    std::vector<uint8_t> h(512, 0xFF);
    h[4] = tag;
    return h;
}

TEST_F(TablePages, PrimaryPageMatchesTheGoldenPage)
{
    ASSERT_TRUE(engine.BuildBadBlkTbl(0));
    EXPECT_EQ(nand.Header(0, 128), TagOnlyHeader(0xF9));
    EXPECT_EQ(nand.Data(0, 128), GoldenPrimaryData());
    EXPECT_EQ(engine.BbtPages[0][0], 128u);
    // The block was erased before the write.
    auto erases = nand.OpsOfKind('E');
    ASSERT_EQ(erases.size(), 1u);
    EXPECT_EQ(erases[0].Address, 128u);

    // The record decodes with the viewer's offsets.
    uint8_t bytes[kProductionRecordSize];
    std::vector<uint8_t> data = nand.Data(0, 128);
    std::copy_n(data.begin() + 0x200, kProductionRecordSize, bytes);
    TProductionRecord r = DecodeProductionRecord(bytes);
    EXPECT_EQ(r.FirstAreaSize, 114);
    EXPECT_EQ(r.ToolVersion, "3.35a 2009/07/22 1428");
    EXPECT_EQ(r.TimingCode, 8);
    EXPECT_EQ(r.ProductionTime, "2026/01/02 03:04:05");
}

TEST_F(TablePages, RejectedFirstBlockGoesToTheNextGoodBlock)
{
    nand.RejectProgramBlocks.insert({0, 1});
    SetBad(rec, 0, 2);
    ASSERT_TRUE(engine.BuildBadBlkTbl(0));
    EXPECT_EQ(engine.BbtPages[0][0], 3u * 128);
    EXPECT_TRUE(IsBad(rec, 0, 1));
    EXPECT_EQ(nand.Header(0, 384)[4], 0xF9);
    // The page written shows the block that refused it as bad, with block 2.
    EXPECT_EQ(nand.Data(0, 384)[0], 0xF9);
    EXPECT_EQ(rec.ErrorCode, 0xFF);
}

TEST_F(TablePages, AnEarlierTableInABlockThatWasNotErasedIsRetired)
{
    // Block 1 holds the table of an earlier run and cannot be erased, so this run's erase
    // marked it bad; block 0 is bad and holds a factory mark.
    std::vector<uint8_t> oldData(2048, 0x11);
    nand.Store(0, 128, TagOnlyHeader(0xF9), oldData);
    nand.Store(0, 0, std::vector<uint8_t>(512, 0x00), std::vector<uint8_t>(2048, 0x00));
    nand.RejectEraseBlocks.insert({0, 1});
    SetBad(rec, 0, 0);
    SetBad(rec, 0, 1);
    engine.SelectZone(false, 0, 0);
    ASSERT_TRUE(engine.BuildBadBlkTbl(0));
    // The two bad blocks move the table area to block 3, past the old page.
    EXPECT_EQ(engine.BbtPages[0][0], 384u);
    EXPECT_EQ(nand.Header(0, 384)[4], 0xF9);
    // The old page no longer reads as a table; the factory mark was only read.
    EXPECT_EQ(nand.Header(0, 128), std::vector<uint8_t>(512, 0x00));
    std::vector<uint32_t> written;
    for (const NandOp& op : nand.OpsOfKind('W'))
        written.push_back(op.Address);
    EXPECT_EQ(written, (std::vector<uint32_t>{384, 128}));
    EXPECT_EQ(rec.ErrorCode, 0xFF);
}

TEST_F(TablePages, AnEarlierTableThatStaysReadableFailsTheTable)
{
    nand.Store(0, 128, TagOnlyHeader(0xF9), std::vector<uint8_t>(2048, 0x11));
    nand.RejectEraseBlocks.insert({0, 1});
    nand.RejectProgramBlocks.insert({0, 1});
    SetBad(rec, 0, 1);
    EXPECT_FALSE(engine.BuildBadBlkTbl(0));
    EXPECT_EQ(rec.ErrorCode, ErrBuildBbt);
    EXPECT_NE(Log().find("BuildBadBlkTbl: the old table page stays readable,ulAdr:128\r\n"), std::string::npos);
}

TEST_F(TablePages, ACapacityTheTablePagesCannotHoldFailsBeforeAnyWrite)
{
    // Eight chip enables of 16 GB: far more MB than the 16-bit size fields hold.
    TPortRecord big = MakePort(16, 0x4000, 1, {0, 1, 2, 3, 4, 5, 6, 7});
    TestEngine e;
    big.Device = handle;
    e.AttachPort(&big);
    e.SelectZone(false, 0, 0);
    ASSERT_GT(e.ComputeCapacity(), 0xFFFFu);
    nand.Ops.clear();
    EXPECT_FALSE(e.BuildBadBlkTbl(0));
    EXPECT_EQ(big.ErrorCode, ErrBuildBbt);
    EXPECT_EQ(big.Passed, 0);
    big.ErrorCode = 0xFF;
    uint32_t out = 0;
    EXPECT_FALSE(e.BuildBackupBadBlkTbl(0, true, out));
    EXPECT_EQ(big.ErrorCode, ErrBuildBbt);
    EXPECT_TRUE(nand.OpsOfKind('W').empty());
    EXPECT_TRUE(nand.OpsOfKind('E').empty());
    EXPECT_NE(Log().find("BuildBadBlkTbl: disk size "), std::string::npos);
}

TEST_F(TablePages, NoGoodBlockInTheAreaFailsWithoutACode)
{
    for (uint32_t b = 1; b < 4; b++)
        nand.RejectProgramBlocks.insert({0, b});
    EXPECT_FALSE(engine.BuildBadBlkTbl(0));
    EXPECT_EQ(rec.ErrorCode, 0xFF);
    EXPECT_EQ(rec.Passed, 1);
}

TEST_F(TablePages, NoCapacityIsErrBuildBbt)
{
    TPortRecord dead = MakePort(4, 0x80);
    std::memset(dead.Bitmaps[0].Bits + 2, 0x00, 62);   // every block of the data area bad
    TestEngine e;
    dead.Device = handle;
    e.AttachPort(&dead);
    e.SelectZone(false, 0, 0);
    EXPECT_FALSE(e.BuildBadBlkTbl(0));
    EXPECT_EQ(dead.ErrorCode, ErrBuildBbt);
    EXPECT_EQ(dead.Passed, 0);
    EXPECT_TRUE(nand.OpsOfKind('W').empty());
}

TEST_F(TablePages, EraseFailureIsLoggedAsALinkFailure)
{
    nand.FailTransport = [](const NandOp& op) { return op.Kind == 'E'; };
    EXPECT_FALSE(engine.BuildBadBlkTbl(0));
    EXPECT_EQ(rec.ErrorCode, ErrLink);
    EXPECT_NE(Log().find("BuildBadBlkTbl call EraseBlock() return failed,ulAdr:128\r\n"), std::string::npos);

    rec.ErrorCode = 0xFF;
    uint32_t out = 0;
    engine.BuildBackupBadBlkTbl(0, true, out);          // the first placement erases nothing
    EXPECT_EQ(rec.ErrorCode, 0xFF);
    EXPECT_FALSE(engine.BuildBackupBadBlkTbl(0, false, out));
    EXPECT_NE(Log().find("BuildBackupBadBlkTbl call EraseBlock() return failed,ulAdr:2560\r\n"), std::string::npos);
}

TEST_F(TablePages, BackupPage)
{
    uint32_t out = 0;
    ASSERT_TRUE(engine.BuildBackupBadBlkTbl(0, true, out));
    EXPECT_EQ(out, 2560u);
    EXPECT_EQ(engine.BackupBbtPages[0][0], 2560u);
    std::vector<uint8_t> header = TagOnlyHeader(0xF9);
    header[16] = 0x00;
    header[17] = 0x72;
    header[20] = 0x00;
    EXPECT_EQ(nand.Header(0, 2560), header);
    std::vector<uint8_t> data(2048, 0xFF);
    data[37] = 0xCF;
    EXPECT_EQ(nand.Data(0, 2560), data);
    EXPECT_TRUE(nand.OpsOfKind('E').empty());

    // The rewrite erases the recorded block first.
    nand.Ops.clear();
    ASSERT_TRUE(engine.BuildBackupBadBlkTbl(0, false, out));
    EXPECT_EQ(out, 2560u);
    ASSERT_EQ(nand.OpsOfKind('E').size(), 1u);
    EXPECT_EQ(nand.OpsOfKind('E')[0].Address, 2560u);
}

TEST_F(TablePages, BackupPageRejectedMovesOn)
{
    nand.RejectProgramBlocks.insert({0, 20});
    SetBad(rec, 0, 21);
    uint32_t out = 0;
    ASSERT_TRUE(engine.BuildBackupBadBlkTbl(0, true, out));
    EXPECT_EQ(out, 22u * 128);
    EXPECT_EQ(engine.BackupBbtPages[0][0], 22u * 128);
    EXPECT_TRUE(IsBad(rec, 0, 20));
    EXPECT_EQ(nand.Data(0, 22 * 128)[2], 0xCF);   // blocks 20 and 21 bad in the page written

    // Sixteen blocks tried, none took it.
    for (uint32_t b = 22; b < 40; b++)
        nand.RejectProgramBlocks.insert({0, b});
    EXPECT_FALSE(engine.BuildBackupBadBlkTbl(0, false, out));
}

TEST_F(TablePages, ZoneModePageAndSlice)
{
    TPortRecord two = MakePort(4, 0x400);
    SetBad(two, 0, 2048 + 100);   // zone 1, byte 12 of its slice
    TestEngine e;
    two.Device = handle;
    e.AttachPort(&two);
    e.SelectZone(true, 1, 0);
    e.WindowReset = 1;
    ASSERT_TRUE(e.BuildBadBlkTbl(0));
    EXPECT_EQ(e.BbtPages[0][1], 128u);   // zone-relative
    std::vector<uint8_t> data = nand.Data(0, 0x40000 + 128);
    EXPECT_EQ(data[12], 0xEF);
    EXPECT_EQ(data[13], 0xFF);
    EXPECT_EQ(nand.Ops.front().Kind, 'R');   // the window of the zone was opened first
    EXPECT_EQ(nand.Ops.front().Address, 0x40000u);

    uint32_t out = 0;
    ASSERT_TRUE(e.BuildBackupBadBlkTbl(0, true, out));
    EXPECT_EQ(out, 0x1000u);                 // zone-relative data area start
    EXPECT_EQ(nand.Header(0, 0x41000)[4], 0xF9);
}

TEST_F(TablePages, LongChipEnableCarriesTwoZoneSlices)
{
    TPortRecord longCe = MakePort(8, 0x400);
    const uint8_t id[4] = {0x98, 0xD5, 0x94, 0x32};
    std::memcpy(longCe.FlashId, id, 4);
    SetBad(longCe, 0, 2080);   // byte 260
    TestEngine e;
    longCe.Device = handle;
    e.AttachPort(&longCe);
    e.SelectZone(false, 0, 0);
    ASSERT_TRUE(e.BuildBadBlkTbl(0));
    EXPECT_EQ(nand.Data(0, 128)[260], 0xFE);
    uint32_t out = 0;
    ASSERT_TRUE(e.BuildBackupBadBlkTbl(0, true, out));
    EXPECT_EQ(nand.Data(0, out)[260], 0xFF);   // the backup keeps 256 bytes
}

// The primary page names the CD-ROM window copy that was written, wherever the primary itself
// goes; without a copy it names none (bytes 0x280..0x284 stay 0xFF).
TEST_F(TablePages, CdromTablePointerNamesTheCopyWritten)
{
    engine.CdBbtPointer = 1;
    engine.CdIndexStart = 0x1F000;
    ASSERT_TRUE(engine.BuildBadBlkTbl(0));
    std::vector<uint8_t> data = nand.Data(0, 128);
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + 0x280, data.begin() + 0x285), std::vector<uint8_t>(5, 0xFF));

    engine.CdBbtCopyPage = 0x10080;
    nand.RejectProgramBlocks.insert({0, 1});   // the primary goes to block 2
    ASSERT_TRUE(engine.BuildBadBlkTbl(0));
    data = nand.Data(0, 256);
    EXPECT_EQ(data[0x280], 0x00);
    EXPECT_EQ(platform::GetBe32(data.data() + 0x281), 0x00010080u);
}

TEST_F(TablePages, CdromWindowCopyGoesToTheBlockReservedForIt)
{
    TPortRecord big = MakePort(4, 0x200);   // 0x40000 pages
    TestEngine e;
    big.Device = handle;
    e.AttachPort(&big);
    e.SelectZone(false, 0, 0);
    e.CdIndexStart = 0x0F000;               // same 64K-page window as the table area
    EXPECT_FALSE(e.ReserveCdTableCopy(0));
    e.CdBbtCopy = 1;
    EXPECT_FALSE(e.BuildBadBlkTbl(0));
    EXPECT_TRUE(nand.OpsOfKind('W').empty());

    e.CdIndexStart = 0x2F000;
    ASSERT_TRUE(e.ReserveCdTableCopy(0));
    EXPECT_EQ(e.CdBbtCopyPage, 0x20080u);
    EXPECT_TRUE(IsBad(big, 0, 0x20080 / 128));   // out before anything of the zone is written
    EXPECT_FALSE(e.BuildBadBlkTbl(0));           // reports false in every case
    std::vector<uint8_t> data = nand.Data(0, 0x20080);
    EXPECT_EQ(data[128], 0xFD);                  // the copy shows its own block as used
    EXPECT_EQ(data[0x280], 0x00);
    EXPECT_EQ(platform::GetBe32(data.data() + 0x281), 0x20080u);
    EXPECT_EQ(e.BbtPages[0][0], 0u);
    EXPECT_EQ(e.CdBbtCopyPage, 0x20080u);
}

// A block the bitmap holds bad, or (two-plane flash) a block whose partner is bad, takes no
// copy; a copy the flash refuses is no copy, and the table then names none.
TEST_F(TablePages, CdromWindowCopyWithoutAGoodBlockIsNone)
{
    TPortRecord big = MakePort(4, 0x200);
    TestEngine e;
    big.Device = handle;
    e.AttachPort(&big);
    e.SelectZone(false, 0, 0);
    e.CdIndexStart = 0x2F000;
    SetBad(big, 0, 0x20080 / 128);
    EXPECT_FALSE(e.ReserveCdTableCopy(0));
    EXPECT_EQ(e.CdBbtCopyPage, 0xFFFFFFFFu);
    e.CdBbtCopy = 1;
    EXPECT_FALSE(e.BuildBadBlkTbl(0));
    EXPECT_TRUE(nand.OpsOfKind('W').empty());

    ActiveFeatures[FeatureTwoPlane] = 1;
    SetGood(big, 0, 0x20080 / 128);
    SetBad(big, 0, 0x20000 / 128);   // its plane partner
    EXPECT_FALSE(e.ReserveCdTableCopy(0));
    ActiveFeatures[FeatureTwoPlane] = 0;

    SetGood(big, 0, 0x20000 / 128);
    ASSERT_TRUE(e.ReserveCdTableCopy(0));
    nand.RejectProgramBlocks.insert({0, 0x20080 / 128});
    EXPECT_FALSE(e.BuildBadBlkTbl(0));
    EXPECT_EQ(e.CdBbtCopyPage, 0xFFFFFFFFu);
    e.CdBbtCopy = 0;
    e.CdBbtPointer = 1;
    ASSERT_TRUE(e.BuildBadBlkTbl(0));
    const std::vector<uint8_t> data = nand.Data(0, 128);
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + 0x280, data.begin() + 0x285), std::vector<uint8_t>(5, 0xFF));
}

TEST_F(TablePages, CdromRecordSizes)
{
    rec.Settings.CdromAutorun = 1;
    FakeImage tenMiB(10485760);
    CdromImage = &tenMiB;
    ASSERT_TRUE(engine.BuildBadBlkTbl(0));
    std::vector<uint8_t> data = nand.Data(0, 128);
    EXPECT_EQ(platform::GetBe16(data.data() + 0x200), 3u);
    EXPECT_EQ(platform::GetBe16(data.data() + 0x202), 102u);
}

} // namespace
