// Completing the pointers the firmware finds its system pages by, once every zone group is
// written: the group pointer page, and each group's first system page with the system page
// of every chip enable and zone of the group and the group's part of FirstBlocks.
#include <algorithm>
#include <cstring>

#include "device/xram.h"
#include "engine/error_codes.h"
#include "engine/flash_engine.h"
#include "engine/layout/system_page.h"
#include "platform/bytes.h"

namespace {

// Distance from the zone-aligned start of the system page to the second of the two opening reads.
constexpr uint32_t kOpeningReadSpan = 0x20000;

} // namespace

// Reads the group pointer page and compares it with SysBlockCe and SysBlockPage. If any entry
// differs, it writes a corrected copy to the next page and records that page in
// LatestGroupPointerPage, which WriteGroupRegisters sends to the device.
bool TFlashEngine::UpdateGroupPointerPage(uint8_t /*group*/)
{
    const TPortRecord& rec = *PortRecord;
    if (GroupPointerPage == 0xFFFFFFFF) {
        // No first system page was written, so there is no pointer page either.
        SetResult(false, ErrNoSpace);
        return false;
    }
    TPageBuffer readBack;
    if (!ReadPhyPage(Device, GroupPointerPage, 1, readBack.data(), readBack.size(), SectorsPerPage())) {
        SetResult(false, ErrLink);
        return false;
    }
    // One entry per zone group, capped at kMaxGroupPointers.
    const size_t count = std::min<size_t>(rec.ZoneGroups, kMaxGroupPointers);
    bool same = true;
    for (size_t i = 0; i < count; i++) {
        const TGroupPointer e = GetGroupPointer(readBack.data() + kReadDataOffset, i);
        same = same && e.Ce == SysBlockCe[i] && e.Page == SysBlockPage[i];
    }
    if (same)
        return true;
    TPageBuffer buffer;
    ReadToWriteBuffer(readBack, buffer);
    for (size_t i = 0; i < count; i++)
        PutGroupPointer(DataOf(buffer), i, {SysBlockCe[i], SysBlockPage[i]});
    uint8_t status = 0;
    // The copy goes on the next page rather than over the original, which stays as read.
    if (!WritePageMacro(GroupPointerPage + 1, buffer, status))
        return false;
    LatestGroupPointerPage = GroupPointerPage + 1;
    return true;
}

// For each group with a recorded first system page, reads that page back and checks its tag. It
// then puts the system page of every chip enable and zone in the group, plus the group's
// FirstBlocks bytes, into the parameter sector. Finally it erases the block and writes the page
// back.
bool TFlashEngine::WriteTablePointers()
{
    TPortRecord& rec = *PortRecord;
    const uint8_t s = SectorsPerPage();
    const uint8_t groups = std::max<uint8_t>(rec.ZoneGroups, 1);
    const size_t ceCount = std::min<size_t>(rec.CeCount, kMaxChipEnables);
    uint8_t firstBlocks[kFirstBlocksSize];
    FirstBlocksTable(firstBlocks);
    bool any = false;
    for (uint8_t g = 0; g < groups && g < kMaxGroupPointers; g++) {
        const uint8_t ce = SysBlockCe[g];
        if (ce >= kMaxChipEnables)
            continue;   // the group wrote no system page
        any = true;
        const uint32_t page = SysBlockPage[g];
        SelectChannel(Device, ce);
        WindowReset = 1;
        TPageBuffer readBack;
        if (!ReadPhyPage(Device, page, 1, readBack.data(), readBack.size(), s)) {
            SetResult(false, ErrLink);
            return false;
        }
        if (readBack[kReadHeaderOffset + kHdrTag] != TagSystemPage) {
            // Not the system page that was written: nothing is written over it.
            SetResult(false, ErrWriteData);
            return false;
        }
        TPageBuffer buffer;
        ReadToWriteBuffer(readBack, buffer);
        uint32_t slots[kSystemSlots];
        std::fill(std::begin(slots), std::end(slots), 0xFFFFFFFF);
        // A slot index belongs to group slot / kSystemSlots and lands at position slot %
        // kSystemSlots; slots with no page stay 0xFFFFFFFF.
        for (size_t v = 0; v < ceCount; v++) {
            const uint8_t c = rec.CeList[v];
            for (uint8_t zone = 0; c < kMaxChipEnables && zone < ZonesPerCe && zone < kMaxZones; zone++) {
                const int at = SystemSlotIndex(rec.ZoneGroups, ZonesPerCe, c, zone);
                if (at >= 0 && static_cast<size_t>(at) / kSystemSlots == g)
                    slots[at % kSystemSlots] = SysPagePerZone[c][zone];
            }
        }
        uint8_t param[kParamSectorSize];
        uint8_t* data = DataOf(buffer);
        // The parameter sector is the third sector of the page data. After patching,
        // RepeatParameterSector is given the data and the sectors per page.
        std::memcpy(param, data + 2 * kSectorSize, sizeof param);
        PutTablePointers(param, slots, firstBlocks + kSystemSlots * g);
        std::memcpy(data + 2 * kSectorSize, param, sizeof param);
        RepeatParameterSector(data, s);
        // The tag is set again on the write buffer so that the rewritten page still passes the
        // system-page check.
        HeaderOf(buffer)[kHdrTag] = TagSystemPage;

        // The opening reads, then the block is erased and the page written back and checked.
        TPageBuffer scratch;
        // Both reads go into scratch, and their results are not checked. The first is at the
        // zone-aligned start; the second is kOpeningReadSpan pages later.
        ReadPhyPage(Device, page & ~(kZonePages - 1), 1, scratch.data(), scratch.size(), s);
        ReadPhyPage(Device, (page & ~(kZonePages - 1)) + kOpeningReadSpan, 1, scratch.data(), scratch.size(), s);
        if (!EraseTableBlock(page, nullptr))
            return false;
        uint8_t status = 0;
        if (!WritePageMacro(page, buffer, status)) {
            // A link error keeps its own code; any other failure marks the block bad and reports
            // ErrWriteData.
            if (rec.ErrorCode != ErrLink) {
                MarkBlockBad(ce, page);
                SetResult(false, ErrWriteData);
            }
            return false;
        }
        // With more than one group, the group registers are written after each group's page.
        if (rec.ZoneGroups > 1)
            WriteGroupRegisters();
    }
    if (!any) {
        SetResult(false, ErrNoSpace);
        return false;
    }
    return true;
}

// Writes LatestGroupPointerPage big-endian to ZoneGroupValue. For ChipRev 3 or 4 it also writes
// the low 16 bits of group 0's first system page, two zero bytes and the first chip enable twice,
// at addresses chosen by revision. The 0xFF mark is written last.
void TFlashEngine::WriteGroupRegisters()
{
    const TPortRecord& rec = *PortRecord;
    uint8_t latest[4];
    platform::PutBe32(latest, LatestGroupPointerPage);
    WriteExternalRam(Device, xram::ZoneGroupValue, sizeof latest, latest);
    if (rec.ChipRev == 3 || rec.ChipRev == 4) {
        const bool revB = rec.ChipRev == 3;
        uint8_t pointer[4] = {0x00, 0x00, 0x00, 0x00};
        platform::PutBe16(pointer + 2, static_cast<uint16_t>(SysBlockPage[0] & 0xFFFF));
        const uint8_t zeros[2] = {0x00, 0x00};
        const uint8_t ceTwice[2] = {rec.CeList[0], rec.CeList[0]};
        WriteExternalRam(Device, revB ? xram::TablePointerA : xram::TablePointerB, sizeof pointer, pointer);
        WriteExternalRam(Device, revB ? xram::TablePointerClear : xram::TablePointerClearRevC, sizeof zeros, zeros);
        WriteExternalRam(Device, revB ? xram::TablePointerRepeatA : xram::TablePointerRepeatB, sizeof ceTwice, ceTwice);
    }
    const uint8_t mark = 0xFF;
    WriteExternalRam(Device, xram::ZoneGroupMark, 1, &mark);
}
