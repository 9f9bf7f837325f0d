// The bad-block-table pages of a chip enable and zone, primary (with the production record)
// and backup.
#include <algorithm>
#include <cstring>
#include <string>

#include "device/flash_params.h"
#include "engine/error_codes.h"
#include "engine/flash_engine.h"
#include "platform/bytes.h"
#include "workdir/firmware_images.h"

namespace {

// Page data offsets of the primary page.
constexpr size_t kBbtRecordOffset = 0x200;
constexpr size_t kBbtCdPointerOffset = 0x280;   // chip enable, then a 32-bit page
// Header offsets of the backup page.
constexpr size_t kBackupCapacityOffset = 16;   // 16 bits
// The backup page is tried in at most this many blocks.
constexpr uint32_t kBackupTries = 16;

constexpr uint32_t kZoneBytes = 256;   // bitmap bytes of one zone
// The record's disk size and the backup page's capacity are 16-bit fields (MB). The CD-ROM
// area's size in 4 MiB units always fits: the image is smaller than the largest device.
constexpr uint32_t kSizeFieldMax = 0xFFFF;
constexpr int8_t ModeLowLevelFormat = 3;    // its scan writes tables before the format
constexpr uint32_t kNoPage = 0xFFFFFFFF;

} // namespace

uint32_t TFlashEngine::BbtPage(uint8_t ce, uint8_t zone) const
{
    return ce < kMaxChipEnables && zone < kMaxZones ? BbtPages[ce][zone] : 0xFFFFFFFF;
}

uint32_t TFlashEngine::BackupBbtPage(uint8_t ce, uint8_t zone) const
{
    return ce < kMaxChipEnables && zone < kMaxZones ? BackupBbtPages[ce][zone] : 0xFFFFFFFF;
}

uint32_t TFlashEngine::SliceBytes(bool allowLong) const
{
    const bool longCe = ZoneMode == 0 && allowLong && PortRecord != nullptr && IsLongChipEnableFlash(PortRecord->FlashId);
    return longCe ? 2 * kZoneBytes : kZoneBytes;
}

void TFlashEngine::CopyBitmapSlice(uint8_t ce, uint8_t* data, bool allowLong) const
{
    const uint32_t from = ZoneMode != 0 ? CurrentZone * kZoneBytes : 0;
    const uint32_t count = SliceBytes(allowLong);
    for (uint32_t i = 0; i < count; i++)
        data[i] = BitmapByte(ce, from + i);
}

TProductionRecord TFlashEngine::MakeProductionRecord(uint32_t capacityMB)
{
    const TPortRecord& rec = *PortRecord;
    const TOptionSettings& set = rec.Settings;
    TProductionRecord r;
    if (set.CdromAutorun == 0) {
        r.FirstAreaSize = static_cast<uint16_t>(capacityMB);
        r.SecondAreaSize = 0xFFFF;
    } else {
        int64_t size = IsoSize > 0 ? IsoSize : 0;
        r.FirstAreaSize = static_cast<uint16_t>(size / 0x400000 + 1);
        r.SecondAreaSize = static_cast<uint16_t>(capacityMB);
    }
    r.ToolVersion = ToolVersionText();
    r.ChipRev = rec.ChipRev;
    r.CeCount = rec.CeCount;
    r.BusWidth = rec.Flash.BusWidth;
    r.CellType = rec.CellType;
    r.PageSectors = rec.Flash.PageSize;
    r.FlashForm = set.FlashTypeSel;
    r.TestLevel = set.TestPattern;
    r.EccBits = set.EccBits;
    r.CacheProg = FeatureSwitch(FeatureCacheProgram);
    r.TwoPlane = FeatureSwitch(FeatureTwoPlane);
    r.TwoPlaneCacheProg = FeatureSwitch(FeatureTwoPlaneCacheProgram);
    r.FormatMode = set.FlashTest;
    r.TimingCode = GetTimingClass(rec);
    // The module's name, only when the module itself was written (not the LED page alone).
    if (ModuleWritten != 0 && PortIndex < kPortCount)
        std::memcpy(r.DynamicCodeName, ModuleImage[PortIndex] + kModuleNameOffset, kRecDynamicCodeNameWidth);
    r.ProductionTime = ProductionTimeText(Now());
    return r;
}

bool TFlashEngine::TableSizesFit(uint32_t capacityMB, const char* writer)
{
    if (capacityMB <= kSizeFieldMax)
        return true;
    WriteLog(std::string(writer) + ": disk size " + std::to_string(capacityMB) + " MB does not fit the table page");
    SetResult(false, ErrBuildBbt);
    return false;
}

// Erases the block of a table page: the AGAND erase for cell type 2, else the block erase,
// whose failure is logged with `logText`. Records ErrLink on failure.
bool TFlashEngine::EraseTableBlock(uint32_t page, const char* logText)
{
    if (PortRecord->CellType == 2) {
        if (!EraseAgandBlocks(page, 1)) {
            SetResult(false, ErrLink);
            return false;
        }
        return true;
    }
    if (!EraseBlock(Device, page, 1, PortRecord->CellType)) {
        if (logText != nullptr)
            WriteLog(logText + std::to_string(page));
        SetResult(false, ErrLink);
        return false;
    }
    return true;
}

uint32_t TFlashEngine::TableCapacity()
{
    TPortRecord& rec = *PortRecord;
    const uint32_t capacityMB = rec.CapacityMB;
    const uint8_t binResult = rec.BinResult;
    // Also counts the bad blocks, as every table write needs, and lays the selected zone out
    // again, until the format has written into the zone's data area.
    const uint32_t computed = ZoneLayoutKept != 0 ? ComputeCapacityKeepingAreas() : ComputeCapacity();
    if (FormatCapacityMB == 0)
        return computed;
    // A block the format took since its preparation (one a writer refused, the CD-ROM table
    // copy's) is a bad block more, not a smaller disk: the partition, the map tables and the
    // system pages are laid out for the format's size.
    rec.CapacityMB = capacityMB;
    rec.BinResult = binResult;
    rec.DiskSizeMB = FormatCapacityMB;
    return FormatCapacityMB;
}

bool TFlashEngine::BuildBadBlkTbl(uint8_t ce)
{
    TPageBuffer page;
    ClearPageBuffer(page);
    uint8_t* header = HeaderOf(page);
    uint8_t* data = DataOf(page);
    uint32_t capacity = TableCapacity();
    if (capacity == 0) {
        SetResult(false, ErrBuildBbt);
        return false;
    }
    if (!TableSizesFit(capacity, "BuildBadBlkTbl"))
        return false;
    header[kHdrTag] = TagBadBlockTable;
    uint8_t record[kProductionRecordSize];
    EncodeProductionRecord(MakeProductionRecord(capacity), record);
    std::memcpy(data + kBbtRecordOffset, record, sizeof record);

    const uint32_t base = ZoneBase();
    const uint32_t rangeStart = AreaPages[0];
    const uint32_t rangeEnd = AreaPages[2];
    if (!ResetWindow(rangeStart + base))
        return false;

    if (CdBbtCopy != 0) {
        // A copy of the table in the CD-ROM area's 64K-page window, pointing at itself, in the
        // block reserved for it before the zone's file system was written.
        const uint32_t copyPage = CdBbtCopyPage;
        if (copyPage == kNoPage)
            return false;
        if (!PrimeWindow(copyPage))
            return false;
        if (!EraseTableBlock(copyPage, nullptr))
            return false;
        DropBlock(ce, copyPage);
        CopyBitmapSlice(ce, data, true);   // it shows the block as used
        // Two-plane flash: the plane partner stands as it did before the copy took its block.
        // The reservation took only good partners and nothing wrote the partner since, so
        // it is good; the next identification brings it back on this page's word alone.
        if (FeatureSwitch(FeatureTwoPlane) != 0)
            MarkSliceBlockGood(data, CdCopyPartner(copyPage));
        data[kBbtCdPointerOffset] = ce;
        platform::PutBe32(data + kBbtCdPointerOffset + 1, copyPage);
        uint8_t status = 0;
        if (WritePage(copyPage, page, status) == TPageWrite::Rejected) {
            MarkBlockBad(ce, copyPage);
            // No copy: the table names none, so the next run does not take the block for good.
            CdBbtCopyPage = kNoPage;
        }
        return false;
    }

    bool passedKept = false;
    for (uint32_t p = rangeStart; p < rangeEnd; p += PagesPerBlock) {
        uint32_t abs = p + base;
        if (IsBlockBad(ce, abs))
            continue;
        if (AvoidKeptBlocks && IsKeptBlock(ce, abs)) {
            passedKept = true;
            continue;
        }
        CurrentPage = abs;
        if (!FollowWindow(abs))
            return false;
        if (!EraseTableBlock(abs, "BuildBadBlkTbl call EraseBlock() return failed,ulAdr:"))
            return false;
        if (CdBbtPointer != 0 && CdBbtCopyPage != kNoPage) {
            // The copy as it was written: the next run's identification takes its block (and
            // what two-plane flash took with it) back for good.
            data[kBbtCdPointerOffset] = ce;
            platform::PutBe32(data + kBbtCdPointerOffset + 1, CdBbtCopyPage);
        }
        // The bitmap as it stands: a block that refused an earlier try is bad in it.
        CopyBitmapSlice(ce, data, true);
        uint8_t status = 0;
        const TPageWrite outcome = WritePage(abs, page, status);
        if (outcome == TPageWrite::Written) {
            if (ce < kMaxChipEnables && CurrentZone < kMaxZones)
                BbtPages[ce][CurrentZone] = p;
            bool keptTurnedBad = false;
            if (!ReleaseKeptBlocks(ce, CurrentZone, abs, keptTurnedBad))
                return false;
            if (keptTurnedBad && ZoneLayoutKept == 0) {
                // A block the zone's old table stood in refused its erase: with it bad the
                // zone's areas start a block further on, past the table just written, which
                // would stay the first one a reader meets. The table again where the areas
                // now put it, then this one retired: it shows that block good, so it goes
                // also when no block takes the table again.
                const bool again = BuildBadBlkTbl(ce);
                if (PortRecord->Passed == 0)
                    return false;
                if (!again) {
                    if (ce < kMaxChipEnables && CurrentZone < kMaxZones)
                        BbtPages[ce][CurrentZone] = 0xFFFF;
                    RetireTableBlock(ce, abs);   // a failed command records its code
                    return false;
                }
                return RetireEarlierTable(ce, abs);
            }
            return RetireStaleTables(ce, abs);
        }
        if (outcome == TPageWrite::Failed)
            return false;
        LastWrittenPage = abs;
        MarkBlockBad(ce, abs);
    }
    if (passedKept && PortRecord->Passed != 0) {
        // Only a kept block is left for the table: it goes there, and the kept block's test
        // writes it again.
        AvoidKeptBlocks = false;
        const bool written = BuildBadBlkTbl(ce);
        AvoidKeptBlocks = true;
        return written;
    }
    return false;
}

bool TFlashEngine::ReserveCdTableCopy(uint8_t ce)
{
    CdBbtCopyPage = kNoPage;
    if (PagesPerBlock == 0 || ZonesPerCe == 0)
        return false;
    const uint32_t zoneStart = ZoneBase();
    const uint32_t zoneEnd = std::min(zoneStart + PagesPerCe / ZonesPerCe, PagesPerCe);
    const uint32_t tableStart = AreaPages[0] + zoneStart;
    const uint32_t copyPage = (CdIndexStart & 0xFF0000) | (tableStart & 0xFFFF);
    // In the table's own window there is nothing to copy; a page outside the zone (the long
    // chip enable's zone reaches past 0x40000 pages) would take a block another zone lays
    // out for itself.
    if ((copyPage >> 16) == (tableStart >> 16) || copyPage < zoneStart || copyPage >= zoneEnd)
        return false;
    const bool twoPlane = FeatureSwitch(FeatureTwoPlane) != 0;
    const uint32_t partner = CdCopyPartner(copyPage);
    if (IsBlockBad(ce, copyPage) || (twoPlane && IsBlockBad(ce, partner)))
        return false;
    DropBlock(ce, copyPage);
    // The pair cannot be used without the copy's block: the partner is taken with it now, so
    // no file lands in it and it holds nothing but the erase until the next run takes it back.
    if (twoPlane)
        DropBlock(ce, partner);
    CdBbtCopyPage = copyPage;
    return true;
}

uint32_t TFlashEngine::CdCopyPartner(uint32_t copyPage) const
{
    return PagesPerBlock == 0 ? kNoPage : ((copyPage / PagesPerBlock) ^ 1) * PagesPerBlock;
}

void TFlashEngine::MarkSliceBlockGood(uint8_t* data, uint32_t page) const
{
    if (PagesPerBlock == 0 || page == kNoPage)
        return;
    const uint32_t from = ZoneMode != 0 ? CurrentZone * kZoneBytes : 0;
    const uint32_t count = SliceBytes(true);
    const uint32_t byte = page / PagesPerBlock / 8;
    if (byte >= from && byte - from < count)
        data[byte - from] |= static_cast<uint8_t>(1u << (page / PagesPerBlock % 8));
}

bool TFlashEngine::BuildBackupBadBlkTbl(uint8_t ce, bool first, uint32_t& out)
{
    TPageBuffer page;
    ClearPageBuffer(page);
    uint8_t* header = HeaderOf(page);
    uint8_t* data = DataOf(page);
    const uint32_t capacity = TableCapacity();
    if (!TableSizesFit(capacity, "BuildBackupBadBlkTbl"))
        return false;
    header[kHdrTag] = TagBadBlockTable;
    platform::PutBe16(header + kBackupCapacityOffset, static_cast<uint16_t>(capacity));
    header[kHdrBackupTableMark] = 0x00;

    const bool inTable = ce < kMaxChipEnables && CurrentZone < kMaxZones;
    uint32_t start = 0;
    if (first) {
        start = AreaPages[6];
        if (inTable)
            BackupBbtPages[ce][CurrentZone] = start;
    } else {
        start = BackupBbtPage(ce, CurrentZone);
    }
    if (ZoneMode != 0)
        start &= kZonePages - 1;
    const uint32_t base = ZoneBase();
    if (!ResetWindow(start + base))
        return false;

    // A rewrite stays in its block: the blocks after it hold the zone's other tables and its
    // file system, which an erase for the table would destroy.
    const uint32_t tries = first ? kBackupTries : 1;
    for (uint32_t i = 0; i < tries; i++) {
        uint32_t p = start + i * PagesPerBlock;
        uint32_t abs = p + base;
        if (IsBlockBad(ce, abs))
            continue;
        CurrentPage = abs;
        if (!FollowWindow(abs))
            return false;
        if (!first && !EraseTableBlock(abs, "BuildBackupBadBlkTbl call EraseBlock() return failed,ulAdr:"))
            return false;
        CopyBitmapSlice(ce, data, false);   // the bitmap as it stands
        uint8_t status = 0;
        const TPageWrite outcome = WritePage(abs, page, status);
        if (outcome == TPageWrite::Written) {
            if (inTable)
                BackupBbtPages[ce][CurrentZone] = p;
            out = p;
            return true;
        }
        if (outcome == TPageWrite::Failed)
            return false;
        LastWrittenPage = abs;
        MarkBlockBad(ce, abs);
    }
    // The page recorded holds no backup table any more.
    if (!first && inTable)
        BackupBbtPages[ce][CurrentZone] = kNoPage;
    return false;
}

bool TFlashEngine::RetireStaleTables(uint8_t ce, uint32_t tablePage)
{
    const uint8_t sectors = SectorsPerPage();
    // This zone's backup table, which a rewrite of the primary page may find before it.
    const uint32_t backup = BackupBbtPage(ce, CurrentZone);
    const uint32_t backupBlock =
        backup == 0xFFFFFFFF ? 0xFFFFFFFF : (ZoneBase() + (backup & (kZonePages - 1))) / PagesPerBlock;
    for (uint32_t p = ZoneBase(); p < tablePage; p += PagesPerBlock) {
        const bool bad = IsBlockBad(ce, p);
        // A good block was erased by this run, except by a Low Level Format, whose scan wrote
        // its tables before the format laid the zone out (and may put the table further on).
        if (!bad && (RunMode() != ModeLowLevelFormat || p / PagesPerBlock == backupBlock))
            continue;
        TPageBuffer read;
        if (!ReadPhyPage(Device, p, 1, read.data(), read.size(), sectors)) {
            SetResult(false, ErrLink);
            return false;
        }
        if (!IsTablePageHeader(read.data() + kReadHeaderOffset))
            continue;
        if (!bad) {
            // A good block is erased, as every other good block of the run was.
            CurrentPage = p;
            if (!FollowWindow(p) || !EraseTableBlock(p, "RetireStaleTables call EraseBlock() return failed,ulAdr:"))
                return false;
            continue;
        }
        if (!ClearTablePage(p))
            return false;
    }
    return true;
}

bool TFlashEngine::RetireEarlierTable(uint8_t ce, uint32_t earlier)
{
    const uint32_t now = ce < kMaxChipEnables && CurrentZone < kMaxZones ? BbtPages[ce][CurrentZone] + ZoneBase()
                                                                         : earlier;
    if (PagesPerBlock == 0 || earlier / PagesPerBlock == now / PagesPerBlock)
        return true;
    return RetireTableBlock(ce, earlier);
}

bool TFlashEngine::RetireTableBlock(uint8_t ce, uint32_t page)
{
    if (IsBlockBad(ce, page))
        return ClearTablePage(page);
    CurrentPage = page;
    return FollowWindow(page) && EraseTableBlock(page, "RetireEarlierTable call EraseBlock() return failed,ulAdr:");
}

bool TFlashEngine::ClearTablePage(uint32_t page)
{
    const uint8_t sectors = SectorsPerPage();
    // Programming can only clear bits: zeros over the page leave no table tag, whatever the
    // block held.
    TPageBuffer zeros;
    zeros.fill(0x00);
    CurrentPage = page;
    if (!FollowWindow(page))
        return false;
    if (!WriteMultiPhyPage(Device, page, 1, zeros.data(), zeros.size(), sectors)) {
        SetResult(false, ErrLink);
        return false;
    }
    LastWrittenPage = page;
    TPageBuffer read;
    if (!ReadPhyPage(Device, page, 1, read.data(), read.size(), sectors)) {
        SetResult(false, ErrLink);
        return false;
    }
    if (IsTablePageHeader(read.data() + kReadHeaderOffset)) {
        WriteLog("BuildBadBlkTbl: the old table page stays readable,ulAdr:" + std::to_string(page));
        SetResult(false, ErrBuildBbt);
        return false;
    }
    return true;
}
