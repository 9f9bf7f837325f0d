// The system page (tag 0xFB): the packed map index of a zone in sectors 0 and 1 and the
// parameter sector in every further sector; the group pointer page (tag 0xCE); the CD-ROM
// index page (tag 0xFB); the table pointers a group's first system page receives at the end
// of a format; and where each chip enable and zone has its place in the 64-byte FirstBlocks
// table and in the 16 system-page slots of its group. Values are big-endian; 16-bit pages are
// the low 16 bits; bytes not named are 0xFF.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/layout/map_table.h"
#include "engine/page_header.h"

constexpr size_t kParamSectorSize = 512;
// TParameterSector offsets.
constexpr size_t kPsFirstFreePage = 0x000;     // 4: data-area start + table blocks
constexpr size_t kPsDataEnd = 0x004;           // 4
constexpr size_t kPsBbtPage = 0x008;           // 2
constexpr size_t kPsLowCount = 0x00A;          // 2: good blocks of the low range
constexpr size_t kPsFullCount = 0x00C;         // 2: good blocks of the full range
constexpr size_t kPsSpareMapBlocks = 0x00E;    // 1
constexpr size_t kPsSystemStart = 0x00F;       // 2
constexpr size_t kPsMapStart = 0x011;          // 2
constexpr size_t kPsMapEnd = 0x013;            // 2
constexpr size_t kPsMapStart2 = 0x015;         // 2
constexpr size_t kPsNextMapBlock = 0x017;      // 2
constexpr size_t kPsZero19 = 0x019;            // 1: 0x00
constexpr size_t kPsLowList = 0x01A;           // 14 x 3
constexpr size_t kPsLowListCount = 0x044;      // 1
constexpr size_t kPsZero45 = 0x045;            // 1: 0x00
constexpr size_t kPsFullList = 0x046;          // 14 x 3
constexpr size_t kPsClass0DataEnd = 0x06D;     // 3: the data-area end for size class 0
constexpr size_t kPsFullListCount = 0x070;     // 1
constexpr size_t kPsSystemPage = 0x072;        // 2
constexpr size_t kPsSystemCopy = 0x074;        // 2: 0xFFFF
constexpr size_t kPsSystemPage2 = 0x076;       // 2
constexpr size_t kPsZoneFirstSector = 0x090;   // 4
constexpr size_t kPsZoneEndSector = 0x094;     // 4
constexpr size_t kPsLastRunStart = 0x098;      // 4
constexpr size_t kPsLastRunPages = 0x09C;      // 2
constexpr size_t kPsZeroA4 = 0x0A4;            // 1: 0x00
constexpr size_t kPsUnitEnds = 0x0A5;          // 7 x 4
constexpr size_t kPsCe = 0x0C1;                // 1
constexpr size_t kPsSlots = 0x0C3;             // 16 x (2 + 2): system page, second copy
constexpr size_t kPsZoneTablePage = 0x103;     // 2
constexpr size_t kPsDescPage = 0x105;          // 2
constexpr size_t kPsNextMapPage = 0x10B;       // 2
constexpr size_t kPsZeros10D = 0x10D;          // 4: zeros
constexpr size_t kPsUnitFirstZoneMB = 0x113;   // 4 x 2
constexpr size_t kPsSecondZoneSector = 0x11B;  // 4
constexpr size_t kPsFlags1 = 0x11F;            // 2
constexpr size_t kPsZonesPerGroup = 0x121;     // 1
constexpr size_t kPsZoneInGroup = 0x122;       // 1
constexpr size_t kPsConfig0 = 0x123;           // 1, then its complement
constexpr size_t kPsConfig1 = 0x125;           // 1, then its complement
constexpr size_t kPsBackupBbtPage = 0x127;     // 2
constexpr size_t kPsRevisionField = 0x12D;     // 70
constexpr size_t kPsFirstBlocks = 0x1B3;       // 16
constexpr size_t kPsDataStartHigh = 0x1C3;     // 1
constexpr size_t kPsConst1C4 = 0x1C4;          // 0x01, 0x02
constexpr size_t kPsCapacitySectors = 0x1C6;   // 4
constexpr size_t kPsCdCe = 0x1CA;              // 1
constexpr size_t kPsCdIndexPage = 0x1CB;       // 4
constexpr size_t kPsParams0 = 0x1CF;           // parameter bytes 0..3
constexpr size_t kPsParams4 = 0x1D3;           // 4..8
constexpr size_t kPsFlags2 = 0x1D8;            // 2
constexpr size_t kPsParams9 = 0x1DA;           // 9..13
constexpr size_t kPsZoneGroup = 0x1DF;         // 1
constexpr size_t kPsGroupCount = 0x1E0;        // 1
constexpr size_t kPsGroupFirstSector = 0x1E1;  // 4
constexpr size_t kPsGroupEndSector = 0x1E5;    // 4
constexpr size_t kPsZoneGroupTablePage = 0x1E9;// 2
constexpr size_t kPsParams14 = 0x1EB;          // 14..17

constexpr size_t kGoodBlockListMax = 14;
constexpr size_t kUnitEnds = 7;
constexpr size_t kSystemSlots = 16;
constexpr size_t kFirstBlocksSize = 64;
constexpr size_t kFlashParamBytes = 18;

// Flag word 1.
constexpr uint16_t kFlag1SingleCe = 0x0001;
constexpr uint16_t kFlag1Always = 0x0004 | 0x0010;
constexpr uint16_t kFlag1Maker = 0x0080;        // maker code 0xAD or 0x20
constexpr uint16_t kFlag1OddZone = 0x0200;
constexpr uint16_t kFlag1IdByte2 = 0x0400;
constexpr uint16_t kFlag1Feature4 = 0x0800;
constexpr uint16_t kFlag1DownGrade = 0x1000;
// Flag word 2.
constexpr uint16_t kFlag2TwoPlane = 0x0001;          // feature 1
constexpr uint16_t kFlag2TwoPlaneCache = 0x0002;     // feature 2
constexpr uint16_t kFlag2Feature3 = 0x0004;
constexpr uint16_t kFlag2Feature5 = 0x0008;
constexpr uint16_t kFlag2WriteProtect = 0x0020;
constexpr uint16_t kFlag2OnOff = 0x0040;

struct TParameterInputs {
    uint32_t FirstFreePage = 0;
    uint32_t DataEnd = 0;
    uint32_t BbtPage = 0;
    uint32_t LowCount = 0;
    uint32_t FullCount = 0;
    uint8_t SpareMapBlocks = 0;
    uint32_t SystemStart = 0;
    uint32_t MapStart = 0;
    uint32_t MapEnd = 0;
    uint32_t NextMapBlock = 0;
    uint32_t LowList[kGoodBlockListMax] = {};
    uint32_t FullList[kGoodBlockListMax] = {};
    bool SizeClass0 = false;       // no full list: its count 0 and the data-area end instead
    uint32_t SystemPage = 0;
    uint32_t ZoneFirstSector = 0;
    uint32_t ZoneEndSector = 0;
    uint8_t SectorsPerPage = 4;
    uint32_t UnitEnds[kUnitEnds] = {};   // 0xFFFFFFFF after the last unit
    uint8_t Ce = 0;
    uint32_t ZoneTablePage = 0;
    uint32_t DescPage = 0;
    uint32_t NextMapPage = 0;
    uint16_t UnitFirstZoneMB[4] = {};
    uint32_t SecondZoneSector = 0;
    uint16_t Flags1 = 0;           // kFlag1... bits (kFlag1Always is added)
    uint8_t ZonesPerGroup = 0;
    uint8_t ZoneInGroup = 0;
    uint8_t Config[2] = {};
    uint32_t BackupBbtPage = 0;
    bool RevisionA = false;
    uint8_t DataStartHigh = 0;
    uint32_t CapacitySectors = 0;
    bool CdArea = false;           // the CD-ROM area is complete: its chip enable and index
    uint8_t CdCe = 0;
    uint32_t CdIndexPage = 0;      // the index page as written
    uint8_t Params[kFlashParamBytes] = {};
    uint16_t Flags2 = 0;           // kFlag2... bits
    uint8_t ZoneGroup = 0;
    uint8_t GroupCount = 1;
    uint32_t GroupFirstSector = 0;
    uint32_t GroupEndSector = 0;
    uint32_t ZoneGroupTablePage = 0;
};

void EncodeParameterSector(const TParameterInputs& in, uint8_t (&sector)[kParamSectorSize]);

// The system page: header bytes 1..3 0x00, tag 0xFB, byte 17 0x00, byte 32 0xF0; data =
// the packed index, then the parameter sector in sectors 2 .. S - 1.
void EncodeSystemPage(const uint8_t (&packedIndex)[kPackedIndexBytes], const uint8_t (&param)[kParamSectorSize],
                      uint8_t sectorsPerPage, TPageBuffer& buffer);
// Copies data sector 2 of a page into sectors 3 .. S - 1.
void RepeatParameterSector(uint8_t* data, uint8_t sectorsPerPage);

// Group pointer page (tag 0xCE): the group count, six zeros, per group its chip enable, three
// zero bytes and a 32-bit page.
constexpr size_t kGppCount = 0;
constexpr size_t kGppEntries = 8;
constexpr size_t kGppEntrySize = 8;
constexpr size_t kGppEntryPage = 4;
constexpr size_t kMaxGroupPointers = 4;
struct TGroupPointer {
    uint8_t Ce = 0;
    uint32_t Page = 0;
};
void EncodeGroupPointerPage(uint16_t groups, const TGroupPointer* entries, size_t count, TPageBuffer& buffer);
// Entry g of a group pointer page's data; Put keeps the three bytes between chip enable and
// page as they are.
TGroupPointer GetGroupPointer(const uint8_t* data, size_t g);
void PutGroupPointer(uint8_t* data, size_t g, const TGroupPointer& entry);

// CD-ROM index page: the packed CD-ROM index, the image size in 4 MiB units + 1 and the disk
// capacity in MB; the header as the system page's.
constexpr size_t kCdIdxImageUnits = 1024;   // 2
constexpr size_t kCdIdxCapacity = 1026;     // 2
void EncodeCdIndexPage(const uint8_t (&packedIndex)[kPackedIndexBytes], uint16_t imageUnits, uint16_t capacityMB,
                       TPageBuffer& buffer);

// The table pointers of a group's first system page: slot n gets the system page of its
// chip enable and zone (0xFFFFFFFF leaves the slot as it is) and 0xFFFF for its second copy;
// 0x1B3 gets the group's 16 bytes of the FirstBlocks table.
void PutTablePointers(uint8_t (&param)[kParamSectorSize], const uint32_t (&slotPages)[kSystemSlots],
                      const uint8_t* firstBlocksSlice);

// The place of chip enable `ce`, zone `zone` in the 64-byte FirstBlocks table; its system-page
// slot is that place mod 16 in the first system page of group place / 16. One zone group:
// ce x W + zone, W = zones per chip enable when above 2, else 2. Several: group x 16 +
// ce x 2 + the zone's place in its group. -1 where the tables have no place for it (a slot
// beyond 16, or more than two zones in a group).
int SystemSlotIndex(uint8_t zoneGroups, uint8_t zonesPerCe, uint8_t ce, uint8_t zone);
// The 64-byte FirstBlocks table from the per chip enable and zone values (0xFF where none).
void EncodeFirstBlocks(const uint8_t (&byCeZone)[8][16], uint8_t zoneGroups, uint8_t zonesPerCe,
                       uint8_t (&table)[kFirstBlocksSize]);
