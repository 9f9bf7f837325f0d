// Moving the pages already written in a block that rejected a write to the next good block
// of its area, and telling the maps where the copies now live.
#include <string>

#include "engine/error_codes.h"
#include "engine/flash_engine.h"
#include "platform/bytes.h"

namespace {

enum CopyVariant { CopyData, CopyCdData, CopyTable, CopyCdTable };

} // namespace

bool TFlashEngine::CopyDataBlkToNext(uint8_t ce, uint32_t page, uint32_t firstSector, uint32_t& next)
{
    return CopyBlockToNext(ce, page, firstSector, next, CopyData);
}

bool TFlashEngine::CopyCdDataBlkToNext(uint8_t ce, uint32_t page, uint32_t firstSector, uint32_t& next)
{
    return CopyBlockToNext(ce, page, firstSector, next, CopyCdData);
}

bool TFlashEngine::CopyTblBlkToNext(uint8_t ce, uint32_t page, uint32_t tableIndex, uint32_t& next)
{
    return CopyBlockToNext(ce, page, tableIndex, next, CopyTable);
}

bool TFlashEngine::CopyCdTblBlkToNext(uint8_t ce, uint32_t page, uint32_t tableIndex, uint32_t& next)
{
    return CopyBlockToNext(ce, page, tableIndex, next, CopyCdTable);
}

// `value` is the logical sector (data variants) or the table index (map-table variants) that
// the failed page `page` was to hold.
bool TFlashEngine::CopyBlockToNext(uint8_t ce, uint32_t page, uint32_t value, uint32_t& next, int variant)
{
    const uint32_t ppb = PagesPerBlock;
    const uint32_t sectors = SectorsPerPage();
    uint32_t areaEnd = 0;
    switch (variant) {
    case CopyData: areaEnd = AreaPages[7]; break;
    case CopyCdData: areaEnd = IsoEnd + PagesPerBlock; break;   // the spare block included
    case CopyTable: areaEnd = AreaPages[5] + ZoneBase(); break;
    default: areaEnd = CdMapEnd; break;
    }
    const bool dataVariant = variant == CopyData || variant == CopyCdData;
    const char* readFailText = dataVariant ? "CopyDataBlkToNext call ReadPhyPage() return failed,ulSrcAdr:"
                                           : "CopyTblBlkToNext call ReadPhyPage() return failed,ulSrcAdr:";
    const uint32_t written = page % ppb;   // pages of the failing block to carry over
    uint32_t src = page - written;
    uint32_t dst = src + ppb;

    for (;;) {
        while (dst < areaEnd && IsBlockBad(ce, dst))
            dst += ppb;
        if (dst >= areaEnd) {
            SetResult(false, ErrNoSpace);
            return false;
        }
        if (written == 0) {
            next = dst;
            return true;
        }
        bool restarted = false;
        uint32_t previous = 0;
        for (uint32_t i = 0; i < written; i++) {
            TPageBuffer readBuffer;
            if (!ReadPhyPage(Device, src, 1, readBuffer.data(), readBuffer.size(), static_cast<uint8_t>(sectors))) {
                WriteLog(readFailText + std::to_string(src));
                SetResult(false, ErrLink);
                return false;
            }
            // The page as it was: its header, then its data.
            TPageBuffer writeBuffer;
            ReadToWriteBuffer(readBuffer, writeBuffer);
            uint8_t status = 0;
            const TPageWrite outcome = WritePage(dst, writeBuffer, status);
            if (outcome != TPageWrite::Written) {
                if (outcome == TPageWrite::Failed)
                    return false;
                // This block refuses too: drop it and copy the whole run again further on.
                MarkBlockBad(ce, dst);
                dst = dst - i + ppb;
                src = src - i;
                restarted = true;
                break;
            }
            const uint8_t* header = readBuffer.data() + kReadHeaderOffset;
            uint32_t entry = 0;
            switch (variant) {
            case CopyData:
                entry = platform::GetBe24(header + kHdrAddress);
                if (entry == 0xFFFFFF)
                    entry = i == 0 ? value - written * sectors : previous + sectors;
                StoreDataMapEntry(entry, dst);
                break;
            case CopyCdData:
                // Image pages carry their CD sector with the low bits cleared, so the page's
                // place in the block tells its sector.
                entry = value - (written - i) * (sectors / 4);
                StoreCdMapEntry(entry, dst);
                break;
            default:
                entry = platform::GetBe16(header + 2);
                if (entry == 0xFFFF)
                    entry = i == 0 ? value - written : previous + 1;
                if (variant == CopyTable)
                    StoreDataIndexEntry(entry, dst);
                else
                    StoreCdIndexEntry(entry, dst);
                break;
            }
            previous = entry;
            src += 1;
            dst += 1;
        }
        if (!restarted) {
            next = dst;
            return true;
        }
    }
}
