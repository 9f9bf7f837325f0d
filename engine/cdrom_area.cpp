// The CD-ROM area at the top of a zone's data area: its placement from the data area's end
// downward, good block by good block (a spare block, the image, the CD-ROM map tables and the
// map index block), and the image written into it page by page.
#include <algorithm>
#include <cstring>

#include "device/flash_params.h"
#include "engine/error_codes.h"
#include "engine/flash_engine.h"
#include "engine/shared_state.h"
#include "platform/messages.h"

namespace {

// Blocks examined below the data area's end; the settings' limit on the image size keeps
// the area far below it.
constexpr uint32_t kCdSearchBlocks = 1707;

} // namespace

bool TFlashEngine::AllocateCdromArea()
{
    const TPortRecord& rec = *PortRecord;
    const bool twoPlane = FeatureSwitch(FeatureTwoPlane) != 0;
    const uint64_t s = SectorsPerPage();
    const uint64_t ppb = PagesPerBlock;
    uint64_t imageBlocks = 0;
    uint64_t mapBlocks = 0;
    ISharedFile* image = CdromImage;
    if (image != nullptr && image->IsOpen() && s != 0 && ppb != 0) {
        SyncGetIsoSize();
        const uint64_t pageBytes = s * 512;
        const uint64_t size = IsoSize > 0 ? static_cast<uint64_t>(IsoSize) : 0;
        imageBlocks = (size / pageBytes + ppb - 1) / ppb;
        mapBlocks = MapPageCount(CdAreaMB(), static_cast<uint8_t>(s));
        if (mapBlocks < 1)
            mapBlocks = 1;
        // The map of a larger image would not fit its buffer: nothing of the area is written.
        if (!CdMapFits()) {
            SetResult(false, ErrNoSpace);
            return false;
        }
    } else {
        // The image write will fail on it as well; the area is laid out empty meanwhile.
        ShowMessage("Open" + FieldText(rec.Settings.CdromFile) + " failed...");
    }

    const uint8_t ce = CurrentCe;
    uint32_t end = AreaPages[7];
    uint64_t count = 0;
    bool placed = false;
    for (uint32_t i = 0; i < kCdSearchBlocks && end >= PagesPerBlock; i++) {
        end -= PagesPerBlock;
        if (IsBlockBad(ce, end))
            continue;
        if (count == 0)
            IsoEnd = end;
        count++;
        if (count == imageBlocks + 1) {
            IsoStart = end;
            CdMapEnd = end;
        } else if (count == imageBlocks + mapBlocks + 1) {
            CdMapStart = end;
            CdIndexEnd = end;
        } else if (count == imageBlocks + mapBlocks + 2) {
            CdIndexStart = end;
            // With two-plane flash the index block must be an even block.
            if (twoPlane && (end / PagesPerBlock) % 2 == 1) {
                count--;
                continue;
            }
            placed = true;
            break;
        }
    }
    AreaPages[7] = end;
    if (!placed) {
        SetResult(false, ErrNoSpace);
        return false;
    }
    return true;
}

bool TFlashEngine::WriteIsoImage(uint32_t start)
{
    ISharedFile* image = CdromImage;
    if (image == nullptr || !image->IsOpen()) {
        ShowMessage("Open" + FieldText(PortRecord->Settings.CdromFile) + " failed...");
        return false;
    }
    SyncGetIsoSize();
    const uint8_t ce = CurrentCe;
    const uint32_t s = SectorsPerPage();
    const uint32_t cdPerPage = s / 4;   // 2048-byte CD sectors per page
    const int64_t pageBytes = int64_t(s) * kSectorSize;
    if (cdPerPage == 0)
        return false;
    uint32_t page = start;
    uint32_t cdSector = 0;
    for (int64_t offset = 0; offset < IsoSize; offset += pageBytes) {
        TPageBuffer buffer;
        ClearPageBuffer(buffer);
        uint8_t* data = DataOf(buffer);
        std::memset(data, 0, kPageDataMax);
        const int32_t length = static_cast<int32_t>(std::min<int64_t>(pageBytes, IsoSize - offset));
        RunSynchronized([&] {
            if (CdromImage != nullptr)
                CdromImage->Read(offset, data, length);
        });
        EncodeFileDataHeader(cdSector, HeaderOf(buffer));
        for (;;) {
            if (page % PagesPerBlock == 0)
                while (page < IsoEnd && IsBlockBad(ce, page))
                    page += PagesPerBlock;
            if (page >= IsoEnd) {
                SetResult(false, ErrNoSpace);
                return false;
            }
            uint8_t status = 0;
            const TPageWrite outcome = WritePage(page, buffer, status);
            if (outcome == TPageWrite::Written)
                break;
            if (outcome == TPageWrite::Failed)
                return false;
            uint32_t next = 0;
            const bool moved = CopyCdDataBlkToNext(ce, page, cdSector, next);
            MarkBlockBad(ce, page);
            if (!moved)
                return false;
            page = next;
        }
        StoreCdMapEntry(cdSector, page);
        page += 1;
        cdSector += cdPerPage;
        // A page keeps its place in the logical block of 128 pages.
        if (cdSector % (cdPerPage * 128) == 0 && page % PagesPerBlock != 0)
            page = NextBlockStart(page);
    }
    return true;
}
