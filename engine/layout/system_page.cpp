// The parameter sector, the system page, the group pointer page, the CD-ROM index page, the
// table pointers and the FirstBlocks places.
#include "engine/layout/system_page.h"

#include <cstring>

#include "platform/bytes.h"

namespace {

// Header of the system page and the CD-ROM index page.
constexpr size_t kSysHdrZero17 = 17;
// Header byte 32, which EncodeSystemHeader sets to 0xF0.
constexpr size_t kSysHdrByte32 = 32;
// Data sector of the parameter sector.
constexpr size_t kParamDataSector = 2;
// Revisions other than V1.2A: eleven groups FF FF FF FF FF 00, then four zeros.
constexpr size_t kRevisionGroups = 11;
// The revision field is 70 bytes: eleven 6-byte groups fill 66 of them, and the last 4 bytes are
// zeros.
constexpr size_t kRevisionGroupSize = 6;
constexpr size_t kRevisionFieldSize = 70;
// Logical pages of the zone's last partial run are counted from a multiple of this.
constexpr uint32_t kRunPages = 512;

// Only the low 16 bits are stored, big-endian, so a page of 0x12345 is written as 0x2345.
void Put16(uint8_t* s, size_t at, uint32_t v)
{
    platform::PutBe16(s + at, static_cast<uint16_t>(v & 0xFFFF));
}

// Each entry takes 3 big-endian bytes, and at most 14 are written. The low list therefore spans
// 0x1A..0x43 and ends right at its count byte at 0x44. Values keep only their low 24 bits.
void PutList(uint8_t* s, size_t at, const uint32_t* list, uint32_t count)
{
    for (uint32_t i = 0; i < count && i < kGoodBlockListMax; i++)
        platform::PutBe24(s + at + 3 * i, list[i] & 0xFFFFFF);
}

// Clamps the list's count byte to 14, the number of entries PutList writes. The 16-bit count
// fields still get the full count.
uint8_t ListCount(uint32_t count)
{
    return static_cast<uint8_t>(count < kGoodBlockListMax ? count : kGoodBlockListMax);
}

// The header shared by the system page and the CD-ROM index page: three zero address bytes, the
// 0xFB tag, and the fixed bytes 17 and 32.
void EncodeSystemHeader(TPageBuffer& buffer)
{
    uint8_t* header = HeaderOf(buffer);
    header[kHdrAddress] = 0x00;
    header[kHdrAddress + 1] = 0x00;
    header[kHdrAddress + 2] = 0x00;
    header[kHdrTag] = TagSystemPage;
    header[kSysHdrZero17] = 0x00;
    header[kSysHdrByte32] = 0xF0;
}

} // namespace

void EncodeParameterSector(const TParameterInputs& in, uint8_t (&s)[kParamSectorSize])
{
    // The 0xFF fill is why every byte no line below names reads 0xFF.
    std::memset(s, 0xFF, sizeof s);
    platform::PutBe32(s + kPsFirstFreePage, in.FirstFreePage);
    platform::PutBe32(s + kPsDataEnd, in.DataEnd);
    Put16(s, kPsBbtPage, in.BbtPage);
    Put16(s, kPsLowCount, in.LowCount);
    // In size class 0 the full list is not written. Its 3-byte data end at 0x6D occupies the slot
    // of list entry 13 (0x46 + 13 x 3), and both counts read 0.
    Put16(s, kPsFullCount, in.SizeClass0 ? 0 : in.FullCount);
    s[kPsSpareMapBlocks] = in.SpareMapBlocks;
    Put16(s, kPsSystemStart, in.SystemStart);
    Put16(s, kPsMapStart, in.MapStart);
    Put16(s, kPsMapEnd, in.MapEnd);
    Put16(s, kPsMapStart2, in.MapStart);
    Put16(s, kPsNextMapBlock, in.NextMapBlock);
    s[kPsZero19] = 0x00;
    PutList(s, kPsLowList, in.LowList, in.LowCount);
    s[kPsLowListCount] = ListCount(in.LowCount);
    s[kPsZero45] = 0x00;
    if (in.SizeClass0) {
        platform::PutBe24(s + kPsClass0DataEnd, in.DataEnd & 0xFFFFFF);
        s[kPsFullListCount] = 0;
    } else {
        PutList(s, kPsFullList, in.FullList, in.FullCount);
        s[kPsFullListCount] = ListCount(in.FullCount);
    }
    Put16(s, kPsSystemPage, in.SystemPage);
    Put16(s, kPsSystemCopy, 0xFFFF);
    Put16(s, kPsSystemPage2, in.SystemPage);

    platform::PutBe32(s + kPsZoneFirstSector, in.ZoneFirstSector);
    platform::PutBe32(s + kPsZoneEndSector, in.ZoneEndSector);
    // A zero sectors-per-page is treated as 1 to avoid dividing by zero. An end below the first
    // sector gives a span of 0.
    const uint32_t sectors = in.SectorsPerPage != 0 ? in.SectorsPerPage : 1;
    const uint32_t span = in.ZoneEndSector >= in.ZoneFirstSector ? in.ZoneEndSector - in.ZoneFirstSector : 0;
    // Rounds the zone's pages down to a multiple of 512. For example, first sector 1000, end 6200
    // and 4 sectors per page give 1300 pages. That rounds to 1024 pages, so the run starts at 1000
    // + 4096 = 5096 and the next line stores (6200 - 5096) / 4 = 276 pages.
    const uint32_t runStart = (span / sectors / kRunPages) * kRunPages * sectors + in.ZoneFirstSector;
    platform::PutBe32(s + kPsLastRunStart, runStart);
    Put16(s, kPsLastRunPages, (in.ZoneFirstSector + span - runStart) / sectors);
    s[kPsZeroA4] = 0x00;
    for (size_t k = 0; k < kUnitEnds; k++)
        platform::PutBe32(s + kPsUnitEnds + 4 * k, in.UnitEnds[k]);
    s[kPsCe] = in.Ce;

    // The slots between 0xC3 and 0x103 (16 x 4 bytes) stay 0xFF here; PutTablePointers fills them
    // later.
    Put16(s, kPsZoneTablePage, in.ZoneTablePage);
    Put16(s, kPsDescPage, in.DescPage);
    Put16(s, kPsNextMapPage, in.NextMapPage);
    std::memset(s + kPsZeros10D, 0x00, 4);
    for (size_t k = 0; k < 4; k++)
        platform::PutBe16(s + kPsUnitFirstZoneMB + 2 * k, in.UnitFirstZoneMB[k]);
    platform::PutBe32(s + kPsSecondZoneSector, in.SecondZoneSector);
    // kFlag1Always is OR-ed in, so those bits are set whatever Flags1 holds.
    platform::PutBe16(s + kPsFlags1, static_cast<uint16_t>(in.Flags1 | kFlag1Always));
    s[kPsZonesPerGroup] = in.ZonesPerGroup;
    s[kPsZoneInGroup] = in.ZoneInGroup;
    s[kPsConfig0] = in.Config[0];
    // Each config byte is followed by its complement, so 0x3C is stored as 3C C3.
    s[kPsConfig0 + 1] = static_cast<uint8_t>(~in.Config[0]);
    s[kPsConfig1] = in.Config[1];
    s[kPsConfig1 + 1] = static_cast<uint8_t>(~in.Config[1]);
    Put16(s, kPsBackupBbtPage, in.BackupBbtPage);
    if (in.RevisionA) {
        std::memset(s + kPsRevisionField, 0x00, kRevisionFieldSize);
    } else {
        // Outside revision A, only byte 5 of each group is cleared. Bytes 0..4 keep the 0xFF fill,
        // which gives FF FF FF FF FF 00 per group.
        for (size_t g = 0; g < kRevisionGroups; g++)
            s[kPsRevisionField + kRevisionGroupSize * g + 5] = 0x00;
        std::memset(s + kPsRevisionField + kRevisionGroups * kRevisionGroupSize, 0x00,
                    kRevisionFieldSize - kRevisionGroups * kRevisionGroupSize);
    }

    s[kPsDataStartHigh] = in.DataStartHigh;
    s[kPsConst1C4] = 0x01;
    s[kPsConst1C4 + 1] = 0x02;
    platform::PutBe32(s + kPsCapacitySectors, in.CapacitySectors);
    // An incomplete CD-ROM area stores 0xFF and 0xFFFFFFFF explicitly rather than relying on the
    // fill.
    s[kPsCdCe] = in.CdArea ? in.CdCe : 0xFF;
    platform::PutBe32(s + kPsCdIndexPage, in.CdArea ? in.CdIndexPage : 0xFFFFFFFF);
    // The 18 parameter bytes are split around Flags2 at 0x1D8 and the group fields, in slices of 4
    // + 5 + 5 + 4.
    std::memcpy(s + kPsParams0, in.Params + 0, 4);
    std::memcpy(s + kPsParams4, in.Params + 4, 5);
    platform::PutBe16(s + kPsFlags2, in.Flags2);
    std::memcpy(s + kPsParams9, in.Params + 9, 5);
    s[kPsZoneGroup] = in.ZoneGroup;
    s[kPsGroupCount] = in.GroupCount;
    platform::PutBe32(s + kPsGroupFirstSector, in.GroupFirstSector);
    platform::PutBe32(s + kPsGroupEndSector, in.GroupEndSector);
    Put16(s, kPsZoneGroupTablePage, in.ZoneGroupTablePage);
    std::memcpy(s + kPsParams14, in.Params + 14, 4);
}

void RepeatParameterSector(uint8_t* data, uint8_t sectorsPerPage)
{
    // Sector 2 must already hold the parameter sector. With 3 or fewer sectors per page nothing is
    // copied, and the copy never goes past kMaxPageSectors.
    const uint8_t* param = data + kParamDataSector * kSectorSize;
    for (size_t k = kParamDataSector + 1; k < sectorsPerPage && k < kMaxPageSectors; k++)
        std::memcpy(data + k * kSectorSize, param, kSectorSize);
}

void EncodeSystemPage(const uint8_t (&packedIndex)[kPackedIndexBytes], const uint8_t (&param)[kParamSectorSize],
                      uint8_t sectorsPerPage, TPageBuffer& buffer)
{
    ClearPageBuffer(buffer);
    EncodeSystemHeader(buffer);
    uint8_t* data = DataOf(buffer);
    std::memcpy(data, packedIndex, sizeof packedIndex);
    // The parameter sector goes into sector 2 before RepeatParameterSector runs, because that call
    // copies whatever sector 2 holds.
    std::memcpy(data + kParamDataSector * kSectorSize, param, sizeof param);
    RepeatParameterSector(data, sectorsPerPage);
}

void EncodeGroupPointerPage(uint16_t groups, const TGroupPointer* entries, size_t count, TPageBuffer& buffer)
{
    ClearPageBuffer(buffer);
    HeaderOf(buffer)[kHdrTag] = TagGroupPointer;
    uint8_t* data = DataOf(buffer);
    platform::PutBe16(data + kGppCount, groups);
    // Data bytes 2..7 are zeroed. Each entry below is zeroed before PutGroupPointer writes it,
    // since that function leaves the three bytes after the chip enable untouched. At most 4
    // entries are written.
    std::memset(data + 2, 0x00, kGppEntries - 2);
    for (size_t g = 0; g < count && g < kMaxGroupPointers; g++) {
        std::memset(data + kGppEntries + kGppEntrySize * g, 0x00, kGppEntrySize);
        PutGroupPointer(data, g, entries[g]);
    }
}

TGroupPointer GetGroupPointer(const uint8_t* data, size_t g)
{
    // Entry g starts at 8 + 8g, so entry 3 spans bytes 32..39; g is used as given.
    const uint8_t* e = data + kGppEntries + kGppEntrySize * g;
    return {e[0], platform::GetBe32(e + kGppEntryPage)};
}

void PutGroupPointer(uint8_t* data, size_t g, const TGroupPointer& entry)
{
    uint8_t* e = data + kGppEntries + kGppEntrySize * g;
    e[0] = entry.Ce;
    platform::PutBe32(e + kGppEntryPage, entry.Page);
}

void EncodeCdIndexPage(const uint8_t (&packedIndex)[kPackedIndexBytes], uint16_t imageUnits, uint16_t capacityMB,
                       TPageBuffer& buffer)
{
    ClearPageBuffer(buffer);
    EncodeSystemHeader(buffer);
    uint8_t* data = DataOf(buffer);
    std::memcpy(data, packedIndex, sizeof packedIndex);
    // The image units and capacity sit at data bytes 1024 and 1026, after the packed index.
    platform::PutBe16(data + kCdIdxImageUnits, imageUnits);
    platform::PutBe16(data + kCdIdxCapacity, capacityMB);
}

void PutTablePointers(uint8_t (&param)[kParamSectorSize], const uint32_t (&slotPages)[kSystemSlots],
                      const uint8_t* firstBlocksSlice)
{
    for (size_t n = 0; n < kSystemSlots; n++) {
        // A slot marked 0xFFFFFFFF keeps its previous four bytes. The FirstBlocks slice is copied
        // whatever the slots hold and must provide 16 bytes.
        if (slotPages[n] == 0xFFFFFFFF)
            continue;
        platform::PutBe16(param + kPsSlots + 4 * n, static_cast<uint16_t>(slotPages[n] & 0xFFFF));
        platform::PutBe16(param + kPsSlots + 4 * n + 2, 0xFFFF);
    }
    std::memcpy(param + kPsFirstBlocks, firstBlocksSlice, kSystemSlots);
}

int SystemSlotIndex(uint8_t zoneGroups, uint8_t zonesPerCe, uint8_t ce, uint8_t zone)
{
    if (ce >= 8 || zone >= zonesPerCe || zonesPerCe > 16)
        return -1;
    if (zoneGroups > 1) {
        // At most 64 / 16 = 4 zone groups are allowed, and the zones must split evenly among them.
        if (zoneGroups > kFirstBlocksSize / kSystemSlots || zonesPerCe % zoneGroups != 0)
            return -1;
        const uint32_t perGroup = zonesPerCe / zoneGroups;
        const uint32_t place = zone % perGroup;
        // Only the first two zones of each group have a place. For example, with 2 groups and 6
        // zones per chip enable, zone 2 has place 2 and gets -1.
        if (place >= 2)
            return -1;
        // For 2 groups and 4 zones per chip enable, chip enable 2, zone 3 lies in group 1 at place
        // 1, giving 16 + 4 + 1 = 21.
        return static_cast<int>((zone / perGroup) * kSystemSlots + ce * 2u + place);
    }
    // The width is at least 2. With 4 zones, chip enable 3, zone 2 gives 14, while chip enable 4,
    // zone 0 gives 16, which is out of range, so -1.
    const uint32_t width = zonesPerCe > 2 ? zonesPerCe : 2;
    const uint32_t index = ce * width + zone;
    return index < kSystemSlots ? static_cast<int>(index) : -1;
}

void EncodeFirstBlocks(const uint8_t (&byCeZone)[8][16], uint8_t zoneGroups, uint8_t zonesPerCe,
                       uint8_t (&table)[kFirstBlocksSize])
{
    // Places that no chip enable and zone map to stay 0xFF. Zones at or beyond 16 are never read.
    std::memset(table, 0xFF, sizeof table);
    for (uint8_t ce = 0; ce < 8; ce++)
        for (uint8_t zone = 0; zone < zonesPerCe && zone < 16; zone++) {
            const int at = SystemSlotIndex(zoneGroups, zonesPerCe, ce, zone);
            if (at >= 0)
                table[at] = byCeZone[ce][zone];
        }
}
