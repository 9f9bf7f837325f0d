// The FAT file system the host sees: the master boot record, the boot area, both FATs and the
// root directory with the volume label, written page by page into the data area of the
// zone the format chose and recorded in its data map. Free clusters are never written: the
// device reads sectors it has no page for as zeros.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "engine/error_codes.h"
#include "engine/flash_engine.h"
#include "engine/layout/map_table.h"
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

bool TFlashEngine::PlaceDataPage(const TPageBuffer& buffer, uint32_t address, uint32_t& page, uint32_t limit, bool cd)
{
    const uint8_t ce = CurrentCe;
    for (;;) {
        if (page % PagesPerBlock == 0)
            while (page < limit && IsBlockBad(ce, page))
                page += PagesPerBlock;
        // The area's end holds whether or not bad blocks led here.
        if (page >= limit) {
            SetResult(false, ErrNoSpace);
            return false;
        }
        uint8_t status = 0;
        const TPageWrite outcome = WritePage(page, buffer, status);
        if (outcome == TPageWrite::Written)
            return true;
        if (outcome == TPageWrite::Failed)
            return false;
        // The block refused the page: what it holds moves to the next good block, where this
        // page follows at the same place.
        uint32_t next = 0;
        const bool moved = cd ? CopyCdDataBlkToNext(ce, page, address, next) : CopyDataBlkToNext(ce, page, address, next);
        MarkBlockBad(ce, page);
        if (!moved)
            return false;
        page = next;
    }
}

bool TFlashEngine::WriteFsPage(TPageBuffer& buffer, uint32_t& sector, uint32_t& page)
{
    const uint32_t s = SectorsPerPage();
    EncodeFileDataHeader(sector, HeaderOf(buffer));
    if (!PlaceDataPage(buffer, sector, page, AreaPages[7], false))
        return false;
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

void TFlashEngine::SkipFsPage(uint32_t& sector, uint32_t& page)
{
    if (page % PagesPerBlock == 0)
        while (page < AreaPages[7] && IsBlockBad(CurrentCe, page))
            page += PagesPerBlock;
    page += 1;
    sector += SectorsPerPage();
    if (sector % (SectorsPerPage() * PagesPerBlock) == 0 && page % PagesPerBlock != 0)
        page = NextBlockStart(page);
}

namespace {

// Both FATs: each begins with the entries of its kind and holds the chains of the root
// directory (FAT32) and of the preload files; the rest is zero (a free cluster).
bool WriteFats(TFlashEngine& e, uint32_t& page)
{
    const TFatVolume& v = e.FatVolume;
    uint32_t sector = v.FirstFatSector();
    for (int copy = 0; copy < 2; copy++) {
        for (uint32_t j = 0; j < v.FatPages(); j++) {
            TPageBuffer buffer;
            ClearPageBuffer(buffer);
            EncodeFatPage(v, e.Preload, j, DataOf(buffer));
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

bool TFlashEngine::WriteDirectory(uint32_t& page, uint32_t& nextSector)
{
    const TFatVolume& v = FatVolume;
    // A FAT16 root directory has its fixed size; a FAT32 one the pages its entries need (none
    // without label and files: its cluster reads as zeros).
    const uint32_t pages = v.IsFat32() ? RootDirPages() : kFat16RootSectors / v.PageSectors;
    uint8_t label[kDirEntryBytes];
    BuildLabelEntry(label);
    uint32_t sector = v.RootDirSector();
    for (uint32_t j = 0; j < pages; j++) {
        TPageBuffer buffer;
        ClearPageBuffer(buffer);
        EncodeDirectoryPage(v, Preload, label, j, DataOf(buffer));
        if (!WriteFsPage(buffer, sector, page))
            return false;
    }
    nextSector = v.IsFat32() ? ClusterSector(v, 2 + Preload.RootClusters) : sector;
    return true;
}

bool TFlashEngine::PlanPreloadFiles()
{
    const int32_t count = std::clamp<int32_t>(PreloadCount.load(), 0, kPreloadFileSlots);
    std::vector<TPreloadEntry> files;
    std::vector<std::string> baseNames;
    for (int32_t k = 0; k < count; k++) {
        ISharedFile* file = PreloadFiles[k];
        // START publishes the count only once every file opened.
        if (file == nullptr) {
            WriteLog("WritePreloadFiles: preload file " + std::to_string(k + 1) + " was not opened");
            SetResult(false, ErrFormat);
            return false;
        }
        int64_t size = 0;
        RunSynchronized([&] { size = file->IsOpen() ? file->GetSize() : 0; });
        // A FAT entry holds sizes below 4 GiB; the station's files stay below 2 GiB.
        if (size < 0 || size > INT32_MAX) {
            WriteLog("WritePreloadFiles: " + file->GetFileName() + ": " + std::to_string(size) + " bytes, too large");
            SetResult(false, ErrNoSpace);
            return false;
        }
        TPreloadEntry entry;
        baseNames.push_back(PreloadBaseName(file->GetFileName()));
        entry.LongName = PreloadLongName(baseNames.back());
        entry.FileDate = file->GetFileDate();
        entry.Size = static_cast<uint32_t>(size);
        files.push_back(std::move(entry));
    }
    const bool label = VolumeLabelIsSet();
    TShortName labelName{};
    if (label) {
        uint8_t entry[kDirEntryBytes];
        BuildLabelEntry(entry);
        std::copy(entry, entry + kLabelBytes, labelName.begin());
    }
    const std::vector<TShortName> shortNames = BuildShortNames(baseNames, label ? &labelName : nullptr);
    for (size_t k = 0; k < files.size(); k++)
        files[k].ShortName = shortNames[k];
    Preload = PlanPreloadLayout(FatVolume, std::move(files), label);
    FileSlots.clear();
    for (const TPreloadEntry& f : Preload.Files)
        FileSlots.push_back(static_cast<int32_t>(f.FirstCluster));
    if (const char* problem = PreloadLayoutProblem(FatVolume, Preload)) {
        WriteLog("WritePreloadFiles: " + std::to_string(Preload.Files.size()) + " preload file(s): " + problem);
        SetResult(false, ErrNoSpace);
        return false;
    }
    return true;
}

bool TFlashEngine::WritePreloadFiles(uint32_t /*fatPages*/, uint32_t& page)
{
    const TFatVolume& v = FatVolume;
    uint32_t sector = 0;
    if (!WriteDirectory(page, sector))
        return false;
    // The end of the last file's data.
    uint32_t end = sector;
    for (const TPreloadEntry& f : Preload.Files)
        if (f.Size > 0)
            end = std::max(end, ClusterSector(v, f.FirstCluster) +
                                    static_cast<uint32_t>((uint64_t(f.Size) + kFatSectorBytes - 1) / kFatSectorBytes));
    const uint32_t s = v.PageSectors;
    const size_t pageBytes = size_t(s) * kFatSectorBytes;
    // The sectors of up to kReadAheadPages pages, read in one Synchronize as runs of
    // consecutive bytes of one file, then written page by page.
    struct Run {
        int File;
        uint32_t Offset, Bytes;
        uint8_t* Into;
    };
    std::vector<uint8_t> ahead;
    std::vector<Run> runs;
    std::vector<bool> pageHasData;
    while (sector < end) {
        const uint32_t pages = std::min<uint32_t>(kReadAheadPages, (end - sector + s - 1) / s);
        ahead.assign(pages * pageBytes, 0);
        runs.clear();
        pageHasData.assign(pages, false);
        for (uint32_t i = 0; i < pages * s; i++) {
            const TSectorSource src = PreloadSectorSource(v, Preload, sector + i);
            if (src.Bytes == 0)
                continue;
            pageHasData[i / s] = true;
            uint8_t* into = ahead.data() + size_t(i) * kFatSectorBytes;
            if (!runs.empty() && runs.back().File == src.File && runs.back().Offset + runs.back().Bytes == src.Offset &&
                runs.back().Into + runs.back().Bytes == into)
                runs.back().Bytes += src.Bytes;
            else
                runs.push_back({src.File, src.Offset, src.Bytes, into});
        }
        // Every byte as the file held it at START, or the run fails: a short read or a changed
        // file never leaves zeros or stale bytes inside a file on the device.
        int failed = -1;
        if (!runs.empty())
            RunSynchronized([&] {
                for (const Run& r : runs) {
                    ISharedFile* file = PreloadFiles[r.File];
                    if (file == nullptr ||
                        file->Read(r.Offset, r.Into, static_cast<int32_t>(r.Bytes)) != int32_t(r.Bytes)) {
                        failed = r.File;
                        return;
                    }
                }
            });
        if (failed >= 0) {
            ISharedFile* file = PreloadFiles[failed];
            WriteLog("WritePreloadFiles: " + (file != nullptr ? file->GetFileName() : std::string("?")) +
                     ": the file is no longer as it was at START");
            SetResult(false, ErrFormat);
            return false;
        }
        for (uint32_t k = 0; k < pages; k++) {
            // A page of cluster slack only is passed over, unless it is the first of a logical
            // block: the map-table record of the block takes its address from that page, and a
            // record whose first page is missing leaves the firmware no address for the others.
            if (!pageHasData[k] && (sector / s) % kMapGroupEntries != 0) {
                SkipFsPage(sector, page);
                continue;
            }
            TPageBuffer buffer;
            ClearPageBuffer(buffer);
            std::memcpy(DataOf(buffer), ahead.data() + k * pageBytes, pageBytes);
            if (!WriteFsPage(buffer, sector, page))
                return false;
        }
    }
    return true;
}

bool TFlashEngine::HighLevelFormat(uint32_t capacityMB, uint32_t startPage)
{
    if (!PlanVolume(capacityMB, FatVolume) || !PlanPreloadFiles())
        return false;
    uint32_t page = startPage;
    if (!WriteMbrArea(page) || !WriteBootArea(page))
        return false;
    if (FatVolume.IsFat32()) {
        if (!WriteFat32(FatVolume.FatPages(), page))
            return false;
    } else if (!WriteFat16(page) || !WritePreloadFiles(0, page)) {
        return false;
    }
    ZoneFreeStart = NextBlockStart(page);
    return true;
}

bool TFlashEngine::FileSystemFits(uint32_t startPage, bool cdAreaHere)
{
    const TFatVolume& v = FatVolume;
    const uint32_t endSector = Preload.DataEndSector(v);
    const uint32_t blockSectors = uint32_t(v.PageSectors) * PagesPerBlock;
    uint32_t limit = AreaPages[7];
    if (cdAreaHere) {
        SyncGetIsoSize();
        const TCdPlacement cd = FindCdromArea(AreaPages[7], startPage);
        limit = cd.Placed ? cd.IndexStart : startPage;
    }
    // The logical blocks of the file system, each in the next good block from the start.
    const uint32_t blocks = blockSectors != 0 ? (endSector + blockSectors - 1) / blockSectors : 0;
    uint32_t found = 0;
    for (uint32_t p = startPage; found < blocks && p + PagesPerBlock <= limit; p += PagesPerBlock)
        if (!IsBlockBad(CurrentCe, p))
            found++;
    const bool inZone = ZoneEndSector == 0 || endSector <= ZoneEndSector;
    if (found == blocks && inZone)
        return true;
    WriteLog("HighLevelFormat: the file system's " + std::to_string(endSector) + " sectors" +
             (cdAreaHere ? " and the CD-ROM area" : "") + " do not fit the data area");
    SetResult(false, ErrNoSpace);
    return false;
}
