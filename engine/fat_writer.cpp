// The FAT file system the host sees: the master boot record, the boot area, both FATs and the
// root directory with the volume label, written page by page into the data area of the
// zone the format chose and recorded in its data map. Free clusters are never written: the
// device reads sectors it has no page for as zeros.
#include <cstring>
#include <string>

#include "engine/error_codes.h"
#include "engine/flash_engine.h"
#include "engine/shared_state.h"
#include "platform/clock.h"

namespace {

const char* PlanProblem(TFatPlan plan)
{
    return plan == TFatPlan::TooSmall ? "too few clusters for a FAT volume" : "a page or cluster size without a layout";
}

} // namespace

bool TFlashEngine::PlanVolume(uint32_t capacityMB, TFatVolume& volume)
{
    const TFatPlan plan =
        PlanFatVolume(capacityMB, PortRecord->Settings.FatType, SectorsPerPage(), Fat16ClusterSectors, volume);
    if (plan == TFatPlan::Ok)
        return true;
    WriteLog("HighLevelFormat: " + std::to_string(capacityMB) + " MB: " + PlanProblem(plan));
    SetResult(false, ErrNoSpace);
    return false;
}

bool TFlashEngine::VolumeLabelIsSet() const
{
    const auto& label = PortRecord->Settings.VolumeLabel;
    return VolumeLabelSet(label, sizeof label);
}

void TFlashEngine::BuildLabelEntry(uint8_t* entry) const
{
    const auto& setting = PortRecord->Settings.VolumeLabel;
    uint8_t label[kLabelBytes];
    VolumeLabelText(setting, sizeof setting, label);
    EncodeLabelEntry(label, Now(), entry);
}

bool TFlashEngine::WriteFsPage(TPageBuffer& buffer, uint32_t& sector, uint32_t& page)
{
    const uint8_t ce = CurrentCe;
    const uint32_t s = SectorsPerPage();
    EncodeFileDataHeader(sector, HeaderOf(buffer));
    for (;;) {
        if (page % PagesPerBlock == 0)
            while (page < AreaPages[7] && IsBlockBad(ce, page))
                page += PagesPerBlock;
        // The data area's end holds whether or not bad blocks led here.
        if (page >= AreaPages[7]) {
            SetResult(false, ErrNoSpace);
            return false;
        }
        uint8_t status = 0;
        const TPageWrite outcome = WritePage(page, buffer, status);
        if (outcome == TPageWrite::Written)
            break;
        if (outcome == TPageWrite::Failed)
            return false;
        // The block refused the page: what it holds moves to the next good block, where this
        // page follows at the same place.
        uint32_t next = 0;
        const bool moved = CopyDataBlkToNext(ce, page, sector, next);
        MarkBlockBad(ce, page);
        if (!moved)
            return false;
        page = next;
    }
    StoreDataMapEntry(sector, page);
    page += 1;
    sector += s;
    // A page keeps its logical page's place in the logical block.
    if (sector % (s * PagesPerBlock) == 0 && page % PagesPerBlock != 0)
        page = NextBlockStart(page);
    return true;
}

namespace {

// A page buffer whose data sectors are sectors [first, first + S) of the system region.
void SystemRegionPage(const TFatVolume& v, const uint8_t (&label)[kLabelBytes], uint32_t first, TPageBuffer& buffer)
{
    ClearPageBuffer(buffer);
    uint8_t* data = DataOf(buffer);
    for (uint32_t i = 0; i < v.PageSectors; i++)
        EncodeSystemRegionSector(v, label, first + i, data + i * kFatSectorBytes);
}

} // namespace

bool TFlashEngine::WriteMbrArea(uint32_t& page)
{
    const TFatVolume& v = FatVolume;
    const auto& setting = PortRecord->Settings.VolumeLabel;
    uint8_t label[kLabelBytes];
    VolumeLabelText(setting, sizeof setting, label);
    // Sectors 0 .. 63 - S: the boot sector is the last sector of the page after them.
    for (uint32_t sector = 0; sector < kPartitionFirstSector + 1 - v.PageSectors;) {
        TPageBuffer buffer;
        SystemRegionPage(v, label, sector, buffer);
        if (!WriteFsPage(buffer, sector, page))
            return false;
    }
    return true;
}

bool TFlashEngine::WriteBootArea(uint32_t& page)
{
    const TFatVolume& v = FatVolume;
    const auto& setting = PortRecord->Settings.VolumeLabel;
    uint8_t label[kLabelBytes];
    VolumeLabelText(setting, sizeof setting, label);
    for (uint32_t sector = kPartitionFirstSector + 1 - v.PageSectors; sector < v.FirstFatSector();) {
        TPageBuffer buffer;
        SystemRegionPage(v, label, sector, buffer);
        if (!WriteFsPage(buffer, sector, page))
            return false;
    }
    return true;
}

namespace {

// Both FATs: each begins with the entries of its kind, the rest is zero (a free cluster).
// Preload files add their chains to these pages.
bool WriteFats(TFlashEngine& e, uint32_t& page)
{
    const TFatVolume& v = e.FatVolume;
    uint32_t sector = v.FirstFatSector();
    for (int copy = 0; copy < 2; copy++) {
        for (uint32_t j = 0; j < v.FatPages(); j++) {
            TPageBuffer buffer;
            ClearPageBuffer(buffer);
            uint8_t* data = DataOf(buffer);
            std::memset(data, 0, size_t(v.PageSectors) * kFatSectorBytes);
            if (j == 0)
                EncodeFatStart(v, data);
            if (!e.WriteFsPage(buffer, sector, page))
                return false;
        }
    }
    return true;
}

} // namespace

bool TFlashEngine::WriteFat16(uint32_t& page)
{
    return WriteFats(*this, page);
}

bool TFlashEngine::WriteFat32(uint32_t fatPages, uint32_t& page)
{
    return WriteFats(*this, page) && WritePreloadFiles(fatPages, page);
}

bool TFlashEngine::WriteRootDir16(uint32_t& page)
{
    uint32_t next = 0;
    return WriteDirectory(page, next);
}

uint32_t TFlashEngine::RootDirPages() const
{
    // Entries: the label when one is set (the preload files' entries follow it).
    const uint32_t entries = VolumeLabelIsSet() ? 1 : 0;
    const uint32_t perPage = SectorsPerPage() * (kFatSectorBytes / kDirEntryBytes);
    return perPage != 0 ? (entries + perPage - 1) / perPage : 0;
}

void TFlashEngine::FillDirectoryPage(uint8_t* data, bool firstPage)
{
    std::memset(data, 0, size_t(SectorsPerPage()) * kFatSectorBytes);
    if (firstPage && VolumeLabelIsSet())
        BuildLabelEntry(data);
}

bool TFlashEngine::WriteDirectory(uint32_t& page, uint32_t& nextSector)
{
    const TFatVolume& v = FatVolume;
    const uint32_t written = RootDirPages();
    // A FAT16 root directory has its fixed size; a FAT32 one the pages its entries need.
    const uint32_t pages = v.IsFat32() ? written : kFat16RootSectors / v.PageSectors;
    uint32_t sector = v.RootDirSector();
    for (uint32_t j = 0; j < pages; j++) {
        TPageBuffer buffer;
        ClearPageBuffer(buffer);
        uint8_t* data = DataOf(buffer);
        if (j < written)
            FillDirectoryPage(data, j == 0);
        else
            std::memset(data, 0, size_t(v.PageSectors) * kFatSectorBytes);
        if (!WriteFsPage(buffer, sector, page))
            return false;
    }
    nextSector = sector;
    return true;
}

bool TFlashEngine::RefusePreloadFiles()
{
    WriteLog("WritePreloadFiles: " + std::to_string(PreloadCount.load()) +
             " preload file(s) named; preload files are not written by this build");
    SetResult(false, ErrFormat);
    return false;
}

bool TFlashEngine::WritePreloadFiles(uint32_t /*fatPages*/, uint32_t& page)
{
    if (PreloadCount.load() > 0)
        return RefusePreloadFiles();
    // The root directory holds the label alone; a FAT32 volume without a label leaves its
    // cluster unwritten (it reads as zeros).
    uint32_t next = 0;
    return WriteDirectory(page, next);
}

bool TFlashEngine::HighLevelFormat(uint32_t capacityMB, uint32_t startPage)
{
    if (!PlanVolume(capacityMB, FatVolume))
        return false;
    uint32_t page = startPage;
    if (!WriteMbrArea(page) || !WriteBootArea(page))
        return false;
    if (FatVolume.IsFat32()) {
        if (!WriteFat32(FatVolume.FatPages(), page))
            return false;
    } else {
        if (!WriteFat16(page))
            return false;
        if (!(PreloadCount.load() == 0 ? WriteRootDir16(page) : WritePreloadFiles(0, page)))
            return false;
    }
    ZoneFreeStart = NextBlockStart(page);
    return true;
}
