// Packing the data map and the CD-ROM map, and writing them as map-table pages with their
// index entries.
#include <algorithm>

#include "device/flash_params.h"
#include "engine/error_codes.h"
#include "engine/flash_engine.h"
#include "engine/layout/map_table.h"

bool TFlashEngine::PackDataMap(uint32_t mb)
{
    const uint8_t s = SectorsPerPage();
    const uint32_t pages = MapPageCount(mb, s);
    if (!DataMap || !MapPackFits(pages, s, kMapSize))
        return false;
    // The length handed to PackMap is pages × S × 2, widened to size_t before multiplying; the
    // two-plane switch is passed on only for the data map.
    PackMap(DataMap.get(), size_t(pages) * s * 2, FeatureSwitch(FeatureTwoPlane) != 0);
    return true;
}

bool TFlashEngine::PackCdMap(uint32_t mb)
{
    const uint8_t s = SectorsPerPage();
    // Unlike the data map, the CD-ROM map always has at least one page, so an image of 0 MiB still
    // gets one map page and one index entry.
    const uint32_t pages = std::max<uint32_t>(MapPageCount(mb, s), 1);
    if (!CdMap || !MapPackFits(pages, s, kMapSize))
        return false;
    PackMap(CdMap.get(), size_t(pages) * s * 2, false);
    return true;
}

uint32_t CdAreaMB(uint64_t imageSize, uint8_t sectorsPerPage, uint32_t pagesPerBlock)
{
    const uint64_t pageBytes = uint64_t(sectorsPerPage) * kSectorSize;
    const uint64_t ppb = pagesPerBlock;
    // A zero geometry yields 0 MiB instead of dividing by zero.
    if (pageBytes == 0 || ppb == 0)
        return 0;
    // The division counts whole pages only; that count is rounded up to whole blocks, and the
    // blocks' bytes up to whole MiB. Example: S = 4 and 64 pages per block with 1,000,000 bytes
    // gives 488 pages, 8 blocks of 131072 bytes, 1048576 bytes and so 1 MiB.
    const uint64_t blocks = (imageSize / pageBytes + ppb - 1) / ppb;
    const uint64_t mb = (blocks * ppb * pageBytes + 0xFFFFF) >> 20;
    // Sizes above 32 bits saturate at 0xFFFFFFFF rather than wrapping.
    return mb > 0xFFFFFFFFull ? 0xFFFFFFFF : static_cast<uint32_t>(mb);
}

bool CdImageFits(uint64_t imageSize, uint8_t sectorsPerPage, uint32_t pagesPerBlock)
{
    // Both limits must hold: the packed map of the rounded area must fit kMapSize, and the unit
    // count must fit the index page. Because of the +1, even an empty image takes one unit, and a
    // size that is an exact multiple of the unit takes one unit more.
    const uint32_t pages = std::max<uint32_t>(MapPageCount(CdAreaMB(imageSize, sectorsPerPage, pagesPerBlock), sectorsPerPage), 1);
    // The index page gives the area's size in 4 MiB units, at most S x 32 of them.
    const uint64_t units = (imageSize >> kCdUnitShift) + 1;
    return sectorsPerPage != 0 && MapPackFits(pages, sectorsPerPage, kMapSize) &&
           units <= uint64_t(sectorsPerPage) * kCdUnitsPerSector;
}

bool CdImageFitsAnyFlash(uint64_t imageSize)
{
    // Tries each of the six geometries (S of 4, 8 or 16 with 64 or 128 pages per block) and stops
    // at the first that holds the image.
    for (uint8_t s : {4, 8, 16})
        for (uint32_t ppb : {64u, 128u})
            if (CdImageFits(imageSize, s, ppb))
                return true;
    return false;
}

uint32_t TFlashEngine::CdAreaMB() const
{
    // The global qualifier reaches the free function of the same name; an IsoSize of zero or below
    // counts as an empty image.
    return ::CdAreaMB(IsoSize > 0 ? static_cast<uint64_t>(IsoSize) : 0, SectorsPerPage(), PagesPerBlock);
}

bool TFlashEngine::CdMapFits() const
{
    return CdImageFits(IsoSize > 0 ? static_cast<uint64_t>(IsoSize) : 0, SectorsPerPage(), PagesPerBlock);
}

// Writes `pages` map-table pages from zone-relative `page` on, recording where each one lands in
// the data or CD-ROM index. Data map pages are addressed within the current zone and bounded by
// AreaPages[5]; CD-ROM map pages start from physical page 0 and are bounded by CdMapEnd.
bool TFlashEngine::WriteMapPages(uint8_t ce, uint32_t pages, uint32_t page, bool cd)
{
    const uint8_t s = SectorsPerPage();
    const uint8_t* packed = cd ? CdMap.get() : DataMap.get();
    const uint32_t zoneOffset = cd ? 0 : CurrentZone * kZonePages;
    const uint32_t areaEnd = cd ? CdMapEnd : AreaPages[5];
    uint32_t run = 0;   // map pages in the current block
    for (uint32_t j = 0; j < pages; j++) {
        TPageBuffer buffer;
        EncodeMapTablePage(packed, j, s, buffer);
        for (;;) {
            // Bad blocks are checked only when a page opens a block, so a block already begun is
            // written on without a new check.
            if (page % PagesPerBlock == 0) {
                while (page < areaEnd && IsBlockBad(ce, zoneOffset + page))
                    page += PagesPerBlock;
                if (page >= areaEnd)
                    return false;
            }
            uint8_t status = 0;
            if (WritePageMacro(zoneOffset + page, buffer, status))
                break;
            // A link failure is not the block's fault, so it ends the write without marking
            // anything bad.
            if (PortRecord->ErrorCode == ErrLink)
                return false;
            // The pages already in this block move to the next good one; page j follows them.
            const uint32_t failed = zoneOffset + page;
            uint32_t next = 0;
            const bool moved = cd ? CopyCdTblBlkToNext(ce, failed, j, next) : CopyTblBlkToNext(ce, failed, j, next);
            // The failed block is marked bad whether or not the copy succeeded.
            MarkBlockBad(ce, failed);
            if (!moved)
                return false;
            // `next` is a physical page; page j is retried there, made zone-relative again.
            page = next - zoneOffset;
        }
        // The index stores the zone-relative page where map page j finally landed, after any
        // relocation.
        if (cd)
            StoreCdIndexEntry(j, page);
        else
            StoreDataIndexEntry(j, page);
        page += 1;
        // A block takes at most kMapPagesPerBlock map pages; after that many, page skips the rest
        // of the block, and the block-start check above then passes over bad blocks.
        if (++run == kMapPagesPerBlock) {
            page += PagesPerBlock - kMapPagesPerBlock;
            run = 0;
        }
        if (!cd) {
            // NextMapBlock is the start of the block after the one holding page: with 64 pages per
            // block, page 130 gives 130 + 64 - 2 = 192, and page 128 gives 192 too. The bad-block
            // search stops advancing once NextMapBlock + PagesPerBlock reaches areaEnd.
            NextMapBlock = page + PagesPerBlock - page % PagesPerBlock;
            while (IsBlockBad(ce, zoneOffset + NextMapBlock) && NextMapBlock + PagesPerBlock < areaEnd)
                NextMapBlock += PagesPerBlock;
        }
    }
    return true;
}

bool TFlashEngine::WriteMapTable(uint8_t ce, uint32_t mb, uint32_t page)
{
    // A map that cannot be packed is reported as no space, and nothing is written.
    if (!PackDataMap(mb)) {
        SetResult(false, ErrNoSpace);
        return false;
    }
    // The page count is computed as in PackDataMap, so the pages written are exactly the pages
    // packed.
    return WriteMapPages(ce, MapPageCount(mb, SectorsPerPage()), page, false);
}

bool TFlashEngine::WriteCdMapTable(uint8_t ce, uint32_t page)
{
    // The area size comes from IsoSize; the max with 1 gives the same page count as PackCdMap.
    const uint32_t mb = CdAreaMB();
    if (!PackCdMap(mb)) {
        SetResult(false, ErrNoSpace);
        return false;
    }
    return WriteMapPages(ce, std::max<uint32_t>(MapPageCount(mb, SectorsPerPage()), 1), page, true);
}
