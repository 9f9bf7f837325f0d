// Whole runs of Erase, Scan and Scan(Fast) on simulated devices with one and two chip enables
// and factory bad blocks: one port's production in a worker thread (mastrel-sim produce), in
// a working directory the kit lays out, judged on the simulated flash afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "console/records/flash_desc.h"
#include "engine/error_codes.h"
#include "engine/record/production_record.h"
#include "kit/layout.h"
#include "sim/produce/produce.h"
#include "sim/simdir.h"
#include "tests/support/run_command.h"

namespace {

constexpr uint32_t kBlocks = 512;   // K9F1G08U0X: 128 MB of 2 KB pages per chip enable

class Production : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "mastrel-e2e-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        work = pattern;
        kit::KitOptions options;
        options.FlashDes = MASTREL_SOURCE_DIR "/kit/740flash.des";
        options.Sim = false;
        std::ostringstream log;
        kit::LayOutWorkingDirectory(work, options, log);
        simPath = work + "/sim";
        dir = std::make_unique<sim::SimDir>(simPath);
        // One chip enable (E) and two (F), with factory bad blocks.
        dir->CreateDevice(Device("one", sim::Revision::C, 1, {{3, 200}}));
        dir->CreateDevice(Device("two", sim::Revision::B, 2, {{7}, {2, 300, 511}}));
        dir->Plug("one", 'E');
        dir->Plug("two", 'F');
    }
    void TearDown() override
    {
        dir.reset();
        std::error_code ec;
        std::filesystem::remove_all(work, ec);
    }

    static sim::DeviceConfig Device(const std::string& name, sim::Revision rev, int channels,
                                    std::vector<std::set<uint32_t>> bad)
    {
        sim::FlashPart part;
        const uint8_t id[6] = {0xEC, 0xF1, 0x80, 0x15, 0x00, 0x00};   // K9F1G08U0X
        std::copy(id, id + 6, part.Id);
        part.SectorsPerPage = 4;
        part.CeSizeMB = 128;
        part.Cell = 3;
        part.Name = "K9F1G08U0X";
        auto cfg = sim::DeviceConfig::Standard(name, rev, part, channels);
        for (size_t c = 0; c < bad.size(); c++)
            cfg.Channels[c].FactoryBad = bad[c];
        return cfg;
    }

    produce::Result Run(char letter, int mode, int level = -1, uint32_t stopAtJump = 0)
    {
        produce::Options o;
        o.SimDir = simPath;
        o.Letter = letter;
        o.WorkDir = work;
        o.Mode = mode;
        o.Level = level;
        o.NoPauses = true;
        o.StopAtJump = stopAtJump;
        std::ostringstream out;
        produce::Result r = produce::Run(o, out);
        produce::PrintResult(r, out);
        output = out.str();
        return r;
    }

    // The device as the run left it.
    std::unique_ptr<sim::Device> Look(const std::string& name) const { return dir->Snapshot(name); }

    // The bad-block-table page of a chip enable (tag F9 in the table area), or nothing.
    static std::vector<uint8_t> TablePage(const sim::Device& d, int channel)
    {
        for (uint32_t block = 1; block < 4; block++) {
            std::vector<uint8_t> page = d.ReadPage(channel, block * 128);
            if (page.size() == 2048 + 512 && page[2048 + 4] == 0xF9 && page[2048 + 2] == 0xFF)
                return page;
        }
        return {};
    }

    // Pages programmed in a chip enable (one page looked at per block: its first and a middle one).
    static int ProgrammedBlocks(const sim::Device& d, int channel)
    {
        int n = 0;
        for (uint32_t b = 0; b < kBlocks; b++)
            n += d.IsProgrammed(channel, b * 128) || d.IsProgrammed(channel, b * 128 + 77);
        return n;
    }

    std::string work;
    std::string simPath;
    std::unique_ptr<sim::SimDir> dir;
    std::string output;
};

TEST_F(Production, EraseReportsItsStepsAndLeavesEveryGoodBlockErased)
{
    // A scan first, so there is something to erase: its tables.
    ASSERT_TRUE(Run('F', 1, 2).Passed);
    ASSERT_FALSE(TablePage(*Look("two"), 1).empty());

    produce::Result one = Run('E', 0);
    EXPECT_TRUE(one.Passed);
    EXPECT_EQ(one.Progress, std::vector<int32_t>{100});
    produce::Result two = Run('F', 0);
    EXPECT_TRUE(two.Passed);
    EXPECT_EQ(two.ErrorCode, 0xFF);
    EXPECT_EQ(two.Progress, (std::vector<int32_t>{50, 100}));
    EXPECT_NE(output.find("progress 50\nprogress 100\n"), std::string::npos);
    auto d = Look("two");
    EXPECT_EQ(ProgrammedBlocks(*d, 0), 0);
    EXPECT_EQ(ProgrammedBlocks(*d, 1), 0);
    // The erase found the factory bad blocks.
    for (uint32_t b : {2u, 300u, 511u})
        EXPECT_EQ(two.Port.Bitmaps[1].Bits[b >> 3] & (1u << (b & 7)), 0u) << b;
}

TEST_F(Production, ScanAtEachLevelLeavesTablesWithTheProductionRecord)
{
    struct Level {
        int TestPattern;
        std::vector<int32_t> One;   // one chip enable
        std::vector<int32_t> Two;   // two chip enables
    };
    const Level levels[] = {
        {0, {19, 38, 57, 76, 95, 100}, {9, 18, 27, 36, 95, 100}},
        {1, {23, 46, 69, 95, 100}, {11, 22, 33, 95, 100}},
        {2, {31, 62, 95, 100}, {15, 30, 95, 100}},
        {3, {47, 95, 100}, {23, 95, 100}},
        {4, {47, 95, 100}, {23, 95, 100}},
        {5, {47, 95, 100}, {23, 95, 100}},
    };
    for (const Level& l : levels) {
        SCOPED_TRACE(::testing::Message() << "TestPattern " << l.TestPattern);
        produce::Result one = Run('E', 1, l.TestPattern);
        EXPECT_TRUE(one.Passed) << output;
        EXPECT_EQ(one.Progress, l.One);
        EXPECT_EQ(one.BadBlockCount, 2u);
        produce::Result two = Run('F', 1, l.TestPattern);
        EXPECT_TRUE(two.Passed) << output;
        EXPECT_EQ(two.Progress, l.Two);
        EXPECT_EQ(two.BadBlockCount, 4u);

        auto d = Look("two");
        for (int ce : {0, 1}) {
            std::vector<uint8_t> page = TablePage(*d, ce);
            ASSERT_FALSE(page.empty()) << ce;
            uint8_t bytes[kProductionRecordSize];
            std::copy(page.begin() + 0x200, page.begin() + 0x200 + kProductionRecordSize, bytes);
            TProductionRecord r = DecodeProductionRecord(bytes);
            EXPECT_EQ(r.FormatMode, 1);
            EXPECT_EQ(r.TestLevel, l.TestPattern);
            EXPECT_EQ(r.CeCount, 2);
            EXPECT_EQ(r.ChipRev, 3);
            EXPECT_EQ(r.ToolVersion, "3.35a 2009/07/22 1428");
            EXPECT_EQ(r.FirstAreaSize, two.DiskSizeMB);
        }
        // Nothing but the tables is left programmed.
        EXPECT_EQ(ProgrammedBlocks(*d, 0), 1);
        EXPECT_EQ(ProgrammedBlocks(*d, 1), 1);
    }
    // The firmware finds the record where the viewer reads it.
    dir->UnplugDevice("two");
    dir->Plug("two", 'F');
    auto d = dir->Open("two");
    std::vector<uint8_t> ram = d->ReadRam(0xA600, kProductionRecordSize);
    uint8_t bytes[kProductionRecordSize];
    std::copy(ram.begin(), ram.end(), bytes);
    EXPECT_EQ(DecodeProductionRecord(bytes).FormatMode, 1);
}

TEST_F(Production, TheNextRunFindsTheTables)
{
    // Block 100 of the first chip enable fails to erase in the first run only; the second
    // run knows it from the table (stored tables are read by default).
    {
        auto d = dir->Open("one");
        d->SetFaults({1, {sim::ParseFaultRule("erase-fail 0 100")}});
    }
    produce::Result first = Run('E', 1, 3);
    ASSERT_TRUE(first.Passed) << output;
    EXPECT_EQ(first.BadBlockCount, 3u);
    {
        auto d = dir->Open("one");
        d->SetFaults({});
    }
    produce::Result fast = Run('E', 2);
    EXPECT_TRUE(fast.Passed) << output;
    EXPECT_EQ(fast.BadBlockCount, 3u);
    EXPECT_EQ(fast.Port.Bitmaps[0].Bits[100 >> 3] & (1u << (100 & 7)), 0u);
}

TEST_F(Production, FastScanSetsTheDiskSizeAndWritesNoTable)
{
    produce::Result r = Run('F', 2, 0);
    EXPECT_TRUE(r.Passed) << output;
    EXPECT_EQ(r.Progress, (std::vector<int32_t>{23, 95, 100}));
    EXPECT_EQ(r.BadBlockCount, 4u);
    // Two chip enables of (492 data blocks - bad - 3 held back - 30) / 4 blocks per MB.
    EXPECT_EQ(r.DiskSizeMB, 114u + 114u);
    auto d = Look("two");
    EXPECT_TRUE(TablePage(*d, 0).empty());
    EXPECT_TRUE(TablePage(*d, 1).empty());
    EXPECT_NE(output.find("disk size: 228 MB"), std::string::npos) << output;
}

TEST_F(Production, AliasedChannelsFailWithTheirCode)
{
    auto cfg = Device("alias", sim::Revision::C, 2, {});
    cfg.Channels[1].AliasOf = 0;
    dir->CreateDevice(cfg);
    dir->Plug("alias", 'G');
    produce::Result r = Run('G', 1, 3);
    EXPECT_FALSE(r.Passed);
    EXPECT_EQ(r.ErrorCode, ErrChannel);
    EXPECT_EQ(r.Progress, std::vector<int32_t>{100});
    EXPECT_NE(output.find("error: 0x13"), std::string::npos);
}

TEST_F(Production, StopDuringAnEraseEndsTheRunAfterTheCurrentBatch)
{
    // Jump 1 runs the set-up code, jump 2 starts the erase; Stop is pressed while the
    // erase's fourth batch (jump 5) runs.
    produce::Result r = Run('E', 0, -1, 5);
    EXPECT_FALSE(r.Passed);
    EXPECT_EQ(r.ErrorCode, ErrStopped);
    EXPECT_EQ(r.Progress, std::vector<int32_t>{100});
    std::ifstream trace(dir->DeviceFolder("one") + "/trace.log");
    int batches = 0;
    for (std::string line; std::getline(trace, line);)
        batches += line.find(" jump ") != std::string::npos && line.find(": erase (") != std::string::npos;
    EXPECT_EQ(batches, 4);
}

// ---- The command line ------------------------------------------------------------------

testsupport::CommandRun Tool(const std::string& args)
{
    return testsupport::RunCommand(std::string(MASTREL_BINARY_DIR) + "/sim/mastrel-sim produce " + args);
}

TEST_F(Production, TheToolRunsAPortAndPrintsItsResult)
{
    testsupport::CommandRun r = Tool(simPath + " F " + work + " --mode 2 --no-pauses");
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_NE(r.Out.find("F: ChNum = 2, ( EC F1 80 15 )  K9F1G08U0X"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("progress 23\nprogress 95\nprogress 100\npassed: yes\nerror: 0xFF\nbad blocks: 4\n"
                         "disk size: 228 MB\n"),
              std::string::npos)
        << r.Out;

    r = Tool(simPath + " E " + work + " --mode 0 --no-pauses --stop-at-jump 3");
    EXPECT_EQ(r.Code, 3) << r.Out;
    EXPECT_NE(r.Out.find("passed: no\nerror: 0x12\n"), std::string::npos) << r.Out;

    r = Tool(simPath + " H " + work + " --mode 0");
    EXPECT_EQ(r.Code, 1) << r.Out;
    EXPECT_NE(r.Out.find("H: is no device of this controller"), std::string::npos) << r.Out;

    r = Tool(simPath + " EE " + work);
    EXPECT_EQ(r.Code, 2) << r.Out;
    r = Tool(simPath + " E " + work + " --level");
    EXPECT_EQ(r.Code, 2) << r.Out;
}

} // namespace
