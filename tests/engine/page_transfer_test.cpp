/*
 * Tests the engine's page write with its read-back check, the read-window priming reads, block
 * copies after a failed program, bad-block marks and AGAND erases, all against a fake NAND that
 * records each operation and can reject, corrupt or fail it. Most tests read three outputs: the
 * operation trace from `nand.Ops`, the port record's `ErrorCode` (0xFF when nothing was recorded)
 * and the engine log. Throughout, a rejected or miscompared page only makes the call return false,
 * while a failed transport command sets `ErrLink`. Block `b`, page `p` is addressed as `b * 128 +
 * p` everywhere.
 */
#include <gtest/gtest.h>

#include "engine/error_codes.h"
#include "platform/bytes.h"
#include "tests/engine/device_fixture.h"
#include "tests/support/param_names.h"

using namespace enginetest;

namespace {

// A file-system style page: tag 0xFC, address `sector`, data bytes from `seed`.
TPageBuffer DataPage(uint32_t sector, uint8_t seed, uint8_t sectors = 4)
{
    // The buffer is cleared first, then the address goes into the header as 24-bit big endian next
    // to the file-data tag. Data byte `i` is `seed + i` wrapped to 8 bits, so pages with different
    // seeds differ at every byte.
    TPageBuffer b;
    ClearPageBuffer(b);
    platform::PutBe24(HeaderOf(b) + kHdrAddress, sector);
    HeaderOf(b)[kHdrTag] = TagFileData;
    for (size_t i = 0; i < sectors * 512u; i++)
        DataOf(b)[i] = static_cast<uint8_t>(seed + i);
    return b;
}

// Only `sectors * 512` bytes from `kWriteDataOffset` are taken, which is 2 KB for the default 4
// sectors. This is what the fake NAND stores and compares as data.
std::vector<uint8_t> DataBytes(const TPageBuffer& b, uint8_t sectors = 4)
{
    return std::vector<uint8_t>(b.begin() + kWriteDataOffset, b.begin() + kWriteDataOffset + sectors * 512u);
}

std::vector<uint8_t> HeaderBytes(const TPageBuffer& b)
{
    return std::vector<uint8_t>(b.begin(), b.begin() + 512);
}

// Status operations have their address replaced by 0, so the expected lists depend only on the
// kind and order of those operations.
std::vector<std::pair<char, uint32_t>> Trace(const FakeNand& nand)
{
    std::vector<std::pair<char, uint32_t>> t;
    for (const NandOp& op : nand.Ops)
        t.emplace_back(op.Kind, op.Kind == 'S' ? 0 : op.Address);
    return t;
}

class PageTransfer : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        rec = MakePort(4, 0x80);   // 2 KB pages, 128-page blocks, data area from block 20
        Attach(rec);
        engine.SelectZone(false, 0, 0);
    }
    TPortRecord rec;
};

TEST_F(PageTransfer, WriteSendsHeaderFirstAndVerifies)
{
    TPageBuffer page = DataPage(0x123454, 7);
    uint8_t status = 0;
    // A good write returns true with bit 0 of `status` set, and the fake holds the header and data
    // exactly as sent.
    EXPECT_TRUE(engine.WritePageMacro(3000, page, status));
    EXPECT_EQ(status & 1, 1);
    EXPECT_EQ(nand.Header(0, 3000), HeaderBytes(page));
    EXPECT_EQ(nand.Data(0, 3000), DataBytes(page));
    // Both page fields follow the write; later writes compare against `LastWrittenPage` to decide
    // whether priming reads are needed.
    EXPECT_EQ(engine.LastWrittenPage, 3000u);
    EXPECT_EQ(engine.CurrentPage, 3000u);
    // Same read window as the last write: write, status, read-back and its status only.
    EXPECT_EQ(Trace(nand), (std::vector<std::pair<char, uint32_t>>{{'W', 3000}, {'S', 0}, {'R', 3000}, {'S', 0}}));
    EXPECT_EQ(rec.ErrorCode, 0xFF);
}

TEST_F(PageTransfer, WindowIsPrimedWhenTheWriteMovesToAnotherWindow)
{
    TPageBuffer page = DataPage(0, 1);
    uint8_t status = 0;
    // Starting from 0x10000, the write to 0x30000 expects two priming reads, at 0x00000 and
    // 0x20000, before the write, its status, the read-back and the read-back's status.
    engine.LastWrittenPage = 0x10000;
    ASSERT_TRUE(engine.WritePageMacro(0x30000, page, status));
    EXPECT_EQ(Trace(nand), (std::vector<std::pair<char, uint32_t>>{
                               {'R', 0x00000}, {'R', 0x20000}, {'W', 0x30000}, {'S', 0}, {'R', 0x30000}, {'S', 0}}));

    // After a chip-enable change the window is primed afresh, then followed from page 0.
    nand.Ops.clear();
    // `WindowReset` is used up by the next write: the test checks that it is 0 again and that the
    // priming reads for 0x50000 both go to 0x40000.
    engine.WindowReset = 1;
    ASSERT_TRUE(engine.WritePageMacro(0x50000, page, status));
    EXPECT_EQ(engine.WindowReset, 0);
    EXPECT_EQ(Trace(nand), (std::vector<std::pair<char, uint32_t>>{
                               {'R', 0x40000}, {'R', 0x40000}, {'W', 0x50000}, {'S', 0}, {'R', 0x50000}, {'S', 0}}));
}

TEST_F(PageTransfer, ReadBackComparesTheDataOnly)
{
    TPageBuffer page = DataPage(0, 3);
    uint8_t status = 0;
    // A corrupted header still passes because only the data area is compared. A corrupted data
    // area on page 3002 fails and clears `status` to 0.
    nand.CorruptHeaderPages.insert({0, 3001});
    EXPECT_TRUE(engine.WritePageMacro(3001, page, status));

    nand.CorruptPages.insert({0, 3002});
    EXPECT_FALSE(engine.WritePageMacro(3002, page, status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(rec.ErrorCode, 0xFF);   // a miscompare is no link failure
}

TEST_F(PageTransfer, APageThatReadsBackOnlyWithAFailedStatusIsRejected)
{
    // The bytes come back equal, but the read's status fails: a reader would fail there too.
    TPageBuffer page = DataPage(0, 3);
    uint8_t status = 0;
    nand.FailReadPages.insert({0, 3003});
    EXPECT_FALSE(engine.WritePageMacro(3003, page, status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(nand.Data(0, 3003), DataBytes(page));
    EXPECT_EQ(rec.ErrorCode, 0xFF);   // a rejected page, no link failure

    // A transport failure of the read-back's status is a link failure.
    int statuses = 0;
    // The counter lets the program's own status (the first 'S') pass and fails only the
    // read-back's status (the second), following the W, S, R, S order of the first test.
    nand.FailTransport = [&](const NandOp& op) { return op.Kind == 'S' && ++statuses >= 2; };
    EXPECT_FALSE(engine.WritePageMacro(3004, page, status));
    EXPECT_EQ(rec.ErrorCode, ErrLink);
}

TEST_F(PageTransfer, RejectedPageIsNoLinkFailure)
{
    // Block 23 refuses programs, so its page 0 is `23 * 128`. `status` starts at 1 to show that
    // the call clears it, and `Passed` stays 1 because a refused page does not fail the port.
    nand.RejectProgramBlocks.insert({0, 23});
    TPageBuffer page = DataPage(0, 3);
    uint8_t status = 1;
    EXPECT_FALSE(engine.WritePageMacro(23 * 128, page, status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(rec.ErrorCode, 0xFF);
    EXPECT_EQ(rec.Passed, 1);
}

TEST_F(PageTransfer, FailedWriteCommandIsALinkFailure)
{
    // Every write command fails in transport. The port is failed (`Passed` 0), and both log lines
    // are matched verbatim, including their CRLF pairs and the address.
    nand.FailTransport = [](const NandOp& op) { return op.Kind == 'W'; };
    TPageBuffer page = DataPage(0, 3);
    uint8_t status = 0;
    EXPECT_FALSE(engine.WritePageMacro(3000, page, status));
    EXPECT_EQ(rec.ErrorCode, ErrLink);
    EXPECT_EQ(rec.Passed, 0);
    std::string log = Log();
    EXPECT_NE(log.find("GetLastError(): 31\r\n\r\n"), std::string::npos);
    EXPECT_NE(log.find("WritePageMacro() call WriteMultiPhyPage,  failed, ulAdr: 3000\r\n\r\n"), std::string::npos);
}

TEST_F(PageTransfer, FailedStatusCommandIsALinkFailure)
{
    nand.FailTransport = [](const NandOp& op) { return op.Kind == 'S'; };
    TPageBuffer page = DataPage(0, 3);
    uint8_t status = 0;
    EXPECT_FALSE(engine.WritePageMacro(3000, page, status));
    EXPECT_EQ(rec.ErrorCode, ErrLink);
    EXPECT_NE(Log().find("WritePageMacro() call GetLastResult,  failed, ulAdr: 3000"), std::string::npos);
}

TEST_F(PageTransfer, FailedPrimingReadIsALinkFailure)
{
    nand.FailTransport = [](const NandOp& op) { return op.Kind == 'R'; };
    // With `WindowReset` set, priming reads come before the write, so a failing read ends the call
    // before any write command is issued.
    engine.WindowReset = 1;
    TPageBuffer page = DataPage(0, 3);
    uint8_t status = 0;
    EXPECT_FALSE(engine.WritePageMacro(3000, page, status));
    EXPECT_EQ(rec.ErrorCode, ErrLink);
    EXPECT_TRUE(nand.OpsOfKind('W').empty());
}

// Each test starts with a freshly allocated and cleared data map and index, so only the entries
// the copy writes can differ from the cleared state.
class BlockCopy : public PageTransfer {
protected:
    void SetUp() override
    {
        PageTransfer::SetUp();
        ASSERT_TRUE(engine.AllocDataMap());
        engine.ClearDataMap();
        ASSERT_TRUE(engine.AllocDataIndex());
        engine.ClearDataIndex();
    }
    // Pages 0..count-1 of `block` as a file-system writer leaves them: sectors from `first`.
    void WriteRun(uint32_t block, uint32_t count, uint32_t first)
    {
        for (uint32_t i = 0; i < count; i++) {
            TPageBuffer p = DataPage(first + 4 * i, static_cast<uint8_t>(i));
            nand.Store(0, block * 128 + i, HeaderBytes(p), DataBytes(p));
        }
    }
    // Each 4-sector page has one big-endian 32-bit map entry at byte `4 * (sector / 4)`, so sector
    // 1008 reads entry 252 at byte 1008. Index entries are 16-bit, one per map page.
    uint32_t MapEntry(uint32_t sector) const { return platform::GetBe32(engine.DataMap.get() + 4 * (sector / 4)); }
    uint32_t IndexEntry(uint32_t j) const { return platform::GetBe16(engine.DataMapIndex.get() + 2 * j); }
};

TEST_F(BlockCopy, FailedPageFiveMovesPagesZeroToFour)
{
    // Page 5 of block 30 fails while writing sector 1020. Pages 0..4 move to the same places in
    // block 31, and `next` becomes 31*128+5, the failed page's offset in the new block. Block 31
    // accepts programs, so the copy succeeds there.
    WriteRun(30, 5, 1000);
    nand.RejectProgramBlocks.insert({0, 30});
    uint32_t next = 0;
    ASSERT_TRUE(engine.CopyDataBlkToNext(0, 30 * 128 + 5, 1000 + 20, next));
    EXPECT_EQ(next, 31u * 128 + 5);
    for (uint32_t i = 0; i < 5; i++) {
        EXPECT_EQ(nand.Data(0, 31 * 128 + i), nand.Data(0, 30 * 128 + i)) << i;
        EXPECT_EQ(nand.Header(0, 31 * 128 + i), nand.Header(0, 30 * 128 + i)) << i;
        EXPECT_EQ(MapEntry(1000 + 4 * i), 31u * 128 + i) << i;
    }
    // The caller protocol then drops the failed block and writes page 5 at the new place.
    engine.MarkBlockBad(0, 30 * 128 + 5);
    EXPECT_TRUE(IsBad(rec, 0, 30));
    uint8_t status = 0;
    EXPECT_TRUE(engine.WritePageMacro(next, DataPage(1020, 5), status));
}

TEST_F(BlockCopy, FailedFirstPageCopiesNothing)
{
    // Block 31 is already marked bad, so the copy skips it. The failure is at page 0, so there is
    // nothing to copy and `next` is page 0 of block 32.
    SetBad(rec, 0, 31);
    uint32_t next = 0;
    ASSERT_TRUE(engine.CopyDataBlkToNext(0, 30 * 128, 1000, next));
    EXPECT_EQ(next, 32u * 128);
    EXPECT_TRUE(nand.OpsOfKind('W').empty());
}

TEST_F(BlockCopy, RefusingTargetRestartsInTheBlockAfter)
{
    WriteRun(30, 3, 1000);
    // Block 31 also refuses programs. It is marked bad (an erase, then mark writes) and the copy
    // starts over in block 32, leaving the map pointing there.
    nand.RejectProgramBlocks.insert({0, 30});
    nand.RejectProgramBlocks.insert({0, 31});
    uint32_t next = 0;
    ASSERT_TRUE(engine.CopyDataBlkToNext(0, 30 * 128 + 3, 1012, next));
    EXPECT_EQ(next, 32u * 128 + 3);
    EXPECT_TRUE(IsBad(rec, 0, 31));
    // The factory mark went into the refused block's first pages (erase, then mark writes).
    EXPECT_FALSE(nand.OpsOfKind('E').empty());
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(nand.Data(0, 32 * 128 + i), nand.Data(0, 30 * 128 + i));
        EXPECT_EQ(MapEntry(1000 + 4 * i), 32u * 128 + i);
    }
}

TEST_F(BlockCopy, EndOfAreaIsNoSpace)
{
    // The last block of the data area (block 511) fails: nothing lies behind it.
    WriteRun(511, 2, 1000);
    uint32_t next = 0;
    EXPECT_FALSE(engine.CopyDataBlkToNext(0, 511 * 128 + 2, 1008, next));
    EXPECT_EQ(rec.ErrorCode, ErrNoSpace);
}

TEST_F(BlockCopy, PagesWithoutAddressFollowTheFailedSector)
{
    for (uint32_t i = 0; i < 3; i++) {
        // The pages carry the no-address value 0xFFFFFF, so their sectors are counted back from
        // the failed sector. With 2012 failing at page 3, pages 0, 1 and 2 are given 2000, 2004
        // and 2008.
        TPageBuffer p = DataPage(0xFFFFFF, static_cast<uint8_t>(i));
        nand.Store(0, 30 * 128 + i, HeaderBytes(p), DataBytes(p));
    }
    uint32_t next = 0;
    ASSERT_TRUE(engine.CopyDataBlkToNext(0, 30 * 128 + 3, 2012, next));
    EXPECT_EQ(MapEntry(2000), 31u * 128);
    EXPECT_EQ(MapEntry(2004), 31u * 128 + 1);
    EXPECT_EQ(MapEntry(2008), 31u * 128 + 2);
}

TEST_F(BlockCopy, ReadFailureIsALinkFailure)
{
    WriteRun(30, 2, 1000);
    // Only the read of source page 1 fails. The log line carries its address, 3841 = 30*128+1.
    nand.FailTransport = [](const NandOp& op) { return op.Kind == 'R' && op.Address == 30 * 128 + 1; };
    uint32_t next = 0;
    EXPECT_FALSE(engine.CopyDataBlkToNext(0, 30 * 128 + 2, 1008, next));
    EXPECT_EQ(rec.ErrorCode, ErrLink);
    EXPECT_NE(Log().find("CopyDataBlkToNext call ReadPhyPage() return failed,ulSrcAdr:3841"), std::string::npos);
}

TEST_F(BlockCopy, MapTablePagesFollowTheirIndex)
{
    // Map-table pages in the map area (blocks 8..19): header F7 jj jj F7.
    for (uint32_t i = 0; i < 2; i++) {
        TPageBuffer p;
        ClearPageBuffer(p);
        HeaderOf(p)[1] = 0xF7;
        // Page 0 carries map index 40 and page 1 carries no index (0xFFFF). After the copy, page 1
        // is given 41, one below the failed index 42. A failure in block 19, the last of the map
        // area, has no block to move to.
        platform::PutBe16(HeaderOf(p) + 2, i == 0 ? 40 : 0xFFFF);
        HeaderOf(p)[4] = TagMapTable;
        nand.Store(0, 10 * 128 + i, HeaderBytes(p), DataBytes(p));
    }
    uint32_t next = 0;
    ASSERT_TRUE(engine.CopyTblBlkToNext(0, 10 * 128 + 2, 42, next));
    EXPECT_EQ(next, 11u * 128 + 2);
    EXPECT_EQ(IndexEntry(40), 11u * 128);
    EXPECT_EQ(IndexEntry(41), 11u * 128 + 1);
    // The map area ends at block 20.
    uint32_t end = 0;
    EXPECT_FALSE(engine.CopyTblBlkToNext(0, 19 * 128 + 1, 50, end));
    EXPECT_EQ(rec.ErrorCode, ErrNoSpace);
}

TEST_F(BlockCopy, CdImagePagesAreMappedByTheirPlaceInTheBlock)
{
    ASSERT_TRUE(engine.AllocCdMap());
    engine.ClearCdMap();
    // `IsoEnd` puts block 300 inside the CD image area. The header addresses round four sectors to
    // one value, yet the expected CD map gives each of sectors 100..105 its own page in block 301.
    engine.IsoEnd = 400 * 128;
    // With 2 KB pages four image pages share a header address (CD sector, low bits clear).
    for (uint32_t i = 0; i < 6; i++) {
        uint32_t cdSector = 100 + i;
        TPageBuffer p = DataPage(cdSector & ~3u, static_cast<uint8_t>(i));
        nand.Store(0, 300 * 128 + i, HeaderBytes(p), DataBytes(p));
    }
    uint32_t next = 0;
    ASSERT_TRUE(engine.CopyCdDataBlkToNext(0, 300 * 128 + 6, 106, next));
    for (uint32_t i = 0; i < 6; i++)
        EXPECT_EQ(platform::GetBe32(engine.CdMap.get() + 4 * (100 + i)), 301u * 128 + i) << i;
}

TEST_F(BlockCopy, StoresStayInsideTheirBuffers)
{
    // Out-of-range and unallocated stores must not write outside their buffers; the test then
    // checks only that the last valid entries land at the buffer ends. The map entry for sector `4
    // * 0x3FFFF` is its final 32-bit word, and an index store keeps only the low 16 bits, so
    // 0x12345 reads back as 0x2345.
    engine.StoreDataMapEntry(4 * 0x40000, 1);          // one past the last entry
    engine.StoreDataMapEntry(0xFFFFFFFF, 1);
    engine.StoreDataIndexEntry(1024, 1);
    engine.StoreDataIndexEntry(0xFFFFFFFF, 1);
    engine.StoreCdMapEntry(5, 1);                       // no CD map allocated
    engine.StoreCdIndexEntry(5, 1);
    engine.StoreDataMapEntry(4 * 0x3FFFF, 0x01020304);  // the last entry
    EXPECT_EQ(platform::GetBe32(engine.DataMap.get() + kMapSize - 4), 0x01020304u);
    engine.StoreDataIndexEntry(1023, 0x12345);
    EXPECT_EQ(platform::GetBe16(engine.DataMapIndex.get() + kMapIndexSize - 2), 0x2345u);
}

class Marks : public DeviceTest {};

TEST_F(Marks, MlcMarkZeroFillsFourPages)
{
    // Cell type 1 with every page of block 40 written. Marking page 17 erases the block and writes
    // zeros into the header and data of pages 0, 1, 126 and 127, so page 2 reads as erased, and
    // `LastWrittenPage` is set to the marked page.
    TPortRecord rec = MakePort(4, 0x80, 1);
    Attach(rec);
    engine.SelectZone(false, 0, 0);
    TPageBuffer page = DataPage(0, 1);
    for (uint32_t i = 0; i < 128; i++)
        nand.Store(0, 40 * 128 + i, HeaderBytes(page), DataBytes(page));
    engine.MarkBlockBad(0, 40 * 128 + 17);
    EXPECT_TRUE(IsBad(rec, 0, 40));
    for (uint32_t p : {0u, 1u, 126u, 127u}) {
        EXPECT_EQ(nand.Header(0, 40 * 128 + p), std::vector<uint8_t>(512, 0x00)) << p;
        EXPECT_EQ(nand.Data(0, 40 * 128 + p), std::vector<uint8_t>(2048, 0x00)) << p;
    }
    EXPECT_FALSE(nand.Written(0, 40 * 128 + 2));   // erased
    EXPECT_EQ(engine.LastWrittenPage, 40u * 128 + 17);
}

struct MarkCase {
    uint8_t CellType;
    int32_t CeSizeMB;
    // The expected trace in order, with status addresses shown as 0 as `Trace` reports them.
    std::vector<std::pair<char, uint32_t>> Ops;   // after any window reads
};

// Lets gtest print each case by cell type and CE size instead of as raw bytes.
void PrintTo(const MarkCase& c, std::ostream* os)
{
    *os << "cell type " << int(c.CellType) << ", " << c.CeSizeMB << " MB";
}

class MarkOps : public DeviceTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(MarkOps, ByCellType)
{
    TPortRecord rec = MakePort(4, GetParam().CeSizeMB, GetParam().CellType);
    Attach(rec);
    // The mark is for page 0x45 of the block at 0x1000. Because `LastWrittenPage` is already in
    // that window, the trace holds only the mark's own operations.
    engine.LastWrittenPage = 0x1000;   // same window: no priming reads
    engine.WriteBadBlockMark(0x1000 + 0x45);
    EXPECT_EQ(Trace(nand), GetParam().Ops);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MarkOps,
    ::testing::Values(
        MarkCase{0, 0x80, {{'E', 0x1000}, {'W', 0x1040}, {'W', 0x1041}}},   // the block erase rounds to 128 pages
        MarkCase{1, 0x80, {{'E', 0x1000}, {'W', 0x1000}, {'W', 0x1001}, {'W', 0x107E}, {'W', 0x107F}}},
        MarkCase{2, 0x80, {{'E', 0x107B}, {'E', 0x107A}, {'W', 0x1000}, {'W', 0x1001}, {'W', 0x107E}, {'W', 0x107F}}},
        MarkCase{2, 0x200, {{'E', 0x1073}, {'E', 0x1072}, {'W', 0x1000}, {'W', 0x1001}, {'W', 0x107E}, {'W', 0x107F}}},
        MarkCase{3, 0x80, {{'E', 0x1000}, {'S', 0}, {'E', 0x1040}, {'W', 0x1040}, {'W', 0x1041}}},
        MarkCase{7, 0x80, {}}), testsupport::PrintedName());

TEST_F(Marks, MarkFailuresAreIgnored)
{
    TPortRecord rec = MakePort(4, 0x80, 1);
    Attach(rec);
    // Every command fails in transport, yet the block is still recorded bad and no error code is
    // set.
    nand.FailTransport = [](const NandOp&) { return true; };
    engine.MarkBlockBad(0, 50 * 128);
    EXPECT_TRUE(IsBad(rec, 0, 50));
    EXPECT_EQ(rec.ErrorCode, 0xFF);
}

TEST_F(Marks, AgandEraseUnits)
{
    TPortRecord rec = MakePort(4, 0x200, 2);   // size class 2: T = 4
    Attach(rec);
    // Two blocks from 0x2000, each split into 8 groups of 16 pages, with the first 4 pages of each
    // group erased one unit at a time. That gives 32 erases per block, and each erase is followed
    // by a status read, for 64 of each.
    ASSERT_TRUE(engine.EraseAgandBlocks(0x2000, 2));
    std::vector<uint32_t> offsets;
    for (const NandOp& op : nand.OpsOfKind('E'))
        offsets.push_back(op.Address);
    ASSERT_EQ(offsets.size(), 64u);   // 32 units per block
    std::vector<uint32_t> expected;
    for (uint32_t block : {0x2000u, 0x2080u})
        for (uint32_t g = 0; g < 8; g++)
            for (uint32_t u = 0; u < 4; u++)
                expected.push_back(block + g * 16 + u);
    EXPECT_EQ(offsets, expected);
    EXPECT_EQ(nand.OpsOfKind('S').size(), 64u);

    TPortRecord small = MakePort(4, 0x80, 2);   // size class 0: T = 2
    // A second engine on the same device handle with a 0x80 MB port. Its single block again takes
    // 64 erases, and only indices 4 and 63 are checked.
    TestEngine e0;
    small.Device = handle;
    e0.AttachPort(&small);
    nand.Ops.clear();
    ASSERT_TRUE(e0.EraseAgandBlocks(0, 1));
    auto erases = nand.OpsOfKind('E');
    ASSERT_EQ(erases.size(), 64u);
    EXPECT_EQ(erases[4].Address, 8u);
    EXPECT_EQ(erases[63].Address, 0x7Bu);   // the last group ends where the mark erases
}

TEST_F(Marks, AgandEraseEndsABlockAtAFailedStatusAndFailsOnACommand)
{
    TPortRecord rec = MakePort(4, 0x200, 2);
    Attach(rec);
    // Erases in block 0x40 report a failed status, so that block stops after its first erase and
    // the next block runs all 32, with the call still returning true. A status command that fails
    // in transport instead makes the call return false.
    nand.RejectEraseBlocks.insert({0, 0x40});
    ASSERT_TRUE(engine.EraseAgandBlocks(0x40 * 128, 2));
    EXPECT_EQ(nand.OpsOfKind('E').size(), 1u + 32u);

    nand.Ops.clear();
    nand.FailTransport = [](const NandOp& op) { return op.Kind == 'S'; };
    EXPECT_FALSE(engine.EraseAgandBlocks(0, 1));
}

} // namespace
