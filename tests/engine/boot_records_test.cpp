// The disk the FAT writer lays down on a simulated controller, read back from the pages it
// wrote (each page header names its first logical sector) and compared byte for byte with the
// boot-record tables: the master boot record, the boot sector, FSInfo, the signature and
// backup sectors, every zero sector of the system region, both FATs and the root directory.
// The boot programs are the writer's own: they are compared with each other only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/layout/fat_volume.h"
#include "platform/bytes.h"
#include "records/option_settings.h"
#include "sim/device.h"
#include "tests/engine/boot_record_tables.h"
#include "tests/engine/sim_port.h"

using namespace enginetest;
using namespace boottables;

namespace {

constexpr uint32_t kBlock = 128;
constexpr uint8_t kTagFileData = 0xFC;

// The sectors of a disk that the writer stored, by logical sector.
struct WrittenDisk {
    std::map<uint32_t, Bytes> Sectors;
    std::vector<uint32_t> Twice;   // sectors stored by more than one page
    bool Has(uint32_t s) const { return Sectors.count(s) != 0; }
    const Bytes& At(uint32_t s) const { return Sectors.at(s); }
};

class BootRecords : public SimPortTest {
protected:
    // Formats volume `v` on a fresh one-chip-enable device of its page size and returns the
    // disk its file-system pages hold.
    WrittenDisk Format(const BootVolume& v)
    {
        sim::FlashPart part;
        part.SectorsPerPage = v.PageSectors;
        // Sizes the layout knows: 2 KB pages of 256 MB, 4 KB of 1024 MB, 8 KB of 2048 MB.
        part.CeSizeMB = v.PageSectors == 4 ? 256 : v.PageSectors == 8 ? 1024 : 2048;
        part.Cell = 1;
        device = std::make_unique<sim::Device>(sim::DeviceConfig::Standard("dev", sim::Revision::C, part, 1));
        drive = std::make_unique<SimDrive>(*device);
        platform::SetDriveBackend(drive.get());
        rec = MakePort(v.PageSectors, part.CeSizeMB, 1, {0});
        rec.ZoneGroups = 1;
        rec.Device = platform::DeviceHandle(1);
        rec.Flash.FlashMode = 6;
        rec.Flash.TimingCode = 0x32;
        rec.Settings.FatType = v.FatType;
        SetFieldText(rec.Settings.VolumeLabel, v.Label);
        clock.SetNow({2009, 7, 22, 14, 28, 6, 0});
        engine.AttachPort(&rec);
        WrittenDisk disk;
        if (!engine.ControllerSetup())
            return disk;
        engine.SelectZone(false, 0, 0);
        if (!engine.AllocDataMap() || !engine.AllocDataIndex())
            return disk;
        engine.Fat16ClusterSectors = Fat16ClusterSectorsFor(v.CapacityMB);
        const uint32_t start = engine.AreaPages[6] + 4 * kBlock;
        EXPECT_TRUE(engine.HighLevelFormat(v.CapacityMB, start)) << int(rec.ErrorCode);
        const uint32_t dataBytes = v.PageSectors * 512u;
        for (uint32_t p = start; p < engine.ZoneFreeStart; p++) {
            if (!device->IsProgrammed(0, p))
                continue;
            const std::vector<uint8_t> bytes = device->ReadPage(0, p);
            const uint8_t* header = bytes.data() + dataBytes;
            if (header[4] != kTagFileData)
                continue;
            const uint32_t first = platform::GetBe24(header + 1);
            for (uint32_t k = 0; k < v.PageSectors; k++) {
                if (disk.Has(first + k))
                    disk.Twice.push_back(first + k);
                disk.Sectors[first + k] = Bytes(bytes.begin() + k * 512, bytes.begin() + (k + 1) * 512);
            }
        }
        return disk;
    }
};

std::string Hex(const uint8_t* p, size_t n)
{
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
        s += ' ';
    }
    return s;
}

// Every field of the table, and zeros nowhere else than in fields and boot program.
void ExpectFields(const Bytes& sector, const std::vector<Field>& fields, uint32_t number)
{
    for (const Field& f : fields) {
        const uint8_t* at = sector.data() + f.Offset;
        EXPECT_TRUE(std::equal(f.Value.begin(), f.Value.end(), at))
            << "sector " << number << " offset " << f.Offset << " (" << f.Name << "): " << Hex(at, f.Value.size())
            << "instead of " << Hex(f.Value.data(), f.Value.size());
    }
}

bool AllZero(const Bytes& b, size_t from = 0)
{
    return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), [](uint8_t x) { return x == 0; });
}

// The longest run of printable characters in [first, end).
size_t LongestText(const Bytes& b, size_t first, size_t end)
{
    size_t longest = 0, run = 0;
    for (size_t i = first; i < end; i++) {
        run = std::isprint(b[i]) != 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

TEST(BootRecordTables, EveryByteOfEverySectorIsAFieldOrTheBootProgram)
{
    for (const BootVolume& v : Volumes()) {
        for (const SectorTable& t : v.Sectors) {
            std::vector<int> owners(512, 0);
            for (const Field& f : t.Fields)
                for (size_t i = 0; i < f.Value.size(); i++)
                    owners.at(f.Offset + i)++;
            for (const auto& [first, end] : t.Program)
                for (size_t i = first; i < end; i++)
                    owners.at(i)++;
            for (size_t i = 0; i < 512; i++)
                EXPECT_EQ(owners[i], 1) << v.Name << ": sector " << t.Number << " byte " << i;
        }
        size_t entry = 0;
        for (const Field& f : v.LabelEntry) {
            EXPECT_EQ(f.Offset, entry) << v.Name;
            entry += f.Value.size();
        }
        EXPECT_EQ(entry, v.LabelEntry.empty() ? 0u : 32u) << v.Name;
    }
}

class BootRecordVolume : public BootRecords, public ::testing::WithParamInterface<BootVolume> {};

TEST_P(BootRecordVolume, TheWrittenDiskIsTheTable)
{
    const BootVolume& v = GetParam();
    const WrittenDisk disk = Format(v);
    ASSERT_EQ(rec.Passed, 1);
    EXPECT_TRUE(disk.Twice.empty()) << "sector " << disk.Twice.front() << " written twice";

    // The system region: the table's sectors, every other one zero.
    for (uint32_t s = 0; s < v.FirstFat; s++) {
        SCOPED_TRACE("sector " + std::to_string(s));
        ASSERT_TRUE(disk.Has(s));
        const auto t = std::find_if(v.Sectors.begin(), v.Sectors.end(),
                                    [s](const SectorTable& x) { return x.Number == s; });
        if (t == v.Sectors.end()) {
            EXPECT_TRUE(AllZero(disk.At(s)));
            continue;
        }
        ExpectFields(disk.At(s), t->Fields, s);
    }
    if (v.Fat32) {
        // The backups are the sectors they back up, boot program included.
        for (uint32_t s : {63u, 64u, 65u})
            EXPECT_EQ(disk.At(s + 6), disk.At(s)) << s;
    }

    // Both FATs: their first entries, and nothing else.
    for (uint32_t s = v.FirstFat; s < v.FirstFat + 2 * v.FatSectors; s++) {
        ASSERT_TRUE(disk.Has(s)) << s;
        const Bytes& b = disk.At(s);
        if (s == v.FirstFat || s == v.SecondFat) {
            EXPECT_TRUE(std::equal(v.FatStart.begin(), v.FatStart.end(), b.begin()))
                << s << ": " << Hex(b.data(), v.FatStart.size());
            EXPECT_TRUE(AllZero(b, v.FatStart.size())) << s;
        } else {
            EXPECT_TRUE(AllZero(b)) << s;
        }
    }
    EXPECT_EQ(v.FirstFat + 2 * v.FatSectors, v.RootDir);

    // The root directory: the label entry alone, or nothing. A FAT32 root without a label is
    // never written (its cluster reads as zeros).
    const bool rootWritten = !v.Fat32 || !v.LabelEntry.empty();
    for (uint32_t s = v.RootDir; s < v.RootDir + v.RootSectors; s++) {
        ASSERT_EQ(disk.Has(s), rootWritten) << s;
        if (!rootWritten)
            continue;
        const Bytes& b = disk.At(s);
        if (s == v.RootDir && !v.LabelEntry.empty()) {
            ExpectFields(b, v.LabelEntry, s);
            EXPECT_TRUE(AllZero(b, 32)) << s;
        } else {
            EXPECT_TRUE(AllZero(b)) << s;
        }
    }
    // Nothing beyond.
    const uint32_t end = v.RootDir + (rootWritten ? v.RootSectors : 0);
    EXPECT_EQ(disk.Sectors.rbegin()->first, end - 1);
    EXPECT_EQ(disk.Sectors.size(), end);
}

INSTANTIATE_TEST_SUITE_P(Tables, BootRecordVolume, ::testing::ValuesIn(Volumes()),
                         [](const ::testing::TestParamInfo<BootVolume>& info) {
                             return "Volume" + std::to_string(info.index);
                         });

TEST_F(BootRecords, TheBootProgramsAreTheSameOnEveryVolumeAndCarryTheirMessages)
{
    const WrittenDisk fat16 = Format(VolumeOf(32));
    const WrittenDisk fat32 = Format(VolumeOf(129));
    const Bytes& mbr16 = fat16.At(0);
    const Bytes& mbr32 = fat32.At(0);
    const Bytes& boot16 = fat16.At(63);
    const Bytes& boot32 = fat32.At(63);
    EXPECT_TRUE(std::equal(mbr16.begin(), mbr16.begin() + 440, mbr32.begin()));
    EXPECT_GE(LongestText(mbr16, 0, 440), 20u);
    EXPECT_GE(LongestText(boot16, 62, 510), 20u);
    // The FAT32 boot sector carries the FAT16 sector's program from byte 90.
    EXPECT_TRUE(std::equal(boot16.begin() + 90, boot16.begin() + 510, boot32.begin() + 90));
}

} // namespace
