// The CD-ROM area at the top of a zone's data area: its placement from the data area's end
// downward, good block by good block (a spare block, the image, the CD-ROM map tables and the
// map index block), and the image written into it page by page.
#include <algorithm>
#include <cstring>
#include <vector>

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

void TFlashEngine::CdAreaBlocks(uint64_t& imageBlocks, uint64_t& mapBlocks) const
{
    const uint64_t s = SectorsPerPage();
    const uint64_t ppb = PagesPerBlock;
    imageBlocks = mapBlocks = 0;
    if (s == 0 || ppb == 0)
        return;
    const uint64_t size = IsoSize > 0 ? static_cast<uint64_t>(IsoSize) : 0;
    imageBlocks = (size / (s * kSectorSize) + ppb - 1) / ppb;
    mapBlocks = std::max<uint64_t>(MapPageCount(CdAreaMB(), static_cast<uint8_t>(s)), 1);
}

TFlashEngine::TCdPlacement TFlashEngine::FindCdromArea(uint32_t end, uint32_t floor)
{
    const bool twoPlane = FeatureSwitch(FeatureTwoPlane) != 0;
    uint64_t imageBlocks = 0;
    uint64_t mapBlocks = 0;
    ISharedFile* image = CdromImage;
    if (image != nullptr && image->IsOpen())
        CdAreaBlocks(imageBlocks, mapBlocks);
    const uint8_t ce = CurrentCe;
    TCdPlacement at;
    uint64_t count = 0;
    for (uint32_t i = 0; i < kCdSearchBlocks && end >= floor + PagesPerBlock; i++) {
        end -= PagesPerBlock;
        if (IsBlockBad(ce, end))
            continue;
        if (count == 0)
            at.IsoEnd = end;
        count++;
        if (count == imageBlocks + 1) {
            at.IsoStart = at.MapEnd = end;
        } else if (count == imageBlocks + mapBlocks + 1) {
            at.MapStart = at.IndexEnd = end;
        } else if (count == imageBlocks + mapBlocks + 2) {
            at.IndexStart = end;
            // With two-plane flash the index block must be an even block.
            if (twoPlane && (end / PagesPerBlock) % 2 == 1) {
                count--;
                continue;
            }
            at.Placed = true;
            break;
        }
    }
    if (!at.Placed)
        at.IndexStart = end;
    return at;
}

bool TFlashEngine::AllocateCdromArea()
{
    ISharedFile* image = CdromImage;
    if (image != nullptr && image->IsOpen()) {
        SyncGetIsoSize();
        // The map of a larger image would not fit its buffer, or the firmware would not
        // read the area's size: nothing of the area is written.
        if (!CdMapFits()) {
            WriteLog("AllocateCdromArea: an image of " + std::to_string(IsoSize) + " bytes is too large for this flash");
            SetResult(false, ErrNoSpace);
            return false;
        }
    } else {
        // The image write will fail on it as well; the area is laid out empty meanwhile.
        ShowMessage("Open" + FieldText(PortRecord->Settings.CdromFile) + " failed...");
    }
    // Never below the file system this zone already holds.
    const TCdPlacement at = FindCdromArea(AreaPages[7], std::max(ZoneFreeStart, AreaPages[6]));
    IsoEnd = at.IsoEnd;
    IsoStart = at.IsoStart;
    CdMapEnd = at.MapEnd;
    CdMapStart = at.MapStart;
    CdIndexEnd = at.IndexEnd;
    CdIndexStart = at.IndexStart;
    AreaPages[7] = at.IndexStart;
    if (!at.Placed) {
        WriteLog("AllocateCdromArea: too few good blocks for the CD-ROM area");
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
    const uint32_t s = SectorsPerPage();
    const uint32_t cdPerPage = s / 4;   // 2048-byte CD sectors per page
    const int64_t pageBytes = int64_t(s) * kSectorSize;
    if (cdPerPage == 0)
        return false;
    // The image's blocks and, for a partial last page or a block that refused a page, the
    // spare block above them.
    const uint32_t limit = IsoEnd + PagesPerBlock;
    uint32_t page = start;
    uint32_t cdSector = 0;
    // Up to kReadAheadPages pages of the image are read in one Synchronize.
    std::vector<uint8_t> ahead;
    int64_t aheadStart = 0;
    for (int64_t offset = 0; offset < IsoSize; offset += pageBytes) {
        if (offset == 0 || offset - aheadStart >= static_cast<int64_t>(ahead.size())) {
            const int32_t length =
                static_cast<int32_t>(std::min<int64_t>(pageBytes * kReadAheadPages, IsoSize - offset));
            ahead.assign(static_cast<size_t>(length), 0);
            aheadStart = offset;
            // Every byte as the image held it at START, or the write fails.
            bool read = false;
            RunSynchronized([&] {
                read = CdromImage != nullptr && CdromImage->Read(offset, ahead.data(), length) == length;
            });
            if (!read) {
                WriteLog("WriteIsoImage: " + image->GetFileName() + ": the image is no longer as it was at START");
                SetResult(false, ErrFormat);
                return false;
            }
        }
        TPageBuffer buffer;
        ClearPageBuffer(buffer);
        uint8_t* data = DataOf(buffer);
        std::memset(data, 0, kPageDataMax);
        const size_t length = static_cast<size_t>(std::min<int64_t>(pageBytes, IsoSize - offset));
        std::memcpy(data, ahead.data() + (offset - aheadStart), length);
        EncodeFileDataHeader(cdSector, HeaderOf(buffer));
        // The image never passes its spare block.
        if (!PlaceDataPage(buffer, cdSector, page, limit, true))
            return false;
        StoreCdMapEntry(cdSector, page);
        page += 1;
        cdSector += cdPerPage;
        // A page keeps its place in the logical block of 128 pages.
        if (cdSector % (cdPerPage * 128) == 0 && page % PagesPerBlock != 0)
            page = NextBlockStart(page);
    }
    return true;
}
