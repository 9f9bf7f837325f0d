// Whole runs of Erase, Scan and Scan(Fast) on simulated devices with one and two chip enables
// and factory bad blocks: one port's production in a worker thread (mastrel-sim produce), in
// a working directory the kit lays out, judged on the simulated flash afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <sys/wait.h>

#include "console/station/station_lock.h"
#include "device/discovery.h"
#include "engine/error_codes.h"
#include "platform/clock.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/locked_folder.h"
#include "records/saved_serial_counter.h"
#include "platform/messages.h"
#include "sim/produce/letter_state.h"
#include "sim/backend.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/file_rights.h"
#include "tests/support/fs_judges.h"
#include "tests/support/lock_table.h"
#include "tests/support/deadline.h"
#include "tests/support/planted_files.h"
#include "tests/support/run_command.h"

using namespace e2etest;

namespace {

constexpr uint32_t kBlocks = 512;   // K9F1G08U0X: 128 MB of 2 KB pages per chip enable

sim::FlashPart K9F1G08() { return Part("K9F1G08U0X", {0xEC, 0xF1, 0x80, 0x15}, 4, 128, 3); }

// This test process as the messages name a holder of a device: the holder here.
std::string ThisProcess()
{
    return "process " + std::to_string(::getpid()) + " (e2e_tests) of user " + platform::EffectiveUserName();
}

class Production : public ProductionTest {
protected:
    void SetUp() override
    {
        LayOut();
        // One chip enable (E) and two (F), with factory bad blocks.
        Add(Device("one", sim::Revision::C, K9F1G08(), 1, {{3, 200}}), 'E');
        Add(Device("two", sim::Revision::B, K9F1G08(), 2, {{7}, {2, 300, 511}}), 'F');
    }
    produce::Result Run(char letter, int mode, int level = -1, uint32_t stopAtJump = 0)
    {
        return ProductionTest::Run(letter, {mode, level, -1, stopAtJump});
    }

    // The bad-block-table page of a chip enable's only zone, as its readers find it.
    static testsupport::TablePageView TablePage(const sim::Device& d, int channel) { return FindTable(d, channel, 0); }

    // Every command the device has taken, as last saved.
    uint64_t CommandsHeard(const std::string& name) const
    {
        uint64_t n = 0;
        for (const auto& [kind, counter] : Look(name)->CommandCounters())
            n += counter.Count;
        return n;
    }

    // Pages programmed in a chip enable (one page looked at per block: its first and a middle one).
    static int ProgrammedBlocks(const sim::Device& d, int channel)
    {
        int n = 0;
        for (uint32_t b = 0; b < kBlocks; b++)
            n += d.IsProgrammed(channel, b * 128) || d.IsProgrammed(channel, b * 128 + 77);
        return n;
    }
};

TEST_F(Production, EraseReportsItsStepsAndLeavesEveryGoodBlockErased)
{
    // A scan first, so there is something to erase: its tables.
    ASSERT_TRUE(Run('F', 1, 2).Passed);
    ASSERT_TRUE(TablePage(*Look("two"), 1).IsTable);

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
            testsupport::TablePageView page = TablePage(*d, ce);
            ASSERT_TRUE(page.IsTable) << ce;
            EXPECT_EQ(page.Bitmap, std::vector<uint8_t>(two.Port.Bitmaps[ce].Bits, two.Port.Bitmaps[ce].Bits + 256));
            EXPECT_TRUE(page.StrayData.empty());
            EXPECT_FALSE(page.HasCdPointer);
            const testsupport::RecordView& r = page.Record;
            EXPECT_EQ(r.FormatMode, 1);
            EXPECT_EQ(r.TestLevel, l.TestPattern);
            EXPECT_EQ(r.CeCount, 2);
            EXPECT_EQ(r.ChipRev, 3);
            EXPECT_EQ(r.CellType, 3);
            EXPECT_EQ(r.PageSectors, 4);
            EXPECT_EQ(r.ToolVersion, "3.35a 2009/07/22 1428");
            EXPECT_EQ(r.FirstAreaSize, two.DiskSizeMB);
            EXPECT_EQ(r.SecondAreaSize, 0xFFFF);
            EXPECT_TRUE(r.Stray.empty());
        }
        // Nothing but the tables is left programmed.
        EXPECT_EQ(ProgrammedBlocks(*d, 0), 1);
        EXPECT_EQ(ProgrammedBlocks(*d, 1), 1);
    }
    // The firmware finds the record where the viewer reads it.
    EXPECT_EQ(PresentedRecord("two", 'F').FormatMode, 1);
}

TEST_F(Production, TheNextRunFindsTheTables)
{
    // Block 100 of the first chip enable fails to erase in the first run only; the second
    // run knows it from the table (stored tables are read by default).
    SetFaults("one", {"erase-fail 0 100"});
    produce::Result first = Run('E', 1, 3);
    ASSERT_TRUE(first.Passed) << output;
    EXPECT_EQ(first.BadBlockCount, 3u);
    SetFaults("one", {});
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
    EXPECT_FALSE(TablePage(*d, 0).IsTable);
    EXPECT_FALSE(TablePage(*d, 1).IsTable);
    EXPECT_NE(output.find("disk size: 228 MB"), std::string::npos) << output;
}

TEST_F(Production, AliasedChannelsFailWithTheirCode)
{
    auto cfg = Device("alias", sim::Revision::C, K9F1G08(), 2);
    cfg.Channels[1].AliasOf = 0;
    Add(cfg, 'G');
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

TEST_F(Production, ARunThatLeavesNoCapacityFails)
{
    // Every block of the device is bad.
    std::set<uint32_t> all;
    for (uint32_t b = 0; b < kBlocks; b++)
        all.insert(b);
    Add(Device("dead", sim::Revision::C, K9F1G08(), 1, {all}), 'G');
    struct Case {
        int Mode;
        uint8_t Code;
    };
    for (const Case& c : {Case{1, ErrBuildBbt}, Case{2, ErrNoSpace}}) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.Mode);
        produce::Result r = Run('G', c.Mode, 3);
        EXPECT_FALSE(r.Passed) << output;
        EXPECT_EQ(r.ErrorCode, c.Code);
        EXPECT_EQ(r.Progress.back(), 100);
        EXPECT_NE(output.find("passed: no\n"), std::string::npos) << output;
    }
}

TEST_F(Production, ATablePageShowsTheBlockThatRefusedIt)
{
    // The first block of the table area passes the scan but reads its table page back wrong.
    SetFaults("one", {"corrupt 0 1 page 128"});
    produce::Result r = Run('E', 1, 2);
    ASSERT_TRUE(r.Passed) << output;
    uint32_t at = 0;
    testsupport::TablePageView page = FindTable(*Look("one"), 0, 0, 256, &at);
    ASSERT_TRUE(page.IsTable);
    EXPECT_EQ(at, 256u);
    EXPECT_EQ(page.Bitmap[0], 0xF5);   // blocks 1 and 3
    EXPECT_EQ(BadBlocks(r.Port.Bitmaps[0], kBlocks), (std::vector<uint32_t>{1, 3, 200}));
}

TEST_F(Production, AfterAPassTheNewTableIsTheOneEveryReaderFinds)
{
    ASSERT_TRUE(Run('E', 1, 3).Passed) << output;
    uint32_t at = 0;
    ASSERT_TRUE(FindTable(*Look("one"), 0, 0, 256, &at).IsTable);
    ASSERT_EQ(at, 128u);
    // The old table's block cannot be erased any more: the next scan puts its table further on.
    SetFaults("one", {"erase-fail 0 1"});
    produce::Result second = Run('E', 1, 2);
    ASSERT_TRUE(second.Passed) << output;
    testsupport::TablePageView page = FindTable(*Look("one"), 0, 0, 256, &at);
    ASSERT_TRUE(page.IsTable);
    EXPECT_EQ(at, 256u);
    EXPECT_EQ(page.Record.TestLevel, 2);
    EXPECT_EQ(page.Bitmap[0], 0xF5);
    // The firmware and the next run's identification both take the new table.
    EXPECT_EQ(PresentedRecord("one", 'E').TestLevel, 2);
    SetFaults("one", {});
    produce::Result third = ProductionTest::Run('E', {2, 0, 1});
    EXPECT_TRUE(third.Passed) << output;
    EXPECT_EQ(BadBlocks(third.Port.Bitmaps[0], kBlocks), (std::vector<uint32_t>{1, 3, 200}));
}

TEST_F(Production, AFailedChannelSelectEndsTheRun)
{
    ASSERT_TRUE(Run('F', 1, 3).Passed) << output;
    // The erase's select of the second chip enable fails every attempt (identification selects
    // the eight channels and the first one again, the erase the first chip enable).
    SetFaults("two", {"fail select-channel attempts 3 after 10"});
    produce::Result r = Run('F', 0);
    EXPECT_FALSE(r.Passed);
    EXPECT_EQ(r.ErrorCode, ErrLink);
    EXPECT_EQ(r.Progress, (std::vector<int32_t>{50, 100}));
    EXPECT_TRUE(TablePage(*Look("two"), 1).IsTable);   // the second chip enable was not reached
}

TEST_F(Production, AChannelCheckWithoutAnAnswerLeavesTheDeviceUnusable)
{
    // The second channel's check reads no result: its flash is not known to be absent.
    SetFaults("two", {"fail read-ram attempts 3 after 1"});
    try {
        Run('F', 1, 3);
        ADD_FAILURE() << "the run started: " << output;
    } catch (const produce::EProduce& e) {
        EXPECT_EQ(std::string(e.what()), "F: Can not get flash information.");
    }
}

TEST_F(Production, TheGaugeOfAFourChipEnableFormatOnlyMovesForward)
{
    Add(Device("four", sim::Revision::C, K9F1G08(), 4, {{9}, {}, {40}, {}}), 'G');
    produce::Result r = Run('G', 4);
    ASSERT_GE(r.Progress.size(), 9u);
    EXPECT_EQ(std::vector<int32_t>(r.Progress.begin(), r.Progress.begin() + 8),
              (std::vector<int32_t>{3, 7, 11, 15, 18, 22, 26, 30}));
    EXPECT_TRUE(std::is_sorted(r.Progress.begin(), r.Progress.end())) << output;
    EXPECT_EQ(r.Progress.back(), 100);
}

// A letter where no run can start says what it holds: a device that was unplugged there, no
// drive at all, a fixed drive, a disk of another kind, or a device another program holds.
TEST_F(Production, ALetterWithoutADeviceToProduceSaysWhatItHolds)
{
    dir->AddDrive('C', platform::DRIVE_FIXED);
    dir->CreateDevice(sim::DeviceConfig::ForeignDisk("stick", 4096));
    dir->Plug("stick", 'K');
    dir->Unplug('F');   // "two"
    const auto refusal = [this](char letter) -> std::string {
        try {
            Run(letter, 0);
            return "the run started: " + output;
        } catch (const produce::EProduce& e) {
            return e.what();
        }
    };
    EXPECT_EQ(refusal('F'), "F: is unplugged: two was plugged in there (mastrel-sim plug " + simPath +
                                " two F plugs it in again)");
    EXPECT_EQ(refusal('H'), "H: holds no drive of this simulation; its devices are plugged in as E:, K:; not plugged "
                            "in: two");
    EXPECT_EQ(refusal('C'), "C: is a fixed drive, no simulated device");
    EXPECT_EQ(refusal('K'), "K: is no device of this controller: stick is a removable disk of another kind");
    dir->Plug("two", 'G');
    EXPECT_EQ(refusal('F'), "F: is unplugged: two, plugged in there before, is G: now");

    // Another program holds the device's state: after the wait a station gives it (no real
    // time here), the run says the device is in use, as for a hold on its node.
    const int fd = ::open((dir->DeviceFolder("one") + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(refusal('E'), "E: (one) is in use by another program, " + ThisProcess() +
                                ", which holds it for its commands; try again when it has let go");
    ::close(fd);
    EXPECT_TRUE(Run('E', 0).Passed) << output;
}

// A run that did not get its hold on the device sends it nothing, even where the device is
// free a moment later: here another program keeps the device's state until just after the
// run's wait for it ran out.
TEST_F(Production, ARunThatDidNotGetItsHoldIsRefusedAlthoughTheDeviceIsFreedJustAfter)
{
    class LettingGoAfterTheWait : public platform::FakeClock {
    public:
        void Sleep(uint32_t ms) override
        {
            FakeClock::Sleep(ms);
            if (Held >= 0 && TotalSlept() > sim::SimDir::LockWaitMs) {
                ::close(Held);
                Held = -1;
            }
        }
        int Held = -1;
    } clock;
    clock.Held = ::open((dir->DeviceFolder("one") + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(clock.Held, 0);
    ASSERT_EQ(::flock(clock.Held, LOCK_EX | LOCK_NB), 0);
    auto commands = [this] { return CommandsHeard("one"); };
    const uint64_t before = commands();
    platform::ScopedClock useClock(clock);
    produce::Options o;
    o.SimDir = simPath;
    o.Letter = 'E';
    o.WorkDir = work;
    o.Mode = 0;
    std::ostringstream out;
    try {
        produce::Run(o, out);
        ADD_FAILURE() << "the run started: " << out.str();
    } catch (const produce::EProduce& e) {
        EXPECT_EQ(std::string(e.what()), "E: (one) is in use by another program, " + ThisProcess() +
                                             ", which holds it for its commands; try again when it has let go");
    }
    EXPECT_EQ(commands(), before) << "the device got a command";
    if (clock.Held >= 0)
        ::close(clock.Held);
}

// An empty image file (a test program, the LED code, a firmware module or code bank) stops
// the run before it starts, naming the file: the device never gets code that was not there.
TEST_F(Production, AnEmptyImageFileIsRefusedByItsNameAndTheDeviceIsNotTouched)
{
    struct Case {
        const char* Folder;
        const char* Prefix;   // every file of the folder whose name starts so is emptied
    };
    const Case cases[] = {
        {"740C_load_module", "pr_erase.bin"},
        {"740C_dynamic_load_module", "kv740c_dynamic_code_Led"},
        {"740C_dynamic_load_module", "kv740_module_"},
        {"740C_dynamic_load_module", "kv740_codebank_"},
    };
    for (const Case& c : cases) {
        TearDown();
        LayOut();
        Add(Device("one", sim::Revision::C, K9F1G08(), 1, {{3, 200}}), 'E');
        std::map<std::string, std::vector<char>> kept;
        for (const auto& entry : std::filesystem::directory_iterator(work + "/" + c.Folder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(c.Prefix, 0) != 0)
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            kept[entry.path().string()].assign(std::istreambuf_iterator<char>(in), {});
            std::ofstream(entry.path(), std::ios::binary | std::ios::trunc);
        }
        ASSERT_FALSE(kept.empty()) << c.Prefix;
        try {
            Run('E', 4);
            ADD_FAILURE() << c.Prefix << ": the run started\n" << output;
        } catch (const produce::EProduce& e) {
            const std::string what = e.what();
            const std::string head = std::string("File ./") + c.Folder + "/" + c.Prefix;
            EXPECT_EQ(what.rfind(head, 0), 0u) << what;
            EXPECT_EQ(what.size() - what.rfind(" is empty"), 9u) << what;
        }
        EXPECT_EQ(ProgrammedBlocks(*Look("one"), 0), 0) << c.Prefix;
        // The same files with their bytes back: the run passes.
        for (const auto& [path, bytes] : kept)
            std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        EXPECT_TRUE(Run('E', 4).Passed) << c.Prefix << "\n" << output;
    }
}

// Answers that come back short now and then (a page read, an external-RAM read, a status, the
// chip identity) are asked again: each mode ends as it does on a device that answers whole.
TEST_F(Production, ShortAnswersAreAskedAgainAndTheRunEndsAsWithoutThem)
{
    const std::vector<std::string> shortOnes = {
        "short chip-info attempts 1",          "short read-flash-id attempts 1 after 2",
        "short read-ram attempts 1 after 4",   "short read-ram attempts 1 after 30",
        "short last-result attempts 1 after 6", "short last-result attempts 1 after 90",
        "short read-page attempts 1 after 2",   "short read-page attempts 1 after 25",
        "short read-page attempts 1 after 300",
    };
    for (int mode : {1, 3, 4, 5}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        TearDown();
        LayOut();
        Add(Device("whole", sim::Revision::C, K9F1G08(), 1, {{3, 200}}), 'E');
        Add(Device("short", sim::Revision::C, K9F1G08(), 1, {{3, 200}}), 'F');
        SetFaults("short", shortOnes);
        const produce::Result whole = Run('E', mode);
        const produce::Result part = Run('F', mode);
        EXPECT_TRUE(whole.Passed) << output;
        EXPECT_TRUE(part.Passed) << output;
        EXPECT_EQ(part.ErrorCode, whole.ErrorCode);
        EXPECT_EQ(part.BadBlockCount, whole.BadBlockCount);
        EXPECT_EQ(part.DiskSizeMB, whole.DiskSizeMB);
        EXPECT_EQ(BadBlocks(part.Port.Bitmaps[0], kBlocks), BadBlocks(whole.Port.Bitmaps[0], kBlocks));
        // The short answers happened, and each was asked again.
        auto counters = [this](const std::string& name) { return Look(name)->CommandCounters(); };
        const auto w = counters("whole"), p = counters("short");
        uint64_t again = 0;
        for (const char* kind : {"chip-info", "read-flash-id", "read-ram", "last-result", "read-page"}) {
            const uint64_t a = w.count(kind) ? w.at(kind).Count : 0, b = p.count(kind) ? p.at(kind).Count : 0;
            EXPECT_GE(b, a) << kind;
            again += b - a;
        }
        EXPECT_GE(again, 5u);
    }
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
    EXPECT_NE(r.Out.find("progress 23\nprogress 95\nprogress 100\npassed: yes\nerror: 0xFF\n"
                         "text: Scan (FAST) Completed, Total Disk Size: 228M, Bad Blks: 8   ----> 89 %\nbad blocks: 4\n"
                         "disk size: 228 MB\n"),
              std::string::npos)
        << r.Out;

    r = Tool(simPath + " E " + work + " --mode 0 --no-pauses --stop-at-jump 3");
    EXPECT_EQ(r.Code, 3) << r.Out;
    EXPECT_NE(r.Out.find("passed: no\nerror: 0x12\ntext: (Error:0x12)Stop format process...!\nbad blocks: "),
              std::string::npos)
        << r.Out;
    // A failed run leaves no disk, and an Erase sizes none: no "disk size:" line (it printed
    // 65535 MB for both).
    EXPECT_EQ(r.Out.find("disk size:"), std::string::npos) << r.Out;
    r = Tool(simPath + " E " + work + " --mode 0 --no-pauses");
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_NE(r.Out.find("passed: yes\n"), std::string::npos) << r.Out;
    EXPECT_EQ(r.Out.find("disk size:"), std::string::npos) << r.Out;

    r = Tool(simPath + " H " + work + " --mode 0");
    EXPECT_EQ(r.Code, 1) << r.Out;
    EXPECT_NE(r.Out.find("mastrel-sim produce: H: holds no drive of this simulation; its devices are plugged in as E:, F:\n"),
              std::string::npos)
        << r.Out;

    r = Tool(simPath + " EE " + work);
    EXPECT_EQ(r.Code, 2) << r.Out;
    r = Tool(simPath + " E " + work + " --level");
    EXPECT_EQ(r.Code, 2) << r.Out;
}

// A station's run and mastrel-sim produce on one device: the second is refused by name before
// it sends anything, and the device, once the first lets go, is the next run's. This process is
// the station: START opens a port's device as below and holds it until the result LED.
TEST_F(Production, AStationsRunAndTheToolNeverDriveOneDeviceAtOnce)
{
    auto commands = [this] { return CommandsHeard("one"); };
    auto backend = sim::MakeDriveBackend(simPath);
    platform::ScopedDriveBackend useBackend(*backend);
    HANDLE run = OpenDeviceExclusive(platform::DevicePath('E'));
    ASSERT_FALSE(run.IsNone());
    const uint64_t before = commands();

    testsupport::CommandRun r = Tool(simPath + " E " + work + " --mode 0 --no-pauses");
    EXPECT_EQ(r.Code, 1) << r.Out;
    EXPECT_EQ(r.Out, "mastrel-sim produce: E: (one) is in use by another program, " + ThisProcess() +
                         ", which holds it for its commands; try again when it has let go\n");
    // The other device is free.
    r = Tool(simPath + " F " + work + " --mode 0 --no-pauses");
    EXPECT_EQ(r.Code, 0) << r.Out;

    CloseHandle(run);
    EXPECT_EQ(commands(), before) << "the refused run sent nothing";
    r = Tool(simPath + " E " + work + " --mode 0 --no-pauses");
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_NE(r.Out.find("passed: yes\n"), std::string::npos) << r.Out;
    EXPECT_GT(commands(), before);
}

// A setting outside what the station offers is refused before anything runs: exit 2 and one
// line that names the option.
TEST_F(Production, TheToolRefusesSettingsOutOfTheirRange)
{
    struct Case {
        const char* Args;
        const char* Line;
    };
    const Case cases[] = {
        {"--mode 9", "mastrel-sim produce: --mode takes 0 to 5, not \"9\"\n"},
        {"--mode 6", "mastrel-sim produce: --mode takes 0 to 5, not \"6\"\n"},
        {"--level 9", "mastrel-sim produce: --level takes 0 to 5, not \"9\"\n"},
        {"--level 6", "mastrel-sim produce: --level takes 0 to 5, not \"6\"\n"},
        {"--speed 3", "mastrel-sim produce: --speed takes 0 to 2, not \"3\"\n"},
        {"--plane 4", "mastrel-sim produce: --plane takes 0 to 3, not \"4\"\n"},
        {"--keep-tables 2", "mastrel-sim produce: --keep-tables takes 0 to 1, not \"2\"\n"},
        {"--mode 1 --level -1", "mastrel-sim produce: --level takes 0 to 5, not \"-1\"\n"},
        {"--speed fast", "mastrel-sim produce: --speed takes 0 to 2, not \"fast\"\n"},
        {"--plane 0x10", "mastrel-sim produce: --plane takes 0 to 3, not \"0x10\"\n"},
    };
    for (const Case& c : cases) {
        testsupport::CommandRun r = Tool(simPath + " E " + work + " --no-pauses " + c.Args);
        EXPECT_EQ(r.Code, 2) << c.Args << "\n" << r.Out;
        EXPECT_EQ(r.Out.rfind("mastrel-sim produce: ", 0), 0u) << c.Args << "\n" << r.Out;
        EXPECT_EQ(r.Out.substr(0, r.Out.find('\n') + 1), c.Line) << c.Args;
        EXPECT_EQ(r.Out.find("progress"), std::string::npos) << c.Args << "\n" << r.Out;
    }
    // Nothing ran on the device.
    EXPECT_FALSE(TablePage(*Look("one"), 0).IsTable);

    // The edges of each range run.
    testsupport::CommandRun r = Tool(simPath + " E " + work + " --no-pauses --mode 2 --level 1 --speed 2 --plane 3"
                                     " --keep-tables 0");
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_NE(r.Out.find("passed: yes\nerror: 0xFF\ntext: Scan (FAST) Completed"), std::string::npos) << r.Out;
}

// A device the tool formatted, dumped whole and as its FAT volume alone: fsck.fat and mtools
// take the volume without an offset, and it is the whole disk's part from sector 63.
TEST_F(Production, TheToolDumpsTheFatVolumeAloneForFsckFat)
{
    testsupport::CommandRun r = Tool(simPath + " F " + work + " --mode 4 --no-pauses");
    ASSERT_EQ(r.Code, 0) << r.Out;
    const std::string sim = std::string(MASTREL_BINARY_DIR) + "/sim/mastrel-sim ";
    const std::string whole = work + "/disk.img";
    const std::string volume = work + "/fat.img";
    r = testsupport::RunCommand(sim + "dump-disk " + simPath + " F " + whole);
    ASSERT_EQ(r.Code, 0) << r.Out;
    EXPECT_EQ(r.Out, "two: disk written to " + whole + "\n");
    r = testsupport::RunCommand(sim + "dump-disk " + simPath + " F " + volume + " --partition");
    ASSERT_EQ(r.Code, 0) << r.Out;
    EXPECT_EQ(r.Out, "two: FAT volume written to " + volume + "\n");

    const std::string quoted = testsupport::ShellQuote(volume);
    r = testsupport::RunCommand(testsupport::ShellQuote(testsupport::ToolPath("fsck.fat")) + " -n " + quoted);
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_NE(r.Out.find("files,"), std::string::npos) << r.Out;
    r = testsupport::RunCommand("MTOOLS_SKIP_CHECK=1 " + testsupport::ShellQuote(testsupport::ToolPath("minfo")) +
                                " -i " + quoted + " ::");
    EXPECT_EQ(r.Code, 0) << r.Out;
    // The volume is the whole disk from sector 63 to its end.
    EXPECT_EQ(std::filesystem::file_size(volume), std::filesystem::file_size(whole) - 63 * 512);
    r = testsupport::RunCommand("cmp " + quoted + " " + testsupport::ShellQuote(whole) + " 0 " +
                                std::to_string(63 * 512));
    EXPECT_EQ(r.Code, 0) << r.Out;

    // Anything else after the file name is refused.
    r = testsupport::RunCommand(sim + "dump-disk " + simPath + " F " + volume + " --volume");
    EXPECT_EQ(r.Code, 2) << r.Out;
}

// The result LED each revision's device shows after its run, as "mastrel-sim dump" reports it;
// the working directory's settings are the defaults: idle off, busy and fail 2 Hz.
TEST_F(Production, EachRevisionShowsItsResultOnItsLed)
{
    auto led = [this](const std::string& name) {
        testsupport::CommandRun r =
            testsupport::RunCommand(std::string(MASTREL_BINARY_DIR) + "/sim/mastrel-sim dump " + simPath + " " + name);
        EXPECT_EQ(r.Code, 0) << r.Out;
        const size_t at = r.Out.find("\nLED: ");
        return at == std::string::npos ? r.Out : r.Out.substr(at + 6, r.Out.find('\n', at + 1) - at - 6);
    };
    EXPECT_EQ(led("one"), "nothing");
    ASSERT_TRUE(Run('E', 1, 2).Passed);
    EXPECT_EQ(led("one"), "pass (idle off, busy rate 19)");
    ASSERT_TRUE(Run('F', 1, 2).Passed);
    EXPECT_EQ(led("two"), "pass");
    // Stopped at its third jump: a failed run.
    ASSERT_FALSE(Run('E', 0, -1, 3).Passed);
    EXPECT_EQ(led("one"), "fail (period 100, rate 19)");
    ASSERT_FALSE(Run('F', 0, -1, 3).Passed);
    EXPECT_EQ(led("two"), "fail (period 100)");
}

// The counter option.cfg holds (0xFFFFFFFF without an accepted file).
uint32_t SavedCounter(const std::string& work)
{
    const std::string here = GetCurrentDir();
    if (!SetCurrentDir(work))
        return 0xFFFFFFFFu;
    TOptionSettings settings;
    uint32_t counter = 0xFFFFFFFFu;
    LoadOptions("Tavo", settings, counter);
    SetCurrentDir(here);
    return settings.SerialMode == 1 ? counter : 0xFFFFFFFFu;
}

// Four runs of mastrel-sim produce at once in one working directory, four processes, Inc.
// serial numbers: each takes its number from option.cfg's counter, read and advanced under the
// working directory's lock and on the disk before its device hears a command, so the four
// numbers differ and the counter ends past all of them.
TEST_F(Production, FourRunsAtOnceInOneWorkingDirectoryGetFourNumbers)
{
    Add(Device("three", sim::Revision::B, K9F1G08(), 1), 'G');
    Add(Device("four", sim::Revision::C, K9F1G08(), 1), 'H');
    UseSettings([](TOptionSettings& s) {
        s.SerialMode = 1;
        SetFieldText(s.First11Code, "K");
        s.SerialCounter = 0x40;
    });
    int go[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const std::string letters = "EFGH";
    std::vector<std::pair<pid_t, int>> runs;
    for (char letter : letters) {
        int said[2];
        ASSERT_EQ(::pipe2(said, O_CLOEXEC), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // All four wait until the last is forked, then run at once.
            ::close(go[1]);
            char byte = 0;
            (void)!::read(go[0], &byte, 1);
            std::string answer;
            try {
                answer = FieldText(Run(letter, 0).Port.SerialNo);
            } catch (const std::exception& e) {
                answer = std::string("refused: ") + e.what();
            }
            (void)!::write(said[1], answer.data(), answer.size());
            ::_exit(0);
        }
        ::close(said[1]);
        runs.emplace_back(pid, said[0]);
    }
    ::close(go[0]);
    ::close(go[1]);
    std::set<std::string> serials;
    for (const auto& [pid, fd] : runs) {
        std::string answer;
        char buf[256];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
            answer.append(buf, static_cast<size_t>(n));
        ::close(fd);
        ::waitpid(pid, nullptr, 0);
        EXPECT_EQ(answer.rfind("0000000K000000", 0), 0u) << answer;
        serials.insert(answer);
    }
    EXPECT_EQ(serials, (std::set<std::string>{"0000000K00000040", "0000000K00000041", "0000000K00000042",
                                              "0000000K00000043"}));
    EXPECT_EQ(SavedCounter(work), 0x44u);
}

// A run whose serial number cannot be saved first (a working directory its operator may not
// write) is refused before its device hears a command, with the file and why; a fixed serial
// number takes nothing from the counter and writes nothing.
TEST_F(Production, ARunWhoseSerialCounterCannotBeSavedIsRefusedBeforeAnyCommand)
{
    UseSettings([](TOptionSettings& s) { s.SerialMode = 1; });
    auto commands = [this] { return CommandsHeard("one"); };
    const uint64_t before = commands();
    const std::string folder = std::filesystem::canonical(work).string();
    ASSERT_EQ(::chmod(work.c_str(), 0555), 0);
    {
        testsupport::ScopedOperatorFileRights asOperator;
        ASSERT_TRUE(asOperator.Given());
        try {
            Run('E', 0);
            ADD_FAILURE() << "the run started: " << output;
        } catch (const produce::EProduce& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot create file option.cfg (Permission denied: the folder " + folder +
                                                 " may not be written): the serial counter cannot be saved, so the "
                                                 "run does not start");
        }
        EXPECT_EQ(commands(), before) << "the device got a command";
    }
    ASSERT_EQ(::chmod(work.c_str(), 0700), 0);
    UseSettings([](TOptionSettings& s) { s.SerialMode = 2; });
    const std::string fixed = testsupport::FileText(work + "/option.cfg");
    ASSERT_EQ(::chmod(work.c_str(), 0555), 0);
    {
        testsupport::ScopedOperatorFileRights asOperator;
        EXPECT_TRUE(Run('E', 0).Passed) << output;
    }
    ASSERT_EQ(::chmod(work.c_str(), 0700), 0);
    EXPECT_GT(commands(), before);
    EXPECT_EQ(testsupport::FileText(work + "/option.cfg"), fixed);
}

// An option.cfg that is there but rejected (a size word, cut short, bytes of something else) or
// linked to another file (as two working directories would share one) is refused before any
// command, with the file and why (exit 1), and stays byte for byte: the run never takes the
// defaults in its place, a counter from it, or replaces it. Before, a damaged file ran with
// the defaults and its counter of 500 went back to 1; a random one ended in "Can not get flash
// information."; a linked one gave two devices one number and left the shared counter behind.
TEST_F(Production, ARejectedOrLinkedOptionsFileIsRefusedBeforeAnyCommand)
{
    UseSettings([](TOptionSettings& s) {
        s.SerialMode = 1;
        s.SerialCounter = 500;
    });
    const std::string cfg = work + "/option.cfg";
    const std::vector<uint8_t> whole = ReadFileBytes(cfg, kMaxDataFileBytes);
    ASSERT_EQ(whole.size(), kOptionSettingsSize);
    std::vector<uint8_t> sizeWord = whole;
    sizeWord[0] = 0x40;   // 8000
    sizeWord[1] = 0x1F;
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + 4000);
    std::vector<uint8_t> noise = SeededBytes(kOptionSettingsSize, 49);
    noise[0] = 0x11;
    noise[1] = noise[2] = noise[3] = 0;
    const std::string folder = std::filesystem::canonical(work).string();
    const std::string shared = folder + "-shared.cfg";
    struct Case {
        const char* What;
        std::function<void()> Make;
        std::string Says;
        std::string File;   // the file that must stay as it was
        std::vector<uint8_t> Bytes;
    };
    const std::string rejected = "The settings file " + folder + "/option.cfg is rejected: ";
    const std::string tail = ", so the run does not start";
    const Case cases[] = {
        {"size word 8000", [&] { WriteBytes(cfg, sizeWord); }, rejected + "its size word is 8000, not 8636" + tail, cfg,
         sizeWord},
        {"cut to 4000 bytes", [&] { WriteBytes(cfg, cut); },
         rejected + "it holds 4000 bytes, fewer than the record's 8636" + tail, cfg, cut},
        {"random bytes", [&] { WriteBytes(cfg, noise); }, rejected + "its size word is 17, not 8636" + tail, cfg, noise},
        {"a symbolic link",
         [&] {
             WriteBytes(shared, whole);
             ASSERT_EQ(::symlink(shared.c_str(), cfg.c_str()), 0);
         },
         "Cannot open file option.cfg (a symbolic link)", shared, whole},
        {"a hard link",
         [&] {
             WriteBytes(shared, whole);
             ASSERT_EQ(::link(shared.c_str(), cfg.c_str()), 0);
         },
         "Cannot open file option.cfg (a file with another hard link)", shared, whole},
    };
    const uint64_t before = CommandsHeard("one");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        std::filesystem::remove(cfg);
        std::filesystem::remove(shared);
        c.Make();
        const testsupport::CommandRun r = Tool(simPath + " E " + work + " --mode 0 --no-pauses");
        EXPECT_EQ(r.Code, 1) << r.Out;
        EXPECT_NE(r.Out.find("mastrel-sim produce: " + c.Says + "\n"), std::string::npos) << r.Out;
        EXPECT_EQ(r.Out.find("passed:"), std::string::npos) << r.Out;
        EXPECT_EQ(r.Out.find("Can not get flash information"), std::string::npos) << r.Out;
        EXPECT_EQ(ReadFileBytes(c.File, kMaxDataFileBytes), c.Bytes);
        EXPECT_EQ(CommandsHeard("one"), before) << "the device got a command";
    }
    std::filesystem::remove(shared);
}

// A serial code that fills its field without an end (a First 11 Codes of 12 characters, a Fixed
// 19 Codes of 20) would make a number longer than the 19 characters a device takes; cut, every
// device of an Inc. run got one number. Such an option.cfg is refused before any command with
// the field named (exit 1), no number is handed out and the file stays. The neighbours at the
// limit run with their whole number.
TEST_F(Production, ASerialCodeWithoutItsEndGivesNoDeviceANumber)
{
    const std::string folder = std::filesystem::canonical(work).string();
    const std::string cfg = work + "/option.cfg";
    struct Case {
        const char* What;
        uint8_t Mode;
        std::string Code;
        std::string Says;   // "" for a run that passes
    };
    const Case cases[] = {
        {"Inc., 12 characters", 1, "XXXXXXXXXXXX", "its First 11 Codes has no end within its 12 bytes"},
        {"Fixed, 20 characters", 2, std::string(20, '7'), "its Fixed 19 Codes has no end within its 20 bytes"},
        {"Inc., 11 characters", 1, "XXXXXXXXXXX", ""},
        {"Fixed, 19 characters", 2, std::string(19, '7'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        UseSettings([&](TOptionSettings& s) {
            s.SerialMode = c.Mode;
            std::memcpy(c.Mode == 1 ? s.First11Code : s.Fixed19Code, c.Code.data(), c.Code.size());
        });
        const std::vector<uint8_t> before = ReadFileBytes(cfg, kMaxDataFileBytes);
        std::set<std::string> serials;
        for (const char* letter : {"E", "F"}) {
            const uint64_t heard = CommandsHeard(letter[0] == 'E' ? "one" : "two");
            const testsupport::CommandRun r = Tool(simPath + " " + letter + " " + work + " --mode 4 --no-pauses");
            if (c.Says.empty()) {
                EXPECT_EQ(r.Code, 0) << r.Out;
                const size_t at = r.Out.find("\nserial: ");
                ASSERT_NE(at, std::string::npos) << r.Out;
                const std::string serial = r.Out.substr(at + 9, r.Out.find('\n', at + 1) - at - 9);
                EXPECT_EQ(serial.size(), 19u) << serial;
                EXPECT_EQ(serial.substr(0, c.Code.size()), c.Code) << serial;
                serials.insert(serial);
                continue;
            }
            EXPECT_EQ(r.Code, 1) << r.Out;
            EXPECT_EQ(r.Out, "mastrel-sim produce: The settings file " + folder + "/option.cfg is rejected: " + c.Says +
                                 ", so the run does not start\n");
            EXPECT_EQ(CommandsHeard(letter[0] == 'E' ? "one" : "two"), heard) << "the device got a command";
        }
        if (c.Says.empty())
            EXPECT_EQ(serials.size(), c.Mode == 1 ? 2u : 1u);
        else
            EXPECT_EQ(ReadFileBytes(cfg, kMaxDataFileBytes), before);
    }
}

// A run refused after its device was identified (a device not ready, a firmware image that
// cannot be opened) takes no serial number: the counter on the disk stays, and no "serial:"
// line is printed. Before, the number was taken before the identification and lost without a
// word. The counter's own refusals still come before any command.
TEST_F(Production, ARunRefusedAfterItsIdentificationTakesNoNumber)
{
    Add(Device("odd", sim::Revision::C, Part("ODD", {0x98, 0x11, 0x22, 0x33}, 4, 128, 3), 1), 'G');
    UseSettings([](TOptionSettings& s) {
        s.SerialMode = 1;
        s.SerialCounter = 0x40;
    });
    const std::string modules = work + "/740B_dynamic_load_module";
    struct Case {
        const char* Letter;
        std::function<void()> Make, Undo;
        std::string Says;
    };
    const Case cases[] = {
        {"G", [] {}, [] {}, "mastrel-sim produce: G: not ready ("},
        {"F", [&] { std::filesystem::rename(modules, modules + "-away"); },
         [&] { std::filesystem::rename(modules + "-away", modules); }, "mastrel-sim produce: Cannot open file "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Letter);
        c.Make();
        const testsupport::CommandRun r = Tool(simPath + " " + c.Letter + " " + work + " --mode 4 --no-pauses");
        c.Undo();
        EXPECT_EQ(r.Code, 1) << r.Out;
        EXPECT_NE(r.Out.find(c.Says), std::string::npos) << r.Out;
        EXPECT_EQ(r.Out.find("serial:"), std::string::npos) << r.Out;
        EXPECT_EQ(SavedCounter(work), 0x40u) << r.Out;
    }
    const testsupport::CommandRun r = Tool(simPath + " F " + work + " --mode 4 --no-pauses");
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_NE(r.Out.find("\nserial: 0000000000000040\n"), std::string::npos) << r.Out;
    EXPECT_EQ(SavedCounter(work), 0x41u);
}

// ---- Beside a station ------------------------------------------------------------------

// While a station holds the simulation's lock (taken here as the station takes it), no run
// starts: it is refused before it takes a serial number or its device hears a command, in
// process and as the tool (exit 1), naming the holder. This test program is no station, so it
// is named as another program that holds the lock file. Once the station is gone, the run goes.
TEST_F(Production, WhileAStationHoldsTheSimulationNoRunStartsAndTheDeviceHearsNothing)
{
    UseSettings([](TOptionSettings& s) { s.SerialMode = 1; });
    const uint32_t counter = SavedCounter(work);
    auto commands = [this] { return CommandsHeard("one"); };
    const uint64_t before = commands();
    platform::RecordingMessageSink sink;
    platform::ScopedMessageSink useSink(sink);
    platform::InstanceLock station;
    ASSERT_EQ(TakeStationLock(station, simPath), TStationLock::Taken);

    const std::string refusal = "another program holds the station's lock file " + simPath +
                                "/mastrel-station.lock: process " + std::to_string(::getpid()) + " (" +
                                std::filesystem::read_symlink("/proc/self/exe").filename().string() + ") of user " +
                                platform::EffectiveUserName() + ", so the run does not start";
    try {
        Run('E', 0);
        ADD_FAILURE() << "the run started: " << output;
    } catch (const produce::EProduce& e) {
        EXPECT_EQ(std::string(e.what()), refusal);
    }
    testsupport::CommandRun r = Tool(simPath + " E " + work + " --mode 0 --no-pauses");
    EXPECT_EQ(r.Code, 1) << r.Out;
    EXPECT_EQ(r.Out, "mastrel-sim produce: " + refusal + "\n");
    EXPECT_EQ(commands(), before) << "the device got a command";
    EXPECT_EQ(SavedCounter(work), counter) << "a refused run took a serial number";

    station.Release();
    EXPECT_TRUE(Run('E', 0).Passed) << output;
    EXPECT_GT(commands(), before);
    EXPECT_TRUE(sink.Texts().empty());
}

// Runs of the tool hold the simulation's lock shared: two go on at once (here both wait, lock in
// hand, for the working directory's counter, which this test holds), and while they run a
// station on that simulation is refused as the station refuses one, told truly that another
// program (mastrel-sim, not a station) holds its lock file. Once they are done, it starts.
TEST_F(Production, RunsOfTheToolShareTheSimulationAndKeepAStationOff)
{
    UseSettings([](TOptionSettings& s) { s.SerialMode = 1; });
    const std::string file = simPath + "/mastrel-station.lock";
    platform::TLockedFolder counter;
    counter.Take(work, kCounterLockFile);
    testsupport::CommandProcess e(std::string(MASTREL_BINARY_DIR) + "/sim/mastrel-sim produce " + simPath + " E " +
                                  work + " --mode 0 --no-pauses");
    testsupport::CommandProcess f(std::string(MASTREL_BINARY_DIR) + "/sim/mastrel-sim produce " + simPath + " F " +
                                  work + " --mode 0 --no-pauses");
    auto holds = [&](pid_t pid) {
        const std::vector<pid_t> holders = testsupport::FlockHolders(file);
        return std::find(holders.begin(), holders.end(), pid) != holders.end();
    };
    ASSERT_TRUE(testsupport::WaitFor([&] { return (holds(e.Pid()) && holds(f.Pid())) || e.Ended() || f.Ended(); }));
    ASSERT_TRUE(holds(e.Pid()) && holds(f.Pid())) << e.Wait().Out << f.Wait().Out;

    platform::RecordingMessageSink sink;
    platform::ScopedMessageSink useSink(sink);
    platform::InstanceLock station;
    EXPECT_EQ(TakeStationLock(station, simPath), TStationLock::Held);
    EXPECT_FALSE(station.Holds());
    const std::string held = "Mastrel does not start: another program holds the station's lock file " + file +
                             ": process ";
    const std::string tail = " (mastrel-sim) of user " + platform::EffectiveUserName() + ".";
    ASSERT_EQ(sink.Texts().size(), 1u);
    EXPECT_TRUE(sink.Texts()[0] == held + std::to_string(e.Pid()) + tail ||
                sink.Texts()[0] == held + std::to_string(f.Pid()) + tail)
        << sink.Texts()[0];

    counter.Release();
    for (testsupport::CommandProcess* run : {&e, &f}) {
        const testsupport::CommandRun r = run->Wait();
        EXPECT_EQ(r.Code, 0) << r.Out;
        EXPECT_NE(r.Out.find("passed: yes\n"), std::string::npos) << r.Out;
    }
    EXPECT_EQ(TakeStationLock(station, simPath), TStationLock::Taken);
}

} // namespace

// A 740flash.des the station would refuse is named with its line, as the station's box names
// it: before, produce said only "'' is not a valid integer value".
TEST_F(Production, TheToolNamesTheLineOfABadDescriptionFile)
{
    struct Case {
        const char* Text;
        const char* Says;
    };
    const Case cases[] = {
        {"// parts\nK9F1G08U0X,4,0xEC,0xF1,0x80,0x15,0x32,MLC,X08,2KB,six,Auto,OFF,128,0|ON,OFF,OFF,OFF,OFF,OFF|"
         "OFF,OFF,OFF,OFF,OFF,OFF\n",
         "mastrel-sim produce: 740flash.des, line 2: 'six' is not a valid integer value\n"},
        {"K9F1G08U0X,4,0xEC,0xF1,0x80,0x15,0x32,SLC,X08,2KB,6,Auto,OFF,128,0|ON,OFF,OFF,OFF,OFF,OFF|"
         "ON,OFF,OFF,OFF,OFF,OFF\n[x,1,2,3,4\n5,6,7,8,9\n",
         "mastrel-sim produce: 740flash.des line 2: parameter block cut short\n"},
    };
    for (const Case& c : cases) {
        UseFlashDes(c.Text);
        testsupport::CommandRun r = Tool(simPath + " E " + work + " --mode 0 --no-pauses");
        EXPECT_EQ(r.Code, 1) << r.Out;
        EXPECT_EQ(r.Out, c.Says);
    }
}

// A simulation another operator made is that operator's: its files are made 0644 (or 0600) and
// the second operator may not lock or save a device. produce names the file and its
// permissions (it said "E: one does not answer as a device of this controller"). Where no
// station has made the simulation's lock file yet, the second operator cannot make it either,
// and the run is refused for want of the lock, the file named; once there, it locks it.
TEST_F(Production, ADeviceWhoseFilesThisUserMayNotWriteIsNamedWithTheFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the simulation must be another user's";
    // The other user reaches the working directory, and may not write the simulation. Fixed
    // serial numbers: the run saves no counter in the working directory, which is root's too.
    UseSettings([](TOptionSettings& s) { s.SerialMode = 2; });
    ASSERT_EQ(::chmod(work.c_str(), 0755), 0);
    const auto said = [&] {
        return testsupport::AnswerWithin(
            [&] {
                if (!testsupport::AsStationUser())
                    return std::string("<cannot become the station's user>");
                produce::Options o;
                o.SimDir = simPath;
                o.Letter = 'E';
                o.WorkDir = work;
                o.Mode = 0;
                o.NoPauses = true;
                std::ostringstream out;
                try {
                    produce::Run(o, out);
                } catch (const produce::EProduce& e) {
                    return std::string(e.what());
                }
                return "<ran>" + out.str();
            },
            std::chrono::seconds(30));
    };
    EXPECT_EQ(said(), "the simulation's station lock cannot be taken: Cannot create file " + simPath +
                          "/mastrel-station.lock (Permission denied), so the run does not start");

    // A station of the simulation's owner has run on it.
    platform::InstanceLock station;
    ASSERT_EQ(TakeStationLock(station, simPath), TStationLock::Taken);
    station.Release();
    const std::string device = said();
    EXPECT_EQ(device.rfind("E: one cannot be used: the folder " + simPath + "/devices/one may not be written by user 4242: d", 0),
              0u)
        << device;
    EXPECT_NE(device.find(", owner root, group root (Permission denied)"), std::string::npos) << device;
    EXPECT_EQ(device.find("does not answer"), std::string::npos) << device;
}

namespace {

testsupport::CommandRun SimTool(const std::string& args)
{
    return testsupport::RunCommand(std::string(MASTREL_BINARY_DIR) + "/sim/mastrel-sim " + args);
}

// mastrel-sim produce with one of its streams alone: standard output (`stream` 1) or standard
// error (2), the other dropped.
testsupport::CommandRun ProduceStream(const std::string& args, int stream)
{
    const std::string command = std::string(MASTREL_BINARY_DIR) + "/sim/mastrel-sim produce " + args;
    return testsupport::RunCommand("{ " + command + (stream == 1 ? " 2>/dev/null" : " 2>&1 >/dev/null") + "; }");
}

} // namespace

// produce says the serial number its device got, on a pass and on a failed run alike, and
// mastrel-sim serial reads the same number back from the device; the progress and the result
// go to standard output, a refusal to standard error alone.
TEST_F(Production, TheToolSaysTheSerialNumberAndItsRefusalsGoToStandardError)
{
    UseSettings([](TOptionSettings& s) {
        s.SerialMode = 1;
        SetFieldText(s.First11Code, "K");
        s.SerialCounter = 0x40;
    });
    testsupport::CommandRun r = ProduceStream(simPath + " E " + work + " --mode 4 --no-pauses", 1);
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_NE(r.Out.find("progress 100\npassed: yes\nerror: 0xFF\ntext: High Level Format Completed"),
              std::string::npos)
        << r.Out;
    EXPECT_EQ(r.Out.substr(r.Out.find("\ndisk size: ")), "\ndisk size: 114 MB\nserial: 0000000K00000040\n") << r.Out;
    EXPECT_EQ(SimTool("serial " + simPath + " E").Out, "serial: 0000000K00000040\n");
    EXPECT_EQ(SimTool("serial " + simPath + " one").Out, "serial: 0000000K00000040\n");

    // A run stopped after its number was handed out: the line all the same; the device keeps
    // what its last finished format gave it.
    r = ProduceStream(simPath + " F " + work + " --mode 0 --no-pauses --stop-at-jump 3", 1);
    EXPECT_EQ(r.Code, 3) << r.Out;
    EXPECT_EQ(r.Out.substr(r.Out.rfind("\n", r.Out.size() - 2) + 1), "serial: 0000000K00000041\n") << r.Out;
    r = SimTool("serial " + simPath + " F");
    EXPECT_EQ(r.Code, 1) << r.Out;
    EXPECT_EQ(r.Out.rfind("mastrel-sim serial: two presents no serial number of the station: no format has written "
                          "one that is still there (its flash holds no ID page). A scan or an erase leaves no serial "
                          "number",
                          0),
              0u)
        << r.Out;

    // A refusal: nothing on standard output, its one line on standard error.
    r = ProduceStream(simPath + " H " + work + " --mode 0", 1);
    EXPECT_EQ(r.Code, 1);
    EXPECT_EQ(r.Out, "");
    r = ProduceStream(simPath + " H " + work + " --mode 0", 2);
    EXPECT_EQ(r.Out, "mastrel-sim produce: H: holds no drive of this simulation; its devices are plugged in as E:, F:\n");
}

// produce given the simulation folder as its working directory says what is wrong after the
// station's own words, and so does a folder that is no working directory at all.
TEST_F(Production, TheToolSaysWhenItsWorkingDirectoryIsNone)
{
    testsupport::CommandRun r = Tool(simPath + " E " + simPath + " --no-pauses");
    EXPECT_EQ(r.Code, 1) << r.Out;
    EXPECT_EQ(r.Out, "mastrel-sim produce: Open 740flash.des failed...\n" + simPath +
                         " is a simulation folder, not a working directory: WORKDIR is the folder mastrel-kit laid out, "
                         "the one that holds the simulation: give " + work + ".\n");
    const std::string empty = work + "/empty";
    std::filesystem::create_directory(empty);
    r = Tool(simPath + " E " + empty + " --no-pauses");
    EXPECT_EQ(r.Code, 1) << r.Out;
    EXPECT_EQ(r.Out, "mastrel-sim produce: Open 740flash.des failed...\n" + empty +
                         " is not a working directory of Mastrel: it holds no 740flash.des. mastrel-kit DIR lays one "
                         "out in DIR (Vendor.cfg, 740flash.des, the brand icons, the test programs and images), and "
                         "DIR is then the folder to work in.\n");
    EXPECT_EQ(CommandsHeard("one"), 0u);
}
