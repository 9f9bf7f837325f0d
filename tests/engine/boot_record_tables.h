// The boot records of the disk a format leaves, written out field by field as literals: the
// master boot record, the FAT16 and FAT32 boot sectors, FSInfo, the signature sectors and the
// FAT32 backup sectors, the first sector of each FAT and the label entry, for a few volumes
// where the fields change. Nothing here is computed by the writer's own encoders: the tests
// compare the writer with these tables, and the file-system check reads a disk laid out from
// them.
#pragma once
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace boottables {

using Bytes = std::vector<uint8_t>;

inline Bytes Text(const char* text) { return Bytes(text, text + std::strlen(text)); }
inline Bytes Zeros(size_t n) { return Bytes(n, 0x00); }

struct Field {
    uint16_t Offset;
    Bytes Value;
    const char* Name;
};

// One 512-byte sector: its fields, and the ranges [first, end) its boot program fills, whose
// bytes are the writer's own.
struct SectorTable {
    uint32_t Number;
    std::vector<Field> Fields;
    std::vector<std::pair<uint16_t, uint16_t>> Program;
};

struct BootVolume {
    const char* Name;
    // The format's inputs.
    uint32_t CapacityMB;
    uint8_t PageSectors;
    uint8_t FatType;          // the setting: 0 FAT16, 1 FAT32
    const char* Label;        // the setting
    // The layout.
    bool Fat32;
    uint32_t FatSectors;      // of one FAT
    uint32_t FirstFat, SecondFat, RootDir, RootSectors;
    // Every sector before the first FAT that is not all zeros.
    std::vector<SectorTable> Sectors;
    Bytes FatStart;           // the first bytes of both FATs; the rest of the FATs is zero
    std::vector<Field> LabelEntry;   // the root directory's first entry; none: the root is zero
};

inline void PrintTo(const BootVolume& v, std::ostream* os) { *os << v.Name; }

// ---- The records -----------------------------------------------------------------------

// Master boot record: one active primary partition from sector 63.
inline SectorTable MasterBootRecord(uint8_t type, Bytes endHeadSectorCylinder, Bytes sectors)
{
    return {0,
            {
                {440, {0x36, 0x44, 0x0E, 0x02}, "disk signature"},
                {444, {0x55, 0x53}, "bytes after the disk signature"},
                {446, {0x80}, "active"},
                {447, {0x01, 0x01, 0x00}, "start head, sector, cylinder"},
                {450, {type}, "partition type"},
                {451, std::move(endHeadSectorCylinder), "end head, sector and cylinder bits"},
                {454, {0x3F, 0x00, 0x00, 0x00}, "first sector"},
                {458, std::move(sectors), "sector count"},
                {462, Zeros(48), "no other partition"},
                {510, {0x55, 0xAA}, "signature"},
            },
            {{0, 440}}};
}

inline SectorTable Fat16BootSector(uint8_t clusterSectors, Bytes total16, Bytes fatSectors, Bytes total32,
                                   const char* label)
{
    return {63,
            {
                {0, {0xEB, 0x3C, 0x90}, "jump"},
                {3, Text("MSDOS5.0"), "OEM name"},
                {11, {0x00, 0x02}, "bytes per sector"},
                {13, {clusterSectors}, "sectors per cluster"},
                {14, {0x01, 0x00}, "reserved sectors"},
                {16, {0x02}, "FATs"},
                {17, {0x00, 0x02}, "root entries"},
                {19, std::move(total16), "16-bit total sectors"},
                {21, {0xF8}, "media"},
                {22, std::move(fatSectors), "FAT sectors"},
                {24, {0x3F, 0x00}, "sectors per track"},
                {26, {0xF0, 0x00}, "heads"},
                {28, {0x3F, 0x00, 0x00, 0x00}, "hidden sectors"},
                {32, std::move(total32), "32-bit total sectors"},
                {36, {0x80}, "drive number"},
                {37, {0x00}, "reserved byte"},
                {38, {0x29}, "extended boot signature"},
                {39, {0x9D, 0x18, 0xB2, 0xF2}, "volume serial number"},
                {43, Text(label), "volume label"},
                {54, Text("FAT16   "), "file system type"},
                {510, {0x55, 0xAA}, "signature"},
            },
            {{62, 510}}};
}

// Sector 63, and its backup at 69.
inline SectorTable Fat32BootSector(uint32_t number, uint8_t clusterSectors, Bytes total32, Bytes fatSectors,
                                   const char* label)
{
    return {number,
            {
                {0, {0xEB, 0x58, 0x90}, "jump"},
                {3, Text("MSDOS5.0"), "OEM name"},
                {11, {0x00, 0x02}, "bytes per sector"},
                {13, {clusterSectors}, "sectors per cluster"},
                {14, {0x21, 0x00}, "reserved sectors"},
                {16, {0x02}, "FATs"},
                {17, {0x00, 0x00}, "root entries"},
                {19, {0x00, 0x00}, "16-bit total sectors"},
                {21, {0xF8}, "media"},
                {22, {0x00, 0x00}, "16-bit FAT sectors"},
                {24, {0x3F, 0x00}, "sectors per track"},
                {26, {0xF0, 0x00}, "heads"},
                {28, {0x3F, 0x00, 0x00, 0x00}, "hidden sectors"},
                {32, std::move(total32), "32-bit total sectors"},
                {36, std::move(fatSectors), "FAT sectors"},
                {40, {0x00, 0x00}, "flags"},
                {42, {0x00, 0x00}, "version"},
                {44, {0x02, 0x00, 0x00, 0x00}, "root directory cluster"},
                {48, {0x01, 0x00}, "FSInfo sector"},
                {50, {0x06, 0x00}, "backup boot sector"},
                {52, Zeros(12), "reserved bytes"},
                {64, {0x00}, "drive number"},
                {65, {0x00}, "reserved byte"},
                {66, {0x29}, "extended boot signature"},
                {67, {0xB2, 0x33, 0xFB, 0x48}, "volume serial number"},
                {71, Text(label), "volume label"},
                {82, Text("FAT32   "), "file system type"},
                {510, {0x55, 0xAA}, "signature"},
            },
            {{90, 510}}};
}

// Sector 64, and its backup at 70.
inline SectorTable FsInfo(uint32_t number)
{
    return {number,
            {
                {0, Text("RRaA"), "lead signature"},
                {4, Zeros(480), "reserved bytes"},
                {484, Text("rrAa"), "structure signature"},
                {488, {0xFF, 0xFF, 0xFF, 0xFF}, "free clusters: not kept"},
                {492, {0x00, 0x00, 0x00, 0x00}, "next free cluster"},
                {496, Zeros(12), "reserved bytes"},
                {508, {0x00, 0x00, 0x55, 0xAA}, "trail signature"},
            },
            {}};
}

// Sectors 65 and 71.
inline SectorTable SignatureSector(uint32_t number)
{
    return {number, {{0, Zeros(510), "zeros"}, {510, {0x55, 0xAA}, "signature"}}, {}};
}

inline Bytes Fat16Start() { return {0xF8, 0xFF, 0xFF, 0xFF}; }
inline Bytes Fat32Start() { return {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}; }

// The label entry of a volume formatted at 14:28:06 on 22 July 2009 (the tests' clock).
inline std::vector<Field> LabelEntryAt20090722(const char* label)
{
    return {
        {0, Text(label), "label"},
        {11, {0x08}, "attribute: volume label"},
        {12, Zeros(10), "zeros"},
        {22, {0x83, 0x73}, "write time 14:28:06"},
        {24, {0xF6, 0x3A}, "write date 2009-07-22"},
        {26, Zeros(6), "zeros"},
    };
}

// ---- The volumes -----------------------------------------------------------------------

inline const std::vector<BootVolume>& Volumes()
{
    static const std::vector<BootVolume> volumes = {
        {"FAT16 of 32 MB on 4-sector pages without label: type 0x04 and the 16-bit total",
         32, 4, 0, "", false, 68, 64, 132, 200, 32,
         {MasterBootRecord(0x04, {0xEF, 0x3F, 0x03}, {0xC1, 0xFF, 0x00, 0x00}),
          Fat16BootSector(4, {0xC1, 0xFF}, {0x44, 0x00}, {0x00, 0x00, 0x00, 0x00}, "NO NAME    ")},
         Fat16Start(), {}},
        {"FAT16 of 128 MB on 8-sector pages, FAT32 chosen, label abcde: a FAT a whole page larger",
         128, 8, 1, "abcde", false, 264, 64, 328, 592, 32,
         {MasterBootRecord(0x06, {0xEF, 0x3F, 0x10}, {0xC1, 0xFF, 0x03, 0x00}),
          Fat16BootSector(4, {0x00, 0x00}, {0x08, 0x01}, {0xC1, 0xFF, 0x03, 0x00}, "ABCDE      ")},
         Fat16Start(), LabelEntryAt20090722("ABCDE      ")},
        {"FAT16 of 1000 MB on 4-sector pages, label Stick: 32 sectors per cluster, the 32-bit total",
         1000, 4, 0, "Stick", false, 252, 64, 316, 568, 32,
         {MasterBootRecord(0x06, {0xEF, 0x3F, 0x86}, {0xC1, 0x3F, 0x1F, 0x00}),
          Fat16BootSector(32, {0x00, 0x00}, {0xFC, 0x00}, {0xC1, 0x3F, 0x1F, 0x00}, "STICK      ")},
         Fat16Start(), LabelEntryAt20090722("STICK      ")},
        {"FAT32 of 129 MB on 4-sector pages without label",
         129, 4, 1, "", true, 516, 96, 612, 1128, 4,
         {MasterBootRecord(0x0B, {0xEF, 0x3F, 0x10}, {0xC1, 0x07, 0x04, 0x00}),
          Fat32BootSector(63, 4, {0xC1, 0x07, 0x04, 0x00}, {0x04, 0x02, 0x00, 0x00}, "NO NAME    "),
          FsInfo(64), SignatureSector(65),
          Fat32BootSector(69, 4, {0xC1, 0x07, 0x04, 0x00}, {0x04, 0x02, 0x00, 0x00}, "NO NAME    "),
          FsInfo(70), SignatureSector(71)},
         Fat32Start(), {}},
        {"FAT32 of 3000 MB on 16-sector pages, FAT16 chosen, label Data: end cylinder 405",
         3000, 16, 0, "Data", true, 12000, 96, 12096, 24096, 16,
         {MasterBootRecord(0x0B, {0xEF, 0x7F, 0x95}, {0xC1, 0xBF, 0x5D, 0x00}),
          Fat32BootSector(63, 16, {0xC1, 0xBF, 0x5D, 0x00}, {0xE0, 0x2E, 0x00, 0x00}, "DATA       "),
          FsInfo(64), SignatureSector(65),
          Fat32BootSector(69, 16, {0xC1, 0xBF, 0x5D, 0x00}, {0xE0, 0x2E, 0x00, 0x00}, "DATA       "),
          FsInfo(70), SignatureSector(71)},
         Fat32Start(), LabelEntryAt20090722("DATA       ")},
    };
    return volumes;
}

// A volume of the list by its capacity (each capacity appears once).
inline const BootVolume& VolumeOf(uint32_t capacityMB)
{
    for (const BootVolume& v : Volumes())
        if (v.CapacityMB == capacityMB)
            return v;
    return Volumes().front();
}

// A sector laid out from its table; the boot program's bytes are `program`.
inline Bytes LayOut(const SectorTable& table, uint8_t program)
{
    Bytes sector(512, 0x00);
    for (const auto& [first, end] : table.Program)
        std::memset(sector.data() + first, program, end - first);
    for (const Field& f : table.Fields)
        std::memcpy(sector.data() + f.Offset, f.Value.data(), f.Value.size());
    return sector;
}

} // namespace boottables
