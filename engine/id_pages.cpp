// The ID page the controller's restart is pointed at, and its backup. IdPageAddr names the
// ID page actually written: the backup until the primary has been written, so a restart
// after a failed primary uses the backup.
#include <algorithm>
#include <string>

#include "engine/error_codes.h"
#include "engine/flash_engine.h"
#include "engine/layout/id_page.h"
#include "engine/layout/system_page.h"

namespace {

// Collects the inputs EncodeIdPage needs from the port record and engine state. Primary and backup
// differ only in ZoneCount: for the primary with more than one zone group it is divided, so
// ZonesPerCe 4 with ZoneGroups 2 gives 2.
TIdSectorInputs IdInputs(const TFlashEngine& e, bool primary)
{
    const TPortRecord& rec = *e.PortRecord;
    TIdSectorInputs in;
    in.ZoneCount = e.ZonesPerCe;
    if (primary && rec.ZoneGroups > 1)
        in.ZoneCount = static_cast<uint8_t>(e.ZonesPerCe / rec.ZoneGroups);
    in.IdCode1 = rec.Settings.IdCode1;
    in.IdCode2 = rec.Settings.IdCode2;
    uint8_t firstBlocks[kFirstBlocksSize];
    e.FirstBlocksTable(firstBlocks);
    // Only the first kIdFirstBlocksWidth bytes of the engine's first-blocks table go into the ID
    // page.
    std::copy_n(firstBlocks, kIdFirstBlocksWidth, in.FirstBlocks);
    std::copy_n(rec.CeList, sizeof in.CeList, in.CeList);
    in.PageSectors = e.SectorsPerPage();
    in.FlashMode9 = rec.Flash.FlashMode == 9;
    in.AutoFix = rec.Flash.AutoFix == 1;
    uint8_t config[2];
    e.GetControllerConfig(config);
    in.ControllerConfig0 = config[0];
    return in;
}

} // namespace

// Finds a block that erases and programs, starting at page and ending at the window's end (or at
// the end of page's own block when inItsBlock is set). A block whose write fails is marked bad and
// the search moves to the next block start. On success, page is left holding the page actually
// written.
bool TFlashEngine::BuildBackupIdPage(uint32_t& page, uint8_t zone, bool inItsBlock)
{
    TPageBuffer buffer;
    EncodeIdPage(IdInputs(*this, false), buffer);
    const uint8_t ce = PortRecord->CeList[0];
    // On entry page is zone-relative; the zone's base is added here and taken off again when
    // BackupIdPageAddr is stored.
    if (zone > 0)
        page += zone * kZonePages;
    if (!ResetWindow(page))
        return false;

    const uint32_t windowEnd = inItsBlock ? NextBlockStart(page) : WindowEnd(page);
    bool written = false;
    while (page < windowEnd) {
        if (IsBlockBad(ce, page)) {
            page = NextBlockStart(page);
            continue;
        }
        CurrentPage = page;
        if (!FollowWindow(page))
            return false;
        if (!EraseTableBlock(page, nullptr))
            return false;
        uint8_t status = 0;
        if (WritePageMacro(page, buffer, status)) {
            written = true;
            break;
        }
        // A link failure says nothing about the block, so the block is not marked bad and the
        // search stops.
        if (PortRecord->ErrorCode == ErrLink)
            return false;
        MarkBlockBad(ce, page);
        LastWrittenPage = page;
        page = NextBlockStart(page);
    }
    if (!written)
        return false;
    TPageBuffer readBack;
    if (!ReadPhyPage(Device, page, 1, readBack.data(), readBack.size(), SectorsPerPage())) {
        WriteLog("BuildBackupIdPage call ReadPhyPage() return failed,ulAdr:0x00");
        SetResult(false, ErrLink);
        return false;
    }
    // A read-back that differs from the encoded buffer fails the build without marking the block
    // bad.
    if (!ReadBackMatches(readBack, buffer, SectorsPerPage()))
        return false;
    BackupIdPageAddr = page - zone * kZonePages;
    if (IdPageIsPrimary == 0)
        IdPageAddr = page;
    return true;
}

// Writes the primary at one fixed page with no retry. A failed write or read-back leaves
// IdPageAddr on the backup.
bool TFlashEngine::BuildIdPage(uint8_t zone)
{
    TPageBuffer buffer;
    EncodeIdPage(IdInputs(*this, true), buffer);
    const uint8_t ce = PortRecord->CeList[0];
    // The zone's first good block: the primary has no replacement.
    const uint32_t page = ZoneOffset(ce, zone) + (zone > 0 ? zone * kZonePages : 0);
    uint8_t status = 0;
    if (!WritePageMacro(page, buffer, status))
        return false;
    TPageBuffer readBack;
    if (!ReadPhyPage(Device, page, 1, readBack.data(), readBack.size(), SectorsPerPage())) {
        WriteLog("BuildIdPage call ReadPhyPage() return failed,ulAdr:0x00");
        SetResult(false, ErrLink);
        return false;
    }
    if (!ReadBackMatches(readBack, buffer, SectorsPerPage()))
        return false;
    IdPageAddr = page;
    IdPageIsPrimary = 1;
    return true;
}
