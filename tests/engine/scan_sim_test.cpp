// The scan driver against the simulated controller: the programs of each test level and the
// progress they report, the channel alias check, the scan register, planes, the tables and
// their production record, and Scan(Fast).
#include <gtest/gtest.h>

#include <cstring>

#include "device/xram.h"
#include "engine/error_codes.h"
#include "engine/record/production_record.h"
#include "tests/engine/sim_port.h"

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

} // namespace
