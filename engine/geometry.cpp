// Geometry of a chip enable, its zones and the four areas of the selected zone.
#include <cstring>

#include "engine/flash_engine.h"

namespace {

// Area tables: (start, end) pairs of the bad-block-table, system, map-table and data areas.
constexpr uint32_t T128[8] = {128, 512, 512, 1024, 1024, 2560, 2560, 0x10000};
// Each table lists, in pages, the start and end of the bad-block-table, system, map-table and data
// areas; the data area ends at the chip enable's page count, so 0x20000 here matches the 256 MB
// row's PagesPerCe.
constexpr uint32_t T256[8] = {128, 512, 512, 1280, 1280, 3584, 3584, 0x20000};
constexpr uint32_t T512[8] = {128, 512, 512, 2048, 2048, 4096, 4096, 0x40000};

// One layout, found by page size in sectors and chip-enable size in MB.
struct GeometryRow {
    uint8_t Sectors;        // sectors per page
    int32_t CeSizeMB;       // chip-enable size
    const uint32_t* Areas;
    uint32_t PagesPerCe;
    uint8_t SizeClass;
    uint8_t Zones;
};

// SizeClass and Zones go together: from class 3 each class up doubles the zones, the same mapping
// ZonesBySizeClass returns.
constexpr GeometryRow kGeometry[] = {
    {4, 0x80, T128, 0x10000, 0, 1},
    {4, 0x100, T256, 0x20000, 1, 1},
    {4, 0x200, T512, 0x40000, 2, 1},
    {4, 0x400, T512, 0x80000, 3, 2},
    {4, 0x800, T512, 0x100000, 4, 4},
    {4, 0x1000, T512, 0x200000, 5, 8},
    {4, 0x2000, T512, 0x400000, 6, 16},
    {8, 0x400, T512, 0x40000, 2, 1},
    {8, 0x800, T512, 0x80000, 3, 2},
    {8, 0x1000, T512, 0x100000, 4, 4},
    {8, 0x2000, T512, 0x200000, 5, 8},
    {16, 0x800, T512, 0x40000, 2, 1},
    {16, 0x1000, T512, 0x80000, 3, 2},
    {16, 0x2000, T512, 0x100000, 4, 4},
    {16, 0x4000, T512, 0x200000, 5, 8},
};

// With 2 KB pages every size not listed takes the smallest layout.
constexpr GeometryRow kDefault2K = {4, 0, T128, 0x10000, 0, 1};

// The layout of a page size and chip-enable size; nothing when the table has none.
const GeometryRow* FindGeometry(uint8_t sectors, int32_t ceSizeMB)
{
    for (const GeometryRow& r : kGeometry)
        if (r.Sectors == sectors && r.CeSizeMB == ceSizeMB)
            return &r;
    // Only 2 KB pages fall back; any other unlisted size yields null, which leaves GeometryValid
    // false.
    return sectors == 4 ? &kDefault2K : nullptr;
}

// The flash whose chip enable holds 0x41200 pages.
constexpr uint8_t kLongCeId[4] = {0x98, 0xD5, 0x94, 0x32};
// Replaces both the data-area end and PagesPerCe, whatever the table gave.
constexpr uint32_t kLongCePages = 0x41200;

} // namespace

bool GeometryCovers(uint8_t sectorsPerPage, int32_t ceSizeMB)
{
    return FindGeometry(sectorsPerPage, ceSizeMB) != nullptr;
}

bool IsLongChipEnableFlash(const uint8_t* flashId)
{
    return std::memcmp(flashId, kLongCeId, 4) == 0;
}

uint8_t TFlashEngine::SectorsPerPage() const
{
    return PortRecord != nullptr ? PortRecord->Flash.PageSize : 0;
}

uint8_t TFlashEngine::ZonesBySizeClass() const
{
    // Mirrors the table's Zones column, so it stays right when the current SizeClass has no row of
    // its own.
    switch (SizeClass) {
    case 6: return 16;
    case 5: return 8;
    case 4: return 4;
    case 3: return 2;
    default: return 1;
    }
}

uint32_t TFlashEngine::ZoneOffset(uint8_t ce, uint8_t zone) const
{
    // Out-of-range indexes give 0, meaning no shift for the zone.
    if (ce >= kMaxChipEnables || zone >= kMaxZones)
        return 0;
    return ZoneOffsets[ce][zone];
}

void TFlashEngine::SetGeometry()
{
    if (PortRecord == nullptr)
        return;
    const GeometryRow* row = FindGeometry(PortRecord->Flash.PageSize, PortRecord->Flash.CeSizeMB);
    // Without a row the earlier area values, PagesPerCe and SizeClass are kept as they were; the
    // long-chip-enable override and the cell-type cases still run.
    GeometryValid = row != nullptr;
    if (row != nullptr) {
        std::memcpy(AreaPages, row->Areas, sizeof AreaPages);
        PagesPerCe = row->PagesPerCe;
        SizeClass = row->SizeClass;
        ZonesPerCe = row->Zones;
        // Set to 1 only from size class 2 up and only when bit 7 of the third ID byte is clear.
        IdByte2Flag = SizeClass >= 2 ? ((PortRecord->FlashId[2] & 0x80) == 0 ? 1 : 0) : 0;
    }
    if (IsLongChipEnableFlash(PortRecord->FlashId)) {
        AreaPages[7] = kLongCePages;
        PagesPerCe = kLongCePages;
    }
    switch (PortRecord->CellType) {
    case 1:
    case 2:
        IdByte2Flag = 0;
        // For example 0x40000 pages give 2048 blocks of 128 pages.
        PortRecord->BlocksPerCe = PagesPerCe / 128;
        break;
    case 3:
        IdByte2Flag = 0;
        PortRecord->BlocksPerCe = PagesPerCe / 64;   // 64-page half blocks
        break;
    default:
        break;
    }
}

void TFlashEngine::SelectZone(bool zoned, uint8_t zone, uint8_t ce)
{
    // Reloads the table areas first, so shifts from an earlier call never pile up.
    SetGeometry();
    CurrentCe = ce;
    if (zoned) {
        ZoneMode = 1;
        CurrentZone = zone;
        // Zone 3 ends at 4 * kZonePages; zones 0, 1 and above 15 end at 0x80000, and the map table
        // starts 0x3F000 pages earlier.
        uint32_t end = (zone >= 2 && zone <= 15) ? (zone + 1u) * kZonePages : 0x80000;
        AreaPages[6] = end - 0x3F000;
        AreaPages[7] = end;
    } else {
        ZoneMode = 0;
        CurrentZone = 0;
        switch (SizeClass) {
        case 1:
            AreaPages[6] = 0xE00;
            AreaPages[7] = 0x20000;
            break;
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
            AreaPages[6] = 0x1000;
            AreaPages[7] = 0x40000;
            break;
        default:
            AreaPages[6] = 0xA00;
            AreaPages[7] = 0x10000;
            break;
        }
    }
    if (PortRecord != nullptr && IsLongChipEnableFlash(PortRecord->FlashId))
        AreaPages[7] = kLongCePages;
    ZoneShift = ZoneOffset(ce, CurrentZone);
    // The data-area end at index 7 stays unshifted.
    for (int i = 0; i <= 6; i++)
        AreaPages[i] += ZoneShift;
    LayoutAreas(ce);
}

// Walks block by block: each bad block moves end one block further and adds to the result, and bad
// blocks before the first good one also move start. Example with 128-page blocks, start 128, end
// 512: three good blocks wanted; a bad block at 128 gives start 256, end 640, then good blocks at
// 256, 384 and 512 stop the walk and 128 is returned.
uint32_t TFlashEngine::SkipBadBlocks(uint8_t ce, uint32_t& start, uint32_t end)
{
    uint32_t base = ZoneBase();
    uint32_t limit = BlockLimit();
    // Good blocks the area must keep; an area shorter than a block keeps going to its end.
    int64_t wanted = end > start ? (end - start) / PagesPerBlock : 0;
    uint32_t moved = 0;
    bool seenGood = false;
    for (uint32_t page = start; page < end; page += PagesPerBlock) {
        // The chip enable ends here: nothing good lies beyond, and nothing more moves.
        if ((base + page) / PagesPerBlock >= limit)
            break;
        if (IsBlockBad(ce, base + page)) {
            if (!seenGood)
                start += PagesPerBlock;
            moved += PagesPerBlock;
            end += PagesPerBlock;
        } else {
            seenGood = true;
            if (--wanted == 0)
                break;
        }
    }
    return moved;
}

// Runs in area order because each area's displacement moves every later boundary; the first call
// also moves ZoneShift itself past leading bad blocks.
void TFlashEngine::LayoutAreas(uint8_t ce)
{
    uint32_t d = SkipBadBlocks(ce, ZoneShift, AreaPages[0]);
    if (d > 0)
        for (int i = 0; i <= 6; i++)
            AreaPages[i] += d;
    d = SkipBadBlocks(ce, AreaPages[0], AreaPages[1]);
    if (d > 0)
        for (int i = 1; i <= 6; i++)
            AreaPages[i] += d;
    d = SkipBadBlocks(ce, AreaPages[2], AreaPages[3]);
    if (d > 0)
        for (int i = 3; i <= 6; i++)
            AreaPages[i] += d;
    d = SkipBadBlocks(ce, AreaPages[4], AreaPages[5]);
    // The data area is not walked, so its end at index 7 stays where it is.
    if (d > 0) {
        AreaPages[5] += d;
        AreaPages[6] += d;
    }
}

// Stores, relative to the zone base, the first good block at or after start, searching no further
// than the data-area end.
void TFlashEngine::SetZoneOffset(uint8_t ce, uint32_t start)
{
    uint32_t base = ZoneBase();
    start += base;
    while (start < AreaPages[7] && IsBlockBad(ce, start))
        start += PagesPerBlock;
    start -= base;
    if (ce < kMaxChipEnables && CurrentZone < kMaxZones)
        ZoneOffsets[ce][CurrentZone] = start;
}
