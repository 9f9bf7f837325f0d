// The system area's state across a format: its start values, the check that every chip
// enable and zone of the port has its place in the on-flash tables, and those tables as the
// pages carry them.
#include <algorithm>
#include <cstring>

#include "engine/error_codes.h"
#include "engine/flash_engine.h"
#include "engine/layout/system_page.h"

void TFlashEngine::ResetSystemArea()
{
    std::fill(std::begin(SysBlockCe), std::end(SysBlockCe), 0xFF);
    std::fill(std::begin(SysBlockPage), std::end(SysBlockPage), 0xFFFFFFFF);
    GroupPointerPage = 0xFFFFFFFF;
    LatestGroupPointerPage = 0;
    std::fill(std::begin(SysPageAddr), std::end(SysPageAddr), 0xFFFF);
    for (auto& row : SysPagePerZone)
        std::fill(std::begin(row), std::end(row), 0xFFFF);
    for (auto& row : ZoneTablePages)
        std::fill(std::begin(row), std::end(row), 0xFFFFFFFF);
    for (auto& row : SysPointerTable)
        std::fill(std::begin(row), std::end(row), TSysPointer{});
    IdPageAddr = 0xFFFFFFFF;
    IdPageIsPrimary = 0;
    CdIndexPage = 0xFFFFFFFF;
    CdIndexCe = 0xFF;
    BackupIdPageAddr = 0xFFFFFFFF;
}

bool TFlashEngine::SystemAreaFits()
{
    const TPortRecord& rec = *PortRecord;
    const size_t count = std::min<size_t>(rec.CeCount, kMaxChipEnables);
    for (size_t v = 0; v < count; v++)
        for (uint8_t zone = 0; zone < ZonesPerCe; zone++)
            if (SystemSlotIndex(rec.ZoneGroups, ZonesPerCe, rec.CeList[v], zone) < 0) {
                SetResult(false, ErrFlashType);
                return false;
            }
    return true;
}

void TFlashEngine::FirstBlocksTable(uint8_t (&table)[64]) const
{
    EncodeFirstBlocks(FirstBlocks, PortRecord->ZoneGroups, ZonesPerCe, table);
}

bool TFlashEngine::SysPointerTableBytes(uint8_t (&table)[512]) const
{
    return EncodeSysPointerTable(&SysPointerTable[0][0], kMaxChipEnables * kMaxZones, table);
}

uint32_t TFlashEngine::NextBlockStart(uint32_t page) const
{
    return page - page % PagesPerBlock + PagesPerBlock;
}
