// The file-system check on a disk the scripted device presents: a volume as the writer lays
// it down passes; each difference the check compares fails with ErrFileSystem, a read that
// fails with ErrReboot; sizes and places from the boot records are bounded by the disk before
// anything is read.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/error_codes.h"
#include "platform/bytes.h"
#include "tests/engine/device_fixture.h"
#include "tests/support/param_names.h"

using namespace enginetest;

namespace {

class FsCheck : public DeviceTest {
public:
    using DeviceTest::nand;

    // The disk of a capacity as the writer leaves it (every other sector reads as zeros).
    void Lay(uint32_t capacityMB, uint8_t sectors, uint8_t fatType, const char* label)
    {
        rec = MakePort(sectors, 0x200);
        rec.Settings.FatType = fatType;
        SetFieldText(rec.Settings.VolumeLabel, label);
        rec.DiskSizeMB = capacityMB;
        Attach(rec);
        ASSERT_EQ(PlanFatVolume(capacityMB, fatType, sectors, Fat16ClusterSectorsFor(capacityMB), volume), TFatPlan::Ok);
        uint8_t text[kLabelBytes];
        VolumeLabelText(rec.Settings.VolumeLabel, sizeof rec.Settings.VolumeLabel, text);
        std::vector<uint8_t> sector(512);
        for (uint32_t s = 0; s < volume.FirstFatSector(); s++) {
            EncodeSystemRegionSector(volume, text, s, sector.data());
            nand.DiskSectors[s] = sector;
        }
        for (uint32_t copy = 0; copy < 2; copy++) {
            std::fill(sector.begin(), sector.end(), 0);
            EncodeFatStart(volume, sector.data());
            nand.DiskSectors[volume.FirstFatSector() + copy * volume.FatSectors] = sector;
        }
        if (label[0] != '\0') {
            std::fill(sector.begin(), sector.end(), 0);
            engine.BuildLabelEntry(sector.data());
            nand.DiskSectors[volume.RootDirSector()] = sector;
        }
    }
    uint8_t& Byte(uint32_t sector, size_t offset)
    {
        auto& s = nand.DiskSectors[sector];
        s.resize(512, 0);
        return s[offset];
    }
protected:
    // Runs the check; the code it left (0xFF when it passed).
    uint8_t Check()
    {
        rec.Passed = 1;
        rec.ErrorCode = 0xFF;
        const bool passed = engine.VerifyFileSystem();
        EXPECT_EQ(passed, rec.Passed == 1);
        return passed ? 0xFF : rec.ErrorCode;
    }
    // Every read is one to four sectors and none crosses a multiple of four.
    void ExpectAlignedReads() const
    {
        for (auto [first, count] : nand.DiskReads) {
            EXPECT_GE(count, 1u);
            EXPECT_LE(count, 4u);
            EXPECT_EQ(first / 4, (first + count - 1) / 4) << first << " + " << count;
        }
    }

    TPortRecord rec;
    TFatVolume volume;
};

TEST_F(FsCheck, AFat16VolumeOf1000MBReadsItsFatsAndRootInGroupsOfFour)
{
    Lay(1000, 4, 0, "");
    EXPECT_EQ(Check(), 0xFF);
    ExpectAlignedReads();
    // Sector 0, the boot sector at 63, 63 groups per FAT (252 sectors, no rest), eight of the
    // root directory at 568.
    ASSERT_EQ(nand.DiskReads.size(), 2u + 2 * 63 + 8);
    EXPECT_EQ(nand.DiskReads[0], (std::pair<uint32_t, uint32_t>{0, 1}));
    EXPECT_EQ(nand.DiskReads[1], (std::pair<uint32_t, uint32_t>{63, 1}));
    EXPECT_EQ(nand.DiskReads[2].first, 64u);
    EXPECT_EQ(nand.DiskReads[2 + 63].first, 316u);
    EXPECT_EQ(nand.DiskReads[2 + 126].first, 568u);
    EXPECT_EQ(nand.DiskReads.back().first, 596u);
}

TEST_F(FsCheck, AFat32RootOfSixteenSectorPagesIsFourGroupsFromClusterTwo)
{
    Lay(3000, 16, 1, "Data");
    EXPECT_EQ(Check(), 0xFF);
    ExpectAlignedReads();
    const uint32_t root = volume.RootDirSector();
    std::vector<std::pair<uint32_t, uint32_t>> tail(nand.DiskReads.end() - 4, nand.DiskReads.end());
    EXPECT_EQ(tail, (std::vector<std::pair<uint32_t, uint32_t>>{{root, 4}, {root + 4, 4}, {root + 8, 4}, {root + 12, 4}}));
}

struct Damage {
    const char* What;
    uint32_t Capacity;
    uint8_t Sectors;
    uint8_t FatType;
    const char* Label;
    std::function<void(FsCheck&, const TFatVolume&)> Apply;
    uint8_t Code;          // 0xFF: the check passes
    size_t MaxReads;       // reads the check may make before it decides (0: any)
};
void PrintTo(const Damage& d, std::ostream* os) { *os << d.What; }

class FsCheckDamage : public FsCheck, public ::testing::WithParamInterface<Damage> {};

TEST_P(FsCheckDamage, IsJudged)
{
    const Damage& d = GetParam();
    Lay(d.Capacity, d.Sectors, d.FatType, d.Label);
    d.Apply(*this, volume);
    nand.DiskReads.clear();
    EXPECT_EQ(Check(), d.Code);
    if (d.MaxReads != 0) {
        EXPECT_LE(nand.DiskReads.size(), d.MaxReads);
    }
    ExpectAlignedReads();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FsCheckDamage,
    ::testing::Values(
        Damage{"a volume without label: its boot sector says NO NAME and its root is empty", 500, 4, 1, "",
               [](FsCheck&, const TFatVolume&) {}, 0xFF, 0},
        Damage{"another write time of the label entry passes", 1000, 4, 0, "Stick",
               [](FsCheck& t, const TFatVolume& v) { t.Byte(v.RootDirSector(), 22) ^= 0x5A; }, 0xFF, 0},
        Damage{"another attribute of the label entry fails", 1000, 4, 0, "Stick",
               [](FsCheck& t, const TFatVolume& v) { t.Byte(v.RootDirSector(), 11) = 0x28; }, ErrFileSystem, 0},
        Damage{"a label entry where none is set fails", 1000, 4, 0, "",
               [](FsCheck& t, const TFatVolume& v) { t.Byte(v.RootDirSector(), 0) = 'X'; }, ErrFileSystem, 0},
        Damage{"another label in the boot sector fails", 200, 8, 1, "Stick",
               [](FsCheck& t, const TFatVolume&) { t.Byte(63, 43) = 'Z'; }, ErrFileSystem, 0},
        Damage{"two sectors per cluster fail before any FAT is read", 1000, 4, 0, "",
               [](FsCheck& t, const TFatVolume&) { t.Byte(63, 13) = 2; }, ErrFileSystem, 2},
        Damage{"a FAT32 boot sector with FAT size 0 fails", 3000, 8, 1, "",
               [](FsCheck& t, const TFatVolume&) { platform::PutLe32(&t.Byte(63, 36), 0); }, ErrFileSystem, 2},
        Damage{"a used cluster in the second FAT fails", 1000, 4, 0, "",
               [](FsCheck& t, const TFatVolume& v) { t.Byte(v.FirstFatSector() + v.FatSectors + 21, 7) = 1; },
               ErrFileSystem, 0},
        Damage{"another media byte in the FAT start fails", 3000, 8, 1, "",
               [](FsCheck& t, const TFatVolume& v) { t.Byte(v.FirstFatSector(), 0) = 0xF0; }, ErrFileSystem, 3},
        Damage{"a master boot record without 55 AA fails", 1000, 4, 0, "",
               [](FsCheck& t, const TFatVolume&) { t.Byte(0, 511) = 0; }, ErrFileSystem, 1},
        Damage{"a partition beyond the disk fails without being read", 1000, 4, 0, "",
               [](FsCheck& t, const TFatVolume&) { platform::PutLe32(&t.Byte(0, 454), 0xFFFFFF00); },
               ErrFileSystem, 1},
        Damage{"a FAT that would run past the disk fails without being read", 1000, 4, 0, "",
               [](FsCheck& t, const TFatVolume&) {
                   platform::PutLe16(&t.Byte(63, 22), 0);
                   platform::PutLe32(&t.Byte(63, 36), 0x7FFFFFFF);
               },
               ErrFileSystem, 2},
        Damage{"reserved sectors that put the FATs past the disk fail without a FAT read", 32, 4, 0, "",
               [](FsCheck& t, const TFatVolume&) { platform::PutLe16(&t.Byte(63, 14), 0xFFFF); }, ErrFileSystem, 2},
        Damage{"a device that answers no read fails with the reboot error", 1000, 4, 0, "",
               [](FsCheck& t, const TFatVolume&) { t.nand.FailDiskRead = [](uint32_t) { return true; }; }, ErrReboot,
               0},
        Damage{"a failed read of the root directory fails with the reboot error", 1000, 4, 0, "",
               [](FsCheck& t, const TFatVolume& v) {
                   const uint32_t root = v.RootDirSector() + 8;
                   t.nand.FailDiskRead = [root](uint32_t first) { return first == root; };
               },
               ErrReboot, 0}),
    testsupport::PrintedName());

} // namespace
