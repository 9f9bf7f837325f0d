// Low Level Format, High Level Format and High Level Format (Fast) on simulated devices of
// several shapes: the disk each leaves, dumped as the device's firmware reads it, must be a
// volume fsck.fat finds clean, whose label mdir shows and whose boot sector minfo describes
// as the kind and cluster size the capacity gives. Faults inside the format end the run with
// its code and never with a pass; a run with the same seed and clock leaves the same flash.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <regex>

#include "engine/error_codes.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/fs_judges.h"
#include "tests/support/param_names.h"

using namespace e2etest;

namespace {

constexpr uint8_t kTagFileData = 0xFC;

sim::FlashPart K9F1G08() { return Part("K9F1G08U0X", {0xEC, 0xF1, 0x80, 0x15}, 4, 128, 3); }
sim::FlashPart K9K8G08() { return Part("K9K8G08U0X", {0xEC, 0xD3, 0x51, 0x95}, 4, 1024, 3, 6, 0x21); }
sim::FlashPart K9WAG08() { return Part("K9WAG08U1X", {0xEC, 0xD5, 0x51, 0x95}, 4, 2048, 3, 6, 0x21); }
sim::FlashPart K9LAG08() { return Part("K9LAG08U0X", {0xEC, 0xD5, 0x55, 0x25}, 8, 2048, 1, 9); }
sim::FlashPart K9GBG08() { return Part("K9GBG08U0X", {0xEC, 0xD7, 0x94, 0x7A}, 16, 4096, 1, 9); }

// A number minfo prints after `key` (0 when it prints none).
uint64_t InfoNumber(const std::string& info, const std::string& key)
{
    std::smatch m;
    if (!std::regex_search(info, m, std::regex(key + "([0-9]+)")))
        return 0;
    return std::stoull(m[1].str());
}

std::string InfoText(const std::string& info, const std::string& key)
{
    std::smatch m;
    if (!std::regex_search(info, m, std::regex(key + "=\"([^\"]*)\"")))
        return "";
    return m[1].str();
}

class Format : public ProductionTest {
protected:
    void SetUp() override
    {
        LayOut();
        UseFlashDes(kShapesFlashDes);
    }

    // A device of `part` on `channels`, each with its factory bad blocks.
    void AddDevice(const std::string& name, sim::Revision rev, const sim::FlashPart& part,
                   const std::vector<int>& channels, const std::vector<std::set<uint32_t>>& bad, char letter)
    {
        auto cfg = Device(name, rev, part, 0);
        for (size_t i = 0; i < channels.size(); i++) {
            cfg.Channels[channels[i]].Present = true;
            cfg.Channels[channels[i]].Part = part;
            if (i < bad.size())
                cfg.Channels[channels[i]].FactoryBad = bad[i];
        }
        Add(cfg, letter);
    }
    void Settings(uint8_t fatType, const std::string& label, int32_t bin = 0)
    {
        UseSettings([&](TOptionSettings& s) {
            s.FatType = fatType;
            SetFieldText(s.VolumeLabel, label);
            s.Bins[0] = bin;
        });
    }

    // The disk as the firmware reads it, in a file of the working directory.
    std::string Dump(const std::string& name)
    {
        std::string why;
        const std::string path = work + "/" + name + ".disk";
        EXPECT_TRUE(Look(name)->DumpDisk(path, why)) << why;
        return path;
    }

    // Pages of a chip enable that hold file-system data (tag 0xFC), as (page, first sector).
    static std::vector<std::pair<uint32_t, uint32_t>> FileSystemPages(const sim::Device& d, int channel,
                                                                      uint32_t pages)
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (uint32_t p = 0; p < pages; p++) {
            if (!d.IsProgrammed(channel, p))
                continue;
            const std::vector<uint8_t> bytes = d.ReadPage(channel, p);
            const uint8_t* header = bytes.data() + bytes.size() - sim::HeaderBytes;
            if (header[4] == kTagFileData)
                out.emplace_back(p, platform::GetBe24(header + 1));
        }
        return out;
    }

    // Every programmed page of the device's chip enables, hashed (FNV-1a) with its address.
    static uint64_t FlashHash(const sim::Device& d, const std::vector<int>& channels, uint32_t pages)
    {
        uint64_t h = 0xCBF29CE484222325ull;
        auto mix = [&h](uint8_t b) { h = (h ^ b) * 0x100000001B3ull; };
        for (int c : channels)
            for (uint32_t p = 0; p < pages; p++) {
                if (!d.IsProgrammed(c, p))
                    continue;
                for (int s = 0; s < 32; s += 8)
                    mix(static_cast<uint8_t>(p >> s));
                for (uint8_t b : d.ReadPage(c, p))
                    mix(b);
            }
        return h;
    }
};

struct Volume {
    const char* What;
    sim::Revision Rev;
    sim::FlashPart Part;
    std::vector<int> Channels;
    std::vector<std::set<uint32_t>> FactoryBad;   // per entry of Channels
    int Mode;
    uint8_t FatType;                              // the setting: 0 FAT16, 1 FAT32
    const char* Label;
    int32_t Bin;                                  // a volume bin (0: none)
    bool Fat32;                                   // the volume the capacity gives
    uint32_t ClusterSectors;
};
void PrintTo(const Volume& v, std::ostream* os) { *os << v.What; }

class FormatVolume : public Format, public ::testing::WithParamInterface<Volume> {};

TEST_P(FormatVolume, TheDumpedDiskIsASoundVolumeOfItsKind)
{
    const Volume& v = GetParam();
    AddDevice("dev", v.Rev, v.Part, v.Channels, v.FactoryBad, 'E');
    Settings(v.FatType, v.Label, v.Bin);
    // The engine's own check of the volume is part of every format run that passes.
    const produce::Result r = Run('E', v.Mode);
    ASSERT_TRUE(r.Passed) << output;
    ASSERT_EQ(r.ErrorCode, 0xFF);
    if (v.Bin != 0) {
        EXPECT_EQ(r.DiskSizeMB, uint32_t(v.Bin));
    }

    const std::string disk = Dump("dev");
    EXPECT_TRUE(testsupport::FatDiskIsClean(disk));
    std::string listing;
    ASSERT_TRUE(testsupport::FatDiskLists(disk, &listing));
    std::string label = v.Label;
    for (char& c : label)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string padded = label.empty() ? "NO NAME    " : label + std::string(11 - label.size(), ' ');
    // mdir shows the label as the boot sector's 11 bytes.
    const std::string labelLine = label.empty() ? "has no label" : "Volume in drive : is " + padded + "\n";
    EXPECT_NE(listing.find(labelLine), std::string::npos) << listing;

    // The boot sector as minfo reads it: the kind, the cluster size, the sizes that make a host
    // take the volume for that kind, and the partition the master boot record gives.
    std::string info;
    ASSERT_TRUE(testsupport::FatDiskInfo(disk, &info));
    SCOPED_TRACE(info);
    const uint32_t partition = r.DiskSizeMB * 2048 - 63;
    EXPECT_EQ(InfoText(info, "disk type"), v.Fat32 ? "FAT32   " : "FAT16   ");
    EXPECT_EQ(InfoText(info, "disk label"), padded);
    EXPECT_EQ(InfoNumber(info, "cluster size: "), v.ClusterSectors);
    EXPECT_EQ(InfoNumber(info, "hidden sectors: "), 63u);
    const uint64_t total = partition < 0x10000 ? InfoNumber(info, "small size: ") : InfoNumber(info, "big size: ");
    EXPECT_LE(total, partition);
    const uint64_t reserved = InfoNumber(info, "reserved \\(boot\\) sectors: ");
    const uint64_t fat = v.Fat32 ? InfoNumber(info, "Big fatlen=") : InfoNumber(info, "sectors per fat: ");
    const uint64_t root = InfoNumber(info, "max available root directory slots: ") * 32 / 512;
    const uint64_t clusters = (total - reserved - 2 * fat - root) / v.ClusterSectors;
    if (v.Fat32) {
        EXPECT_EQ(total, partition);
        EXPECT_GE(clusters, 65525u);
    } else {
        EXPECT_GE(clusters, 4085u);
        EXPECT_LE(clusters, 65524u);
        // Only a volume whose clusters would pass 65524 is made smaller than its partition.
        if (total < partition) {
            EXPECT_EQ(clusters, 65524u);
        }
    }
    // Every structure after the boot sector starts on a page of the logical disk.
    EXPECT_EQ((63 + reserved) % v.Part.SectorsPerPage, 0u);
    EXPECT_EQ(fat % v.Part.SectorsPerPage, 0u);

    std::ifstream in(disk, std::ios::binary);
    uint8_t mbr[512] = {};
    in.read(reinterpret_cast<char*>(mbr), sizeof mbr);
    EXPECT_EQ(platform::GetLe32(mbr + 454), 63u);
    EXPECT_EQ(platform::GetLe32(mbr + 458), partition);
    EXPECT_EQ(mbr[450], v.Fat32 ? 0x0B : r.DiskSizeMB > 32 ? 0x06 : 0x04);
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, FormatVolume,
    ::testing::Values(
        Volume{"2 KB pages, one chip enable, one zone, FAT32 chosen at 128 MB or less: FAT16, label", sim::Revision::C,
               K9F1G08(), {0}, {{3, 200}}, 5, 1, "stick", 0, false, 4},
        Volume{"2 KB pages, two chip enables of two zones, FAT32, no label", sim::Revision::C, K9K8G08(), {0, 1},
               {{5, 2048 + 9}, {2048 + 700}}, 4, 1, "", 0, true, 4},
        Volume{"2 KB pages, revision B, four zones in two zone groups, chip enables 0 and 4, FAT32, label",
               sim::Revision::B, K9WAG08(), {0, 4}, {{2}, {4096 + 11}}, 3, 1, "Data 01", 0, true, 4},
        Volume{"4 KB pages, two zones, FAT16 of 32 sectors per cluster, label, no bad block", sim::Revision::C,
               K9LAG08(), {0}, {}, 4, 0, "Vol", 1000, false, 32},
        Volume{"4 KB pages, two chip enables, FAT16 of 2048 MB: 65524 clusters at most", sim::Revision::C, K9LAG08(),
               {0, 1}, {{17}, {}}, 5, 0, "big16", 2048, false, 64},
        Volume{"8 KB pages, two zones, FAT16 chosen above 2048 MB: FAT32 of one page per cluster", sim::Revision::C,
               K9GBG08(), {0}, {{2048 + 3}}, 5, 0, "", 0, true, 16},
        Volume{"8 KB pages, FAT32 chosen at 200 MB: too few clusters, FAT16", sim::Revision::C, K9GBG08(), {0}, {{40}},
               3, 1, "small", 200, false, 16},
        Volume{"4 KB pages, FAT32 chosen at 250 MB: too few clusters, FAT16", sim::Revision::C, K9LAG08(), {0}, {},
               4, 1, "", 250, false, 16}),
    testsupport::PrintedName());

// A device of one chip enable, its volume FAT16 with a label; a clean run of `mode` on a twin
// shows where the file system goes.
class FormatFaults : public Format {
protected:
    void SetUp() override
    {
        Format::SetUp();
        Settings(1, "faults");
        AddDevice("twin", sim::Revision::C, K9F1G08(), {0}, {{3}}, 'E');
        AddDevice("dev", sim::Revision::C, K9F1G08(), {0}, {{3}}, 'F');
    }
    static constexpr uint32_t kPages = 512 * 128;   // 512 blocks of 128 pages

    // The run on the twin; the write-page commands it sent, in order, as page addresses (from
    // the device's trace file).
    std::vector<uint32_t> CleanRun(int mode)
    {
        const std::string trace = simPath + "/devices/twin/trace.log";
        std::error_code ec;
        const auto before = std::filesystem::exists(trace) ? std::filesystem::file_size(trace, ec) : 0;
        EXPECT_TRUE(Run('E', mode).Passed) << output;
        std::ifstream in(trace);
        in.seekg(static_cast<std::streamoff>(before));
        std::vector<uint32_t> pages;
        const std::regex write(" write-page .* ok: ch 0 page ([0-9]+)");
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_search(line, m, write))
                pages.push_back(static_cast<uint32_t>(std::stoul(m[1].str())));
        }
        return pages;
    }
    // The block (of 128 pages, as the fault rules count) of the file-system page holding
    // logical sector `sector` on the twin.
    uint32_t BlockOfSector(uint32_t sector)
    {
        for (auto [page, first] : FileSystemPages(*Look("twin"), 0, kPages))
            if (first == sector)
                return page / 128;
        ADD_FAILURE() << "no page holds sector " << sector;
        return 0;
    }
    void ExpectSound()
    {
        const std::string disk = Dump("dev");
        EXPECT_TRUE(testsupport::FatDiskIsClean(disk));
        std::string listing;
        EXPECT_TRUE(testsupport::FatDiskLists(disk, &listing));
        EXPECT_NE(listing.find("is FAULTS"), std::string::npos) << listing;
    }
};

TEST_F(FormatFaults, AFileSystemBlockThatRefusesAPageMovesOnAndTheDiskStaysSound)
{
    CleanRun(4);
    // The block of the FATs, and the block of the master boot record.
    for (uint32_t sector : {64u, 0u}) {
        SCOPED_TRACE(sector);
        const uint32_t block = BlockOfSector(sector);
        SetFaults("dev", {"program-fail 0 " + std::to_string(block)});
        const produce::Result r = Run('F', 4);
        ASSERT_TRUE(r.Passed) << output;
        EXPECT_EQ(r.Port.Bitmaps[0].Bits[block >> 3] & (1u << (block & 7)), 0u) << "block " << block << " is bad";
        ExpectSound();
        for (auto [page, first] : FileSystemPages(*Look("dev"), 0, kPages))
            EXPECT_NE(page / 128, block) << "sector " << first;
    }
}

// The disk keeps the size its volume was laid out for when the format loses a good block: the
// run reports that size, the firmware presents it and the zone's table records it. Eight
// counts of factory bad blocks far above the file system: for one of them the refused block
// takes the good blocks across a capacity step.
TEST_F(FormatFaults, ABlockRefusedWhileFormattingLeavesTheDiskItsSize)
{
    CleanRun(4);
    const uint32_t block = BlockOfSector(64);
    for (uint32_t count = 0; count < 8; count++) {
        SCOPED_TRACE(count);
        std::set<uint32_t> bad = {3};
        for (uint32_t b = 0; b < count; b++)
            bad.insert(400 + b);
        const std::string name = "bad" + std::to_string(count);
        AddDevice(name, sim::Revision::C, K9F1G08(), {0}, {bad}, 'G');
        SetFaults(name, {"program-fail 0 " + std::to_string(block)});
        const produce::Result r = Run('G', 4);
        ASSERT_TRUE(r.Passed) << output;
        std::ifstream disk(Dump(name), std::ios::binary);
        uint8_t mbr[512] = {};
        ASSERT_TRUE(disk.read(reinterpret_cast<char*>(mbr), sizeof mbr));
        EXPECT_EQ(platform::GetLe32(mbr + 458), r.DiskSizeMB * 2048 - 63);
        const testsupport::TablePageView table = FindTable(*Look(name), 0, 0);
        ASSERT_TRUE(table.IsTable);
        EXPECT_EQ(table.Record.FirstAreaSize, r.DiskSizeMB);
        EXPECT_EQ(PresentedRecord(name, 'G').FirstAreaSize, r.DiskSizeMB);
        dir->UnplugDevice(name);
    }
}

TEST_F(FormatFaults, AReadBackThatFailsOrABlockThatWillNotEraseIsReplacedAndTheDiskStaysSound)
{
    CleanRun(4);
    const uint32_t block = BlockOfSector(64);
    for (const std::string& rule : {"read-fail 0 " + std::to_string(block), "erase-fail 0 " + std::to_string(block)}) {
        SCOPED_TRACE(rule);
        SetFaults("dev", {rule});
        const produce::Result r = Run('F', 4);
        ASSERT_TRUE(r.Passed) << output;
        EXPECT_EQ(r.Port.Bitmaps[0].Bits[block >> 3] & (1u << (block & 7)), 0u);
        ExpectSound();
    }
}

TEST_F(FormatFaults, ATransportFailureInsideTheFormatEndsTheRunWithTheFormatError)
{
    for (int mode : {3, 4, 5}) {
        SCOPED_TRACE(mode);
        const std::vector<uint32_t> writes = CleanRun(mode);
        // The write of the boot sector's page, the first page of the FATs, the last write.
        std::set<uint32_t> targets;
        for (auto [page, first] : FileSystemPages(*Look("twin"), 0, kPages))
            if (first == 60 || first == 64)
                targets.insert(page);
        std::vector<size_t> at;
        for (size_t i = 0; i < writes.size(); i++)
            if (targets.count(writes[i]) != 0)
                at.push_back(i + 1);
        ASSERT_EQ(at.size(), 2u);
        at.push_back(writes.size());
        for (size_t k : at) {
            SCOPED_TRACE(k);
            SetFaults("dev", {"fail write-page from " + std::to_string(k)});
            const produce::Result r = Run('F', mode);
            EXPECT_FALSE(r.Passed) << output;
            EXPECT_EQ(r.ErrorCode, ErrFormat) << output;
        }
    }
}

TEST_F(FormatFaults, ADiskThatCannotBeReadAfterTheRestartFailsWithTheRebootError)
{
    SetFaults("dev", {"fail read10 from 1"});
    const produce::Result r = Run('F', 5);
    EXPECT_FALSE(r.Passed);
    EXPECT_EQ(r.ErrorCode, ErrReboot);
}

TEST_F(Format, TheSameSeedAndClockLeaveTheSameFlash)
{
    const std::vector<std::set<uint32_t>> bad = {{3, 77}, {200}};
    AddDevice("a", sim::Revision::C, K9F1G08(), {0, 1}, bad, 'E');
    AddDevice("b", sim::Revision::C, K9F1G08(), {0, 1}, bad, 'F');
    platform::FakeClock clock;
    uint64_t hashes[2] = {};
    for (int i = 0; i < 2; i++) {
        Settings(1, "same");   // the serial counter starts over
        platform::ScopedClock useClock(clock);
        ASSERT_TRUE(Run(i == 0 ? 'E' : 'F', 4).Passed) << output;
        hashes[i] = FlashHash(*Look(i == 0 ? "a" : "b"), {0, 1}, 512 * 128);
    }
    EXPECT_EQ(hashes[0], hashes[1]);
    EXPECT_FALSE(FileSystemPages(*Look("a"), 0, 512 * 128).empty());
}

} // namespace
