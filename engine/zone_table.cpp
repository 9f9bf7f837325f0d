// The zone-table block of a chip enable and zone: the zone-table page and the zone-group
// table while the zone is formatted, the system-page pointer table and the bitmap copy once
// every zone group is done.
#include <algorithm>
#include <utility>

#include "engine/error_codes.h"
#include "engine/flash_engine.h"
#include "engine/layout/zone_table.h"

namespace {

// Pages of the zone-table block after its first page.
constexpr uint32_t kZoneGroupTableOffset = 1;
constexpr uint32_t kPointerTableOffset = 2;
constexpr uint32_t kBitmapCopyOffset = 3;

} // namespace

bool TFlashEngine::WriteZoneTable(uint8_t ce, uint32_t& page)
{
    const TPortRecord& rec = *PortRecord;
    const uint32_t zoneOffset = CurrentZone * kZonePages;
    TPageBuffer tablePage;
    EncodeZoneTablePage(tablePage);
    TGroupSectors groups[kMaxZoneGroupEntries];
    size_t count = 1;
    if (rec.ZoneGroups <= 1) {
        groups[0] = {0, CapacityKeepingAreas() * 2048u};
    } else {
        count = std::min<size_t>(rec.ZoneGroups, kMaxZoneGroupEntries);
        uint32_t first = 0;
        for (size_t g = 0; g < count; g++) {
            groups[g] = {first, first + GroupCapacityMB[g] * 2048u};
            first = groups[g].End;
        }
    }
    TPageBuffer groupPage;
    EncodeZoneGroupTablePage(rec.ZoneGroups, groups, count, groupPage);

    // Both pages in one block of the 64K-page window; a block that refuses either is
    // abandoned whole.
    const uint32_t windowEnd = WindowEnd(page);
    uint8_t status = 0;
    bool written = false;
    while (page < windowEnd && !written) {
        if (IsBlockBad(ce, zoneOffset + page)) {
            page = NextBlockStart(page);
            continue;
        }
        written = WritePageMacro(zoneOffset + page, tablePage, status) &&
                  WritePageMacro(zoneOffset + page + kZoneGroupTableOffset, groupPage, status);
        if (written)
            break;
        if (rec.ErrorCode == ErrLink)
            return false;
        MarkBlockBad(ce, zoneOffset + page);
        page = NextBlockStart(page);
    }
    ZoneTablePageAddr = page;
    // A zone without its table has no block for the pointer table and bitmap copy either.
    if (ce < kMaxChipEnables && CurrentZone < kMaxZones)
        ZoneTablePages[ce][CurrentZone] = written ? page + zoneOffset : 0xFFFFFFFF;
    if (!written || (status & 1) == 0) {
        SetResult(false, ErrWriteData);
        return false;
    }
    return true;
}

bool TFlashEngine::WriteBitmapCopies(uint8_t ce)
{
    const uint32_t zoneOffset = CurrentZone * kZonePages;
    const uint32_t zonePages = ZonesPerCe != 0 ? PagesPerCe / ZonesPerCe : 0;
    const uint32_t table = ce < kMaxChipEnables && CurrentZone < kMaxZones ? ZoneTablePages[ce][CurrentZone] : 0xFFFFFFFF;
    if (table == 0xFFFFFFFF || zonePages == 0) {
        SetResult(false, ErrWriteData);
        return false;
    }
    const uint32_t page = table % zonePages;

    uint8_t pointers[kSysPointerTableSize];
    if (!SysPointerTableBytes(pointers)) {
        SetResult(false, ErrFlashType);
        return false;
    }
    TPageBuffer pointerPage;
    EncodeSysPointerPage(pointers, pointerPage);
    uint8_t slice[kBitmapCopySize];
    CopyBitmapSlice(ce, slice, false);
    TPageBuffer bitmapPage;
    EncodeBitmapCopyPage(slice, bitmapPage);

    uint8_t status = 0;
    for (auto [offset, buffer] : {std::pair{kPointerTableOffset, &pointerPage}, std::pair{kBitmapCopyOffset, &bitmapPage}}) {
        if (!WritePageMacro(zoneOffset + page + offset, *buffer, status)) {
            if (PortRecord->ErrorCode != ErrLink)
                SetResult(false, ErrWriteData);
            return false;
        }
    }
    return true;
}
