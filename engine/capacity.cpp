// Usable blocks, reserve, CD-ROM reserve, volume bins and the disk capacity.
#include <algorithm>

#include "device/flash_params.h"
#include "engine/flash_engine.h"
#include "engine/shared_state.h"

uint32_t MapPageCount(uint64_t sizeMB, uint8_t sectorsPerPage)
{
    int shift = sectorsPerPage == 16 ? 16 : sectorsPerPage == 8 ? 14 : 12;
    return static_cast<uint32_t>(((sizeMB * 2048) >> shift) + 1);
}

uint8_t TFlashEngine::FeatureSwitch(int k) const
{
    if (k < 0 || k >= 6)
        return 0;
    if (MixedFlash.load() != 0 && PortRecord != nullptr)
        return PortRecord->Flash.Features[FeatureSetIndex(PortRecord->Settings.FlashTypeSel)][k];
    return ActiveFeatures[k].load();
}

uint32_t TFlashEngine::UsableBlocks(uint8_t ce, uint32_t end, uint32_t start)
{
    bool twoPlane = FeatureSwitch(FeatureTwoPlane) != 0;
    if (end < start)
        return 0;
    uint32_t limit = BlockLimit();
    uint32_t block = start / PagesPerBlock;
    uint32_t endBlock = end / PagesPerBlock;
    uint32_t bad = 0;
    while (block < endBlock) {
        // A byte of good blocks is passed at once.
        if (block < limit && BitmapByte(ce, block >> 3) == 0xFF) {
            uint32_t next = (block | 7) + 1;
            block = std::min({next, limit, endBlock});
            continue;
        }
        if (!IsBlockBad(ce, block * PagesPerBlock)) {
            block++;
            continue;
        }
        if (twoPlane) {
            // Its plane partner cannot be used alone: both are taken out.
            ClearBlockBit(ce, block ^ 1);
            bad += 2;
            block += (block & 1) == 0 ? 2 : 1;
        } else {
            bad += 1;
            block += 1;
        }
    }
    uint32_t n = (end - start) / PagesPerBlock;
    return n >= bad + 3 ? n - bad - 3 : 0;
}

void TFlashEngine::SyncGetIsoSize()
{
    RunSynchronized([this] {
        ISharedFile* image = CdromImage;
        IsoSize = (image != nullptr && image->IsOpen()) ? image->GetSize() : 0;
    });
}

uint64_t TFlashEngine::CdReserveBlocks()
{
    SyncGetIsoSize();
    uint64_t imageBlocks = 0;
    uint64_t mapBlocks = 0;
    CdAreaBlocks(imageBlocks, mapBlocks);
    return imageBlocks + mapBlocks + 1;
}

namespace {

// Blocks per MB (D) for S sectors per page; 0 for a page size the engine does not know.
uint32_t BlocksPerMB(uint8_t s)
{
    return s == 4 ? 4 : s == 8 ? 2 : s == 16 ? 1 : 0;
}

} // namespace

// Capacity in MB of zones first..end-1 of every chip enable of the list, each zone less the
// reserve, kept even after every zone. Leaves zone 0 of the last chip enable selected when a
// chip enable has more than one zone.
static uint64_t ZoneCapacity(TFlashEngine& e, uint32_t reserve, uint32_t perMB, uint8_t first,
                             uint8_t end)
{
    TPortRecord& rec = *e.PortRecord;
    uint8_t zones = e.ZonesBySizeClass();
    uint32_t ceCount = std::min<uint32_t>(rec.CeCount, kMaxChipEnables);
    uint64_t cap = 0;
    for (uint32_t i = 0; i < ceCount; i++) {
        uint8_t ce = rec.CeList[i];
        e.SelectZone(false, 0, ce);
        for (uint32_t z = first; z < end; z++) {
            if (z >= 1)
                e.SelectZone(true, static_cast<uint8_t>(z), ce);
            uint32_t u = e.UsableBlocks(ce, e.AreaPages[7], e.AreaPages[6]);
            if (u < reserve)
                u = reserve;
            cap += (u - reserve) / perMB;
            cap &= ~uint64_t(1);
        }
        if (zones > 1)
            e.SelectZone(false, 0, ce);
    }
    return cap;
}

uint32_t TFlashEngine::ComputeCapacityKeepingAreas()
{
    uint32_t areas[8];
    std::copy(std::begin(AreaPages), std::end(AreaPages), areas);
    const uint32_t shift = ZoneShift;
    const uint32_t capacity = ComputeCapacity();
    std::copy(std::begin(areas), std::end(areas), AreaPages);
    ZoneShift = shift;
    return capacity;
}

uint32_t TFlashEngine::ComputeCapacity()
{
    if (PortRecord == nullptr)
        return 0;
    TPortRecord& rec = *PortRecord;
    const TOptionSettings& set = rec.Settings;
    uint8_t savedMode = ZoneMode;
    uint8_t savedZone = CurrentZone;
    uint8_t savedCe = CurrentCe;

    bool twoPlane = FeatureSwitch(FeatureTwoPlane) != 0;
    uint32_t reserve = twoPlane ? set.TwoPlaneRsvBlk : set.SinglePlaneRsvBlk;
    uint32_t perMB = BlocksPerMB(SectorsPerPage());
    uint64_t cap = 0;
    if (perMB != 0) {
        uint64_t cdReserve = set.CdromAutorun != 0 ? CdReserveBlocks() : 0;
        cap = ZoneCapacity(*this, reserve, perMB, 0, ZonesBySizeClass());
        if (set.CdromAutorun != 0) {
            // An image larger than the disk leaves nothing, never a wrapped value.
            uint64_t cdMB = (cdReserve + perMB - 1) / perMB;
            CdRoomMB = cap;
            CdAreaShareMB = cdMB;
            cap = cap > cdMB ? cap - cdMB : 0;
        }
    }
    if (cap > 0xFFFFFFFFull)
        cap = 0xFFFFFFFEull;
    if (cap & 1)
        cap -= 1;
    rec.CapacityMB = static_cast<uint32_t>(cap);

    // Volume bins: the largest configured bin that fits. Bins of 0 or less are empty slots.
    int32_t sorted[8];
    std::copy(std::begin(set.Bins), std::end(set.Bins), sorted);
    std::sort(std::begin(sorted), std::end(sorted), [](int32_t a, int32_t b) { return a > b; });
    if (sorted[0] <= 0) {
        rec.BinResult = 0x11;
    } else {
        rec.BinResult = 0x33;
        for (int32_t bin : sorted) {
            if (bin > 0 && static_cast<uint64_t>(bin) <= rec.CapacityMB) {
                cap = static_cast<uint64_t>(bin);
                if (cap & 1)
                    cap -= 1;
                break;
            }
        }
    }
    // The bin the final size belongs to (its value or one more), in the stored order.
    for (int k = 0; k < 8; k++) {
        int32_t bin = set.Bins[k];
        if (bin > 0 && (static_cast<uint64_t>(bin) == cap || static_cast<uint64_t>(bin) == cap + 1)) {
            rec.BinResult = static_cast<uint8_t>(0x20 + k);
            break;
        }
    }
    rec.DiskSizeMB = static_cast<uint32_t>(cap);
    rec.BadBlockCount = CountBadBlocks();
    SelectZone(savedMode != 0, savedZone, savedCe);
    return static_cast<uint32_t>(cap);
}

uint32_t TFlashEngine::ZoneRangeCapacity(uint8_t firstZone, uint8_t zoneEnd)
{
    if (PortRecord == nullptr)
        return 0;
    const TOptionSettings& set = PortRecord->Settings;
    bool twoPlane = FeatureSwitch(FeatureTwoPlane) != 0;
    uint32_t reserve = twoPlane ? set.TwoPlaneRsvBlk : set.SinglePlaneRsvBlk;
    uint32_t perMB = BlocksPerMB(SectorsPerPage());
    if (perMB == 0)
        return 0;
    bool withCd = set.CdromAutorun == 1 && firstZone == 0;
    uint64_t cdReserve = withCd ? CdReserveBlocks() : 0;
    uint64_t cap = ZoneCapacity(*this, reserve, perMB, firstZone, zoneEnd);
    if (withCd) {
        uint64_t cdMB = (cdReserve + perMB - 1) / perMB;
        cap = cap > cdMB ? cap - cdMB : 0;
    }
    if (cap > 0xFFFFFFFFull)
        cap = 0xFFFFFFFEull;
    if (cap & 1)
        cap -= 1;
    return static_cast<uint32_t>(cap);
}
