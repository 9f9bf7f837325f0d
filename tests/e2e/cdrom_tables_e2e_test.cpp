// The tables of a device with a CD-ROM area under single faults: a run that passes leaves a
// disk its firmware reads after a fresh plug, and the runs after a faulted one keep every block
// that failed bad and give every other block back.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "kit/layout.h"
#include "platform/bytes.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/fs_judges.h"

using namespace e2etest;

namespace {

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CdromTables : public ProductionTest {
protected:
    void SetUp() override { LayOut(); }

    // Settings with the CD-ROM area on, its image `bytes` long, FAT32.
    void UseImage(size_t bytes)
    {
        image = MakeIsoImage(work + "/image.iso", bytes, 42);
        UseSettings([](TOptionSettings& s) {
            s.FatType = 1;
            s.CdromAutorun = 1;
            SetFieldText(s.CdromFile, "image.iso");
        });
    }

    // Plugged in afresh without faults, the device presents a disk fsck.fat finds clean and a
    // CD-ROM drive that holds the image.
    void ExpectReadableAfterReplug(const std::string& name, char letter)
    {
        SetFaults(name, {});
        dir->UnplugDevice(name);
        dir->Plug(name, letter);
        const std::string disk = work + "/" + name + ".disk";
        const std::string cd = work + "/" + name + ".cd";
        std::string why;
        ASSERT_TRUE(Look(name)->DumpDisk(disk, why)) << why;
        EXPECT_TRUE(testsupport::FatDiskIsClean(disk));
        ASSERT_TRUE(Look(name)->DumpCd(cd, why)) << why;
        const std::vector<uint8_t> back = ReadAll(cd);
        ASSERT_GE(back.size(), image.size());
        EXPECT_TRUE(std::equal(image.begin(), image.end(), back.begin()));
    }

    std::vector<uint8_t> image;
};

struct Figures {
    uint32_t BadBlocks = 0;
    uint32_t DiskSizeMB = 0;
    bool operator==(const Figures&) const = default;
};
[[maybe_unused]] void PrintTo(const Figures& f, std::ostream* os)
{
    *os << f.BadBlocks << " bad blocks, " << f.DiskSizeMB << " MB";
}

// The kit's four devices (D: and F: revision B, E: and G: revision C; 2, 2, 4 and 8 KB pages)
// with a CD-ROM image of 1.2 MB.
class CdromTablesKit : public CdromTables {
protected:
    void SetUp() override
    {
        CdromTables::SetUp();
        kit::KitOptions options;
        options.FlashDes = work + "/740flash.des";
        options.Devices = 4;
        std::ostringstream log;
        kit::MakeDefaultDevices(simPath, options, log);
        UseImage(1200000);
    }
    // A High Level Format (or the mode given) that passes; its figures.
    Figures Produce(char letter, RunOptions options = {4})
    {
        const produce::Result r = Run(letter, options);
        EXPECT_TRUE(r.Passed) << output;
        return {r.BadBlockCount, r.DiskSizeMB};
    }
    // A device made as the kit made `name`, plugged in at `letter`: the same flash, the same
    // factory bad blocks, never produced.
    void Twin(const std::string& name, const std::string& twin, char letter)
    {
        sim::DeviceConfig config = dir->LoadConfig(name);
        config.Name = twin;
        Add(config, letter);
    }
    // The block of channel 0 that holds the CD-ROM table copy the zone's table names.
    uint32_t CopyBlock(const std::string& name)
    {
        uint32_t table = 0;
        EXPECT_TRUE(FindTable(*Look(name), 0, 0, 256, &table).IsTable);
        const std::vector<uint8_t> bytes = Look(name)->ReadPage(0, table);
        return platform::GetBe32(bytes.data() + 0x281) / sim::PagesPerBlock;
    }
    // A block of channel 0 that holds a page of the CD-ROM image: the first one above the
    // area's index block (from the firmware's summary, "... (index at channel 0 page 0x...)").
    uint32_t ImageBlock(const std::string& name)
    {
        const std::string summary = dir->Open(name)->FirmwareSummary();
        const std::string at = "(index at channel 0 page 0x";
        const size_t where = summary.find(at);
        EXPECT_NE(where, std::string::npos) << summary;
        if (where == std::string::npos)
            return 0;
        const auto d = Look(name);
        uint32_t block = static_cast<uint32_t>(std::stoul(summary.substr(where + at.size(), 6), nullptr, 16)) /
                         sim::PagesPerBlock;
        for (block++;; block++) {
            const std::vector<uint8_t> bytes = d->ReadPage(0, block * sim::PagesPerBlock);
            if (bytes[bytes.size() - sim::HeaderBytes + 4] == 0xFC)
                return block;
        }
    }
};

// A one-channel 1 GB SLC part on revision B: the format's first tables leave the data area at
// one block; a block refused later (here the backup table's, whose plane partner the capacity
// then takes too) must not move the data area under the file system already written, or the
// parameter sector and the map records name two different first blocks and the firmware
// presents no disk. Any unreadable block of the system area with the refused block 33 did it.
TEST_F(CdromTables, ARefusedBlockDoesNotMoveTheDataAreaUnderTheFileSystem)
{
    const sim::FlashPart part = Part("K9K8G08U0X", {0xEC, 0xD3, 0x51, 0x95}, 4, 1024, 3, 6, 0x21);
    for (uint32_t unreadable : {2u, 5u, 9u}) {
        SCOPED_TRACE(unreadable);
        const std::string name = "slc" + std::to_string(unreadable);
        Add(Device(name, sim::Revision::B, part, 1), 'D');
        UseImage(5 * 1000 * 1000);
        SetFaults(name, {"read-fail 0 " + std::to_string(unreadable), "program-fail 0 33"});
        const produce::Result r = Run('D', {4, 1, 1});
        if (r.Passed)
            ExpectReadableAfterReplug(name, 'D');
        else
            EXPECT_NE(r.ErrorCode, 0xFF) << output;
        dir->UnplugDevice(name);
    }
}

// An old copy of the table stays in the block whose erase failed; later runs copy the table to
// the next block, and one of them loses an image block. A run stopped after its erase has
// cleared the zone's tables must not let the next run take the old copy, which shows every
// block that failed since as good.
TEST_F(CdromTablesKit, AnOldCopyInAFailedBlockBringsNoFailedBlockBack)
{
    Produce('D');
    const uint32_t copy = CopyBlock("dev1");
    SetFaults("dev1", {"erase-fail 0 " + std::to_string(copy)});
    Produce('D');
    SetFaults("dev1", {"program-fail 0 " + std::to_string(ImageBlock("dev1"))});
    Produce('D');
    SetFaults("dev1", {});
    const Figures before = Produce('D');
    for (uint32_t jump : {20u, 40u, 60u}) {
        SCOPED_TRACE(jump);
        const produce::Result r = Run('D', {4, -1, -1, jump});
        EXPECT_FALSE(r.Passed);
        EXPECT_EQ(r.ErrorCode, 0x12) << output;
        for (int again = 1; again <= 2; again++)
            EXPECT_EQ(Produce('D'), before) << "clean run " << again;
    }
}

// A Low Level Format stopped at its first jump leaves the test pages of the scan's channel
// alias check in the first block of each quarter of the chip enable. A device that holds no
// table yet then gets its bad blocks from the factory scan, which must not take those pages for
// bad-block marks.
TEST_F(CdromTablesKit, TheAliasCheckPagesOfAStoppedScanAreNoBadBlockMarks)
{
    const struct {
        const char* Device;
        char Letter;
    } kit[] = {{"dev1", 'D'}, {"dev2", 'E'}, {"dev3", 'F'}, {"dev4", 'G'}};
    for (const auto& k : kit) {
        SCOPED_TRACE(k.Device);
        const std::string twin = std::string("twin-") + k.Device;
        Twin(k.Device, twin, 'H');
        const Figures baseline = Produce('H');
        for (int mode : {1, 3}) {
            const produce::Result r = Run(k.Letter, {mode, -1, -1, 1});
            EXPECT_FALSE(r.Passed);
            EXPECT_EQ(r.ErrorCode, 0x12) << output;
        }
        for (int again = 1; again <= 2; again++)
            EXPECT_EQ(Produce(k.Letter), baseline) << "run " << again;
        dir->UnplugDevice(twin);
    }
}

// The block the zone's old table stands in refuses its erase once the new table is written
// (here on F:, after a run whose table copy failed its program): it turns bad, and the zone's
// areas start a block further on. The table written before must not stay the first one a
// reader meets: the runs after it would count that block good again.
TEST_F(CdromTablesKit, AnOldTableBlockThatRefusesItsEraseStaysBad)
{
    Produce('F');
    SetFaults("dev3", {"program-fail 0 " + std::to_string(CopyBlock("dev3"))});
    Produce('F');
    SetFaults("dev3", {});
    uint32_t table = 0;
    ASSERT_TRUE(FindTable(*Look("dev3"), 0, 0, 256, &table).IsTable);
    SetFaults("dev3", {"erase-fail 0 " + std::to_string(table / sim::PagesPerBlock)});
    const Figures faulted = Produce('F');
    SetFaults("dev3", {});
    for (int again = 1; again <= 2; again++)
        EXPECT_EQ(Produce('F'), faulted) << "clean run " << again;
}

// Reads that fail as commands (the device does not answer) say nothing of the flash: a run in
// which they meet the table search or the CD-ROM table copy's partner fails with a code or
// passes as before, and the runs after it give the figures of the runs before.
TEST_F(CdromTablesKit, AFailedReadCostsNoBlock)
{
    const Figures before = Produce('D');
    for (int after : {0, 2, 3, 6}) {
        SCOPED_TRACE(after);
        SetFaults("dev1", {"fail read-page attempts 3 after " + std::to_string(after)});
        const produce::Result r = Run('D', 4);
        if (r.Passed)
            EXPECT_EQ((Figures{r.BadBlockCount, r.DiskSizeMB}), before);
        else
            EXPECT_EQ(r.ErrorCode, 0x01) << output;
        SetFaults("dev1", {});
        for (int again = 1; again <= 2; again++)
            EXPECT_EQ(Produce('D'), before) << "clean run " << again;
    }
}

} // namespace
