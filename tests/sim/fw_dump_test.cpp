// Dumps of the produced disk and the CD-ROM drive, judged by the real tools: a FAT file
// system made by mkfs.fat and an ISO image made by genisoimage go onto hand-made devices, come
// back through the firmware's tables, and fsck.fat, mtools and isoinfo say whether they are
// sound; damaged copies are found broken.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "platform/bytes.h"
#include "sim/device.h"
#include "sim/simdir.h"
#include "tests/sim/support/hand_made.h"
#include "tests/sim/support/host.h"
#include "tests/support/fs_judges.h"
#include "tests/support/run_command.h"

using namespace simtest;
using testsupport::ShellQuote;
using testsupport::ToolPath;

namespace {

// Substring test used on tool listings and dump reasons.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A failed ASSERT here returns from RunTool only. The calling test goes on but is marked failed,
// with the command and its output printed.
void RunTool(const std::string& command)
{
    auto r = testsupport::RunCommand(command);
    ASSERT_EQ(0, r.Code) << command << "\n" << r.Out;
}

constexpr uint32_t DiskMB = 24;
// 24 MB is 24 * 2048 = 49152 sectors of 512 bytes.
constexpr uint32_t DiskSectors = DiskMB * 2048;
// That is 49088 sectors, 24544 KB. From sector 63, the partition ends at sector 49150, one short
// of the disk's last.
constexpr uint32_t PartitionSectors = DiskSectors - 64;   // whole KB for mkfs.fat

// A disk of 24 MB: a master boot record with one FAT16 partition from sector 63, made by
// mkfs.fat, holding HELLO.TXT.
std::vector<uint8_t> MakeFatDisk(const TempDir& tmp)
{
    const std::string part = tmp.Sub("part.img"), hello = tmp.Sub("hello.txt");
    // mkfs.fat -C creates the image and refuses a file that already exists, so an earlier image is
    // removed first.
    std::remove(part.c_str());
    WriteFile(hello, std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'});
    // mkfs.fat takes the size in KB, here PartitionSectors / 2 = 24544.
    RunTool(ShellQuote(ToolPath("mkfs.fat")) + " -C -F 16 -n HANDMADE " + ShellQuote(part) + " " +
        std::to_string(PartitionSectors / 2));
    // MTOOLS_SKIP_CHECK=1 skips mtools' geometry checks on a bare image file.
    RunTool("MTOOLS_SKIP_CHECK=1 " + ShellQuote(ToolPath("mcopy")) + " -i " + ShellQuote(part) + " " + ShellQuote(hello) +
        " ::/HELLO.TXT");
    // Sectors 0..62 are zeros apart from the one partition entry at byte 446 and the 55 AA
    // signature at byte 510. The entry holds boot flag 0x80, type 0x06 (FAT16), then the first
    // sector 63 and the sector count, little-endian.
    std::vector<uint8_t> disk(63 * 512, 0);
    uint8_t* entry = &disk[446];
    entry[0] = 0x80;
    entry[4] = 0x06;
    platform::PutLe32(entry + 8, 63);
    platform::PutLe32(entry + 12, PartitionSectors);
    disk[510] = 0x55;
    disk[511] = 0xAA;
    auto fs = ReadFile(part);
    // The file system follows at sector 63, then zeros pad the disk to the full 49152 sectors.
    disk.insert(disk.end(), fs.begin(), fs.end());
    disk.resize(DiskSectors * 512ull, 0);
    return disk;
}

// Breaks the partition's boot sector: 768 bytes per sector.
std::vector<uint8_t> Damaged(std::vector<uint8_t> disk)
{
    // Bytes 11..12 of the boot sector are the bytes per sector, little-endian: 00 03 reads as
    // 0x0300 = 768, a size the FAT format does not allow.
    disk[63 * 512 + 11] = 0x00;
    disk[63 * 512 + 12] = 0x03;
    return disk;
}

// Puts disk on a device of 8-sector pages, one chip enable and DiskMB, then dumps it through the
// firmware. A failed dump is reported through EXPECT, and the path is returned anyway.
std::string DumpOf(const std::vector<uint8_t>& disk, const TempDir& tmp, const std::string& name)
{
    HandMadeDevice hm(HandMadeOptions{8, 1, DiskMB, 0, 0});
    hm.PutDisk(disk);
    auto d = hm.Make();
    std::string why;
    const std::string out = tmp.Sub(name);
    EXPECT_TRUE(d->DumpDisk(out, why)) << why;
    return out;
}

} // namespace

TEST(FwDump, TheFatJudgesPassWhatMkfsMadeAndFailADamagedCopy)
{
    TempDir tmp;
    const auto disk = MakeFatDisk(tmp);
    WriteFile(tmp.Sub("disk.img"), disk);
    WriteFile(tmp.Sub("bad.img"), Damaged(disk));
    // The judges are first checked on the images themselves, so a failure on a dump later is the
    // dump's and not the judge's.
    EXPECT_TRUE(testsupport::FatDiskIsClean(tmp.Sub("disk.img")));
    EXPECT_FALSE(testsupport::FatDiskIsClean(tmp.Sub("bad.img")));
    std::string listing;
    EXPECT_TRUE(testsupport::FatDiskLists(tmp.Sub("disk.img"), &listing));
    // mtools lists names in 8.3 form, with the name padded to eight characters.
    EXPECT_TRUE(Has(listing, "HELLO    TXT")) << listing;
    EXPECT_TRUE(Has(listing, "HANDMADE")) << listing;
    EXPECT_FALSE(testsupport::FatDiskLists(tmp.Sub("bad.img")));
}

TEST(FwDump, ThePartitionDumpIsTheFatVolumeAloneThatFsckFatTakesAsItIs)
{
    TempDir tmp;
    const auto disk = MakeFatDisk(tmp);
    HandMadeDevice hm(HandMadeOptions{8, 1, DiskMB, 0, 0});
    hm.PutDisk(disk);
    auto d = hm.Make();
    std::string why;
    const std::string volume = tmp.Sub("fat.img");
    // true asks for the partition alone. The dump must equal the bytes from sector 63 for
    // PartitionSectors sectors, which is the file system mkfs.fat made.
    ASSERT_TRUE(d->DumpDisk(volume, why, true)) << why;
    EXPECT_EQ(std::vector<uint8_t>(disk.begin() + 63 * 512, disk.begin() + (63 + PartitionSectors) * 512ull),
              ReadFile(volume));
    // fsck.fat -n checks without changing the file; exit 0 means it found nothing to repair.
    auto r = testsupport::RunCommand(ShellQuote(ToolPath("fsck.fat")) + " -n " + ShellQuote(volume));
    EXPECT_EQ(0, r.Code) << r.Out;
    r = testsupport::RunCommand("MTOOLS_SKIP_CHECK=1 " + ShellQuote(ToolPath("mdir")) + " -i " + ShellQuote(volume) +
                                " ::");
    EXPECT_EQ(0, r.Code) << r.Out;
    EXPECT_TRUE(Has(r.Out, "HELLO    TXT")) << r.Out;
}

// The master boot record is the device's: a partition it gives is taken only where it lies on
// the disk, and nothing is written otherwise.
TEST(FwDump, APartitionDumpNeedsAPartitionThatLiesOnTheDisk)
{
    struct Case {
        const char* what;
        uint8_t type;
        uint32_t first;
        uint32_t count;
        uint16_t signature;
        std::string why;
    };
    // Every out-of-range reason ends with this text after the partition's start and count.
    const std::string off = " does not lie on the disk of " + std::to_string(DiskSectors) + " sectors";
    // For one past the end, 63 + 49090 sectors ends at 49152, one beyond the last sector 49151.
    // For wrapping round, 0xFFFFFF00 + 0x200 overflows 32 bits to 0x100, so a check on the wrapped
    // sum would let it through.
    const Case cases[] = {
        {"no signature", 0x06, 63, 1000, 0, "no partition in the master boot record"},
        {"no type", 0x00, 63, 1000, 0xAA55, "no partition in the master boot record"},
        {"from sector 0", 0x06, 0, 1000, 0xAA55, "the master boot record's partition (sector 0, 1000 sectors)" + off},
        {"no sectors", 0x06, 63, 0, 0xAA55, "the master boot record's partition (sector 63, 0 sectors)" + off},
        {"one past the end", 0x06, 63, DiskSectors - 62, 0xAA55,
         "the master boot record's partition (sector 63, " + std::to_string(DiskSectors - 62) + " sectors)" + off},
        {"wrapping round", 0x06, 0xFFFFFF00u, 0x200, 0xAA55,
         "the master boot record's partition (sector 4294967040, 512 sectors)" + off},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        // 8192 bytes are two pages of 8 sectors; the 1 at byte 4096 puts data in the second page.
        std::vector<uint8_t> disk(2 * 4096, 0);   // two pages: the record and data
        disk[446 + 4] = c.type;
        platform::PutLe32(&disk[446 + 8], c.first);
        platform::PutLe32(&disk[446 + 12], c.count);
        platform::PutLe16(&disk[510], c.signature);
        disk[4096] = 1;
        HandMadeDevice hm(HandMadeOptions{8, 1, DiskMB, 0, 0});
        hm.PutDisk(disk);
        auto d = hm.Make();
        std::string why;
        EXPECT_FALSE(d->DumpDisk(tmp.Sub("fat.img"), why, true)) << c.what;
        EXPECT_EQ(why, c.why) << c.what;
        // A refused dump leaves no file behind.
        EXPECT_FALSE(std::filesystem::exists(tmp.Sub("fat.img"))) << c.what;
    }
    // The last sector of the disk is the partition's last: taken.
    TempDir tmp;
    std::vector<uint8_t> disk(512, 0);
    disk[446 + 4] = 0x06;
    platform::PutLe32(&disk[446 + 8], 63);
    // 49089 sectors from 63 end on sector 49151, the last one, so the partition is taken and the
    // dump is exactly that many sectors.
    platform::PutLe32(&disk[446 + 12], DiskSectors - 63);
    platform::PutLe16(&disk[510], 0xAA55);
    HandMadeDevice hm(HandMadeOptions{8, 1, DiskMB, 0, 0});
    hm.PutDisk(disk);
    std::string why;
    EXPECT_TRUE(hm.Make()->DumpDisk(tmp.Sub("fat.img"), why, true)) << why;
    EXPECT_EQ(std::filesystem::file_size(tmp.Sub("fat.img")), (DiskSectors - 63) * 512ull);
}

TEST(FwDump, TheDiskDumpIsAFullSizeSparseFileThatTheToolsFindSound)
{
    TempDir tmp;
    const auto disk = MakeFatDisk(tmp);
    const std::string dump = DumpOf(disk, tmp, "dump.img");
    struct stat st {};
    ASSERT_EQ(0, ::stat(dump.c_str(), &st));
    EXPECT_EQ(static_cast<off_t>(DiskSectors) * 512, st.st_size);
    // On Linux, st_blocks counts 512-byte units. Fewer than a quarter of the bytes allocated means
    // the unwritten stretches were left as holes.
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, static_cast<uint64_t>(st.st_size) / 4) << "sparse";
    // Holes read back as zeros, so the dump still equals the whole disk byte for byte.
    EXPECT_EQ(disk, ReadFile(dump));
    EXPECT_TRUE(testsupport::FatDiskIsClean(dump));
    ASSERT_TRUE(testsupport::FatDiskCopiesOut(dump, "HELLO.TXT", tmp.Sub("out.txt")));
    EXPECT_EQ((std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'}), ReadFile(tmp.Sub("out.txt")));

    const std::string bad = DumpOf(Damaged(disk), tmp, "bad-dump.img");
    EXPECT_FALSE(testsupport::FatDiskIsClean(bad));
}

TEST(FwDump, TheIsoJudgesPassWhatGenisoimageMadeAlsoThroughTheCdromDrive)
{
    TempDir tmp;
    std::filesystem::create_directories(tmp.Sub("cd"));
    WriteFile(tmp.Sub("cd/autorun.inf"), std::vector<uint8_t>{'[', 'a', 'u', 't', 'o', 'r', 'u', 'n', ']', '\n'});
    RunTool(ShellQuote(ToolPath("genisoimage")) + " -quiet -V HANDMADECD -o " + ShellQuote(tmp.Sub("cd.iso")) + " " +
        ShellQuote(tmp.Sub("cd")));
    const auto iso = ReadFile(tmp.Sub("cd.iso"));
    auto broken = iso;
    // Sector 16 of an ISO 9660 image holds the primary volume descriptor; zeroing it leaves no
    // readable volume.
    std::fill(broken.begin() + 16 * 2048, broken.begin() + 17 * 2048, 0);
    WriteFile(tmp.Sub("bad.iso"), broken);
    std::string listing;
    EXPECT_TRUE(testsupport::IsoIsClean(tmp.Sub("cd.iso"), &listing));
    EXPECT_TRUE(Has(listing, "HANDMADECD")) << listing;
    EXPECT_TRUE(Has(listing, "/AUTORUN.INF;1")) << listing;
    EXPECT_FALSE(testsupport::IsoIsClean(tmp.Sub("bad.iso")));

    for (const auto& [image, sound] : {std::pair{iso, true}, std::pair{broken, false}}) {
        HandMadeDevice hm(HandMadeOptions{8, 1, DiskMB, 0, 0});
        hm.PutCd(image);
        auto d = hm.Make();
        std::string why;
        const std::string dump = tmp.Sub(sound ? "cd-dump.iso" : "bad-dump.iso");
        ASSERT_TRUE(d->DumpCd(dump, why)) << why;
        const auto back = ReadFile(dump);
        // The dump covers all CdSectors() of the CD area; only the image's own length is compared
        // below.
        ASSERT_EQ(hm.CdSectors() * 2048ull, back.size());
        EXPECT_TRUE(std::equal(image.begin(), image.end(), back.begin()));
        // Reading through the drive must keep each image as it was: the good image passes and the
        // broken one fails.
        EXPECT_EQ(sound, static_cast<bool>(testsupport::IsoIsClean(dump)));
    }
}

TEST(FwDump, ADeviceWithNothingReadableGivesNoDumpButAReason)
{
    TempDir tmp;
    HandMadeDevice hm(HandMadeOptions{4, 1, DiskMB, 0, 0});
    // A Device made from the config alone has no pages put on it, so the firmware finds no ID
    // page.
    sim::Device fresh(hm.Config());
    std::string why;
    EXPECT_FALSE(fresh.DumpDisk(tmp.Sub("disk.img"), why));
    EXPECT_EQ("no readable disk: no ID page on the flash", why);
    EXPECT_FALSE(std::filesystem::exists(tmp.Sub("disk.img")));

    // This device has tables for the disk but no CD put on it, so the CD dump is refused.
    EXPECT_FALSE(hm.Make()->DumpCd(tmp.Sub("cd.iso"), why));
    EXPECT_EQ("no CD-ROM area", why);
    EXPECT_FALSE(std::filesystem::exists(tmp.Sub("cd.iso")));
}
