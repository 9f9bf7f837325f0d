#include "engine/layout/fat_volume.h"

#include <algorithm>
#include <cstring>

#include "engine/page_header.h"
#include "platform/bytes.h"

namespace {

using platform::PutLe16;
using platform::PutLe32;

// Master boot record.
constexpr size_t kMbrSignature = 440;        // disk signature, then 55 53
constexpr size_t kMbrEntry = 446;            // the one partition entry
constexpr size_t kEntryActive = 0;
constexpr size_t kEntryStartChs = 1;
constexpr size_t kEntryType = 4;
constexpr size_t kEntryEndHead = 5;
constexpr size_t kEntryEndSector = 6;
constexpr size_t kEntryEndCylinder = 7;
constexpr size_t kEntryFirstSector = 8;
constexpr size_t kEntrySectors = 12;
constexpr uint8_t kDiskSignature[6] = {0x36, 0x44, 0x0E, 0x02, 0x55, 0x53};
constexpr uint8_t kTypeFat16Small = 0x04;    // FAT16 of at most 32 MB
constexpr uint8_t kTypeFat16 = 0x06;
constexpr uint8_t kTypeFat32 = 0x0B;
constexpr uint32_t kHeads = 240;
constexpr uint32_t kSectorsPerTrack = 63;

// Boot sector fields common to both kinds.
constexpr size_t kBsJump = 0;
constexpr size_t kBsOemName = 3;
constexpr size_t kBsBytesPerSector = 11;
constexpr size_t kBsClusterSectors = 13;
constexpr size_t kBsReserved = 14;
constexpr size_t kBsFatCount = 16;
constexpr size_t kBsRootEntries = 17;
constexpr size_t kBsTotal16 = 19;
constexpr size_t kBsMedia = 21;
constexpr size_t kBsFatSize16 = 22;
constexpr size_t kBsTrackSectors = 24;
constexpr size_t kBsHeads = 26;
constexpr size_t kBsHidden = 28;
constexpr size_t kBsTotal32 = 32;
// FAT16 extended fields.
constexpr size_t kBs16Drive = 36;
constexpr size_t kBs16Signature = 38;
constexpr size_t kBs16Serial = 39;
constexpr size_t kBs16Label = 43;
constexpr size_t kBs16Type = 54;
// FAT32 extended fields.
constexpr size_t kBs32FatSize = 36;
constexpr size_t kBs32RootCluster = 44;
constexpr size_t kBs32FsInfo = 48;
constexpr size_t kBs32Backup = 50;
constexpr size_t kBs32Drive = 64;
constexpr size_t kBs32Signature = 66;
constexpr size_t kBs32Serial = 67;
constexpr size_t kBs32Label = 71;
constexpr size_t kBs32Type = 82;
constexpr size_t kBootSignature = 510;       // 55 AA

constexpr uint8_t kMedia = 0xF8;
constexpr uint8_t kExtendedSignature = 0x29;
constexpr uint8_t kSerial16[4] = {0x9D, 0x18, 0xB2, 0xF2};
constexpr uint8_t kSerial32[4] = {0xB2, 0x33, 0xFB, 0x48};
constexpr uint32_t kFat32Reserved = 33;
constexpr uint32_t kFat32FsInfoSector = 1;
constexpr uint32_t kFat32BackupSector = 6;

// FSInfo.
constexpr size_t kFsInfoLead = 0;
constexpr size_t kFsInfoStruct = 484;
constexpr size_t kFsInfoFree = 488;
constexpr size_t kFsInfoNext = 492;
constexpr size_t kFsInfoTrail = 508;

// Label entry.
constexpr size_t kEntryAttribute = 11;
constexpr size_t kEntryWriteTime = 22;
constexpr size_t kEntryWriteDate = 24;
constexpr uint8_t kAttrVolumeLabel = 0x08;
constexpr uint8_t kLabelDeletedMark = 0xE5;
constexpr uint8_t kLabelDeletedMarkStored = 0x05;

// Data page header: the address again after a marker, and its check sum.
constexpr size_t kHdrAddressMarker = 48;
constexpr size_t kHdrAddressCopy = 49;
constexpr size_t kHdrAddressSum = 52;

constexpr uint16_t kBootLoad = 0x7C00;   // where a BIOS loads the sector

// The boot stub at `at` of a sector loaded at 0x7C00: it prints `message` through the video
// BIOS, waits for a key and asks the BIOS for the next boot device.
void PutBootStub(uint8_t* sector, size_t at, const char* message)
{
    const size_t messageAt = at + 38;
    const uint16_t address = static_cast<uint16_t>(kBootLoad + messageAt);
    const uint8_t code[38] = {
        0xFA,                                      // cli
        0x31, 0xC0,                                // xor ax, ax
        0x8E, 0xD8,                                // mov ds, ax
        0x8E, 0xD0,                                // mov ss, ax
        0xBC, 0x00, 0x7C,                          // mov sp, 0x7C00
        0xFB,                                      // sti
        0xFC,                                      // cld
        0xBE, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),   // mov si, message
        0xAC,                                      // next: lodsb
        0x08, 0xC0,                                // or al, al
        0x74, 0x09,                                // jz wait
        0xB4, 0x0E,                                // mov ah, 0x0E (teletype output)
        0xBB, 0x07, 0x00,                          // mov bx, 0x0007
        0xCD, 0x10,                                // int 0x10
        0xEB, 0xF2,                                // jmp next
        0x31, 0xC0,                                // wait: xor ax, ax
        0xCD, 0x16,                                // int 0x16 (read a key)
        0xCD, 0x19,                                // int 0x19 (next boot device)
        0xF4,                                      // halt: hlt
        0xEB, 0xFD,                                // jmp halt
    };
    std::memcpy(sector + at, code, sizeof code);
    std::memcpy(sector + messageAt, message, std::strlen(message) + 1);
}

constexpr const char* kMbrMessage = "This disk has no operating system.\r\nRemove it and press any key to restart.\r\n";
constexpr const char* kBootMessage = "This disk is not bootable.\r\nRemove it and press any key to restart.\r\n";

// The FAT16 boot sector's program: from its entry at 62 a jump to the part at 90, which the
// FAT32 boot sector carries too (its entry is at 90).
void PutFat16BootProgram(uint8_t* sector)
{
    sector[kFat16BootCode] = 0xEB;   // jmp short 90
    sector[kFat16BootCode + 1] = static_cast<uint8_t>(kFat32BootCode - (kFat16BootCode + 2));
    PutBootStub(sector, kFat32BootCode, kBootMessage);
}

uint32_t DivUp(uint32_t a, uint32_t b) { return a / b + (a % b != 0 ? 1 : 0); }

} // namespace

uint8_t Fat16ClusterSectorsFor(uint32_t capacityMB)
{
    if (capacityMB <= 128)
        return 4;
    if (capacityMB <= 512)
        return 16;
    if (capacityMB <= 1024)
        return 32;
    if (capacityMB <= 2048)
        return 64;
    return 4;
}

TFatPlan PlanFatVolume(uint32_t capacityMB, uint8_t fatType, uint8_t pageSectors, uint8_t fat16ClusterSectors,
                       TFatVolume& out)
{
    out = TFatVolume{};
    if (pageSectors != 4 && pageSectors != 8 && pageSectors != 16)
        return TFatPlan::BadGeometry;
    if (uint64_t(capacityMB) * 2048 > 0xFFFFFFFFull)
        return TFatPlan::BadGeometry;
    if (capacityMB == 0)
        return TFatPlan::TooSmall;
    out.CapacityMB = capacityMB;
    out.PageSectors = pageSectors;
    out.PartitionSectors = capacityMB * 2048u - kPartitionFirstSector;
    out.VolumeSectors = out.PartitionSectors;
    const uint32_t p = out.PartitionSectors;

    const bool fat16Chosen = (fatType == 1 && capacityMB <= 128) || (fatType == 0 && capacityMB <= 2048);
    if (!fat16Chosen) {
        // Sized as for clusters of four sectors, whatever the page size; a multiple of the page.
        uint32_t f = DivUp(p, 512);
        f = DivUp(f, pageSectors) * pageSectors;
        const uint64_t overhead = kFat32Reserved + 2ull * f;
        const uint32_t clusters = p > overhead ? static_cast<uint32_t>((p - overhead) / pageSectors) : 0;
        if (clusters >= kFat32MinClusters) {
            out.Kind = TFatKind::Fat32;
            out.ClusterSectors = pageSectors;
            out.FatSectors = f;
            out.Clusters = clusters;
            return TFatPlan::Ok;
        }
        // Hosts would take a volume of fewer clusters for FAT16: it is made one.
    }

    const uint32_t spc = fat16ClusterSectors;
    if (spc == 0 || spc > 128 || (spc & (spc - 1)) != 0)
        return TFatPlan::BadGeometry;
    uint32_t f = DivUp((p / spc) * 2, 512);
    f += pageSectors - f % pageSectors;   // up to the next multiple, a whole page more on one
    const uint64_t overhead = 1 + 2ull * f + kFat16RootSectors;
    if (p <= overhead)
        return TFatPlan::TooSmall;
    uint32_t clusters = static_cast<uint32_t>((p - overhead) / spc);
    if (clusters > kFat16MaxClusters) {
        // The largest volume that still has 65524 clusters.
        out.VolumeSectors = static_cast<uint32_t>(overhead + (uint64_t(kFat16MaxClusters) + 1) * spc - 1);
        clusters = kFat16MaxClusters;
    }
    if (clusters < kFat16MinClusters)
        return TFatPlan::TooSmall;
    out.Kind = TFatKind::Fat16;
    out.ClusterSectors = static_cast<uint8_t>(spc);
    out.FatSectors = f;
    out.Clusters = clusters;
    return TFatPlan::Ok;
}

bool VolumeLabelSet(const char* setting, size_t width)
{
    return width > 0 && setting[0] != '\0';
}

void VolumeLabelText(const char* setting, size_t width, uint8_t (&label)[kLabelBytes])
{
    if (!VolumeLabelSet(setting, width)) {
        std::memcpy(label, "NO NAME    ", kLabelBytes);
        return;
    }
    std::memset(label, ' ', kLabelBytes);
    for (size_t i = 0; i < kLabelBytes && i < width && setting[i] != '\0'; i++) {
        const uint8_t c = static_cast<uint8_t>(setting[i]);
        label[i] = c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
    }
}

void EncodeMasterBootRecord(const TFatVolume& v, uint8_t* sector)
{
    std::memset(sector, 0, kFatSectorBytes);
    PutBootStub(sector, 0, kMbrMessage);
    std::memcpy(sector + kMbrSignature, kDiskSignature, sizeof kDiskSignature);
    uint8_t* e = sector + kMbrEntry;
    e[kEntryActive] = 0x80;
    e[kEntryStartChs] = 0x01;       // head 1, sector 1, cylinder 0
    e[kEntryStartChs + 1] = 0x01;
    e[kEntryStartChs + 2] = 0x00;
    e[kEntryType] = v.IsFat32() ? kTypeFat32 : v.CapacityMB > 32 ? kTypeFat16 : kTypeFat16Small;
    e[kEntryEndHead] = static_cast<uint8_t>(kHeads - 1);
    const uint32_t tracks = v.DiskSectors() / kSectorsPerTrack / kHeads;
    const uint32_t cylinder = (tracks == 0 ? 0 : tracks - 1) & 0x3FF;
    e[kEntryEndSector] = static_cast<uint8_t>(kSectorsPerTrack | ((cylinder >> 8) << 6));
    e[kEntryEndCylinder] = static_cast<uint8_t>(cylinder);
    PutLe32(e + kEntryFirstSector, kPartitionFirstSector);
    PutLe32(e + kEntrySectors, v.PartitionSectors);
    sector[kBootSignature] = 0x55;
    sector[kBootSignature + 1] = 0xAA;
}

void EncodeBootSector(const TFatVolume& v, const uint8_t (&label)[kLabelBytes], uint8_t* sector)
{
    std::memset(sector, 0, kFatSectorBytes);
    const uint8_t jump16[3] = {0xEB, 0x3C, 0x90};
    const uint8_t jump32[3] = {0xEB, 0x58, 0x90};
    std::memcpy(sector + kBsJump, v.IsFat32() ? jump32 : jump16, 3);
    std::memcpy(sector + kBsOemName, "MSDOS5.0", 8);
    PutLe16(sector + kBsBytesPerSector, kFatSectorBytes);
    sector[kBsClusterSectors] = v.ClusterSectors;
    sector[kBsFatCount] = 2;
    sector[kBsMedia] = kMedia;
    PutLe16(sector + kBsTrackSectors, kSectorsPerTrack);
    PutLe16(sector + kBsHeads, kHeads);
    PutLe32(sector + kBsHidden, kPartitionFirstSector);
    // The boot program: the FAT32 sector carries the FAT16 sector's bytes from 90 on.
    PutFat16BootProgram(sector);
    if (v.IsFat32()) {
        std::memset(sector + kFat16BootCode, 0, kFat32BootCode - kFat16BootCode);
        PutLe16(sector + kBsReserved, kFat32Reserved);
        PutLe32(sector + kBsTotal32, v.VolumeSectors);
        PutLe32(sector + kBs32FatSize, v.FatSectors);
        PutLe32(sector + kBs32RootCluster, 2);
        PutLe16(sector + kBs32FsInfo, kFat32FsInfoSector);
        PutLe16(sector + kBs32Backup, kFat32BackupSector);
        sector[kBs32Drive] = 0x00;
        sector[kBs32Signature] = kExtendedSignature;
        std::memcpy(sector + kBs32Serial, kSerial32, 4);
        std::memcpy(sector + kBs32Label, label, kLabelBytes);
        std::memcpy(sector + kBs32Type, "FAT32   ", 8);
    } else {
        PutLe16(sector + kBsReserved, 1);
        PutLe16(sector + kBsRootEntries, kFat16RootEntries);
        if (v.VolumeSectors < 0x10000)
            PutLe16(sector + kBsTotal16, static_cast<uint16_t>(v.VolumeSectors));
        else
            PutLe32(sector + kBsTotal32, v.VolumeSectors);
        PutLe16(sector + kBsFatSize16, static_cast<uint16_t>(v.FatSectors));
        sector[kBs16Drive] = 0x80;
        sector[kBs16Signature] = kExtendedSignature;
        std::memcpy(sector + kBs16Serial, kSerial16, 4);
        std::memcpy(sector + kBs16Label, label, kLabelBytes);
        std::memcpy(sector + kBs16Type, "FAT16   ", 8);
    }
    sector[kBootSignature] = 0x55;
    sector[kBootSignature + 1] = 0xAA;
}

void EncodeFsInfo(uint8_t* sector)
{
    std::memset(sector, 0, kFatSectorBytes);
    std::memcpy(sector + kFsInfoLead, "RRaA", 4);
    std::memcpy(sector + kFsInfoStruct, "rrAa", 4);
    PutLe32(sector + kFsInfoFree, 0xFFFFFFFF);   // no count kept
    PutLe32(sector + kFsInfoNext, 0);
    const uint8_t trail[4] = {0x00, 0x00, 0x55, 0xAA};
    std::memcpy(sector + kFsInfoTrail, trail, 4);
}

void EncodeSystemRegionSector(const TFatVolume& v, const uint8_t (&label)[kLabelBytes], uint32_t sector,
                              uint8_t* out)
{
    constexpr uint32_t boot = kPartitionFirstSector;
    if (sector == 0) {
        EncodeMasterBootRecord(v, out);
        return;
    }
    if (v.IsFat32() && sector >= boot + kFat32BackupSector && sector < boot + kFat32BackupSector + 3)
        sector -= kFat32BackupSector;   // the backup of the first three sectors
    std::memset(out, 0, kFatSectorBytes);
    if (sector == boot) {
        EncodeBootSector(v, label, out);
    } else if (v.IsFat32() && sector == boot + kFat32FsInfoSector) {
        EncodeFsInfo(out);
    } else if (v.IsFat32() && sector == boot + 2) {
        out[kBootSignature] = 0x55;   // a signature sector
        out[kBootSignature + 1] = 0xAA;
    }
}

size_t EncodeFatStart(const TFatVolume& v, uint8_t* fatSector)
{
    const uint8_t fat16[4] = {kMedia, 0xFF, 0xFF, 0xFF};
    const uint8_t fat32[12] = {kMedia, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
    if (v.IsFat32()) {
        std::memcpy(fatSector, fat32, sizeof fat32);
        return sizeof fat32;
    }
    std::memcpy(fatSector, fat16, sizeof fat16);
    return sizeof fat16;
}

void EncodeLabelEntry(const uint8_t (&label)[kLabelBytes], const platform::LocalDateTime& when, uint8_t* entry)
{
    std::memset(entry, 0, kDirEntryBytes);
    std::memcpy(entry, label, kLabelBytes);
    // A first byte 0xE5 marks a deleted entry: a label that starts with it (a Big5 lead byte,
    // for one) is stored as 0x05, as directory entries keep such names, or hosts lose it.
    if (entry[0] == kLabelDeletedMark)
        entry[0] = kLabelDeletedMarkStored;
    entry[kEntryAttribute] = kAttrVolumeLabel;
    const int year = std::clamp(when.Year, 1980, 2107);
    const uint16_t time = static_cast<uint16_t>(when.Hour * 2048 + when.Minute * 32 + when.Second / 2);
    const uint16_t date = static_cast<uint16_t>((year - 1980) * 512 + when.Month * 32 + when.Day);
    PutLe16(entry + kEntryWriteTime, time);
    PutLe16(entry + kEntryWriteDate, date);
}

void EncodeFileDataHeader(uint32_t firstSector, uint8_t* header)
{
    std::memset(header, 0xFF, kFatSectorBytes);
    header[kHdrMarker] = 0xFF;
    platform::PutBe24(header + kHdrAddress, firstSector & 0xFFFFFC);
    header[kHdrTag] = TagFileData;
    header[kHdrAddressMarker] = 0xFF;
    std::memcpy(header + kHdrAddressCopy, header + kHdrAddress, 3);
    header[kHdrAddressSum] = static_cast<uint8_t>(header[1] + header[2] + header[3]);
}
