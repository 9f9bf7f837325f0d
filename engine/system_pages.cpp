// The system page of a chip enable and zone with its parameter sector, the group pointer
// page the first system page leaves, and the CD-ROM index page.
#include <algorithm>
#include <cstring>

#include "device/flash_params.h"
#include "engine/error_codes.h"
#include "engine/flash_engine.h"
#include "engine/layout/map_table.h"
#include "engine/layout/system_page.h"
#include "engine/shared_state.h"

namespace {

// The index entry before the first unused one (high byte 0xFF) of a raw map index; -1 when
// the index is empty.
int32_t LastUsedIndexEntry(const uint8_t* index)
{
    // A null index counts as empty.
    if (index == nullptr)
        return -1;
    int32_t last = -1;
    // Entries are two bytes with the high byte first. The scan stops at the first 0xFF high byte,
    // so entries 00 10, 00 11, FF .. give 1.
    for (size_t j = 0; j < kMapIndexSize / 2 && index[2 * j] != 0xFF; j++)
        last = static_cast<int32_t>(j);
    return last;
}

} // namespace

// Keeps the start pages of ce's first 14 good blocks from ZoneFreeStart, with unused slots left at
// 0xFFFFFFFF. It returns the count of every good block, which can exceed 14.
uint32_t TFlashEngine::CountGoodBlocks(int list, uint8_t ce, uint32_t (&pages)[14])
{
    uint32_t end = AreaPages[7];
    // List 0 ends at 0x10000 for size classes 0 and 1. For class 2 it ends one block before
    // AreaPages[7] when IdByte2Flag is set, or else at 0x20000. Above class 2 it ends one block
    // before AreaPages[7].
    if (list == 0) {
        switch (SizeClass) {
        case 0:
        case 1: end = 0x10000; break;
        case 2: end = IdByte2Flag != 0 ? AreaPages[7] - PagesPerBlock : 0x20000; break;
        default: end = AreaPages[7] - PagesPerBlock; break;
        }
    }
    std::fill(std::begin(pages), std::end(pages), 0xFFFFFFFF);
    uint32_t count = 0;
    for (uint32_t page = ZoneFreeStart; page < end; page += PagesPerBlock) {
        if (IsBlockBad(ce, page))
            continue;
        if (count < 14)
            pages[count] = page;
        count++;
    }
    return count;
}

// The map-area pages behind the zone's last map page, from the raw data-map index (16-bit
// zone-relative pages; the map area lies in one 64K-page window).
uint32_t TFlashEngine::LastMapPage() const
{
    const int32_t last = LastUsedIndexEntry(DataMapIndex.get());
    if (last < 0)
        return 0xFFFFFFFF;
    const uint8_t* e = DataMapIndex.get() + 2 * last;
    // A map start of 0x12340 with entry bytes 0x23 0x45 gives page 0x12345.
    return (AreaPages[4] & ~uint32_t(0xFFFF)) | (uint32_t(e[0]) << 8 | e[1]);
}

// Counts ce's good blocks from the block after the last map page's block (or from AreaPages[4]) up
// to AreaPages[5]. The bad-block check adds the current zone's page offset.
uint8_t TFlashEngine::SpareMapBlocks(uint8_t ce) const
{
    const uint32_t zoneOffset = CurrentZone * kZonePages;
    const uint32_t last = LastMapPage();
    // Starts at the block after the last map page: with 64 pages per block, 0x1045 gives 0x1040 +
    // 0x40 = 0x1080.
    uint32_t page = last == 0xFFFFFFFF ? AreaPages[4] : last - last % PagesPerBlock + PagesPerBlock;
    uint32_t count = 0;
    for (; page < AreaPages[5]; page += PagesPerBlock)
        if (!IsBlockBad(ce, zoneOffset + page))
            count++;
    return static_cast<uint8_t>(count);
}

// Bad blocks are skipped only when the page begins a block. With all remaining blocks bad, the
// result reaches AreaPages[5].
uint32_t TFlashEngine::NextMapPage(uint8_t ce) const
{
    const uint32_t zoneOffset = CurrentZone * kZonePages;
    const uint32_t last = LastMapPage();
    uint32_t page = last == 0xFFFFFFFF ? AreaPages[4] : last + 1;
    if (page % PagesPerBlock == 0)
        while (page < AreaPages[5] && IsBlockBad(ce, zoneOffset + page))
            page += PagesPerBlock;
    return page;
}

// Fills ends with each unit's cumulative end sector, at 2048 sectors per MB: capacities 64 and 128
// give 131072 and 393216. A unit without positive capacity ends where the previous one did.
void TFlashEngine::BuildUnitSectorTable(uint32_t (&ends)[kMaxUnits], uint32_t& units) const
{
    const TPortRecord& rec = *PortRecord;
    const uint32_t ces = rec.CeCount.load();
    // Size classes 4 to 6 have one unit per zone pair; the others have one unit per chip enable.
    units = SizeClass >= 4 && SizeClass <= 6 ? ces * ZonesPerCe / 2 : ces;
    units = std::min<uint32_t>(units, kMaxUnits);
    std::fill(std::begin(ends), std::end(ends), 0xFFFFFFFF);
    uint32_t previous = 0;
    for (uint32_t k = 0; k < units; k++) {
        if (UnitCapacityMB[k] > 0)
            previous += static_cast<uint32_t>(UnitCapacityMB[k]) * 2048u;
        ends[k] = previous;
    }
}

uint32_t TFlashEngine::CapacityKeepingAreas()
{
    // During a format the disk keeps the size its volume was laid out for: a block the
    // writers refused since then must not shrink the disk under the partition.
    return FormatCapacityMB != 0 ? FormatCapacityMB : ComputeCapacityKeepingAreas();
}

// Gathers the layout, good-block lists, sector ranges and flag words for ce in CurrentZone into
// TParameterInputs, then encodes the 512-byte parameter sector.
void TFlashEngine::BuildParameterSector(uint8_t ce, uint8_t (&sector)[512])
{
    TPortRecord& rec = *PortRecord;
    const TOptionSettings& set = rec.Settings;
    const uint8_t zone = CurrentZone;
    const uint8_t groups = rec.ZoneGroups;
    const uint32_t dataStart = AreaPages[6];
    TParameterInputs in;
    // The first free page lies past the TableBlocks blocks that start the data area.
    in.FirstFreePage = dataStart + TableBlocks * PagesPerBlock;
    in.DataEnd = AreaPages[7];
    in.BbtPage = BbtPage(ce, zone);
    in.LowCount = CountGoodBlocks(0, ce, in.LowList);
    in.SizeClass0 = SizeClass == 0;
    if (!in.SizeClass0)
        in.FullCount = CountGoodBlocks(1, ce, in.FullList);
    in.SpareMapBlocks = SpareMapBlocks(ce);
    in.SystemStart = AreaPages[2];
    in.MapStart = AreaPages[4];
    in.MapEnd = AreaPages[5];
    in.NextMapBlock = NextMapBlock;
    in.SystemPage = ce < kMaxChipEnables ? SysPageAddr[ce] : 0xFFFF;

    // FirstBlocks: the high byte of the zone's data-area start.
    in.DataStartHigh = static_cast<uint8_t>(dataStart >> 16);
    // WriteSystemPage copies this FirstBlocks byte into SysPointerTable after a successful write.
    if (ce < kMaxChipEnables && zone < kMaxZones)
        FirstBlocks[ce][zone] = in.DataStartHigh;

    in.ZoneFirstSector = ZoneFirstSector;
    in.ZoneEndSector = ZoneEndSector;
    in.SectorsPerPage = SectorsPerPage();
    uint32_t ends[kMaxUnits];
    uint32_t units = 0;
    BuildUnitSectorTable(ends, units);
    std::copy_n(ends, kUnitEnds, in.UnitEnds);
    in.Ce = ce;
    in.ZoneTablePage = ZoneTablePageAddr;
    in.DescPage = DescPageAddr;
    in.NextMapPage = NextMapPage(ce);
    for (size_t k = 0; k < 4; k++)
        in.UnitFirstZoneMB[k] = static_cast<uint16_t>(UnitFirstZoneMB[k]);
    // The logical sector where the unit's second zone starts.
    auto unitStart = [&](uint32_t k) { return k > 0 && k - 1 < kMaxUnits ? ends[k - 1] : 0u; };
    auto mbAt = [](const int32_t* list, uint32_t k) { return k < kMaxUnits ? static_cast<uint32_t>(list[k]) : 0u; };
    // Without groups and with more than two zones per chip enable, each unit is a zone pair:
    // ZonesPerCe 4, ce 1 and zone 3 give k = 3. A zero result falls back to the unit's capacity.
    if (groups <= 1 && ZonesPerCe > 2) {
        const uint32_t k = ce * (ZonesPerCe / 2u) + zone / 2u;
        in.SecondZoneSector = mbAt(UnitFirstZoneMB, k) * 2048u + unitStart(k);
        if (in.SecondZoneSector == 0)
            in.SecondZoneSector = mbAt(UnitCapacityMB, k) * 2048u;
    } else {
        in.SecondZoneSector = mbAt(UnitFirstZoneMB, ce) * 2048u + unitStart(ce);
    }

    uint16_t flags1 = 0;
    if (rec.CeCount <= 1)
        flags1 |= kFlag1SingleCe;
    if (rec.FlashId[0] == 0xAD || rec.FlashId[0] == 0x20)
        flags1 |= kFlag1Maker;
    if (zone % 2 == 1)
        flags1 |= kFlag1OddZone;
    if (IdByte2Flag != 0)
        flags1 |= kFlag1IdByte2;
    if (FeatureSwitch(4) != 0)
        flags1 |= kFlag1Feature4;
    if (set.FlashTypeSel == 1)
        flags1 |= kFlag1DownGrade;
    in.Flags1 = flags1;
    // With 8 zones in 2 groups, zone 5 is zone 1 of its group.
    const uint8_t perGroup = groups > 1 ? static_cast<uint8_t>(ZonesBySizeClass() / groups) : ZonesBySizeClass();
    in.ZonesPerGroup = perGroup;
    in.ZoneInGroup = groups > 1 && perGroup != 0 ? zone % perGroup : zone;
    GetControllerConfig(in.Config);
    in.BackupBbtPage = BackupBbtPage(ce, zone);
    in.RevisionA = rec.ChipRev == 2;
    in.CapacitySectors = rec.CapacityMB * 2048u;
    // Set only when autorun is on, no CD work is pending and a CD index page has been written.
    in.CdArea = set.CdromAutorun == 1 && CdPlacePending == 0 && CdWritePending == 0 && CdIndexPage != 0xFFFFFFFF;
    in.CdCe = CdIndexCe;
    in.CdIndexPage = CdIndexPage;
    std::copy_n(rec.Flash.ParamBlock, kFlashParamBytes, in.Params);

    uint16_t flags2 = 0;
    if (FeatureSwitch(FeatureTwoPlane) != 0)
        flags2 |= kFlag2TwoPlane;
    if (FeatureSwitch(FeatureTwoPlaneCacheProgram) != 0)
        flags2 |= kFlag2TwoPlaneCache;
    if (FeatureSwitch(3) != 0)
        flags2 |= kFlag2Feature3;
    if (FeatureSwitch(5) != 0)
        flags2 |= kFlag2Feature5;
    // Write protection needs a nonzero low nibble and flash that is not on a 16-bit bus.
    if ((set.WriteProtect & 0x0F) != 0 && Bus16Flash.load() == 0)
        flags2 |= kFlag2WriteProtect;
    if (rec.Flash.OnOff == 1)
        flags2 |= kFlag2OnOff;
    in.Flags2 = flags2;

    // A group's range starts after the capacities of the groups before it: GroupCapacityMB 100 and
    // 200 put group 1 at sectors 204800 to 614400. Without groups, the range is the whole disk.
    if (groups > 1) {
        const uint32_t perCeGroup = ZonesPerCe / groups;
        const uint32_t group = perCeGroup != 0 ? zone / perCeGroup : 0;
        in.ZoneGroup = static_cast<uint8_t>(group);
        in.GroupCount = groups;
        uint32_t first = 0;
        for (uint32_t g = 0; g < group && g < 4; g++)
            first += GroupCapacityMB[g] * 2048u;
        in.GroupFirstSector = first;
        in.GroupEndSector = first + (group < 4 ? GroupCapacityMB[group] * 2048u : 0);
    } else {
        in.ZoneGroup = 0;
        in.GroupCount = 1;
        in.GroupFirstSector = 0;
        in.GroupEndSector = CapacityKeepingAreas() * 2048u;
    }
    in.ZoneGroupTablePage = ZoneTablePageAddr + 1;
    EncodeParameterSector(in, sector);
}

// Writes ce's system page at page, or the next good page below AreaPages[3], moving past refused
// blocks. The first system page of group 0 is also followed by the group pointer page in the next
// good block. Pages are zone-relative; the zone offset is added for flash access.
bool TFlashEngine::WriteSystemPage(uint8_t ce, uint32_t page, uint8_t group, bool firstOfGroup)
{
    TPortRecord& rec = *PortRecord;
    const uint8_t zone = CurrentZone;
    if (ce >= kMaxChipEnables || zone >= kMaxZones ||
        SystemSlotIndex(rec.ZoneGroups, ZonesPerCe, ce, zone) < 0) {
        SetResult(false, ErrFlashType);
        return false;
    }
    const uint32_t zoneOffset = zone * kZonePages;
    const uint32_t areaEnd = AreaPages[3];
    const bool withPointer = firstOfGroup && group == 0;
    // The packed index is made once; a retry writes the same bytes.
    uint8_t packedIndex[kPackedIndexBytes];
    PackedIndexOf(DataMapIndex.get(), packedIndex);
    uint32_t pointerBlock = 0;
    uint32_t written = 0xFFFFFFFF;
    auto nextGood = [&](uint32_t& p) {
        while (p < areaEnd && IsBlockBad(ce, zoneOffset + p))
            p += PagesPerBlock;
        return p < areaEnd;
    };

    while (page < areaEnd) {
        // In a new block: its first good block holds the system page, the next good one the
        // group pointer page.
        if (page % PagesPerBlock == 0 || written == 0xFFFFFFFF) {
            if (!nextGood(page)) {
                SetResult(false, ErrNoSpace);
                return false;
            }
            pointerBlock = NextBlockStart(page);
            if (!nextGood(pointerBlock)) {
                SetResult(false, ErrNoSpace);
                return false;
            }
        }
        // Set before BuildParameterSector runs, because it reads SysPageAddr[ce] as the sector's
        // own page.
        SysPageAddr[ce] = page;
        SysPagePerZone[ce][zone] = page;

        uint8_t param[kParamSectorSize];
        BuildParameterSector(ce, param);
        TPageBuffer buffer;
        EncodeSystemPage(packedIndex, param, SectorsPerPage(), buffer);
        uint8_t status = 0;
        if (!WritePageMacro(zoneOffset + page, buffer, status)) {
            // A link error returns at once and leaves the block unmarked.
            if (rec.ErrorCode == ErrLink)
                return false;
            MarkBlockBad(ce, zoneOffset + page);
            // Skips the failed block and the block after it: with 64 pages per block, page 130
            // resumes at 256, where a new search begins.
            page = NextBlockStart(page) + PagesPerBlock;
            continue;
        }
        // The pointer-table entry keeps the low 16 bits of both the page and the map start.
        SysPointerTable[ce][zone] = {true, ce, FirstBlocks[ce][zone], static_cast<uint16_t>(page & 0xFFFF),
                                     static_cast<uint16_t>(AreaPages[4] & 0xFFFF)};
        written = page;
        page += 1;
        // Only group 0's first system page writes a pointer page.
        if (!withPointer)
            break;

        // The group pointer page in the next good block; the system page it names follows it.
        TGroupPointer entries[kMaxGroupPointers];
        const size_t count = std::min<size_t>(rec.ZoneGroups, kMaxGroupPointers);
        for (size_t g = 0; g < count; g++) {
            uint32_t target = written;
            // With at most two groups, the second entry adds 0x80000; with more groups, entry g
            // adds g zones of pages.
            if (rec.ZoneGroups <= 2 && g > 0)
                target += 0x80000;
            else if (rec.ZoneGroups > 2)
                target += static_cast<uint32_t>(g) * kZonePages;
            entries[g] = {rec.CeList[0], target};
        }
        TPageBuffer pointerPage;
        EncodeGroupPointerPage(rec.ZoneGroups, entries, count, pointerPage);
        if (WritePageMacro(zoneOffset + pointerBlock, pointerPage, status))
            break;
        if (rec.ErrorCode == ErrLink)
            return false;
        // After a refused pointer page, the loop writes the system page again after the last one,
        // then retries the pointer page in the next good block.
        MarkBlockBad(ce, zoneOffset + pointerBlock);
        pointerBlock += PagesPerBlock;
        if (!nextGood(pointerBlock)) {
            SetResult(false, ErrNoSpace);
            return false;
        }
    }
    // No system page was written before the area end.
    if (written == 0xFFFFFFFF) {
        SetResult(false, ErrNoSpace);
        return false;
    }
    if (firstOfGroup && group < 4) {
        SysBlockCe[group] = ce;
        // The page written last, which the group pointer page and the restart name: a pointer
        // page refused in the next block has the system page written again after the first.
        SysBlockPage[group] = zoneOffset + written;
        if (group == 0)
            GroupPointerPage = zoneOffset + pointerBlock;
    }
    return true;
}

// Writes the system page again after the last one, with no pointer page. groupFirst is taken
// before the write because the write moves SysPagePerZone. If the old page was the group's
// recorded first page, SysBlockPage follows the new copy.
bool TFlashEngine::WriteSystemPageAgain(uint8_t ce, uint8_t group)
{
    const uint8_t zone = CurrentZone;
    if (ce >= kMaxChipEnables || zone >= kMaxZones || SysPagePerZone[ce][zone] == 0xFFFF) {
        SetResult(false, ErrNoSpace);
        return false;
    }
    const uint32_t zoneOffset = zone * kZonePages;
    const uint32_t last = SysPagePerZone[ce][zone];
    const bool groupFirst = group < 4 && SysBlockCe[group] == ce && SysBlockPage[group] == zoneOffset + last;
    if (!WriteSystemPage(ce, last + 1, group, false))
        return false;
    if (groupFirst)
        SysBlockPage[group] = zoneOffset + SysPageAddr[ce];
    return true;
}

// Writes the CD index page at page, or the next good page below CdIndexEnd, skipping a block for
// each refused write; these pages carry no zone offset.
bool TFlashEngine::WriteCdIndexPage(uint8_t ce, uint32_t page, uint32_t capacityMB)
{
    uint8_t packedIndex[kPackedIndexBytes];
    PackedIndexOf(CdMapIndex.get(), packedIndex);
    const int64_t size = IsoSize > 0 ? IsoSize : 0;
    TPageBuffer buffer;
    // An ISO size of exactly two units gives 3, and no image gives 1.
    EncodeCdIndexPage(packedIndex, static_cast<uint16_t>((size >> kCdUnitShift) + 1),
                      static_cast<uint16_t>(capacityMB), buffer);
    while (page < CdIndexEnd) {
        if (page % PagesPerBlock == 0) {
            while (page < CdIndexEnd && IsBlockBad(ce, page))
                page += PagesPerBlock;
            if (page >= CdIndexEnd)
                break;
        }
        uint8_t status = 0;
        if (WritePageMacro(page, buffer, status)) {
            CdIndexPage = page;
            CdIndexCe = ce;
            return true;
        }
        if (PortRecord->ErrorCode == ErrLink)
            return false;
        MarkBlockBad(ce, page);
        page = NextBlockStart(page);
    }
    SetResult(false, ErrNoSpace);
    return false;
}
