// The tables of a device with a CD-ROM area under single faults: a run that passes leaves a
// disk its firmware reads after a fresh plug, and the runs after a faulted one keep every block
// that failed bad and give every other block back.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

} // namespace
