// The low-level format's rare paths, in whole High Level Format runs on the simulated
// controller: two zone groups (the progress, the zone counts of the two ID pages, the group
// pointer page and its rewrite, the external-RAM registers of each revision), a CD-ROM area
// that fits no zone (0x17), ID pages that cannot be written (0x05) and a descriptor page that
// cannot be written while the format goes on (0x06).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/error_codes.h"
#include "platform/bytes.h"
#include "sim/faults.h"
#include "tests/engine/sim_port.h"

using namespace enginetest;

namespace {

constexpr uint32_t kBlock = 128;

// The engine of a run: its zone groups may be forced for the format (identification gives
// revision A one group), and a test may act on each progress report.
class FormatEngine : public TestEngine {
public:
    uint8_t ForceGroups = 0;
    std::function<void(int32_t)> OnReport;
    bool InFormat = false;

    bool LowLevelFormat() override
    {
        if (ForceGroups != 0)
            PortRecord->ZoneGroups = ForceGroups;
        InFormat = true;
        const bool ok = TestEngine::LowLevelFormat();
        InFormat = false;
        return ok;
    }

protected:
    void ReportProgress() override
    {
        TestEngine::ReportProgress();
        if (OnReport)
            OnReport(Progress);
    }
};

struct RamWrite {
    uint16_t Address;
    std::vector<uint8_t> Bytes;
    bool operator==(const RamWrite&) const = default;
};
[[maybe_unused]] void PrintTo(const RamWrite& w, std::ostream* os)
{
    *os << std::hex << w.Address << ":";
    for (uint8_t b : w.Bytes)
        *os << " " << int(b);
}

class FormatPaths : public SimPortTest {
public:
    using SimPortTest::AddRow;
    using SimPortTest::Config;
    using SimPortTest::device;
    using SimPortTest::drive;
    using SimPortTest::rec;

    // A device of `config`, identified, with a High Level Format ahead; the format's
    // external-RAM writes to 0xA400..0xA4FF are recorded.
    void Prepare(const sim::DeviceConfig& config)
    {
        Make(config);
        run.AttachPort(&rec);
        rec.Settings.FlashTest = 4;
        drive->AfterRequest = [this](const platform::ScsiRequest& r) {
            if (r.CdbLength < 6 || r.Cdb[0] != 0xFF || r.Cdb[1] != 0x0E)
                return;
            const uint16_t address = static_cast<uint16_t>(r.Cdb[2] << 8 | r.Cdb[3]);
            const size_t length = static_cast<size_t>(r.Cdb[4] << 8 | r.Cdb[5]);
            if (run.InFormat && address >= 0xA400 && address < 0xA500 && r.Data != nullptr) {
                const auto* data = static_cast<const uint8_t*>(r.Data);
                RamWrites.push_back({address, std::vector<uint8_t>(data, data + length)});
            }
        };
    }
    void Faults(const std::vector<std::string>& rules)
    {
        sim::FaultSpec spec;
        spec.Seed = 3;
        for (const std::string& r : rules)
            spec.Rules.push_back(sim::ParseFaultRule(r));
        device->SetFaults(spec);
    }
    // Every block of a channel from `first` up to the end of its 64K-page window refuses
    // programs, and so do the blocks `more`.
    void RefuseUpToWindowEnd(int channel, uint32_t first, std::vector<uint32_t> more = {})
    {
        std::vector<std::string> rules;
        const uint32_t end = (first * kBlock / 0x10000 + 1) * 0x10000 / kBlock;
        for (uint32_t b = first; b < end; b++)
            more.push_back(b);
        for (uint32_t b : more)
            rules.push_back("program-fail " + std::to_string(channel) + " " + std::to_string(b));
        Faults(rules);
    }
    std::vector<uint8_t> PageData(int channel, uint32_t page) const
    {
        std::vector<uint8_t> bytes = device->ReadPage(channel, page);
        bytes.resize(bytes.size() - 512);
        return bytes;
    }
    uint8_t Tag(int channel, uint32_t page) const
    {
        const std::vector<uint8_t> bytes = device->ReadPage(channel, page);
        return bytes[bytes.size() - 512 + 4];
    }
    // The reports of the format's own segment (30..80).
    std::vector<int32_t> FormatReports() const
    {
        std::vector<int32_t> out;
        for (int32_t r : run.Reports)
            if (r > 30 && r < 80)
                out.push_back(r);
        return out;
    }
    std::string Log() const
    {
        std::ifstream in("QM417_LOG_0.txt", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    FormatEngine run;
    std::vector<RamWrite> RamWrites;
};

// ---- Two zone groups -----------------------------------------------------------------------

// 2 KB pages, 2048 MB per chip enable: four zones of 0x40000 pages. On chip enables 1 and 4
// revisions B and C make them two zone groups of two zones.
TFlashDesc TwoGroupRow() { return MakeRow("TWOGROUP-2K", {0xAD, 0xD5, 0x94, 0x9A}, 3, 2, 2048); }

// The registers each group's table-pointer rewrite leaves, by revision, for a pointer page
// last written at `latest` (four bytes, most significant first).
std::vector<RamWrite> GroupRegisters(sim::Revision rev, std::vector<uint8_t> latest)
{
    std::vector<RamWrite> one;
    one.push_back({0xA406, latest});
    if (rev == sim::Revision::C) {
        one.push_back({0xA43D, {0x00, 0x00, 0x02, 0x00}});
        one.push_back({0xA447, {0x00, 0x00}});
        one.push_back({0xA44A, {0x01, 0x01}});
    } else if (rev == sim::Revision::B) {
        one.push_back({0xA43A, {0x00, 0x00, 0x02, 0x00}});
        one.push_back({0xA444, {0x00, 0x00}});
        one.push_back({0xA447, {0x01, 0x01}});
    }
    one.push_back({0xA405, {0xFF}});
    std::vector<RamWrite> both = one;   // once per zone group
    both.insert(both.end(), one.begin(), one.end());
    return both;
}

struct GroupCase {
    const char* What;
    sim::Revision Rev;
    uint8_t ForceGroups;                // 0: as identification decides
    std::vector<std::string> Faults;
    std::vector<uint8_t> PointerPage;   // bytes 0..23 of the group pointer page as written first
    std::vector<uint8_t> Rewritten;     // the same of its rewrite in the next page; empty: none
    uint32_t LatestPointerPage;
    std::vector<RamWrite> Registers;
};
void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.What; }

// Zone group 0's first system page is page 0x200 of chip enable 1; group 1's is in zone 2,
// 0x80200 where the pointer page first puts it, 0x80300 when block 4100 (0x80200) refuses it.
const std::vector<uint8_t> kFirstPointerPage = {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00,
                                                0x01, 0x00, 0x00, 0x00, 0x00, 0x08, 0x02, 0x00};
const std::vector<uint8_t> kRewrittenPointerPage = {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00,
                                                    0x01, 0x00, 0x00, 0x00, 0x00, 0x08, 0x03, 0x00};

class TwoZoneGroups : public FormatPaths, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(TwoZoneGroups, FormatBothGroupsAndPointTheControllerAtThem)
{
    const GroupCase& c = GetParam();
    AddRow(TwoGroupRow());
    sim::DeviceConfig cfg = Config(c.Rev, "TWOGROUP-2K", 2);
    cfg.Channels[4] = cfg.Channels[1];
    cfg.Channels[0].Present = false;
    Prepare(cfg);
    ASSERT_EQ(rec.CeCount, 2);
    run.ForceGroups = c.ForceGroups;
    rec.Settings.Bins[0] = 300;   // a small volume: the file system is not what is looked at
    Faults(c.Faults);
    ASSERT_TRUE(run.RunProduction()) << int(rec.ErrorCode) << "\n" << Log();
    EXPECT_EQ(rec.ZoneGroups, 2);
    ASSERT_EQ(rec.CeList[0], 1);
    ASSERT_EQ(rec.CeList[1], 4);

    // Each group reports its chip enables' share of the segment 30..80, forward only.
    EXPECT_EQ(FormatReports(), (std::vector<int32_t>{40, 50, 60, 70}));

    // The primary ID page counts the zones of one group, the backup those of a chip enable.
    struct IdPage {
        uint32_t Page;
        uint8_t Count, Complement;
    };
    for (const IdPage& id : {IdPage{run.IdPageAddr, 0x02, 0xFD},
                             IdPage{run.IdZone * 0x40000u + run.BackupIdPageAddr, 0x04, 0xFB}}) {
        SCOPED_TRACE(id.Page);
        ASSERT_EQ(Tag(1, id.Page), 0xF2);
        const std::vector<uint8_t> data = PageData(1, id.Page);
        for (size_t k = 0; k < 4; k++) {
            EXPECT_EQ(data[512 * k + 0x42], id.Count) << k;
            EXPECT_EQ(data[512 * k + 0x43], id.Complement) << k;
        }
    }
    EXPECT_NE(run.IdPageAddr, run.IdZone * 0x40000u + run.BackupIdPageAddr);

    // The group pointer page as the first system page left it, and its rewrite when a
    // group's first system page is not where that page says.
    EXPECT_EQ(run.GroupPointerPage, 0x280u);
    ASSERT_EQ(Tag(1, 0x280), 0xCE);
    std::vector<uint8_t> page = PageData(1, 0x280);
    EXPECT_EQ(std::vector<uint8_t>(page.begin(), page.begin() + 24), c.PointerPage);
    if (c.Rewritten.empty()) {
        EXPECT_FALSE(device->IsProgrammed(1, 0x281));
    } else {
        ASSERT_EQ(Tag(1, 0x281), 0xCE);
        page = PageData(1, 0x281);
        EXPECT_EQ(std::vector<uint8_t>(page.begin(), page.begin() + 24), c.Rewritten);
    }
    EXPECT_EQ(run.LatestGroupPointerPage, c.LatestPointerPage);
    EXPECT_EQ(RamWrites, c.Registers);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TwoZoneGroups,
    ::testing::Values(
        GroupCase{"revision C, the pointer page right from the start: no rewrite, 0xA406 gets 0", sim::Revision::C, 0,
                  {}, kFirstPointerPage, {}, 0, GroupRegisters(sim::Revision::C, {0x00, 0x00, 0x00, 0x00})},
        GroupCase{"revision C, group 1's first system block refuses: the pointer page is rewritten",
                  sim::Revision::C, 0, {"program-fail 1 4100"}, kFirstPointerPage, kRewrittenPointerPage, 0x281,
                  GroupRegisters(sim::Revision::C, {0x00, 0x00, 0x02, 0x81})},
        GroupCase{"revision B: its own register addresses", sim::Revision::B, 0, {"program-fail 1 4100"},
                  kFirstPointerPage, kRewrittenPointerPage, 0x281,
                  GroupRegisters(sim::Revision::B, {0x00, 0x00, 0x02, 0x81})},
        GroupCase{"revision A made two groups: only 0xA406 and 0xA405", sim::Revision::A, 2, {"program-fail 1 4100"},
                  kFirstPointerPage, kRewrittenPointerPage, 0x281,
                  GroupRegisters(sim::Revision::A, {0x00, 0x00, 0x02, 0x81})}),
    [](const ::testing::TestParamInfo<GroupCase>& info) { return "Case" + std::to_string(info.index); });

// ---- Failures the format records and goes on -----------------------------------------------

struct EndCase {
    const char* What;
    std::function<sim::DeviceConfig(FormatPaths&)> Device;
    std::function<void(FormatPaths&)> Arrange;
    uint8_t Code;              // 0xFF: the run passes
    bool Restarted;            // the run went on to the controller's restart
    std::function<void(FormatPaths&)> Check;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.What; }

class FormatEnding : public FormatPaths, public ::testing::WithParamInterface<EndCase> {};

FakeImage LargeImage(150 << 20);   // 1200 blocks: more than the zone of a 128 MB chip enable

// 2 KB pages, 128 MB per chip enable: one zone of 0x10000 pages, the ID pages in one window.
sim::DeviceConfig SmallDevice(FormatPaths& t) { return t.Config(sim::Revision::C, "K9F1G08U0X", 1); }
sim::DeviceConfig TwoChipEnables(FormatPaths& t) { return t.Config(sim::Revision::C, "K9F1G08U0X", 2); }
// 256 MB per chip enable: the zone has a second 64K-page window.
sim::DeviceConfig TwoWindows(FormatPaths& t) { return t.Config(sim::Revision::C, "HY27UF082G2X", 1); }
// Two zone groups on chip enables 1 and 4, as above.
sim::DeviceConfig TwoGroups(FormatPaths& t)
{
    t.AddRow(TwoGroupRow());
    sim::DeviceConfig cfg = t.Config(sim::Revision::C, "TWOGROUP-2K", 2);
    cfg.Channels[4] = cfg.Channels[1];
    cfg.Channels[0].Present = false;
    return cfg;
}

// After the first page written with tag `tag`, every block of the first chip enable from
// `blocksAfter` blocks after its block up to the end of its 64K-page window refuses programs.
void RefuseAfterFirstWrite(FormatPaths& t, uint8_t tag, uint32_t blocksAfter)
{
    auto record = t.drive->AfterRequest;
    const int channel = t.rec.CeList[0];
    t.drive->AfterRequest = [&t, record, tag, blocksAfter, channel,
                             done = false](const platform::ScsiRequest& r) mutable {
        record(r);
        const bool write = r.CdbLength >= 6 && r.Cdb[0] == 0xFF && r.Cdb[1] == 0x03 && r.Data != nullptr;
        if (done || !write || static_cast<const uint8_t*>(r.Data)[4] != tag)
            return;
        done = true;
        const uint32_t page = uint32_t(r.Cdb[3]) << 16 | uint32_t(r.Cdb[4]) << 8 | r.Cdb[5];
        t.RefuseUpToWindowEnd(channel, page / kBlock + blocksAfter);
    };
}

// At the format's last report (one chip enable: 80 % of 30..80) every zone is written and
// only the completion is left: the bitmap copies, the pointers and the ID pages.
void AtTheFormatsEnd(FormatPaths& t, std::function<void()> act)
{
    t.run.OnReport = [&t, act, done = false](int32_t progress) mutable {
        if (!done && t.run.InFormat && progress == 70) {
            done = true;
            act();
        }
    };
}

TEST_P(FormatEnding, RecordsItsCode)
{
    const EndCase& c = GetParam();
    Prepare(c.Device(*this));
    c.Arrange(*this);
    run.RunProduction();
    EXPECT_EQ(rec.Passed, c.Code == 0xFF ? 1 : 0) << Log();
    EXPECT_EQ(rec.ErrorCode, c.Code);
    EXPECT_EQ(device->LastRestart().Count, c.Restarted ? 1u : 0u);
    if (c.Check)
        c.Check(*this);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatEnding,
    ::testing::Values(
        EndCase{"a CD-ROM image that fits no zone: 0x17 after the ID pages, no restart", TwoChipEnables,
                [](FormatPaths& t) {
                    CdromImage = &LargeImage;
                    t.rec.Settings.CdromAutorun = 1;
                },
                ErrAutorun, false,
                [](FormatPaths& t) {
                    EXPECT_NE(t.Log().find("LowLevelFormat: the CD-ROM area found no zone with room for it"),
                              std::string::npos);
                    EXPECT_EQ(t.Tag(0, t.run.IdPageAddr), 0xF2);
                    EXPECT_EQ(t.Tag(0, t.run.BackupIdPageAddr), 0xF2);
                }},
        EndCase{"the primary ID page refused: the run passes on the backup", SmallDevice,
                [](FormatPaths& t) {
                    AtTheFormatsEnd(t, [&t] {
                        t.Faults({"program-fail 0 " + std::to_string(t.run.ZoneOffset(0, 0) / kBlock)});
                    });
                },
                0xFF, true,
                [](FormatPaths& t) {
                    EXPECT_EQ(t.device->LastRestart().Page, t.run.BackupIdPageAddr);
                    EXPECT_TRUE(t.device->LastRestart().IdPageFound);
                }},
        EndCase{"the backup ID page refused up to its window's end: the run passes on the primary", SmallDevice,
                [](FormatPaths& t) {
                    AtTheFormatsEnd(t, [&t] { t.RefuseUpToWindowEnd(0, t.run.BackupIdPageAddr / kBlock); });
                },
                0xFF, true,
                [](FormatPaths& t) {
                    EXPECT_EQ(t.device->LastRestart().Page, t.run.ZoneOffset(0, 0));
                    EXPECT_TRUE(t.device->LastRestart().IdPageFound);
                }},
        EndCase{"both ID pages refused: 0x05, no restart", SmallDevice,
                [](FormatPaths& t) {
                    AtTheFormatsEnd(t, [&t] {
                        t.RefuseUpToWindowEnd(0, t.run.BackupIdPageAddr / kBlock, {t.run.ZoneOffset(0, 0) / kBlock});
                    });
                },
                ErrIdPage, false, nullptr},
        EndCase{"the descriptor page refused up to its window's end: 0x06, the format goes on to the restart",
                TwoWindows,
                [](FormatPaths& t) {
                    // From the block after the zone table's: the descriptor page comes next.
                    RefuseAfterFirstWrite(t, 0xF6, 1);
                },
                ErrDescPage, true,
                [](FormatPaths& t) {
                    // The backup ID page and the file system went to the next window.
                    EXPECT_EQ(t.run.BackupIdPageAddr, 0x10080u);
                    EXPECT_EQ(t.Tag(0, 0x10080), 0xF2);
                    EXPECT_TRUE(t.device->LastRestart().IdPageFound);
                }},
        EndCase{"the backup ID page refused in its window while the format writes its zone: the end leaves the "
                "primary ID page alone",
                TwoGroups,
                [](FormatPaths& t) {
                    t.rec.Settings.Bins[0] = 300;
                    // From the descriptor page's block on: the backup ID page comes next.
                    RefuseAfterFirstWrite(t, 0xF5, 1);
                },
                0xFF, true,
                [](FormatPaths& t) {
                    // The primary ID page in the zone's first good block, with the zones of one group.
                    EXPECT_EQ(t.run.IdPageAddr, t.run.ZoneOffset(1, 0));
                    ASSERT_EQ(t.Tag(1, t.run.IdPageAddr), 0xF2);
                    EXPECT_EQ(t.PageData(1, t.run.IdPageAddr)[0x42], 0x02);
                    EXPECT_TRUE(t.device->LastRestart().IdPageFound);
                }}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return "Case" + std::to_string(info.index); });

} // namespace
