// The disk a format leaves for the host: a master boot record with one primary partition from
// sector 63 and a FAT16 or FAT32 volume in it, laid out so that every FAT structure after the
// boot sector begins on a flash-page boundary of the logical disk (the boot sector is the last
// sector of a page, FAT and directory sizes are whole pages; on FAT32 one cluster is one page).
// Pure serializers: the plan of the volume from the capacity, the sectors of its system
// region, the FAT start, the label entry and the header of a file-system data page. All FAT
// structures are little-endian; the page header is the controller's (big-endian).
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/clock.h"

constexpr size_t kFatSectorBytes = 512;
constexpr uint32_t kPartitionFirstSector = 63;
// Logical sectors of the regions that do not depend on the FAT size.
constexpr uint32_t kFat16FirstFatSector = 64;   // one reserved sector
constexpr uint32_t kFat32FirstFatSector = 96;   // 33 reserved sectors
constexpr uint32_t kFat16RootSectors = 32;      // 512 entries
constexpr uint32_t kFat16RootEntries = 512;
constexpr size_t kDirEntryBytes = 32;
constexpr size_t kLabelBytes = 11;
// Cluster counts that tell hosts the FAT kind apart (a FAT16 volume holds 4085 to 65524
// clusters, a FAT32 volume at least 65525).
constexpr uint32_t kFat16MinClusters = 4085;
constexpr uint32_t kFat16MaxClusters = 65524;
constexpr uint32_t kFat32MinClusters = 65525;

enum class TFatKind : uint8_t { Fat16, Fat32 };

// The volume of a capacity, as the writer lays it down and the check expects it.
struct TFatVolume {
    TFatKind Kind = TFatKind::Fat16;
    uint32_t CapacityMB = 0;          // C
    uint32_t PartitionSectors = 0;    // P = C x 2048 - 63, the partition as the MBR gives it
    // The boot sector's total sectors: P, or fewer on a FAT16 volume whose clusters would
    // pass 65524 (the partition keeps its size).
    uint32_t VolumeSectors = 0;
    uint8_t PageSectors = 0;          // sectors per flash page: 4, 8 or 16
    uint8_t ClusterSectors = 0;       // FAT16: the capacity's cluster size; FAT32: one page
    uint32_t FatSectors = 0;          // sectors of one FAT, a whole number of pages
    uint32_t Clusters = 0;            // data clusters of the volume

    bool IsFat32() const { return Kind == TFatKind::Fat32; }
    uint32_t DiskSectors() const { return CapacityMB * 2048u; }
    uint32_t FirstFatSector() const { return IsFat32() ? kFat32FirstFatSector : kFat16FirstFatSector; }
    // The root directory: FAT16 its fixed 32 sectors after the FATs; FAT32 cluster 2.
    uint32_t RootDirSector() const { return FirstFatSector() + 2 * FatSectors; }
    uint32_t FirstClusterSector() const { return kFat32FirstFatSector + 2 * FatSectors; }
    uint32_t FatPages() const { return PageSectors != 0 ? FatSectors / PageSectors : 0; }
};

// FAT16 sectors per cluster for a capacity: 4 up to 128 MB, 16 up to 512, 32 up to 1024,
// 64 up to 2048, 4 above.
uint8_t Fat16ClusterSectorsFor(uint32_t capacityMB);

enum class TFatPlan : uint8_t {
    Ok,
    TooSmall,       // fewer clusters than even a FAT16 volume needs
    BadGeometry,    // sectors per page or cluster size the layout does not know
};

// The volume kind and sizes: FAT16 when FAT32 was chosen (`fatType` 1) and C <= 128, or FAT16
// was chosen (0) and C <= 2048; FAT32 otherwise, unless one cluster per page leaves it fewer
// than 65525 clusters (hosts would read it as FAT16): then FAT16 with `fat16ClusterSectors`.
TFatPlan PlanFatVolume(uint32_t capacityMB, uint8_t fatType, uint8_t pageSectors, uint8_t fat16ClusterSectors,
                       TFatVolume& out);

// The label text of both boot sectors and the label entry: the setting (up to its first NUL,
// at most 11 bytes) with a..z upper-cased and blank-padded, or "NO NAME    " when it is empty.
void VolumeLabelText(const char* setting, size_t width, uint8_t (&label)[kLabelBytes]);
bool VolumeLabelSet(const char* setting, size_t width);

// Logical sector `sector` of the system region [0, FirstFatSector()): the master boot record,
// zeros, the boot sector, and on FAT32 FSInfo, the signature sectors and the backup boot
// sector with its FSInfo.
void EncodeSystemRegionSector(const TFatVolume& v, const uint8_t (&label)[kLabelBytes], uint32_t sector,
                              uint8_t* out);
void EncodeMasterBootRecord(const TFatVolume& v, uint8_t* sector);
void EncodeBootSector(const TFatVolume& v, const uint8_t (&label)[kLabelBytes], uint8_t* sector);
void EncodeFsInfo(uint8_t* sector);

// The entries every FAT begins with: F8 FF FF FF (FAT16); F8 FF FF 0F FF FF FF 0F and the end
// of the one-cluster root directory FF FF FF 0F (FAT32). Returns the bytes written.
size_t EncodeFatStart(const TFatVolume& v, uint8_t* fatSector);

// The volume label directory entry: the label, attribute 0x08, the write time and date of
// `when`; every other byte zero.
void EncodeLabelEntry(const uint8_t (&label)[kLabelBytes], const platform::LocalDateTime& when, uint8_t* entry);

// Header sector of a file-system data page (tag 0xFC) holding logical sectors from
// `firstSector`: its address (low two bits clear) in bytes 1..3 and again in 49..51, their
// sum in byte 52, every other byte 0xFF.
void EncodeFileDataHeader(uint32_t firstSector, uint8_t* header);

// The boot program areas: a stub of our own that says the disk cannot start a computer, waits
// for a key and hands the start to the next boot device. Offsets within their sectors.
constexpr size_t kMbrCodeBytes = 440;
constexpr size_t kFat16BootCode = 62;
constexpr size_t kFat32BootCode = 90;
