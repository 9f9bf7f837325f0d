// The volume plan and the boot records of the FAT writer at the capacities where the layout
// changes: the partition type and total-sector field at 32 MB, the FAT kind at 128 and 2048 MB,
// the FAT sizes rounded to whole pages, the FAT16 cluster limit at 2048 MB, the FAT32 that
// would have too few clusters, the end cylinder's ten bits, and volumes too small for FAT.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/layout/fat_volume.h"
#include "platform/bytes.h"
#include "tests/support/param_names.h"

namespace {

struct Plan {
    uint32_t CapacityMB;
    uint8_t FatType;
    uint8_t PageSectors;
    TFatPlan Result;
    bool Fat32;
    uint8_t ClusterSectors;
    uint32_t FatSectors;
    uint32_t VolumeSectors;   // 0: the partition's P
    uint8_t PartitionType;
    uint16_t Total16;         // the boot sector's 16-bit total
};

void PrintTo(const Plan& p, std::ostream* os)
{
    *os << p.CapacityMB << " MB, FAT" << (p.FatType == 1 ? "32" : "16") << " chosen, " << int(p.PageSectors)
        << "-sector pages";
}

class FatPlan : public ::testing::TestWithParam<Plan> {};

TEST_P(FatPlan, GivesTheLayoutOfItsCapacity)
{
    const Plan& p = GetParam();
    TFatVolume v;
    ASSERT_EQ(PlanFatVolume(p.CapacityMB, p.FatType, p.PageSectors, Fat16ClusterSectorsFor(p.CapacityMB), v), p.Result);
    if (p.Result != TFatPlan::Ok)
        return;
    const uint32_t partition = p.CapacityMB * 2048 - 63;
    EXPECT_EQ(v.IsFat32(), p.Fat32);
    EXPECT_EQ(v.ClusterSectors, p.ClusterSectors);
    EXPECT_EQ(v.FatSectors, p.FatSectors);
    EXPECT_EQ(v.VolumeSectors, p.VolumeSectors != 0 ? p.VolumeSectors : partition);
    EXPECT_EQ(v.FatSectors % p.PageSectors, 0u);
    EXPECT_EQ(v.FirstClusterSector() % p.PageSectors, 0u);

    uint8_t label[kLabelBytes];
    VolumeLabelText("abcde", 12, label);
    EXPECT_EQ(std::memcmp(label, "ABCDE      ", kLabelBytes), 0);
    uint8_t mbr[512], boot[512];
    EncodeSystemRegionSector(v, label, 0, mbr);
    EncodeSystemRegionSector(v, label, 63, boot);
    EXPECT_EQ(mbr[446 + 4], p.PartitionType);
    EXPECT_EQ(platform::GetLe32(mbr + 446 + 12), partition);
    EXPECT_EQ(platform::GetLe16(boot + 19), p.Total16);
    EXPECT_EQ(platform::GetLe32(boot + 32), p.Total16 != 0 ? 0 : v.VolumeSectors);
    EXPECT_EQ(boot[13], p.ClusterSectors);
    EXPECT_EQ(std::memcmp(boot + (p.Fat32 ? 71 : 43), label, kLabelBytes), 0);
    EXPECT_EQ(p.Fat32 ? platform::GetLe32(boot + 36) : platform::GetLe16(boot + 22), p.FatSectors);
    // Clusters as a host counts them decide the kind.
    const uint32_t root = p.Fat32 ? 0 : 32;
    const uint32_t reserved = p.Fat32 ? 33 : 1;
    const uint32_t clusters = (v.VolumeSectors - reserved - 2 * v.FatSectors - root) / v.ClusterSectors;
    EXPECT_EQ(clusters >= 65525, p.Fat32) << clusters;
    EXPECT_GE(clusters, 4085u);
}

INSTANTIATE_TEST_SUITE_P(
    Capacities, FatPlan,
    ::testing::Values(
        // 32 MB: type 0x04 and the 16-bit total; 33 MB: type 0x06 and the 32-bit total. F16 64
        // is already a multiple of the page and grows by one.
        Plan{32, 0, 4, TFatPlan::Ok, false, 4, 68, 0, 0x04, 65473},
        Plan{33, 0, 4, TFatPlan::Ok, false, 4, 68, 0, 0x06, 0},
        // FAT32 chosen: FAT16 up to 128 MB, FAT32 from 129 (one page per cluster).
        Plan{128, 1, 4, TFatPlan::Ok, false, 4, 260, 0, 0x06, 0},
        Plan{129, 1, 4, TFatPlan::Ok, true, 4, 516, 0, 0x0B, 0},
        // FAT16 chosen above 2048 MB: FAT32.
        Plan{2049, 0, 4, TFatPlan::Ok, true, 4, 8196, 0, 0x0B, 0},
        // 1000 MB on 4-sector pages: 32 sectors per cluster, F16 250 rounded up to 252.
        Plan{1000, 0, 4, TFatPlan::Ok, false, 32, 252, 0, 0x06, 0},
        // 500 MB FAT32 on 4-sector pages: F32 2000.
        Plan{500, 1, 4, TFatPlan::Ok, true, 4, 2000, 0, 0x0B, 0},
        // 2048 MB FAT16: the boot sector's total is lowered to 65524 clusters of 64 sectors.
        Plan{2048, 0, 4, TFatPlan::Ok, false, 64, 260, 553 + 65525 * 64 - 1, 0x06, 0},
        Plan{2048, 0, 8, TFatPlan::Ok, false, 64, 264, 561 + 65525 * 64 - 1, 0x06, 0},
        // FAT32 chosen at 200 MB on 16-sector pages: 25494 clusters, so FAT16.
        Plan{200, 1, 16, TFatPlan::Ok, false, 16, 112, 0, 0x06, 0},
        // Too small for FAT16 (under 4085 clusters): refused before anything is written.
        Plan{7, 0, 4, TFatPlan::TooSmall, false, 0, 0, 0, 0, 0},
        Plan{0, 1, 4, TFatPlan::TooSmall, false, 0, 0, 0, 0, 0},
        Plan{100, 1, 2, TFatPlan::BadGeometry, false, 0, 0, 0, 0, 0}), testsupport::PrintedName());

TEST(FatLayout, TheFat16FatGrowsByAWholePageWhenAlreadyAMultiple)
{
    // 4 sectors per cluster up to 128 MB: 128 MB gives ceil(65520 x 2 / 512) = 256 sectors.
    TFatVolume v;
    ASSERT_EQ(PlanFatVolume(128, 0, 4, 4, v), TFatPlan::Ok);
    EXPECT_EQ(v.FatSectors, 260u);
    EXPECT_EQ(v.RootDirSector(), 64u + 520u);
}

TEST(FatLayout, TheEndCylinderKeepsItsLowTenBits)
{
    TFatVolume v;
    ASSERT_EQ(PlanFatVolume(7600, 1, 4, 4, v), TFatPlan::Ok);
    uint8_t mbr[512];
    EncodeMasterBootRecord(v, mbr);
    // 7600 x 2048 / 63 / 240 - 1 = 1028: cylinder 4, bits 8..9 zero.
    EXPECT_EQ(mbr[446 + 7], 4);
    EXPECT_EQ(mbr[446 + 6], 63);
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
}

TEST(FatLayout, ALabelStartingWith0xE5IsNotADeletedEntry)
{
    // "\xE5\xA4\xA7" starts with a Big5 lead byte that is also the deleted-entry mark.
    uint8_t label[kLabelBytes];
    VolumeLabelText("\xE5\xA4\xA7" "DISK", 12, label);
    EXPECT_EQ(label[0], 0xE5);
    uint8_t entry[32];
    EncodeLabelEntry(label, platform::LocalDateTime{2026, 1, 2, 3, 4, 5, 0}, entry);
    EXPECT_EQ(entry[0], 0x05);
    EXPECT_EQ(std::memcmp(entry + 1, label + 1, kLabelBytes - 1), 0);
    EXPECT_EQ(entry[11], 0x08);
    VolumeLabelText("DISK", 12, label);
    EncodeLabelEntry(label, platform::LocalDateTime{2026, 1, 2, 3, 4, 5, 0}, entry);
    EXPECT_EQ(entry[0], 'D');
}

TEST(FatLayout, TheFat32ReservedRegionCarriesFsInfoAndTheBackupBootSector)
{
    TFatVolume v;
    ASSERT_EQ(PlanFatVolume(1000, 1, 16, 32, v), TFatPlan::Ok);
    ASSERT_TRUE(v.IsFat32());
    uint8_t label[kLabelBytes];
    VolumeLabelText("", 12, label);
    EXPECT_EQ(std::memcmp(label, "NO NAME    ", kLabelBytes), 0);
    uint8_t a[512], b[512];
    for (uint32_t s : {63u, 64u, 65u}) {
        EncodeSystemRegionSector(v, label, s, a);
        EncodeSystemRegionSector(v, label, s + 6, b);
        EXPECT_EQ(std::memcmp(a, b, 512), 0) << s;
        EXPECT_EQ(a[510], 0x55) << s;
        EXPECT_EQ(a[511], 0xAA) << s;
    }
    EncodeSystemRegionSector(v, label, 64, a);
    EXPECT_EQ(std::memcmp(a, "RRaA", 4), 0);
    EXPECT_EQ(std::memcmp(a + 484, "rrAa", 4), 0);
    EXPECT_EQ(platform::GetLe32(a + 488), 0xFFFFFFFFu);
    for (uint32_t s : {66u, 72u, 95u}) {
        EncodeSystemRegionSector(v, label, s, a);
        EXPECT_TRUE(std::all_of(a, a + 512, [](uint8_t x) { return x == 0; })) << s;
    }
}

} // namespace
