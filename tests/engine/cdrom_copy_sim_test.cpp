// The revision-B CD-ROM area's table copy on the simulated controller: a run that ends in any
// step after the zone's first tables, or early in the first erase, and a primary table page
// that cannot be read leave no block behind for the next run; older copies left in the window
// in blocks a scan failed stay bad; the copy on the long chip enable of flash 98 D5 94 32; and
// the parameter sectors' CD-ROM fields when the area lies on another chip enable than the
// list's first.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iomanip>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/error_codes.h"
#include "engine/shared_state.h"
#include "platform/bytes.h"
#include "tests/engine/sim_port.h"

using namespace enginetest;

namespace {

constexpr uint32_t kBlock = 128;
constexpr uint32_t kNoPage = 0xFFFFFFFF;

// A page write as the device sees it: the header sector first, its tag at byte 4.
struct PageWrite {
    uint32_t Page = 0;
    uint8_t Tag = 0;
    uint8_t Channel = 0;
    const uint8_t* Bytes = nullptr;   // the header sector, then the data sectors
};
bool AsPageWrite(const platform::ScsiRequest& r, uint8_t channel, PageWrite& w)
{
    if (r.CdbLength < 6 || r.Cdb[0] != 0xFF || r.Cdb[1] != 0x03 || r.Data == nullptr || r.DataLength < 512)
        return false;
    w.Page = platform::GetBe24(r.Cdb + 3);
    w.Bytes = static_cast<const uint8_t*>(r.Data);
    w.Tag = w.Bytes[4];
    w.Channel = channel;
    return true;
}

struct Figures {
    uint32_t BadBlocks = 0;
    uint32_t DiskSizeMB = 0;
    bool operator==(const Figures&) const = default;
};
[[maybe_unused]] void PrintTo(const Figures& f, std::ostream* os)
{
    *os << f.BadBlocks << " bad blocks, " << f.DiskSizeMB << " MB";
}

class CdromCopy : public SimPortTest {
protected:
    // One High Level Format with the CD-ROM area, by a fresh engine on the port identified
    // again; `watch` sees every page write of the run.
    // `request` sees every request of the run.
    bool Produce(const std::function<void(const PageWrite&, TestEngine&)>& watch = nullptr,
                 const std::function<void(const platform::ScsiRequest&)>& request = nullptr)
    {
        Reidentify(settings);
        TestEngine e;
        e.AttachPort(&rec);
        drive->AfterRequest = [&](const platform::ScsiRequest& r) {
            if (request)
                request(r);
            PageWrite w;
            if (watch && AsPageWrite(r, device->SelectedChannel(), w))
                watch(w, e);
        };
        const bool passed = e.RunProduction();
        drive->AfterRequest = nullptr;
        last = {rec.BadBlockCount, rec.DiskSizeMB};
        indexCe = e.CdIndexCe;
        indexPage = e.CdIndexPage;
        return passed;
    }
    // From the next command on, the device answers nothing: an unplug, a crash of the station
    // or of the machine leave the flash as it is now.
    void Die()
    {
        sim::FaultSpec spec;
        spec.Rules.push_back(sim::ParseFaultRule("fail any from 1"));
        device->SetFaults(spec);
    }
    uint8_t TagOf(int channel, uint32_t page) const
    {
        const std::vector<uint8_t> bytes = device->ReadPage(channel, page);
        return bytes[bytes.size() - 512 + 4];
    }
    std::vector<uint8_t> DataOf(int channel, uint32_t page) const
    {
        std::vector<uint8_t> bytes = device->ReadPage(channel, page);
        bytes.resize(bytes.size() - 512);
        return bytes;
    }

    FakeImage image{660 * 1024};
    TOptionSettings settings;
    Figures last;
    uint8_t indexCe = 0xFF;
    uint32_t indexPage = kNoPage;
};

// Where a run ends: the write after which the device goes away (or Stop is pressed). The
// steps are those of the CD-ROM zone after its first tables, in the order the format takes
// them, and the ends of the format after it.
struct EndCase {
    const char* Step;
    // True for the write that ends the run; `seen` holds the tags written since the zone's
    // first tables.
    std::function<bool(const PageWrite&, const TestEngine&, const std::multiset<uint8_t>& seen)> At;
    bool Stop = false;   // Stop pressed there, the device goes on
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.Step; }

class CdromCopyEnds : public CdromCopy, public ::testing::WithParamInterface<EndCase> {};

// The kit's revision-B device: two 256 MB chips of 2 KB pages, two-plane. A failed run ends in
// each step; clean runs after it give the figures of the first run, for good.
TEST_P(CdromCopyEnds, ARunEndingInAnyStepLeavesNoBlockBehind)
{
    const EndCase& c = GetParam();
    Make(Config(sim::Revision::B, "K9F2G08U0A", 2));
    ASSERT_NE(ActiveFeatures[FeatureTwoPlane].load(), 0);
    settings = rec.Settings;
    settings.FlashTest = 4;
    settings.CdromAutorun = 1;
    CdromImage = &image;

    bool copied = false;
    ASSERT_TRUE(Produce([&](const PageWrite& w, TestEngine& e) {
        copied = copied || (w.Tag == 0xF9 && w.Page == e.CdBbtCopyPage);
    })) << int(rec.ErrorCode);
    const Figures first = last;
    ASSERT_EQ(indexCe, 0);
    ASSERT_TRUE(copied);   // the copy was taken and written

    bool ended = false;
    bool armed = false;
    std::multiset<uint8_t> seen;
    const bool passed = Produce([&](const PageWrite& w, TestEngine& e) {
        if (ended)
            return;
        if (armed) {
            seen.insert(w.Tag);
            if (!c.At(w, e, seen))
                return;
            ended = true;
            if (c.Stop)
                StopFlags[0] = 1;
            else
                Die();
        } else if (w.Tag == 0xF6 && w.Channel == 0) {
            armed = true;   // the CD-ROM zone's zone table: its first tables are written
        }
    });
    StopFlags[0] = 0;
    ASSERT_TRUE(ended) << "the run never reached the step";
    EXPECT_EQ(passed, c.Stop) << int(rec.ErrorCode);
    device->SetFaults({});

    for (int again = 1; again <= 2; again++) {
        SCOPED_TRACE(::testing::Message() << "clean run " << again);
        EXPECT_TRUE(Produce()) << int(rec.ErrorCode);
        EXPECT_EQ(last, first);
    }
    CdromImage = nullptr;
}

using Seen = std::multiset<uint8_t>;
INSTANTIATE_TEST_SUITE_P(
    Steps, CdromCopyEnds,
    ::testing::Values(
        EndCase{"the file system",
                [](const PageWrite& w, const TestEngine&, const Seen&) { return w.Tag == 0xFC; }},
        EndCase{"the table copy",
                [](const PageWrite& w, const TestEngine& e, const Seen&) {
                    return w.Tag == 0xF9 && w.Page == e.CdBbtCopyPage;
                }},
        EndCase{"the image",
                [](const PageWrite& w, const TestEngine& e, const Seen&) {
                    return w.Tag == 0xFC && w.Page >= e.IsoStart && w.Page < e.IsoEnd;
                }},
        EndCase{"the CD-ROM map table",
                [](const PageWrite& w, const TestEngine&, const Seen&) { return w.Tag == 0xF7; }},
        EndCase{"the index page",
                [](const PageWrite& w, const TestEngine&, const Seen&) { return w.Tag == 0xFB; }},
        EndCase{"the zone's map table",
                [](const PageWrite& w, const TestEngine&, const Seen& s) { return w.Tag == 0xF7 && s.count(0xFB) > 0; }},
        EndCase{"the system page",
                [](const PageWrite& w, const TestEngine&, const Seen& s) { return w.Tag == 0xFB && s.count(0xFB) == 2; }},
        EndCase{"the tables written again",
                [](const PageWrite& w, const TestEngine&, const Seen& s) { return w.Tag == 0xF9 && s.count(0xFB) >= 2; }},
        EndCase{"the second chip enable's tables",
                [](const PageWrite& w, const TestEngine&, const Seen&) { return w.Tag == 0xF9 && w.Channel == 1; }},
        EndCase{"the ID pages at the end",
                [](const PageWrite& w, const TestEngine&, const Seen& s) {
                    return w.Tag == 0xF2 && s.count(0xCF) > 0;   // after the bitmap copies
                }},
        EndCase{"Stop pressed while the image is written (the format does not stop)",
                [](const PageWrite& w, const TestEngine& e, const Seen&) {
                    return w.Tag == 0xFC && w.Page >= e.IsoStart && w.Page < e.IsoEnd;
                },
                true}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return "Step" + std::to_string(info.index); });

// The same for a run cut after any command, from the identification to the last ID page: a
// hundred cuts spread over the run, each followed by a clean run.
TEST_F(CdromCopy, ARunCutAfterAnyCommandLeavesNoBlockBehind)
{
    Make(Config(sim::Revision::B, "K9F2G08U0A", 2));
    settings = rec.Settings;
    settings.FlashTest = 4;
    settings.CdromAutorun = 1;
    CdromImage = &image;
    auto failedCommands = [&] {
        uint64_t failed = 0;
        for (const auto& [kind, counter] : device->CommandCounters())
            failed += counter.Failed;
        return failed;
    };
    // Commands of a run; the device goes away after the `cut`-th (0: never).
    auto run = [&](uint64_t cut) {
        Reidentify(settings);
        TestEngine e;
        e.AttachPort(&rec);
        uint64_t commands = 0;
        drive->AfterRequest = [&](const platform::ScsiRequest&) { commands++; };
        if (cut != 0) {
            sim::FaultSpec spec;
            spec.Rules.push_back(sim::ParseFaultRule("fail any from " + std::to_string(cut + 1)));
            device->SetFaults(spec);
        }
        const uint64_t failedBefore = failedCommands();
        const bool passed = e.RunProduction();
        drive->AfterRequest = nullptr;
        device->SetFaults({});
        last = {rec.BadBlockCount, rec.DiskSizeMB};
        // A run the device left before its last command never passes (runs differ in length:
        // a cut may come after the end).
        EXPECT_EQ(passed, failedCommands() == failedBefore) << "cut after command " << cut;
        return commands;
    };
    const uint64_t commands = run(0);
    const Figures first = last;
    for (uint64_t cut = 1; cut < commands; cut += commands / 100 + 1) {
        run(cut);
        run(0);
        EXPECT_EQ(last, first) << "after a run cut after command " << cut << " of " << commands;
    }
    CdromImage = nullptr;
}

// Ends before the format writes anything: the first erase batch has cleared the zone's primary
// table page, its backup page (which names no copy) and the copy in the CD-ROM window are left;
// in mode 3 the scan's channel alias check has also left its test page in the copy's partner at
// the window's first block. And a run that finds the primary table page unreadable, so that it
// takes the backup. (On the 2 KB part the first batch clears the backup page too.)
struct EarlyEnd {
    enum class Kind { Stop, Unplug, CommandFailure, UnreadablePrimary };
    const char* Name;
    Kind How;
    int8_t Mode;    // 3 (its scan erases first), 4 or 5
    int Jump = 0;   // the jump of the run after which it ends; 0: the first erase batch's
};
struct TwoPlaneDevice {
    const char* Name;
    const char* Row;
};
void PrintTo(const EarlyEnd& c, std::ostream* os) { *os << c.Name; }
void PrintTo(const TwoPlaneDevice& d, std::ostream* os) { *os << d.Name; }

// A first clean run, the run that ends early in the CD-ROM zone starting at `zoneStart` (its
// first erase batch or primary table page), then two clean runs with the first run's figures.
class CdromCopyEarly : public CdromCopy {
protected:
    void EndEarlyThenRunClean(const EarlyEnd& c, uint32_t zoneStart)
    {
        settings = rec.Settings;
        settings.FlashTest = c.Mode;
        settings.RsvBadBlkTable = 1;   // the scan of mode 3 starts from the stored tables
        settings.CdromAutorun = 1;

        uint32_t copyPage = kNoPage;
        ASSERT_TRUE(Produce([&](const PageWrite& w, TestEngine& e) {
            if (w.Tag == 0xF9 && w.Page == e.CdBbtCopyPage)
                copyPage = w.Page;
        })) << int(rec.ErrorCode);
        const Figures first = last;
        ASSERT_NE(copyPage, kNoPage);   // the copy was taken and written
        const int cdCe = indexCe;

        const bool unreadable = c.How == EarlyEnd::Kind::UnreadablePrimary;
        if (unreadable) {
            // The zone's primary table page: its first table page, which names the copy. Its
            // reads fail while identification looks at it.
            uint32_t table = zoneStart + kBlock;
            while (table < zoneStart + 0x10000 && !(device->IsProgrammed(cdCe, table) && TagOf(cdCe, table) == 0xF9))
                table += kBlock;
            ASSERT_LT(table, zoneStart + 0x10000);
            ASSERT_EQ(platform::GetBe32(DataOf(cdCe, table).data() + 0x281), copyPage);
            sim::FaultSpec spec;
            spec.Rules.push_back(
                sim::ParseFaultRule("read-fail " + std::to_string(cdCe) + " " + std::to_string(table / kBlock)));
            device->SetFaults(spec);
        }
        // The erase batch that clears the zone's first blocks (the blocks identification read
        // from are passed over, so it may erase fewer than its 32).
        const std::string batch = " of blocks " + std::to_string(zoneStart / kBlock) + "..";
        int jumps = 0;
        bool ended = false;
        const bool passed = Produce(nullptr, [&](const platform::ScsiRequest& r) {
            if (!IsJump(r) || ended)
                return;
            jumps++;
            const std::string note = device->Trace().back().Note;   // Trace() is a copy
            if (c.Jump != 0 ? jumps != c.Jump : note.find("): erased ") == std::string::npos || note.find(batch) == std::string::npos)
                return;
            ended = true;
            if (c.How == EarlyEnd::Kind::Stop) {
                StopFlags[0] = 1;
            } else if (c.How == EarlyEnd::Kind::Unplug) {
                Die();
            } else if (c.How == EarlyEnd::Kind::CommandFailure) {
                // More failures than the command layer's retries: the run ends, the device stays.
                sim::FaultSpec spec;
                spec.Rules.push_back(sim::ParseFaultRule("fail any attempts 8"));
                device->SetFaults(spec);
            } else {
                device->SetFaults({});   // the table page reads again
            }
        });
        StopFlags[0] = 0;
        ASSERT_TRUE(ended) << "the run never reached the jump";
        EXPECT_EQ(passed, unreadable) << int(rec.ErrorCode);
        device->SetFaults({});

        for (int again = 1; again <= 2; again++) {
            SCOPED_TRACE(::testing::Message() << "clean run " << again);
            EXPECT_TRUE(Produce()) << int(rec.ErrorCode);
            EXPECT_EQ(last, first);
        }
    }
};

class CdromCopyEarlyEnds : public CdromCopyEarly,
                           public ::testing::WithParamInterface<std::tuple<TwoPlaneDevice, EarlyEnd>> {};

TEST_P(CdromCopyEarlyEnds, TheNextRunsGiveTheFirstRunsFigures)
{
    const auto& [dev, c] = GetParam();
    sim::DeviceConfig cfg = Config(sim::Revision::B, dev.Row, 2);
    for (uint32_t b : {37u, 300u})   // a few factory bad blocks, as a real device has
        cfg.Channels[1].FactoryBad.insert(b);
    cfg.Channels[0].FactoryBad.insert(611);
    Make(cfg);
    ASSERT_NE(ActiveFeatures[FeatureTwoPlane].load(), 0);
    CdromImage = &image;
    EndEarlyThenRunClean(c, 0);
    CdromImage = nullptr;
}

// Two zones of 2 KB pages, two-plane; zone 0 keeps too few blocks for the image, so the CD-ROM
// area, and with it the table copy, lie in zone 1. A Stop after the erase batch that clears
// zone 1's first blocks, and zone 1's primary table page unreadable.
TEST_F(CdromCopyEarly, TheCopyOfZoneOneComesBackToo)
{
    for (const EarlyEnd& c : {EarlyEnd{"Stop", EarlyEnd::Kind::Stop, 4}, EarlyEnd{"Unreadable", EarlyEnd::Kind::UnreadablePrimary, 5}}) {
        SCOPED_TRACE(c.Name);
        sim::DeviceConfig cfg = Config(sim::Revision::B, "K9G8G08U0X", 1);
        for (uint32_t b = 200; b < 1700; b++)
            cfg.Channels[0].FactoryBad.insert(b);
        Make(cfg);
        ASSERT_NE(ActiveFeatures[FeatureTwoPlane].load(), 0);
        FakeImage large(120 << 20);   // 480 blocks: room in zone 1 only
        CdromImage = &large;
        EndEarlyThenRunClean(c, 0x40000);
        EXPECT_GE(indexPage, 0x40000u);   // the area is in zone 1
        CdromImage = nullptr;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, CdromCopyEarlyEnds,
    ::testing::Combine(
        ::testing::Values(TwoPlaneDevice{"TwoKB", "K9F2G08U0A"}, TwoPlaneDevice{"FourKB", "TC58NVG3D4X"}),
        // The first jump of a run starts the set-up code; the erase batch after it still runs.
        ::testing::Values(EarlyEnd{"StopAtJump1", EarlyEnd::Kind::Stop, 4, 1},
                          EarlyEnd{"StopAtJump2", EarlyEnd::Kind::Stop, 5, 2},
                          EarlyEnd{"UnplugInTheFirstEraseBatch", EarlyEnd::Kind::Unplug, 5},
                          EarlyEnd{"UnplugInTheScansFirstEraseBatch", EarlyEnd::Kind::Unplug, 3},
                          EarlyEnd{"StopAtJump1OfTheScan", EarlyEnd::Kind::Stop, 3, 1},
                          EarlyEnd{"CommandFailureInTheFirstEraseBatch", EarlyEnd::Kind::CommandFailure, 4},
                          EarlyEnd{"UnreadablePrimaryTable", EarlyEnd::Kind::UnreadablePrimary, 4})),
    [](const ::testing::TestParamInfo<std::tuple<TwoPlaneDevice, EarlyEnd>>& info) {
        return std::string(std::get<0>(info.param).Name) + "_" + std::get<1>(info.param).Name;
    });

// Copies left in the CD-ROM window by earlier runs. A scan whose erase fails in a copy's block
// leaves the copy there and the block bad; such a copy must not bring its block back, neither
// when the scan's own tables name no copy nor later, when the zone's primary table cannot be
// read and identification looks for the copy that the backup table cannot name. Only the copy
// that shows every other one bad comes back. Three scans from nothing, each with its format (mode
// 3), place the copies: the first run's copy goes to block b of the window (its plane partner is
// b - 1); a second run whose scan fails the zone's first table block (the layout moves one block
// on) or the block b (the copy walks over it) writes its copy in b + 1; a third whose scan fails
// b + 1 (and with it its plane partner b + 2) writes it in b again.
struct WindowCopies {
    const char* Name;
    bool SecondFailsTableBlock;   // else the second run's scan fails block b
    bool NewerShowsOlderGood;     // the newer copy rewritten by hand to show b + 1 good
    bool NewerComesBack;
};
void PrintTo(const WindowCopies& c, std::ostream* os) { *os << c.Name; }

class CdromCopyWindow : public CdromCopy, public ::testing::WithParamInterface<WindowCopies> {
protected:
    // A run in mode 3 with a scan from nothing, whose scan fails the erase of `failBlock` of
    // chip enable 0 (kNoPage: none); the page of the table copy it wrote, kNoPage for none.
    uint32_t ScanAndFormat(uint32_t failBlock = kNoPage)
    {
        settings.FlashTest = 3;
        settings.RsvBadBlkTable = 0;
        sim::FaultSpec spec;
        if (failBlock != kNoPage)
            spec.Rules.push_back(sim::ParseFaultRule("erase-fail 0 " + std::to_string(failBlock)));
        device->SetFaults(spec);
        uint32_t copy = kNoPage;
        const bool passed = Produce([&](const PageWrite& w, TestEngine& e) {
            if (w.Tag == 0xF9 && w.Channel == 0 && w.Page == e.CdBbtCopyPage)
                copy = w.Page;
        });
        device->SetFaults({});
        EXPECT_TRUE(passed) << int(rec.ErrorCode);
        return copy;
    }
};

TEST_P(CdromCopyWindow, OnlyTheCopyThatShowsTheOthersBadComesBack)
{
    const WindowCopies& c = GetParam();
    Make(Config(sim::Revision::B, "K9F2G08U0A", 2));
    ASSERT_NE(ActiveFeatures[FeatureTwoPlane].load(), 0);
    settings = rec.Settings;
    settings.CdromAutorun = 1;
    CdromImage = &image;

    const uint32_t first = ScanAndFormat();
    ASSERT_NE(first, kNoPage);
    const uint32_t b = first / kBlock;
    ASSERT_EQ(b % 2, 1u);   // the copy's plane partner is b - 1
    const uint32_t tableBlock = (first & 0xFFFF) / kBlock;

    ASSERT_EQ(ScanAndFormat(c.SecondFailsTableBlock ? tableBlock : b), (b + 1) * kBlock);
    ASSERT_TRUE(device->IsProgrammed(0, (b + 1) * kBlock));
    ASSERT_EQ(ScanAndFormat(b + 1), b * kBlock);
    // The pair the scan failed stays bad, although it still holds the copy of the run before;
    // the copy's pair is taken.
    ASSERT_EQ(TagOf(0, (b + 1) * kBlock), 0xF9);
    ASSERT_EQ(platform::GetBe32(DataOf(0, (b + 1) * kBlock).data() + 0x281), (b + 1) * kBlock);
    EXPECT_EQ(BadBlocks(rec.Bitmaps[0], 2048), (std::vector<uint32_t>{b - 1, b, b + 1, b + 2}));
    EXPECT_EQ(last.BadBlocks, 4u);
    // Each copy shows its own block used; the newer shows the older's block bad, the older shows
    // the newer's good unless its own run walked over it.
    std::vector<uint8_t> newer = DataOf(0, b * kBlock);
    const std::vector<uint8_t> older = DataOf(0, (b + 1) * kBlock);
    ASSERT_EQ(newer[(b + 1) / 8] & (1u << ((b + 1) % 8)), 0);
    ASSERT_EQ((older[b / 8] & (1u << (b % 8))) != 0, c.SecondFailsTableBlock);
    if (c.NewerShowsOlderGood) {
        std::vector<uint8_t> bytes = device->ReadPage(0, b * kBlock);
        bytes[(b + 1) / 8] |= static_cast<uint8_t>(1u << ((b + 1) % 8));
        ASSERT_EQ(device->EraseBlock(0, b * kBlock), sim::FlashOp::Ok);
        ASSERT_EQ(device->ProgramPage(0, b * kBlock, bytes), sim::FlashOp::Ok);
    }

    // The zone's primary table cannot be read: identification takes the backup, which names no
    // copy and shows b - 1 to b + 2 bad.
    uint32_t table = kBlock;
    while (table < 0x10000 && !(device->IsProgrammed(0, table) && TagOf(0, table) == 0xF9))
        table += kBlock;
    ASSERT_EQ(table, tableBlock * kBlock);
    ASSERT_EQ(platform::GetBe32(DataOf(0, table).data() + 0x281), first);
    sim::FaultSpec spec;
    spec.Rules.push_back(sim::ParseFaultRule("read-fail 0 " + std::to_string(tableBlock)));
    device->SetFaults(spec);
    settings.FlashTest = 4;
    Reidentify(settings);
    TestEngine e;
    e.AttachPort(&rec);
    e.IdentifyAndLocateTables();
    device->SetFaults({});
    ASSERT_EQ(rec.Passed, 1) << int(rec.ErrorCode);
    const std::vector<uint32_t> stayBad = c.NewerComesBack ? std::vector<uint32_t>{b + 1, b + 2}
                                                           : std::vector<uint32_t>{b - 1, b, b + 1, b + 2};
    EXPECT_EQ(BadBlocks(rec.Bitmaps[0], 2048), stayBad);
    CdromImage = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Copies, CdromCopyWindow,
    ::testing::Values(WindowCopies{"TheNewerShowsTheOlderBad", true, false, true},
                      WindowCopies{"EachShowsTheOtherBad", false, false, false},
                      WindowCopies{"NeitherShowsTheOtherBad", true, true, false}),
    [](const ::testing::TestParamInfo<WindowCopies>& info) { return std::string(info.param.Name); });

// An image that leaves its zone less than a map table needs fails the format (0x14), and the
// log says why: the image's size against the room the zone had, not a zone too small.
TEST_F(CdromCopy, AnImageTooLargeForItsZoneSaysSo)
{
    Make(Config(sim::Revision::B, "K9F2G08U0A", 2));
    settings = rec.Settings;
    settings.FlashTest = 4;
    settings.CdromAutorun = 1;
    FakeImage large(800 * 256 * 1024);   // 800 blocks of 256 KB: 6 MB of the zone are left
    CdromImage = &large;
    EXPECT_FALSE(Produce());
    CdromImage = nullptr;
    EXPECT_EQ(rec.ErrorCode, ErrFormat);
    std::ifstream in("QM417_LOG_0.txt", std::ios::binary);
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_NE(log.str().find("LowLevelFormat: the CD-ROM image of 209715200 bytes leaves too little of zone 0 of chip "
                             "enable 0 for the disk: 6 MB of the 232 MB the zone had room for, where a map table "
                             "needs 12 MB (the image takes 902 blocks with its map tables)"),
              std::string::npos)
        << log.str();
}

// Flash 98 D5 94 32 has one zone of 0x41200 pages. With a small image the CD-ROM index lies
// past page 0x40000, in the zone's last window, and the table's copy goes to page 0x40080 of
// the chip enable, which the primary table names; the next run takes its block back.
TEST_F(CdromCopy, TheLongChipEnableKeepsItsCopyInTheLastWindow)
{
    AddRow(MakeRow("LONG-CE-4K", {0x98, 0xD5, 0x94, 0x32}, 1, 4, 1024));
    Make(Config(sim::Revision::B, "LONG-CE-4K", 1));
    settings = rec.Settings;
    settings.FlashTest = 4;
    settings.CdromAutorun = 1;
    CdromImage = &image;
    ASSERT_TRUE(Produce()) << int(rec.ErrorCode);
    const Figures first = last;
    EXPECT_GE(indexPage, 0x40000u);
    EXPECT_LT(indexPage, 0x41200u);

    // The primary table: its 512-byte bitmap shows the copy's block (2049) used, and it
    // names the copy.
    uint32_t table = kBlock;
    while (table < 0x10000 && !(device->IsProgrammed(0, table) && TagOf(0, table) == 0xF9))
        table += kBlock;
    ASSERT_LT(table, 0x10000u);
    const std::vector<uint8_t> primary = DataOf(0, table);
    EXPECT_EQ(primary[256], 0xFD);
    EXPECT_EQ(primary[0x280], 0x00);
    EXPECT_EQ(platform::GetBe32(primary.data() + 0x281), 0x40080u);

    // The copy: a table page naming itself, with the same bitmap.
    ASSERT_EQ(TagOf(0, 0x40080), 0xF9);
    const std::vector<uint8_t> copy = DataOf(0, 0x40080);
    EXPECT_EQ(std::vector<uint8_t>(copy.begin(), copy.begin() + 512),
              std::vector<uint8_t>(primary.begin(), primary.begin() + 512));
    EXPECT_EQ(copy[0x280], 0x00);
    EXPECT_EQ(platform::GetBe32(copy.data() + 0x281), 0x40080u);

    ASSERT_TRUE(Produce()) << int(rec.ErrorCode);
    EXPECT_EQ(last, first);
    CdromImage = nullptr;
}

// When the CD-ROM area finds room only on the second chip enable, the parameter sectors written
// after it name that chip enable and the index page on it (0x1CA, 0x1CB): the firmware reads
// the index page there. The first chip enable of the list, which holds the system area, would
// send it to a page of the wrong chip.
TEST_F(CdromCopy, TheParameterSectorsNameTheChipEnableOfTheIndexPage)
{
    for (sim::Revision rev : {sim::Revision::B, sim::Revision::C}) {
        SCOPED_TRACE(rev == sim::Revision::B ? "revision B" : "revision C");
        sim::DeviceConfig cfg = Config(rev, "K9F2G08U0A", 2);
        for (uint32_t b = 200; b < 800; b++)   // the first chip enable keeps 424 blocks
            cfg.Channels[0].FactoryBad.insert(b);
        Make(cfg);
        settings = rec.Settings;
        settings.FlashTest = 4;
        settings.CdromAutorun = 1;
        FakeImage large(120 << 20);   // 480 blocks: room on the second chip enable only
        CdromImage = &large;
        // Every zone's system page as last written: (channel, page) -> its parameter sector.
        std::map<std::pair<int, uint32_t>, std::vector<uint8_t>> systemPages;
        ASSERT_TRUE(Produce([&](const PageWrite& w, TestEngine&) {
            const uint8_t* param = w.Bytes + 512 + 1024;
            if (w.Tag == 0xFB && param[0x1C4] == 0x01 && param[0x1C5] == 0x02)
                systemPages[{w.Channel, w.Page}].assign(param, param + 512);
        })) << int(rec.ErrorCode);
        CdromImage = nullptr;
        ASSERT_EQ(indexCe, 1);
        ASSERT_EQ(rec.CeList[0], 0);
        ASSERT_EQ(systemPages.size(), 2u);
        // The first chip enable's system page was written before the area and names none.
        for (const auto& [where, param] : systemPages) {
            SCOPED_TRACE(::testing::Message() << "system page of chip enable " << where.first);
            EXPECT_EQ(param[0x1CA], where.first == 1 ? 0x01 : 0xFF);
            EXPECT_EQ(platform::GetBe32(param.data() + 0x1CB), where.first == 1 ? indexPage : kNoPage);
        }
        // The device presents the CD-ROM drive from that page.
        EXPECT_TRUE(device->HasCdrom()) << device->FirmwareSummary();
        std::ostringstream at;
        at << "index at channel 1 page 0x" << std::hex << std::uppercase << std::setw(6) << std::setfill('0')
           << indexPage;
        EXPECT_NE(device->FirmwareSummary().find(at.str()), std::string::npos) << device->FirmwareSummary();
    }
}

} // namespace


