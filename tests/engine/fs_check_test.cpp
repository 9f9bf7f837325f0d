// The file-system check on a disk the scripted device presents: a volume laid out from the
// boot-record tables (never by the writer's own encoders) passes; each difference the check
// compares fails with ErrFileSystem, a read that fails with ErrReboot; sizes and places from
// the boot records are bounded by the disk before anything is read.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/error_codes.h"
#include "platform/bytes.h"
#include "tests/engine/boot_record_tables.h"
#include "tests/engine/device_fixture.h"
#include "tests/support/param_names.h"

using namespace enginetest;
using namespace boottables;

namespace {

// Lays a volume onto the scripted device's disk sectors, runs VerifyFileSystem on it and checks
// the reads it made, which the device records in DiskReads as first-sector and count pairs.
class FsCheck : public DeviceTest {
public:
    using DeviceTest::nand;

    // The disk of a volume as the boot-record tables give it (every other sector reads as
    // zeros); the boot programs' bytes are a filler the check never looks at.
    void Lay(const BootVolume& v)
    {
        // The port record is rebuilt from the volume's sectors per page, so each volume starts
        // from a fresh record.
        rec = MakePort(v.PageSectors, 0x200);
        // The FAT type, label and capacity go into the settings before Attach, so the check is
        // given the same volume the tables describe.
        rec.Settings.FatType = v.FatType;
        SetFieldText(rec.Settings.VolumeLabel, v.Label);
        rec.DiskSizeMB = v.CapacityMB;
        Attach(rec);
        // Bytes a table leaves open are filled with 0xF4; the check must pass whatever that filler
        // is.
        for (const SectorTable& t : v.Sectors)
            nand.DiskSectors[t.Number] = LayOut(t, 0xF4);
        // Both FAT copies hold the same start bytes followed by zeros, so any later nonzero byte
        // is a used cluster and a difference.
        for (uint32_t fat : {v.FirstFat, v.SecondFat}) {
            Bytes sector(512, 0x00);
            std::copy(v.FatStart.begin(), v.FatStart.end(), sector.begin());
            nand.DiskSectors[fat] = sector;
        }
        // Only a volume with a label gets a root entry; without one, the root sectors read as all
        // zeros.
        if (!v.LabelEntry.empty())
            nand.DiskSectors[v.RootDir] = LayOut(SectorTable{v.RootDir, v.LabelEntry, {}}, 0x00);
    }
    // Gives a writable byte of any sector and creates the sector as 512 zeros if it is absent, so
    // a 16- or 32-bit write through this reference stays inside the sector.
    uint8_t& Byte(uint32_t sector, size_t offset)
    {
        // A sector that is already present keeps its bytes; resize only pads a shorter one.
        auto& s = nand.DiskSectors[sector];
        s.resize(512, 0);
        return s[offset];
    }
protected:
    // Runs the check; the code it left (0xFF when it passed).
    uint8_t Check()
    {
        // The pass flag and code are preset, so a failure shows only if the check itself writes
        // them.
        rec.Passed = 1;
        rec.ErrorCode = 0xFF;
        const bool passed = engine.VerifyFileSystem();
        // The returned result must agree with the flag the check leaves in the record.
        EXPECT_EQ(passed, rec.Passed == 1);
        return passed ? 0xFF : rec.ErrorCode;
    }
    // Every read is one to four sectors and none crosses a multiple of four.
    void ExpectAlignedReads() const
    {
        for (auto [first, count] : nand.DiskReads) {
            EXPECT_GE(count, 1u);
            EXPECT_LE(count, 4u);
            // The first and last sector must fall in the same group of four: a read of 4 from 62
            // ends at 65, and 62 / 4 = 15 differs from 65 / 4 = 16.
            EXPECT_EQ(first / 4, (first + count - 1) / 4) << first << " + " << count;
        }
    }

    TPortRecord rec;
};

TEST_F(FsCheck, AFat16VolumeOf1000MBReadsItsFatsAndRootInGroupsOfFour)
{
    Lay(VolumeOf(1000));
    EXPECT_EQ(Check(), 0xFF);
    ExpectAlignedReads();
    // Sector 0, the boot sector at 63, 63 groups per FAT (252 sectors, no rest), eight of the
    // root directory at 568.
    ASSERT_EQ(nand.DiskReads.size(), 2u + 2 * 63 + 8);
    // The master boot record comes first, then the boot sector at 63.
    EXPECT_EQ(nand.DiskReads[0], (std::pair<uint32_t, uint32_t>{0, 1}));
    EXPECT_EQ(nand.DiskReads[1], (std::pair<uint32_t, uint32_t>{63, 1}));
    EXPECT_EQ(nand.DiskReads[2].first, 64u);
    // The second FAT starts 252 sectors after the first: 64 + 252 = 316.
    EXPECT_EQ(nand.DiskReads[2 + 63].first, 316u);
    // The root directory follows the second FAT: 316 + 252 = 568.
    EXPECT_EQ(nand.DiskReads[2 + 126].first, 568u);
    // The eighth root read begins at 568 + 7 * 4 = 596, so the root is 32 sectors.
    EXPECT_EQ(nand.DiskReads.back().first, 596u);
}

TEST_F(FsCheck, AFat32RootOfSixteenSectorPagesIsFourGroupsFromClusterTwo)
{
    Lay(VolumeOf(3000));
    EXPECT_EQ(Check(), 0xFF);
    ExpectAlignedReads();
    // The root cluster is the first data cluster, and the check reads one sixteen-sector page of
    // it as four aligned reads.
    const uint32_t root = 24096;
    std::vector<std::pair<uint32_t, uint32_t>> tail(nand.DiskReads.end() - 4, nand.DiskReads.end());
    EXPECT_EQ(tail, (std::vector<std::pair<uint32_t, uint32_t>>{{root, 4}, {root + 4, 4}, {root + 8, 4}, {root + 12, 4}}));
}

struct Damage {
    const char* What;
    uint32_t Volume;       // the capacity of a volume of the boot-record tables
    std::function<void(FsCheck&, const BootVolume&)> Apply;
    uint8_t Code;          // 0xFF: the check passes
    // The read count is taken after the damage is applied, so a small bound proves the check
    // stopped before reading the FATs or the root.
    size_t MaxReads;       // reads the check may make before it decides (0: any)
};
// Lets gtest print a case by its description instead of by its bytes.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.What; }

class FsCheckDamage : public FsCheck, public ::testing::WithParamInterface<Damage> {};

TEST_P(FsCheckDamage, IsJudged)
{
    const Damage& d = GetParam();
    const BootVolume& v = VolumeOf(d.Volume);
    // Guards against the tables holding no volume of the requested capacity.
    ASSERT_EQ(v.CapacityMB, d.Volume);
    Lay(v);
    d.Apply(*this, v);
    // Only the check's own reads count against MaxReads.
    nand.DiskReads.clear();
    EXPECT_EQ(Check(), d.Code);
    if (d.MaxReads != 0) {
        EXPECT_LE(nand.DiskReads.size(), d.MaxReads);
    }
    ExpectAlignedReads();
}

// Each case is named after its description.
INSTANTIATE_TEST_SUITE_P(
    Cases, FsCheckDamage,
    ::testing::Values(
        Damage{"every volume of the tables passes: FAT16 of 32 MB without label", 32,
               [](FsCheck&, const BootVolume&) {}, 0xFF, 0},
        Damage{"every volume of the tables passes: FAT16 of 128 MB with label", 128,
               [](FsCheck&, const BootVolume&) {}, 0xFF, 0},
        Damage{"a volume without label: its boot sector says NO NAME and its root is empty", 129,
               [](FsCheck&, const BootVolume&) {}, 0xFF, 0},
        Damage{"another write time of the label entry passes", 1000,
               [](FsCheck& t, const BootVolume& v) { t.Byte(v.RootDir, 22) ^= 0x5A; }, 0xFF, 0},
        Damage{"another attribute of the label entry fails", 1000,
               [](FsCheck& t, const BootVolume& v) { t.Byte(v.RootDir, 11) = 0x28; }, ErrFileSystem, 0},
        Damage{"a label entry where none is set fails", 32,
               [](FsCheck& t, const BootVolume& v) { t.Byte(v.RootDir, 0) = 'X'; }, ErrFileSystem, 0},
        Damage{"a byte in the last root sector fails", 1000,
               [](FsCheck& t, const BootVolume& v) { t.Byte(v.RootDir + v.RootSectors - 1, 511) = 1; },
               ErrFileSystem, 0},
        Damage{"another label in the boot sector fails", 128,
               [](FsCheck& t, const BootVolume&) { t.Byte(63, 43) = 'Z'; }, ErrFileSystem, 0},
        Damage{"a FAT32 boot sector's label at 71 is compared", 3000,
               [](FsCheck& t, const BootVolume&) { t.Byte(63, 81) = 'Z'; }, ErrFileSystem, 0},
        Damage{"two sectors per cluster fail before any FAT is read", 1000,
               [](FsCheck& t, const BootVolume&) { t.Byte(63, 13) = 2; }, ErrFileSystem, 2},
        Damage{"a FAT32 boot sector with FAT size 0 fails", 3000,
               [](FsCheck& t, const BootVolume&) { platform::PutLe32(&t.Byte(63, 36), 0); }, ErrFileSystem, 2},
        Damage{"a used cluster in the second FAT fails", 1000,
               [](FsCheck& t, const BootVolume& v) { t.Byte(v.SecondFat + 21, 7) = 1; }, ErrFileSystem, 0},
        Damage{"a used cluster in the last sector of the first FAT fails", 32,
               [](FsCheck& t, const BootVolume& v) { t.Byte(v.SecondFat - 1, 511) = 1; }, ErrFileSystem, 0},
        Damage{"another media byte in the FAT start fails", 3000,
               [](FsCheck& t, const BootVolume& v) { t.Byte(v.FirstFat, 0) = 0xF0; }, ErrFileSystem, 3},
        Damage{"a FAT32 start without the root directory's end of chain fails", 129,
               [](FsCheck& t, const BootVolume& v) { t.Byte(v.SecondFat, 11) = 0x00; }, ErrFileSystem, 0},
        Damage{"a master boot record without 55 AA fails", 1000,
               [](FsCheck& t, const BootVolume&) { t.Byte(0, 511) = 0; }, ErrFileSystem, 1},
        Damage{"a boot sector without 55 AA fails", 129,
               [](FsCheck& t, const BootVolume&) { t.Byte(63, 510) = 0; }, ErrFileSystem, 2},
        Damage{"a partition beyond the disk fails without being read", 1000,
               [](FsCheck& t, const BootVolume&) { platform::PutLe32(&t.Byte(0, 454), 0xFFFFFF00); },
               ErrFileSystem, 1},
        Damage{"a FAT that would run past the disk fails without being read", 1000,
               [](FsCheck& t, const BootVolume&) {
                   // With the 16-bit FAT size at offset 22 zeroed, the 32-bit size at offset 36 is
                   // the one that applies.
                   platform::PutLe16(&t.Byte(63, 22), 0);
                   // A FAT of 0x7FFFFFFF sectors cannot fit on a 1000 MB disk, so the check must
                   // refuse it after the two boot reads.
                   platform::PutLe32(&t.Byte(63, 36), 0x7FFFFFFF);
               },
               ErrFileSystem, 2},
        Damage{"reserved sectors that put the FATs past the disk fail without a FAT read", 32,
               [](FsCheck& t, const BootVolume&) { platform::PutLe16(&t.Byte(63, 14), 0xFFFF); }, ErrFileSystem, 2},
        Damage{"a device that answers no read fails with the reboot error", 1000,
               [](FsCheck& t, const BootVolume&) { t.nand.FailDiskRead = [](uint32_t) { return true; }; }, ErrReboot,
               0},
        Damage{"a failed read of the root directory fails with the reboot error", 1000,
               [](FsCheck& t, const BootVolume& v) {
                   // For the 1000 MB volume the root is read in groups of four from 568, so this
                   // is the third root read, made after two good ones.
                   const uint32_t root = v.RootDir + 8;
                   // The hook gets the first sector of each read, and returning true makes that
                   // read fail.
                   t.nand.FailDiskRead = [root](uint32_t first) { return first == root; };
               },
               ErrReboot, 0}),
    testsupport::PrintedName());

} // namespace
