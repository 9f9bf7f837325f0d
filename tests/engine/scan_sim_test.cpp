// The scan driver against the simulated controller: the programs of each test level and the
// progress they report, the channel alias check, the scan register, planes, the tables and
// their production record, and Scan(Fast).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "device/xram.h"
#include "engine/error_codes.h"
#include "engine/record/production_record.h"
#include "tests/engine/sim_port.h"
#include "tests/support/table_page.h"

using namespace enginetest;

namespace {

class Scan : public SimPortTest {
protected:
    // The chip enable's first table page (tag F9 at a block start of the table area), or
    // an empty vector.
    std::vector<uint8_t> TablePage(int channel) const
    {
        const uint32_t dataBytes = rec.Flash.PageSize * 512u;
        for (uint32_t block = 1; block < 4; block++) {
            std::vector<uint8_t> page = device->ReadPage(channel, block * 128);
            if (page.size() > dataBytes + 4 && page[dataBytes + 4] == 0xF9 && page[dataBytes + 2] == 0xFF)
                return page;
        }
        return {};
    }
    // The table page of a zone as its readers find it: the first block-start page of the zone
    // that reads as a table.
    testsupport::TablePageView ZoneTable(int channel, uint32_t zone, uint32_t* at = nullptr) const
    {
        const uint32_t dataBytes = rec.Flash.PageSize * 512u;
        for (uint32_t p = zone * 0x40000; p < (zone + 1) * 0x40000; p += 128) {
            if (!device->IsProgrammed(channel, p))
                continue;
            testsupport::TablePageView view = testsupport::DecodeTablePage(device->ReadPage(channel, p), dataBytes);
            if (view.IsTable) {
                if (at != nullptr)
                    *at = p;
                return view;
            }
        }
        return {};
    }
    // Fault rules from now on.
    void Faults(const std::vector<std::string>& rules)
    {
        sim::FaultSpec spec;
        for (const std::string& r : rules)
            spec.Rules.push_back(sim::ParseFaultRule(r));
        device->SetFaults(spec);
    }
    void SetUp() override
    {
        SimPortTest::SetUp();
        // A scan as the defaults run it, without stored tables unless a test asks.
        settings = MakePort(4, 128).Settings;
        settings.FlashTest = 1;
        settings.RsvBadBlkTable = 0;
        settings.ScanSpeed = 0;
        settings.RandomSeed = 5;
    }
    // A fresh device and port, and the engine's progress back at the start of a run.
    void MakeScan(const sim::DeviceConfig& cfg)
    {
        Make(cfg);
        rec.Settings = settings;
        engine.Progress = 0;
        engine.SegmentStart = 0;
        engine.SegmentEnd = 0;
        engine.FinalReported = false;
        engine.Reports.clear();
    }
    TOptionSettings settings;
};

struct LevelCase {
    uint8_t TestPattern;
    std::vector<int32_t> Reports;
    std::vector<std::string> Programs;
};

TEST_F(Scan, EachTestLevelRunsItsStepsAndReportsTheirProgress)
{
    const std::string e = "erase", v = "verify", w0 = "write-pattern-00", w1 = "write-pattern-01",
                      w2 = "write-pattern-02", r = "write-random";
    const LevelCase cases[] = {
        {0, {19, 38, 57, 76, 95}, {e, w2, v, e, w1, v, e, w0, v, e, w0, v, e}},
        {1, {23, 46, 69, 95}, {e, w2, v, e, w0, v, e, w0, v, e}},
        {2, {31, 62, 95}, {e, w0, v, e, w0, v, e}},
        {3, {47, 95}, {e, w2, v, e}},
        {4, {47, 95}, {e, w2, v, e}},
        {5, {47, 95}, {e, r, v, e}},
        {6, {95}, {e, e}},   // no pattern step: erased twice, tables built
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "TestPattern " << int(c.TestPattern));
        auto cfg = Config(sim::Revision::C, "K9F1G08U0X", 1);
        cfg.Channels[0].FactoryBad = {3, 301};
        MakeScan(cfg);
        rec.Settings.TestPattern = c.TestPattern;
        engine.Reports.clear();
        std::vector<uint8_t> switchSeen;
        drive->AfterRequest = [&](const platform::ScsiRequest& req) {
            if (IsJump(req))
                switchSeen.push_back(device->ReadRam(xram::ScanSwitch, 1)[0]);
        };
        ASSERT_TRUE(engine.ScanDriver(95));
        drive->AfterRequest = nullptr;
        EXPECT_EQ(engine.Reports, c.Reports);
        EXPECT_EQ(ProgramsStarted(), c.Programs);
        EXPECT_EQ(rec.Passed, 1);
        EXPECT_EQ(rec.BadBlockCount, 2u);
        // The switch is 1 only around the random-data steps of levels 5 and 6.
        bool switched = std::find(switchSeen.begin(), switchSeen.end(), 1) != switchSeen.end();
        EXPECT_EQ(switched, c.TestPattern == 4 || c.TestPattern == 5);
        EXPECT_EQ(device->ReadRam(xram::ScanSwitch, 1)[0], 0);
        // The table page with the bitmap and the production record; nothing else is left.
        std::vector<uint8_t> page = TablePage(0);
        ASSERT_FALSE(page.empty());
        EXPECT_EQ(page[0], 0xF7);              // block 3 bad
        EXPECT_EQ(page[301 / 8], 0xDF);        // block 301 bad
        uint8_t record[kProductionRecordSize];
        std::memcpy(record, page.data() + 0x200, sizeof record);
        TProductionRecord pr = DecodeProductionRecord(record);
        EXPECT_EQ(pr.FormatMode, 1);
        EXPECT_EQ(pr.TestLevel, c.TestPattern);
        EXPECT_EQ(pr.CeCount, 1);
        EXPECT_EQ(pr.FirstAreaSize, rec.DiskSizeMB);
        EXPECT_FALSE(device->IsProgrammed(0, 200 * 128 + 7));
    }
}

TEST_F(Scan, TwoChipEnablesShareTheProgress)
{
    auto cfg = Config(sim::Revision::C, "K9F1G08U0X", 2);
    cfg.Channels[0].FactoryBad = {3};
    cfg.Channels[1].FactoryBad = {5, 6};
    MakeScan(cfg);
    ASSERT_EQ(rec.CeCount, 2);
    rec.Settings.TestPattern = 0;
    ASSERT_TRUE(engine.ScanDriver(95));
    EXPECT_EQ(engine.Reports, (std::vector<int32_t>{9, 18, 27, 36, 95}));
    EXPECT_EQ(rec.BadBlockCount, 3u);
    EXPECT_EQ(BadBlocks(rec.Bitmaps[1], 512), (std::vector<uint32_t>{5, 6}));
    EXPECT_FALSE(TablePage(0).empty());
    EXPECT_FALSE(TablePage(1).empty());
    EXPECT_EQ(device->SelectedChannel(), 0);
}

TEST_F(Scan, AliasedChannelsAreFound)
{
    struct Case {
        std::set<uint32_t> Bad;
        bool Passes;
    };
    // Block 384 holds the last test page: a bad block there reads back differently, and one
    // page that differs is enough to pass.
    for (const Case& c : {Case{{}, false}, Case{{384}, true}}) {
        auto cfg = Config(sim::Revision::C, "K9F1G08U0X", 2);
        cfg.Channels[0].FactoryBad = c.Bad;
        cfg.Channels[1].AliasOf = 0;
        MakeScan(cfg);
        ASSERT_EQ(rec.CeCount, 2);
        rec.Settings.TestPattern = 6;
        EXPECT_EQ(engine.ScanDriver(95), c.Passes);
        if (!c.Passes) {
            EXPECT_EQ(rec.ErrorCode, ErrChannel);
        }
    }
}

TEST_F(Scan, TheScanRegisterCarriesTheEccBitsWhileTheScanRuns)
{
    MakeScan(Config(sim::Revision::C, "K9F1G08U0X", 1));
    rec.Settings.EccBits = 3;
    rec.Settings.TestPattern = 3;
    device->WriteRam(xram::FlashModeReg, {0x2C});
    std::vector<uint8_t> seen;
    drive->AfterRequest = [&](const platform::ScsiRequest& req) {
        if (IsJump(req))
            seen.push_back(device->ReadRam(xram::FlashModeReg, 1)[0]);
    };
    ASSERT_TRUE(engine.ScanDriver(95));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 0x33);
    EXPECT_EQ(device->ReadRam(xram::FlashModeReg, 1)[0], 0x23);
}

TEST_F(Scan, PlaneZeroLeavesTheOddBlocksAlone)
{
    MakeScan(Config(sim::Revision::C, "K9F1G08U0X", 1));
    rec.Settings.TestPlane = 2;
    rec.Settings.TestPattern = 2;
    std::vector<uint8_t> scribble(2048 + 512, 0x12);
    device->ProgramPage(0, 7 * 128 + 5, scribble);
    device->ProgramPage(0, 8 * 128 + 5, scribble);
    ASSERT_TRUE(engine.ScanDriver(95));
    EXPECT_TRUE(device->IsProgrammed(0, 7 * 128 + 5));    // never erased
    EXPECT_FALSE(device->IsProgrammed(0, 8 * 128 + 5));
    for (const sim::TraceEntry& e : device->Trace())
        if (e.Kind == "jump") {
            EXPECT_EQ(e.Note.find("failed"), std::string::npos) << e.Note;   // no odd block tried
        }
    std::vector<uint8_t> page = TablePage(0);
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page[0], 0x55);
    EXPECT_EQ(page[63], 0x55);
    EXPECT_EQ(rec.BadBlockCount, 256u);
}

TEST_F(Scan, PlaneAutoDetectMasksAOnePlaneDevice)
{
    auto cfg = Config(sim::Revision::C, "K9F1G08U0X", 1);
    for (uint32_t b = 1; b < 512; b += 2)
        if (b != 201 && b != 203)
            cfg.Channels[0].FactoryBad.insert(b);   // the odd plane is dead but for two blocks
    MakeScan(cfg);
    rec.Settings.TestPlane = 1;
    rec.Settings.TestPattern = 6;
    ASSERT_TRUE(engine.ScanDriver(95));
    EXPECT_EQ(BadBlocks(rec.Bitmaps[0], 512).size(), 256u);   // the two are masked as well
    EXPECT_EQ(TablePage(0)[0], 0x55);
}

TEST_F(Scan, NoZoneKeepingItsReserveMeansNoTable)
{
    MakeScan(Config(sim::Revision::C, "K9F1G08U0X", 1));
    rec.Settings.TestPattern = 6;
    rec.Settings.SinglePlaneRsvBlk = 100000;
    device->WriteRam(xram::FlashModeReg, {0x10});
    EXPECT_FALSE(engine.ScanDriver(95));
    EXPECT_EQ(rec.ErrorCode, ErrBuildBbt);
    EXPECT_TRUE(TablePage(0).empty());
    EXPECT_EQ(device->ReadRam(xram::FlashModeReg, 1)[0] & 0x10, 0);   // the scan bit is cleared
    EXPECT_EQ(engine.Reports, std::vector<int32_t>{});
}

struct FastCase {
    uint8_t TestPattern;
    std::vector<std::string> Programs;
    bool Switch;
};

TEST_F(Scan, FastScanSetsTheDiskSizeAndWritesNoTable)
{
    const FastCase cases[] = {
        {0, {"erase", "write-4page", "verify-4page"}, false},
        {1, {"erase", "write-4page-random", "verify-4page-random"}, true},
        {7, {"erase", "write-4page", "verify-4page"}, false},   // another value runs as the fixed pattern
    };
    for (const FastCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "TestPattern " << int(c.TestPattern));
        auto cfg = Config(sim::Revision::C, "K9F1G08U0X", 1);
        cfg.Channels[0].FactoryBad = {40};
        MakeScan(cfg);
        rec.Settings.FlashTest = 2;
        rec.Settings.TestPattern = c.TestPattern;
        rec.DiskSizeMB = 0xFFFF;
        engine.Reports.clear();
        bool switched = false;
        drive->AfterRequest = [&](const platform::ScsiRequest& req) {
            if (IsJump(req) && device->ReadRam(xram::ScanSwitch, 1)[0] == 1)
                switched = true;
        };
        ASSERT_TRUE(engine.ScanDriver(95));
        drive->AfterRequest = nullptr;
        EXPECT_EQ(ProgramsStarted(), c.Programs);
        EXPECT_EQ(engine.Reports, (std::vector<int32_t>{47, 95}));
        EXPECT_EQ(switched, c.Switch);
        EXPECT_EQ(rec.BadBlockCount, 1u);
        // (492 data blocks - 1 bad - 3 held back - a reserve of 30) / 4 blocks per MB.
        EXPECT_EQ(rec.DiskSizeMB, 114u);
        EXPECT_TRUE(TablePage(0).empty());
    }
}

TEST_F(Scan, TheNextRunFindsTheTables)
{
    for (uint8_t keep : {1, 0}) {
        SCOPED_TRACE(::testing::Message() << "RsvBadBlkTable " << int(keep));
        auto cfg = Config(sim::Revision::C, "K9F1G08U0X", 1);
        cfg.Channels[0].FactoryBad = {3};
        cfg.Faults.Rules.push_back(sim::ParseFaultRule("erase-fail 0 50"));
        MakeScan(cfg);
        rec.Settings.TestPattern = 6;
        ASSERT_TRUE(engine.ScanDriver(95));
        EXPECT_EQ(BadBlocks(rec.Bitmaps[0], 512), (std::vector<uint32_t>{3, 50}));
        // Block 50 erases again; only the table remembers it.
        device->SetFaults({});
        rec.Settings.RsvBadBlkTable = keep;
        for (TBlockBitmap& b : rec.Bitmaps)
            std::memset(b.Bits, 0xFF, sizeof b.Bits);
        ASSERT_TRUE(engine.ScanDriver(95));
        const std::vector<uint32_t> expected = keep ? std::vector<uint32_t>{3, 50} : std::vector<uint32_t>{3};
        EXPECT_EQ(BadBlocks(rec.Bitmaps[0], 512), expected);
    }
}

TEST_F(Scan, ACommandFailureDuringATableWriteEndsTheScanAndMarksNoBlock)
{
    // Two zones: the table of zone 0 meets the failure, zone 1 must get none after it.
    struct Case {
        const char* Rule;
        bool ArmAtWrite;   // set the rule when the table page has gone out
    };
    const Case cases[] = {
        {"fail write-page attempts 3", false},
        {"fail last-result attempts 3", true},
        {"fail read-page attempts 3", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Rule);
        auto cfg = Config(sim::Revision::C, "K9K8G08U0X", 1);
        cfg.Channels[0].FactoryBad = {9, 2048 + 9};
        MakeScan(cfg);
        rec.Settings.TestPattern = 6;
        bool armed = false;
        if (c.ArmAtWrite) {
            drive->AfterRequest = [&](const platform::ScsiRequest& req) {
                if (!armed && req.Cdb[0] == 0xFF && req.Cdb[1] == 0x03) {
                    armed = true;
                    Faults({c.Rule});
                }
            };
        } else {
            Faults({c.Rule});
        }
        EXPECT_FALSE(engine.ScanDriver(95));
        drive->AfterRequest = nullptr;
        EXPECT_EQ(rec.Passed, 0);
        EXPECT_EQ(rec.ErrorCode, ErrLink);
        EXPECT_EQ(BadBlocks(rec.Bitmaps[0], 4096), (std::vector<uint32_t>{9, 2048 + 9}));
        EXPECT_FALSE(ZoneTable(0, 1).IsTable);
    }
}

TEST_F(Scan, AZoneWhoseTableFindsNoBlockIsNeverCountedAsWritten)
{
    // Every block of zone 0's table area passes the scan but reads the table page back wrong.
    const std::vector<std::string> refuse = {"corrupt 0 1 page 128", "corrupt 0 2 page 256", "corrupt 0 3 page 384"};
    for (const char* row : {"K9K8G08U0X", "K9F1G08U0X"}) {
        SCOPED_TRACE(row);
        MakeScan(Config(sim::Revision::C, row, 1));
        rec.Settings.TestPattern = 6;
        Faults(refuse);
        const bool twoZones = std::string(row) == "K9K8G08U0X";
        EXPECT_EQ(engine.ScanDriver(95), twoZones);
        EXPECT_FALSE(ZoneTable(0, 0).IsTable);
        EXPECT_EQ(engine.BbtPages[0][0], 0xFFFFu);
        EXPECT_EQ(BadBlocks(rec.Bitmaps[0], 8), (std::vector<uint32_t>{1, 2, 3}));
        if (twoZones) {
            EXPECT_TRUE(ZoneTable(0, 1).IsTable);
            EXPECT_EQ(rec.ErrorCode, 0xFF);
        } else {
            EXPECT_EQ(rec.ErrorCode, ErrBuildBbt);
        }
    }
}

TEST_F(Scan, ATableBlockThatGoesBadLeavesEveryTableWithTheFinalCapacity)
{
    // Two chip enables. The first table block of chip enable 0 reads its page back wrong and
    // goes bad, which costs the disk 2 MB; the tables of both chip enables, the one retried
    // on the next block and the one written after it, record the size the run reports.
    auto cfg = Config(sim::Revision::B, "HY27UF082G2X", 2);
    cfg.Channels[0].FactoryBad = {129, 518, 595};
    MakeScan(cfg);
    rec.Settings.TestPattern = 4;
    ASSERT_TRUE(engine.ScanDriver(95));
    const uint32_t unharmed = rec.DiskSizeMB;

    MakeScan(cfg);
    rec.Settings.TestPattern = 4;
    Faults({"corrupt 0 1 bits 3"});
    ASSERT_TRUE(engine.ScanDriver(95));
    ASSERT_LT(rec.DiskSizeMB, unharmed);
    const uint32_t dataBytes = rec.Flash.PageSize * 512u;
    for (int ce : {0, 1}) {
        SCOPED_TRACE(ce);
        const testsupport::TablePageView table =
            testsupport::DecodeTablePage(device->ReadPage(ce, engine.BbtPages[ce][0]), dataBytes);
        ASSERT_TRUE(table.IsTable);
        EXPECT_EQ(table.Record.FirstAreaSize, rec.DiskSizeMB);
    }
}

TEST_F(Scan, TheBackupTablePageIsWrittenAndReadBack)
{
    auto cfg = Config(sim::Revision::C, "K9F1G08U0X", 1);
    cfg.Channels[0].FactoryBad = {30};
    MakeScan(cfg);
    SetBad(rec, 0, 30);
    engine.SelectZone(false, 0, 0);
    const uint32_t capacity = engine.ComputeCapacity();
    uint32_t at = 0;
    ASSERT_TRUE(engine.BuildBackupBadBlkTbl(0, true, at));
    EXPECT_EQ(at, engine.AreaPages[6]);
    const uint32_t dataBytes = rec.Flash.PageSize * 512u;
    testsupport::TablePageView page = testsupport::DecodeTablePage(device->ReadPage(0, at), dataBytes);
    EXPECT_TRUE(page.IsTable);
    EXPECT_EQ(page.BackupCapacity, capacity);
    EXPECT_EQ(page.BackupByte20, 0x00);
    EXPECT_EQ(page.Bitmap, std::vector<uint8_t>(rec.Bitmaps[0].Bits, rec.Bitmaps[0].Bits + 256));
    EXPECT_EQ(page.Record.FirstAreaSize, 0xFFFF);   // no production record on the backup
    EXPECT_FALSE(page.HasCdPointer);
    EXPECT_TRUE(page.StrayData.empty());

    // Rewritten where it was recorded.
    uint32_t again = 0;
    ASSERT_TRUE(engine.BuildBackupBadBlkTbl(0, false, again));
    EXPECT_EQ(again, at);
    EXPECT_TRUE(testsupport::DecodeTablePage(device->ReadPage(0, at), dataBytes).IsTable);

    // A rewrite its block reads back wrong does not move on: the blocks after it hold the
    // zone's other tables and its files. The block is marked and the zone has no backup.
    const uint32_t block = at / 128;
    const std::vector<uint8_t> next(dataBytes + 512, 0x3C);
    ASSERT_EQ(device->ProgramPage(0, at + 128, next), sim::FlashOp::Ok);
    Faults({"corrupt 0 " + std::to_string(block) + " page " + std::to_string(at)});
    uint32_t moved = 0;
    EXPECT_FALSE(engine.BuildBackupBadBlkTbl(0, false, moved));
    EXPECT_TRUE(IsBad(rec, 0, block));
    EXPECT_EQ(engine.BackupBbtPages[0][0], 0xFFFFFFFFu);
    EXPECT_EQ(device->ReadPage(0, at + 128), next);
    EXPECT_EQ(rec.ErrorCode, 0xFF);
}

TEST_F(Scan, AFailedSelectEndsTheScan)
{
    // After the first chip enable's table the select of the second fails: its table would go
    // to the chip still selected.
    auto cfg = Config(sim::Revision::C, "K9F1G08U0X", 2);
    MakeScan(cfg);
    rec.Settings.TestPattern = 6;
    bool armed = false;
    drive->AfterRequest = [&](const platform::ScsiRequest& req) {
        if (!armed && req.Cdb[0] == 0xFF && req.Cdb[1] == 0x03 && device->SelectedChannel() == 0 &&
            ZoneTable(0, 0).IsTable) {
            armed = true;
            Faults({"fail select-channel attempts 3"});
        }
    };
    EXPECT_FALSE(engine.ScanDriver(95));
    drive->AfterRequest = nullptr;
    EXPECT_TRUE(armed);
    EXPECT_EQ(rec.ErrorCode, ErrLink);
    uint32_t at = 0;
    testsupport::TablePageView first = ZoneTable(0, 0, &at);
    ASSERT_TRUE(first.IsTable);
    EXPECT_EQ(at, 128u);
    EXPECT_FALSE(ZoneTable(1, 0).IsTable);

    // Identification's select fails: nothing of the scan runs.
    MakeScan(cfg);
    rec.Settings.TestPattern = 6;
    rec.Settings.RsvBadBlkTable = 1;
    Faults({"fail select-channel from 1"});
    EXPECT_FALSE(engine.ScanDriver(95));
    EXPECT_EQ(rec.ErrorCode, ErrLink);
    EXPECT_TRUE(ProgramsStarted().empty());
}

// A scan that keeps the tables passes over the block its old table stands in (block 1 here,
// where a scan without kept tables put it) until its new table is written, and then tests it at
// the run's level as it tested every other block: a failure there is found and recorded in the
// table that readers find. With block 0 refusing its erase the zone's areas start at block 1, so
// the new table does not go there; a read failure of one page is met by no table write at all.
TEST_F(Scan, TheBlockTheOldTableStoodInIsTestedAtTheRunsLevel)
{
    const struct {
        std::vector<std::string> Rules;
        uint8_t TestPattern;
        std::vector<uint32_t> Bad;
    } cases[] = {
        {{"erase-fail 0 0", "program-fail 0 1"}, 0, {0, 1}},
        {{"erase-fail 0 0", "program-fail 0 1"}, 3, {0, 1}},
        {{"erase-fail 0 0", "program-fail 0 1"}, 4, {0, 1}},
        {{"read-fail 0 1 page 130"}, 3, {1}},
        {{"read-fail 0 1 page 130"}, 6, {}},   // no test level: nothing reads the page
        {{"erase-fail 0 1"}, 2, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Rules.back() << ", TestPattern " << int(c.TestPattern));
        MakeScan(Config(sim::Revision::C, "K9F1G08U0X", 1));
        rec.Settings.TestPattern = 3;
        ASSERT_TRUE(engine.ScanDriver(95));
        ASSERT_EQ(engine.BbtPages[0][0], 128u);
        Faults(c.Rules);
        for (TBlockBitmap& b : rec.Bitmaps)
            std::memset(b.Bits, 0xFF, sizeof b.Bits);
        rec.Settings.RsvBadBlkTable = 1;
        rec.Settings.TestPattern = c.TestPattern;
        ASSERT_TRUE(engine.ScanDriver(95));
        EXPECT_EQ(BadBlocks(rec.Bitmaps[0], 512), c.Bad);
        uint32_t at = 0;
        const testsupport::TablePageView table = ZoneTable(0, 0, &at);
        ASSERT_TRUE(table.IsTable);
        EXPECT_EQ(at, engine.BbtPages[0][0]);
        TBlockBitmap shown;
        std::memset(shown.Bits, 0xFF, sizeof shown.Bits);
        std::copy(table.Bitmap.begin(), table.Bitmap.end(), shown.Bits);
        EXPECT_EQ(BadBlocks(shown, 512), c.Bad);
        // Every good block is left erased, the table's own but.
        for (uint32_t block = 0; block < 8; block++) {
            if (block * 128 != at && std::find(c.Bad.begin(), c.Bad.end(), block) == c.Bad.end()) {
                EXPECT_FALSE(device->IsProgrammed(0, block * 128)) << "block " << block;
            }
        }
    }
}

// The block the zone's old table stands in refuses its erase once the new table is written:
// it turns bad, the zone's areas start a block further on, past that table, and the table is
// written again there. When no block of the areas takes it (here each reads its page back
// wrong), the table written before must not stay on the flash: it shows the block good.
TEST_F(Scan, AnEarlierTableGoesAlsoWhenTheRewriteFindsNoBlock)
{
    MakeScan(Config(sim::Revision::C, "K9F1G08U0X", 1));
    rec.Settings.TestPattern = 3;
    ASSERT_TRUE(engine.ScanDriver(95));
    ASSERT_EQ(engine.BbtPages[0][0], 128u);
    Faults({"erase-fail 0 0", "erase-fail 0 1", "corrupt 0 3 page 384", "corrupt 0 4 page 512",
            "corrupt 0 5 page 640"});
    for (TBlockBitmap& b : rec.Bitmaps)
        std::memset(b.Bits, 0xFF, sizeof b.Bits);
    rec.Settings.RsvBadBlkTable = 1;
    EXPECT_FALSE(engine.ScanDriver(95));
    EXPECT_EQ(rec.ErrorCode, ErrBuildBbt);
    EXPECT_EQ(BadBlocks(rec.Bitmaps[0], 8), (std::vector<uint32_t>{0, 1, 3, 4, 5}));
    EXPECT_FALSE(ZoneTable(0, 0).IsTable);
    EXPECT_EQ(engine.BbtPages[0][0], 0xFFFFu);
}

// The blocks identification kept are passed over while the run erases and tests, and come back
// after: only those it hid. A kept block that was bad by then (the run took it out with its bad
// plane partner, or found it bad) stays bad when the others come back.
TEST_F(Scan, AKeptBlockTheRunFoundBadStaysBadWhenTheKeptBlocksComeBack)
{
    MakeScan(Config(sim::Revision::C, "K9F1G08U0X", 1));
    engine.KeptBlocks = {{0, 0, 5 * 128, false}, {0, 0, 6 * 128, false}};
    engine.MarkBlockBad(0, 5 * 128);
    {
        TFlashEngine::TKeptBlocksHidden kept(engine);
        EXPECT_TRUE(engine.IsBlockBad(0, 5 * 128));
        EXPECT_TRUE(engine.IsBlockBad(0, 6 * 128));
        ASSERT_TRUE(engine.EraseAll(rec.Bitmaps[0]));
        kept.Show();
        EXPECT_TRUE(engine.IsBlockBad(0, 5 * 128));
        EXPECT_FALSE(engine.IsBlockBad(0, 6 * 128));
        kept.Show();   // again, as its end does
        EXPECT_TRUE(engine.IsBlockBad(0, 5 * 128));
    }
    EXPECT_EQ(BadBlocks(rec.Bitmaps[0], 512), (std::vector<uint32_t>{5}));
}

} // namespace
