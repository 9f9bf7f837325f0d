// Table identification against the simulated controller: stored tables, the factory scan of
// zones without one, dropped chip enables and zones, two zone groups, the revision-B table
// pointer and CD-ROM placement, the zone offsets; and the plane detection.
#include <gtest/gtest.h>

#include <cstring>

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
// block), or the block reads erased (an Erase went over it and not over the table's own block,
// which refused), and the partner carries no bad-block mark. A partner that failed a scan is
// bad in the copy too, with no mark on the block: it stays bad. A pointer to another chip
// enable brings back only the block it names.
TEST_F(Identify, TheTableCopysPlanePartnerComesBackOnlyOnTheCopysWord)
{
    enum class Copy { None, PartnerGood, PartnerBad, NamesAnotherPage, OtherPage };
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
        {"two-plane, a page that is no table in the copy's block", true, Copy::OtherPage, false, 0, {4}},
        {"two-plane, the block holds a table that is no copy of its own", true, Copy::NamesAnotherPage, false, 0, {4}},
        {"two-plane, the copy shows the partner good but the partner is marked", true, Copy::PartnerGood, true, 0, {4}},
        {"single plane", false, Copy::PartnerGood, false, 0, {4}},
        {"copy on the other chip enable", true, Copy::PartnerGood, false, 1, {4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Make(Config(sim::Revision::B, "K9F1G08U0X", 2));
        ActiveFeatures[FeatureTwoPlane] = c.TwoPlane ? 1 : 0;
        PutTable(0, 128, Part({4, 5}), c.PointerCe, 5 * 128);
        if (c.InBlock == Copy::OtherPage) {
            std::vector<uint8_t> other(rec.Flash.PageSize * 512u + 512, 0x5A);
            ASSERT_EQ(device->ProgramPage(0, 5 * 128, other), sim::FlashOp::Ok);
        } else if (c.InBlock != Copy::None) {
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
