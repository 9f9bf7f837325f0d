// Table identification against the simulated controller: stored tables, the factory scan of
// zones without one, dropped chip enables and zones, two zone groups, the revision-B table
// pointer and CD-ROM placement, the zone offsets; and the plane detection.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/error_codes.h"
#include "platform/bytes.h"
#include "tests/engine/sim_port.h"

using namespace enginetest;

namespace {

class Identify : public SimPortTest {
protected:
    // A bad-block-table page as a previous run leaves it: the bitmap part in the data,
    // FF FF F9 at header bytes 2..4, and optionally the revision-B CD-ROM pointer.
    void PutTable(int channel, uint32_t page, const std::vector<uint8_t>& part, int pointerCe = -1,
                  uint32_t pointerPage = 0)
    {
        const uint32_t dataBytes = rec.Flash.PageSize * 512u;
        std::vector<uint8_t> bytes(dataBytes + 512, 0xFF);
        std::copy(part.begin(), part.end(), bytes.begin());
        if (pointerCe >= 0) {
            bytes[0x280] = static_cast<uint8_t>(pointerCe);
            platform::PutBe32(bytes.data() + 0x281, pointerPage);
        }
        bytes[dataBytes + 4] = 0xF9;
        ASSERT_EQ(device->ProgramPage(channel, page, bytes), sim::FlashOp::Ok);
    }
    int PageReads() const
    {
        int n = 0;
        for (const sim::TraceEntry& e : device->Trace())
            n += e.Kind == "read-page";
        return n;
    }
    static void KeepGood(TBlockBitmap& bitmap, uint32_t from, uint32_t count)
    {
        std::memset(bitmap.Bits, 0x00, sizeof bitmap.Bits);
        for (uint32_t b = from; b < from + count; b++)
            bitmap.Bits[b >> 3] |= static_cast<uint8_t>(1u << (b & 7));
    }
    static void SetBad(TBlockBitmap& bitmap, uint32_t block)
    {
        bitmap.Bits[block >> 3] &= static_cast<uint8_t>(~(1u << (block & 7)));
    }
    // Zone 0's tables of chip enable 0 as a format writes them, with the bitmap as it stands:
    // the primary page, then (after `between` ran) the backup page. Their absolute pages.
    void WriteTables(uint32_t& primary, uint32_t& backup, const std::function<void()>& between)
    {
        rec.Settings.FlashTest = 4;
        engine.SelectZone(false, 0, 0);
        ASSERT_TRUE(engine.BuildBadBlkTbl(0));
        primary = engine.BbtPage(0, 0);
        between();
        ASSERT_TRUE(engine.BuildBackupBadBlkTbl(0, true, backup));
        ASSERT_EQ(rec.Passed, 1);
        ASSERT_NE(primary / 128, backup / 128);
    }
    // Changes a page of chip enable 0 (data, then header) where it stands, the only page of its
    // block: read, changed, block erased, page written again.
    void Rewrite(uint32_t page, const std::function<void(std::vector<uint8_t>&)>& change)
    {
        std::vector<uint8_t> bytes = device->ReadPage(0, page);
        change(bytes);
        ASSERT_EQ(device->EraseBlock(0, page), sim::FlashOp::Ok);
        ASSERT_EQ(device->ProgramPage(0, page, bytes), sim::FlashOp::Ok);
    }
    size_t DataBytes() const { return rec.Flash.PageSize * 512u; }
    // Bits a read gets wrong without reporting it: one in each of `count` bytes spread from
    // past the CD-ROM table pointer (0x285) to the data's last byte.
    void WrongBits(std::vector<uint8_t>& bytes, uint32_t count) const
    {
        const size_t from = 0x285;
        const size_t step = (DataBytes() - 1 - from) / (count > 1 ? count - 1 : 1);
        for (uint32_t i = 0; i < count; i++)
            bytes[from + i * step] ^= static_cast<uint8_t>(1u << (i % 8));
    }
    // A pattern programmed over the page without an erase: its data ANDed with the pattern.
    // `random`: a fresh byte each (a generator of our own), else 0xA5 as the fast pattern.
    void ProgramOver(std::vector<uint8_t>& bytes, bool random) const
    {
        uint32_t x = 0x2545F491u;
        for (size_t i = 0; i < DataBytes(); i++) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            bytes[i] &= random ? static_cast<uint8_t>(x >> 24) : 0xA5;
        }
    }
};

std::vector<uint8_t> Part(std::initializer_list<uint32_t> badBlocks)
{
    std::vector<uint8_t> part(256, 0xFF);
    for (uint32_t b : badBlocks)
        part[b >> 3] &= static_cast<uint8_t>(~(1u << (b & 7)));
    return part;
}

TEST_F(Identify, ATablePageInBlockOneIsFoundWithTheFirstRead)
{
    Make(Config(sim::Revision::C, "K9F1G08U0X", 1));
    PutTable(0, 128, Part({9, 200}));
    rec.Settings.FlashTest = 1;
    engine.IdentifyAndLocateTables();
    EXPECT_EQ(rec.Passed, 1);
    EXPECT_EQ(PageReads(), 1);
    EXPECT_EQ(BadBlocks(rec.Bitmaps[0], 512), (std::vector<uint32_t>{9, 200}));
    EXPECT_EQ(rec.CeCount, 1);
    EXPECT_EQ(rec.ZoneGroups, 1);
    EXPECT_EQ(engine.SystemZone, 0);
}

TEST_F(Identify, ATablePageThatDoesNotReadCleanlyIsSkipped)
{
    auto cfg = Config(sim::Revision::C, "K9F1G08U0X", 1);
    cfg.Faults.Rules.push_back(sim::ParseFaultRule("read-fail 0 1 page 128"));
    Make(cfg);
    PutTable(0, 128, Part({9}));
    PutTable(0, 384, Part({17}));
    rec.Settings.FlashTest = 1;
    engine.IdentifyAndLocateTables();
    EXPECT_EQ(BadBlocks(rec.Bitmaps[0], 512), std::vector<uint32_t>{17});
    EXPECT_EQ(PageReads(), 3);
}

// A command that fails in the table search says nothing of the flash: the run ends with the
// link error after that command's own attempts, not after a read of every block of every zone
// (each a time-out on a real device). Reads fail from the first; a Scan and a High Level
// Format of a two-zone device.
TEST_F(Identify, AFailedReadEndsTheSearchAfterItsOwnAttempts)
{
    for (uint8_t mode : {1, 4}) {
        SCOPED_TRACE(::testing::Message() << "mode " << int(mode));
        auto cfg = Config(sim::Revision::C, "K9G8G08U0X", 2);
        cfg.Faults.Rules.push_back(sim::ParseFaultRule("fail read-page from 1"));
        Make(cfg);
        rec.Settings.FlashTest = mode;
        engine.IdentifyAndLocateTables();
        EXPECT_EQ(rec.Passed, 0);
        EXPECT_EQ(rec.ErrorCode, ErrLink);
        size_t firstFailed = 0;
        const std::vector<sim::TraceEntry> trace = device->Trace();
        while (firstFailed < trace.size() && trace[firstFailed].Ok)
            firstFailed++;
        ASSERT_LT(firstFailed, trace.size());
        // The failed read's attempts and at most a select back to the first chip enable.
        EXPECT_LE(trace.size() - firstFailed, 6u);
        EXPECT_LE(PageReads(), 3);
        EXPECT_TRUE(ProgramsStarted().empty());
    }
}

// A CD-ROM table copy shows its own block used: the run that wrote it took that block. A table
// page that names itself but shows its own block good is no copy, and with no other table page
// the zone has none: a High Level Format takes the factory marks, not that page's bitmap.
TEST_F(Identify, APageThatNamesItselfButShowsItsBlockGoodIsNoCopy)
{
    for (bool ownBlockBad : {true, false}) {
        SCOPED_TRACE(ownBlockBad ? "a copy" : "no copy");
        auto cfg = Config(sim::Revision::B, "K9F1G08U0X", 1);
        cfg.Channels[0].FactoryBad = {250};
        Make(cfg);
        const uint32_t page = 400 * 128;
        PutTable(0, page, ownBlockBad ? Part({77, 400}) : Part({77}), 0, page);
        rec.Settings.FlashTest = 4;
        engine.IdentifyAndLocateTables();
        EXPECT_EQ(rec.Passed, 1);
        // A copy brings its bitmap and its own block back; the factory scan brings the marks.
        EXPECT_EQ(BadBlocks(rec.Bitmaps[0], 512), ownBlockBad ? std::vector<uint32_t>{77} : std::vector<uint32_t>{250});
        EXPECT_EQ(ProgramsStarted().empty(), ownBlockBad);
    }
}

TEST_F(Identify, HighLevelFormatOnDownGradeFlashWithoutTablesFindsNothing)
{
    Make(Config(sim::Revision::C, "K9F1G08U0X", 2));
    rec.Settings.FlashTest = 4;
    rec.Settings.FlashTypeSel = 1;
    engine.IdentifyAndLocateTables();
    EXPECT_EQ(rec.Passed, 0);
    EXPECT_EQ(rec.ErrorCode, ErrNoBbt);
    EXPECT_EQ(rec.CeCount, 0);
    EXPECT_EQ(rec.CeList[0], 0);   // the list as it was
    EXPECT_EQ(rec.CeList[1], 1);
    EXPECT_EQ(BadBlocks(rec.Bitmaps[1], 512).size(), 512u);
    EXPECT_TRUE(ProgramsStarted().empty());
}

TEST_F(Identify, HighLevelFormatScansEachZoneWithoutATable)
{
    auto cfg = Config(sim::Revision::C, "K9G8G08U0X", 1);   // two zones
    cfg.Channels[0].FactoryBad = {10, 2048 + 5};
    Make(cfg);
    PutTable(0, 128, Part({33}));                           // zone 0 has its table
    rec.Settings.FlashTest = 5;
    engine.IdentifyAndLocateTables();
    EXPECT_EQ(rec.Passed, 1);
    EXPECT_EQ(BadBlocks(rec.Bitmaps[0], 4096), (std::vector<uint32_t>{33, 2048 + 5}));
    EXPECT_EQ(ProgramsStarted(), std::vector<std::string>{"factory-scan-mlc"});
}

TEST_F(Identify, ChipEnablesWithTooFewGoodBlocksAreDroppedInOrder)
{
    Make(Config(sim::Revision::C, "K9F1G08U0X", 3));
    rec.Settings.FlashTest = 1;
    KeepGood(rec.Bitmaps[0], 0, 65);   // one block more than a zone needs: kept
    KeepGood(rec.Bitmaps[1], 0, 64);   // exactly the minimum: dropped
    KeepGood(rec.Bitmaps[2], 100, 300);
    engine.IdentifyAndLocateTables();
    EXPECT_EQ(rec.Passed, 1);
    EXPECT_EQ(rec.CeCount, 2);
    EXPECT_EQ((std::vector<uint8_t>(rec.CeList, rec.CeList + 8)),
              (std::vector<uint8_t>{0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(Identify, TwoZoneGroupsPutTheSystemAreaIntoTheFirstGroup)
{
    AddRow(MakeRow("TWOGROUP-TEST", {0xAD, 0xD7, 0x94, 0x9A}, 1, 4, 4096));   // 4 zones
    auto cfg = Config(sim::Revision::C, "TWOGROUP-TEST", 1);
    cfg.Channels[4] = cfg.Channels[0];   // chip enables 0 and 4: the last one is above 3
    Make(cfg);
    ASSERT_EQ(rec.CeCount, 2);
    ASSERT_EQ(rec.CeList[1], 4);
    rec.Settings.FlashTest = 1;
    std::memset(rec.Bitmaps[0].Bits, 0x00, 512);   // chip enable 0: zones 0 and 1 all bad
    engine.IdentifyAndLocateTables();
    EXPECT_EQ(rec.Passed, 1);
    EXPECT_EQ(rec.ZoneGroups, 2);
    EXPECT_EQ(rec.CeList[0], 4);
    EXPECT_EQ(rec.CeList[1], 0);
    EXPECT_EQ(engine.SystemZone, 0);
    EXPECT_GT(engine.GroupCapacityMB[0], 0u);
    EXPECT_GT(engine.GroupCapacityMB[1], engine.GroupCapacityMB[0]);
}

TEST_F(Identify, TheRevisionBTablePointerIsHonouredOnlyWithinBounds)
{
    struct Case {
        int Ce;
        uint32_t Page;
        bool Marked;
    };
    const Case cases[] = {{1, 4 * 128, true}, {9, 4 * 128, false}, {1, 0xFFFFFF00, false}, {1, 0x10000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "chip enable " << c.Ce << " page " << std::hex << c.Page);
        Make(Config(sim::Revision::B, "K9F1G08U0X", 2));
        PutTable(0, 128, Part({}), c.Ce, c.Page);
        rec.Settings.FlashTest = 1;
        rec.Bitmaps[1].Bits[0] = 0xEF;   // block 4 of chip enable 1 bad
        TBlockBitmap before[kMaxChipEnables];
        std::memcpy(before, rec.Bitmaps, sizeof before);
        engine.IdentifyAndLocateTables();
        EXPECT_EQ(rec.Passed, 1);
        EXPECT_EQ(rec.Bitmaps[1].Bits[0], c.Marked ? 0xFF : 0xEF);
        EXPECT_EQ(std::memcmp(before + 2, rec.Bitmaps + 2, sizeof before - 2 * sizeof before[0]), 0);
    }
}

// Two-plane flash stores the CD-ROM table copy's block and its plane partner as a bad pair.
// The copy's block comes back on the table's pointer; the partner only when the copy in that
// block names itself and shows the partner good (the partner was good when the copy took its
// block), or the block reads erased with a passed status (an Erase went over it and not over
// the table's own block, which refused), and the partner carries no bad-block mark. A partner
// that failed a scan is bad in the copy too, with no mark on the block: it stays bad. A
// pointer to another chip enable brings back only the block it names.
TEST_F(Identify, TheTableCopysPlanePartnerComesBackOnlyOnTheCopysWord)
{
    enum class Copy { None, NoneReadFails, PartnerGood, PartnerBad, NamesAnotherPage, OtherPage };
    struct Case {
        const char* What;
        bool TwoPlane;
        Copy InBlock;
        bool PartnerMarked;
        int PointerCe;
        std::vector<uint32_t> Bad;   // chip enable 0, blocks 0..511
    };
    const Case cases[] = {
        {"two-plane, the copy shows the partner good", true, Copy::PartnerGood, false, 0, {}},
        {"two-plane, the partner failed the scan: bad in the copy, no mark", true, Copy::PartnerBad, false, 0, {4}},
        {"two-plane, the copy's block erased", true, Copy::None, false, 0, {}},
        {"two-plane, the copy's block erased, the partner marked", true, Copy::None, true, 0, {4}},
        {"two-plane, the copy's block reads erased but its read fails", true, Copy::NoneReadFails, false, 0, {4}},
        {"two-plane, a page that is no table in the copy's block", true, Copy::OtherPage, false, 0, {4}},
        {"two-plane, the block holds a table that is no copy of its own", true, Copy::NamesAnotherPage, false, 0, {4}},
        {"two-plane, the copy shows the partner good but the partner is marked", true, Copy::PartnerGood, true, 0, {4}},
        {"single plane", false, Copy::PartnerGood, false, 0, {4}},
        {"copy on the other chip enable", true, Copy::PartnerGood, false, 1, {4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        auto cfg = Config(sim::Revision::B, "K9F1G08U0X", 2);
        if (c.InBlock == Copy::NoneReadFails)
            cfg.Faults.Rules.push_back(sim::ParseFaultRule("read-fail 0 5 page 640"));
        Make(cfg);
        ActiveFeatures[FeatureTwoPlane] = c.TwoPlane ? 1 : 0;
        PutTable(0, 128, Part({4, 5}), c.PointerCe, 5 * 128);
        if (c.InBlock == Copy::OtherPage) {
            std::vector<uint8_t> other(rec.Flash.PageSize * 512u + 512, 0x5A);
            ASSERT_EQ(device->ProgramPage(0, 5 * 128, other), sim::FlashOp::Ok);
        } else if (c.InBlock != Copy::None && c.InBlock != Copy::NoneReadFails) {
            // The copy shows its own block as used.
            const std::vector<uint8_t> copyPart = c.InBlock == Copy::PartnerBad ? Part({4, 5}) : Part({5});
            PutTable(0, 5 * 128, copyPart, 0, c.InBlock == Copy::NamesAnotherPage ? 6 * 128 : 5 * 128);
        }
        if (c.PartnerMarked) {
            // The mark the station writes on a block that refused a page: zeros, header too.
            std::vector<uint8_t> mark(rec.Flash.PageSize * 512u + 512, 0x00);
            ASSERT_EQ(device->ProgramPage(0, 4 * 128, mark), sim::FlashOp::Ok);
        }
        rec.Settings.FlashTest = 1;
        engine.IdentifyAndLocateTables();
        EXPECT_EQ(rec.Passed, 1);
        EXPECT_EQ(BadBlocks(rec.Bitmaps[0], 512), c.Bad);
    }
    ActiveFeatures[FeatureTwoPlane] = 0;
}

// A read that passes with a few bits wrong leaves a table page the zone's table; a pattern
// programmed over the page without an erase (a Scan(Fast) over a block that refused its erase)
// does not. The pages as a format writes them: the primary shows block 9 bad, the backup,
// written after block 17 went bad, both. With neither taken a High Level Format has the
// factory marks (block 250).
TEST_F(Identify, AFewWrongBitsLeaveATablePageTakenAPatternOverItDoesNot)
{
    enum class Page { AsWritten, WrongBits, ManyWrongBits, Unreadable, Pattern, RandomPattern };
    struct Case {
        const char* What;
        Page Primary;
        Page Backup;
        std::vector<uint32_t> Bad;
    };
    const Case cases[] = {
        {"the primary with three wrong bits", Page::WrongBits, Page::AsWritten, {9}},
        {"the primary with 64 wrong bits", Page::ManyWrongBits, Page::AsWritten, {9}},
        {"both with wrong bits", Page::WrongBits, Page::WrongBits, {9}},
        {"the primary unreadable, the backup with wrong bits", Page::Unreadable, Page::WrongBits, {9, 17}},
        {"the primary under the fast pattern, the backup with 64 wrong bits", Page::Pattern, Page::ManyWrongBits,
         {9, 17}},
        {"the primary under a random pattern, the backup under the fast one", Page::RandomPattern, Page::Pattern,
         {250}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        auto cfg = Config(sim::Revision::C, "K9F1G08U0X", 1);
        cfg.Channels[0].FactoryBad = {250};
        Make(cfg);
        SetBad(rec.Bitmaps[0], 9);
        uint32_t primary = 0;
        uint32_t backup = 0;
        WriteTables(primary, backup, [&] { SetBad(rec.Bitmaps[0], 17); });
        for (const auto& [page, how] : {std::pair{primary, c.Primary}, std::pair{backup, c.Backup}}) {
            switch (how) {
            case Page::AsWritten: break;
            case Page::WrongBits: Rewrite(page, [&](std::vector<uint8_t>& b) { WrongBits(b, 3); }); break;
            case Page::ManyWrongBits: Rewrite(page, [&](std::vector<uint8_t>& b) { WrongBits(b, 64); }); break;
            case Page::Unreadable: {
                sim::FaultSpec faults;
                faults.Rules.push_back(sim::ParseFaultRule("read-fail 0 " + std::to_string(page / 128) + " page " +
                                                           std::to_string(page)));
                device->SetFaults(faults);
                break;
            }
            case Page::Pattern: Rewrite(page, [&](std::vector<uint8_t>& b) { ProgramOver(b, false); }); break;
            case Page::RandomPattern: Rewrite(page, [&](std::vector<uint8_t>& b) { ProgramOver(b, true); }); break;
            }
        }
        std::memset(rec.Bitmaps[0].Bits, 0xFF, sizeof rec.Bitmaps[0].Bits);   // as the station starts a run
        engine.IdentifyAndLocateTables();
        EXPECT_EQ(rec.Passed, 1);
        EXPECT_EQ(BadBlocks(rec.Bitmaps[0], 1024), c.Bad);
    }
}

// Flash 98 D5 94 32 has 2084 blocks in its zone: the primary table page carries a 512-byte
// bitmap slice, the backup page only the first 256 bytes (blocks 0..2047) and 0xFF after them.
// Taken without its primary, the backup leaves the blocks past its slice bad, not good: block
// 2060, which a scan found bad and nothing marks on the flash, is never used. Wrong bits do
// not make a backup page a primary, nor the other way round.
TEST_F(Identify, TheLongChipEnablesBackupPageLeavesTheBlocksPastItsSliceBad)
{
    AddRow(MakeRow("LONG-CE-4K", {0x98, 0xD5, 0x94, 0x32}, 1, 4, 1024));
    enum class Taken { Primary, PrimaryMarkWrong, Backup, BackupWrongBits, BackupMarkLost };
    std::vector<uint32_t> pastSliceBad = {5};
    for (uint32_t b = 2048; b < 2084; b++)
        pastSliceBad.push_back(b);
    const struct {
        const char* What;
        Taken Page;
        std::vector<uint32_t> Bad;
    } cases[] = {
        {"the primary", Taken::Primary, {5, 2060}},
        {"the primary, a wrong bit in its header byte 20", Taken::PrimaryMarkWrong, {5, 2060}},
        {"the backup, the primary's block erased", Taken::Backup, pastSliceBad},
        {"the backup with wrong bits in header byte 20 and where a record stands", Taken::BackupWrongBits,
         pastSliceBad},
        {"the backup, its header byte 20 read as 0xFF: still no record", Taken::BackupMarkLost, pastSliceBad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Make(Config(sim::Revision::C, "LONG-CE-4K", 1));
        ASSERT_EQ(engine.PagesPerCe, 0x41200u);
        SetBad(rec.Bitmaps[0], 5);
        SetBad(rec.Bitmaps[0], 2060);
        uint32_t primary = 0;
        uint32_t backup = 0;
        WriteTables(primary, backup, [] {});
        ASSERT_EQ(device->ReadPage(0, backup)[257], 0xFF);   // what the backup writer leaves
        const size_t header = DataBytes();
        switch (c.Page) {
        case Taken::Primary: break;
        case Taken::PrimaryMarkWrong:
            Rewrite(primary, [&](std::vector<uint8_t>& b) { b[header + 20] ^= 0x08; });
            break;
        case Taken::Backup: ASSERT_EQ(device->EraseBlock(0, primary), sim::FlashOp::Ok); break;
        case Taken::BackupWrongBits:
            ASSERT_EQ(device->EraseBlock(0, primary), sim::FlashOp::Ok);
            Rewrite(backup, [&](std::vector<uint8_t>& b) {
                b[header + 20] ^= 0x41;
                for (size_t i = 0x200; i < 0x280; i += 16)
                    b[i] ^= 0x02;
            });
            break;
        case Taken::BackupMarkLost:
            ASSERT_EQ(device->EraseBlock(0, primary), sim::FlashOp::Ok);
            Rewrite(backup, [&](std::vector<uint8_t>& b) { b[header + 20] = 0xFF; });
            break;
        }
        std::memset(rec.Bitmaps[0].Bits, 0xFF, sizeof rec.Bitmaps[0].Bits);
        engine.IdentifyAndLocateTables();
        EXPECT_EQ(rec.Passed, 1);
        EXPECT_EQ(BadBlocks(rec.Bitmaps[0], 2084), c.Bad);
    }
}

TEST_F(Identify, ZoneOffsetsPutTableAndDataAreasIntoOneWindow)
{
    Make(Config(sim::Revision::C, "HY27UT084G2X", 1));   // one zone of 0x40000 pages
    rec.Settings.FlashTest = 1;
    // Bad blocks 16..520 push the data area into the second 64K-page window.
    for (uint32_t b = 16; b <= 520; b++)
        rec.Bitmaps[0].Bits[b >> 3] &= static_cast<uint8_t>(~(1u << (b & 7)));
    engine.IdentifyAndLocateTables();
    EXPECT_EQ(rec.Passed, 1);
    EXPECT_EQ(engine.ZoneOffsets[0][0], 521u * 128);

    // The fix point has a bound; running into it is a failure of its own.
    Make(Config(sim::Revision::C, "HY27UT084G2X", 1));
    rec.Settings.FlashTest = 1;
    for (uint32_t b = 16; b <= 520; b++)
        rec.Bitmaps[0].Bits[b >> 3] &= static_cast<uint8_t>(~(1u << (b & 7)));
    engine.ZoneOffsetPassLimit = 1;
    engine.IdentifyAndLocateTables();
    EXPECT_EQ(rec.Passed, 0);
    EXPECT_EQ(rec.ErrorCode, ErrNoValidBlock);
    engine.ZoneOffsetPassLimit = 8;
}

TEST_F(Identify, RevisionBPlacesTheCdromAreaAndKeepsItsTableCopyOnAGoodBlock)
{
    FakeImage image(10 * 1024 * 1024);
    CdromImage = &image;
    Make(Config(sim::Revision::B, "HY27UT084G2X", 1));
    rec.Settings.FlashTest = 1;
    rec.Settings.CdromAutorun = 1;
    // Block 1537 lies where the table page's copy in the CD-ROM window would go.
    rec.Bitmaps[0].Bits[1537 >> 3] &= static_cast<uint8_t>(~(1u << (1537 & 7)));
    engine.IdentifyAndLocateTables();
    EXPECT_EQ(rec.Passed, 1);
    // 40 image blocks, 6 map blocks, the index block, under the spare top block.
    EXPECT_EQ(engine.IsoEnd, 2047u * 128);
    EXPECT_EQ(engine.IsoStart, 2007u * 128);
    EXPECT_EQ(engine.CdMapStart, 2001u * 128);
    EXPECT_EQ(engine.CdIndexStart, 2000u * 128);
    EXPECT_EQ(engine.CdZone, 0);
    EXPECT_EQ(engine.CdZoneCeIndex, 0);
    EXPECT_EQ(engine.ZoneOffsets[0][0], 128u);
}

// Two-plane flash addresses a block pair at its even block: the CD-ROM area's index block is an
// even block, whichever block the area's count would end on. Images of 40 to 43 blocks end it on
// blocks of both parities.
TEST_F(Identify, OnTwoPlaneFlashTheCdromIndexBlockIsAnEvenBlock)
{
    for (int64_t blocks = 40; blocks <= 43; blocks++) {
        SCOPED_TRACE(::testing::Message() << blocks << " image blocks");
        FakeImage image(blocks * 128 * 2048);
        CdromImage = &image;
        Make(Config(sim::Revision::B, "HY27UT084G2X", 1));
        ActiveFeatures[FeatureTwoPlane] = 1;
        rec.Settings.FlashTest = 1;
        rec.Settings.CdromAutorun = 1;
        engine.IdentifyAndLocateTables();
        EXPECT_EQ(rec.Passed, 1);
        EXPECT_EQ(engine.CdIndexStart / 128 % 2, 0u) << "index block " << engine.CdIndexStart / 128;
        EXPECT_LT(engine.CdIndexStart, engine.CdMapStart);
        EXPECT_GE(engine.CdIndexStart + 2 * 128, engine.CdMapStart);
        CdromImage = nullptr;
    }
    ActiveFeatures[FeatureTwoPlane] = 0;
}

TEST(AutoDetectPlane, SeventeenBytesOfOnePlaneMaskEveryChipEnable)
{
    for (int even : {16, 17}) {
        TPortRecord rec = MakePort(4, 0x200, 1, {0, 3});   // one zone: 256 bitmap bytes
        std::memset(rec.Bitmaps[0].Bits, 0x55, even);
        rec.Bitmaps[3].Bits[200] = 0x0F;
        rec.Bitmaps[3].Bits[1000] = 0x0F;
        TestEngine e;
        e.AttachPort(&rec);
        e.AutoDetectPlane();
        if (even == 16) {
            EXPECT_EQ(rec.Bitmaps[3].Bits[0], 0xFF);
            EXPECT_EQ(rec.Bitmaps[3].Bits[200], 0x0F);
        } else {
            EXPECT_EQ(rec.Bitmaps[0].Bits[100], 0x55);
            EXPECT_EQ(rec.Bitmaps[3].Bits[0], 0x55);
            EXPECT_EQ(rec.Bitmaps[3].Bits[200], 0x05);
            EXPECT_EQ(rec.Bitmaps[1].Bits[0], 0xFF);   // not a listed chip enable
        }
        EXPECT_EQ(rec.Bitmaps[3].Bits[1000], 0x0F);    // beyond the chip enable's blocks
    }
    // Seventeen bytes of the odd plane: only odd blocks stay good.
    TPortRecord rec = MakePort(4, 0x200, 1, {0});
    std::memset(rec.Bitmaps[0].Bits, 0xAA, 17);
    TestEngine e;
    e.AttachPort(&rec);
    e.AutoDetectPlane();
    EXPECT_EQ(rec.Bitmaps[0].Bits[200], 0xAA);
}

} // namespace
