// Producing the same device again and again, as a line does with returns: every mode, run
// five times on one simulated device, leaves the bad-block count and the capacity of its first
// run when no block fails, and so does a run that failed. The kit's two small devices (revisions B and C, two 256 MB chips of
// 2 KB pages), with and without a CD-ROM image.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "kit/layout.h"
#include "records/flash_desc.h"
#include "records/option_settings.h"
#include "sim/flash_part.h"
#include "tests/e2e/e2e_fixture.h"

using namespace e2etest;

namespace {

// The kit's two small devices (D: and E:) in the simulation, from the working directory's
// 740flash.des.
void LayOutKitDevices(const std::string& work, const std::string& simPath)
{
    kit::KitOptions options;
    options.FlashDes = work + "/740flash.des";
    options.Devices = 2;
    std::ostringstream log;
    kit::MakeDefaultDevices(simPath, options, log);
}

struct Case {
    const char* Name;
    char Letter;   // the kit's dev1 (revision B) is D:, dev2 (revision C) E:
    bool Image;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.Name; }

class Reproduction : public ProductionTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        LayOut();
        LayOutKitDevices(work, simPath);
    }
};

struct Figures {
    uint32_t BadBlocks = 0;
    uint32_t DiskSizeMB = 0;
    bool operator==(const Figures& o) const { return BadBlocks == o.BadBlocks && DiskSizeMB == o.DiskSizeMB; }
};
void PrintTo(const Figures& f, std::ostream* os) { *os << f.BadBlocks << " bad blocks, " << f.DiskSizeMB << " MB"; }

TEST_P(Reproduction, EveryModeKeepsTheFiguresOfItsFirstRun)
{
    const Case& c = GetParam();
    if (c.Image)
        MakeIsoImage(work + "/image.iso", 1200000, 7);
    UseSettings([&](TOptionSettings& s) {
        s.CdromAutorun = c.Image ? 1 : 0;
        SetFieldText(s.CdromFile, "image.iso");
    });
    // A one-step test level keeps the scans short; it does not change what the tables hold.
    constexpr int kLevel = 3;
    auto run = [&](int mode) {
        const produce::Result r = Run(c.Letter, {mode, kLevel});
        EXPECT_TRUE(r.Passed) << output;
        return Figures{r.BadBlockCount, r.DiskSizeMB};
    };
    Figures firstScan;
    for (int mode : {0, 1, 2, 3, 4, 5}) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        const Figures first = run(mode);
        if (mode == 1)
            firstScan = first;
        for (int again = 2; again <= 5; again++)
            EXPECT_EQ(run(mode), first) << "run " << again;
    }
    // After every format, a scan finds the blocks of the first scan: the blocks that held only
    // the station's own tables are good again.
    EXPECT_EQ(run(1), firstScan);
}

INSTANTIATE_TEST_SUITE_P(Kit, Reproduction,
                         ::testing::Values(Case{"RevB", 'D', false}, Case{"RevBImage", 'D', true},
                                           Case{"RevC", 'E', false}, Case{"RevCImage", 'E', true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.Name); });

// A run that fails after the CD-ROM zone's first tables costs nothing: on the kit's revision-B
// device with a 660 KB image, the CD-ROM index block and the two after it refuse every
// program, the run fails for want of room (0x04), and once the faults are gone every run gives
// the figures of the first one again.
TEST_F(Reproduction, AFailedRunGivesBackTheBlocksOfTheCdromTableCopy)
{
    MakeIsoImage(work + "/image.iso", 660 * 1024, 5);
    UseSettings([&](TOptionSettings& s) {
        s.CdromAutorun = 1;
        SetFieldText(s.CdromFile, "image.iso");
    });
    constexpr int kHighLevelFormat = 4;
    produce::Result r = Run('D', kHighLevelFormat);
    ASSERT_TRUE(r.Passed) << output;
    const Figures first{r.BadBlockCount, r.DiskSizeMB};

    // "... CD-ROM of N sectors (index at channel 0 page 0x01FC00)"
    const std::string summary = dir->Open("dev1")->FirmwareSummary();
    const std::string at = "(index at channel 0 page 0x";
    const size_t where = summary.find(at);
    ASSERT_NE(where, std::string::npos) << summary;
    const uint32_t indexBlock = static_cast<uint32_t>(std::stoul(summary.substr(where + at.size(), 6), nullptr, 16)) / 128;
    std::vector<std::string> refuse;
    for (uint32_t b = indexBlock; b < indexBlock + 3; b++)
        refuse.push_back("program-fail 0 " + std::to_string(b));
    SetFaults("dev1", refuse);
    r = Run('D', kHighLevelFormat);
    EXPECT_FALSE(r.Passed) << output;
    EXPECT_EQ(r.ErrorCode, 0x04);

    SetFaults("dev1", {});
    for (int again = 1; again <= 2; again++) {
        r = Run('D', kHighLevelFormat);
        EXPECT_TRUE(r.Passed) << output;
        EXPECT_EQ((Figures{r.BadBlockCount, r.DiskSizeMB}), first) << "clean run " << again;
    }
}

} // namespace

namespace {

// The kit's two small devices and a one-channel revision-C device of a 256 MB SLC part, each
// scanned once with its tables not kept, so that its table stands in block 1.
class KeptTables : public ProductionTest {
protected:
    void SetUp() override
    {
        LayOut();
        LayOutKitDevices(work, simPath);
        std::ifstream in(work + "/740flash.des");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const TFlashDesc& row : ParseFlashDescriptions(text)) {
            if (FieldText(row.Name).rfind("TH58NVG1S3X", 0) == 0)
                slc = sim::DeviceConfig::Standard("slc", sim::Revision::C, sim::PartFromFlashDesc(row), 1);
            if (FieldText(row.Name).rfind("K9F2G08U0A", 0) == 0) {
                // Four channels of revision B, whose first channel's block 1 is bad from the
                // factory: its table stands in block 2.
                four = sim::DeviceConfig::Standard("four", sim::Revision::B, sim::PartFromFlashDesc(row), 4);
                four.Channels[0].FactoryBad.insert(1);
            }
        }
        ASSERT_EQ(slc.Name, "slc") << "no TH58NVG1S3X row in the kit's description file";
        ASSERT_EQ(four.Name, "four") << "no K9F2G08U0A row in the kit's description file";
    }
    sim::DeviceConfig slc;
    sim::DeviceConfig four;
};

// A run that keeps the tables passes over the block its old table stands in until its new
// table stands elsewhere; then that block is tested at the run's level like every other. Here
// block 0 refuses its erase, so the zone's areas start at block 1 and the new table goes to
// block 2: a block 1 that fails its programs must cost the device what a block 2 that fails
// them costs (block 2 refuses its table page and goes bad).
TEST_F(KeptTables, TheBlockTheOldTableStoodInIsTestedAtTheRunsLevel)
{
    const std::vector<sim::DeviceConfig> devices = {dir->LoadConfig("dev1"), dir->LoadConfig("dev2"), slc};
    const struct {
        int Mode;
        int Level;
    } runs[] = {{1, 0}, {1, 3}, {3, 2}};
    int made = 0;
    for (const sim::DeviceConfig& device : devices) {
        for (const auto& run : runs) {
            SCOPED_TRACE(::testing::Message() << device.Channels[0].Part.Name << ", mode " << run.Mode << " level "
                                              << run.Level);
            uint32_t count[3] = {};
            for (uint32_t block : {1u, 2u}) {
                sim::DeviceConfig twin = device;
                twin.Name = "twin" + std::to_string(++made);
                Add(twin, 'H');
                ASSERT_TRUE(Run('H', {1, 3, 0}).Passed) << output;
                SetFaults(twin.Name, {"erase-fail 0 0", "program-fail 0 " + std::to_string(block)});
                const produce::Result r = Run('H', {run.Mode, run.Level, 1});
                ASSERT_TRUE(r.Passed) << output;
                EXPECT_EQ(r.Port.Bitmaps[0].Bits[0] & (1u << block), 0u) << "block " << block << " left good";
                count[block] = r.BadBlockCount;
                dir->UnplugDevice(twin.Name);
            }
            EXPECT_EQ(count[1], count[2]);
        }
    }
}

// A Scan(Fast) that cannot erase a block holding a zone's table page programs its pattern over
// the page: the header still reads as a table, the bitmap is the old one AND the pattern (about
// half the zone bad). So does one that passes over a block the tables show bad while its
// pattern program writes every block (here the CD-ROM table copy's, whose partner refuses its
// reads). The run after it, keeping the tables, takes no such page: it counts the bad blocks the
// Scan(Fast) counted, and after a format the first table page of every zone is the format's.
TEST_F(KeptTables, AScanFastLeavesNoPageThatStandsForATable)
{
    const struct {
        const char* What;
        sim::DeviceConfig Device;
        bool Image;
        std::vector<std::string> Rules;   // "partner": the CD-ROM table copy's plane partner
        int Level;
    } cases[] = {
        {"D:, the table block of chip enable 1 refuses its erases", dir->LoadConfig("dev1"), false, {"erase-fail 1 1"}, 0},
        {"D:, the same, random pattern", dir->LoadConfig("dev1"), false, {"erase-fail 1 1"}, 1},
        {"D:, the table block of chip enable 0 refuses its erases", dir->LoadConfig("dev1"), false, {"erase-fail 0 1"}, 0},
        {"D:, the same, random pattern", dir->LoadConfig("dev1"), false, {"erase-fail 0 1"}, 1},
        {"D:, the table block refuses its erases and its programs", dir->LoadConfig("dev1"), false,
         {"erase-fail 0 1", "program-fail 0 1"}, 0},
        {"D: with a CD-ROM image, the table copy's partner refuses its reads", dir->LoadConfig("dev1"), true,
         {"partner"}, 0},
        {"four channels, block 1 bad from the factory, the table block refuses its erases", four, false,
         {"erase-fail 0 2"}, 0},
        {"one channel, the table block refuses its erases", slc, false, {"erase-fail 0 1"}, 1},
    };
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.What << ", Scan(Fast) level " << c.Level);
        if (c.Image) {
            MakeIsoImage(work + "/image.iso", 1u << 20, 7);
            UseSettings([](TOptionSettings& s) {
                s.CdromAutorun = 1;
                SetFieldText(s.CdromFile, "image.iso");
            });
        } else {
            UseSettings([](TOptionSettings&) {});
        }
        sim::DeviceConfig twin = c.Device;
        twin.Name = "twin" + std::to_string(++made);
        Add(twin, 'H');
        ASSERT_TRUE(Run('H', {4, 0, 1}).Passed) << output;
        std::vector<std::string> rules = c.Rules;
        if (rules[0] == "partner") {
            const testsupport::TablePageView t = FindTable(*Look(twin.Name), 0, 0);
            ASSERT_TRUE(t.HasCdPointer);
            rules[0] = "read-fail 0 " + std::to_string((t.CdPage / 128) ^ 1);
        }
        SetFaults(twin.Name, rules);
        const produce::Result fast = Run('H', {2, c.Level, 1});
        ASSERT_TRUE(fast.Passed) << output;
        for (const int mode : {4, 2, 1}) {
            const produce::Result next = Run('H', {mode, 0, 1});
            EXPECT_TRUE(next.Passed) << "mode " << mode << "\n" << output;
            // A format with a CD-ROM image also counts the block it takes for its table copy.
            const uint32_t copy = mode == 4 && c.Image ? 2 : 0;
            EXPECT_EQ(next.BadBlockCount, fast.BadBlockCount + copy) << "mode " << mode;
            EXPECT_EQ(next.DiskSizeMB, fast.DiskSizeMB) << "mode " << mode;
            if (mode != 4)
                continue;
            const std::unique_ptr<sim::Device> d = Look(twin.Name);
            for (int ch = 0; ch < 8; ch++) {
                if (!twin.Channels[ch].Present)
                    continue;
                const testsupport::TablePageView t = FindTable(*d, ch, 0);
                ASSERT_TRUE(t.IsTable) << "channel " << ch;
                EXPECT_EQ(t.Record.FormatMode, 4) << "channel " << ch;
                EXPECT_TRUE(std::equal(t.Bitmap.begin(), t.Bitmap.end(), next.Port.Bitmaps[ch].Bits))
                    << "channel " << ch;
            }
        }
        dir->UnplugDevice(twin.Name);
    }
}

} // namespace
