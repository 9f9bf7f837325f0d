// The descriptor page: the USB and SCSI identity from the built-in defaults and the port's
// settings, its page in the system area, and the controller configuration bytes.
#include <cstring>
#include <string>

#include "device/flash_params.h"
#include "engine/error_codes.h"
#include "engine/flash_engine.h"
#include "engine/layout/descriptor_page.h"

void TFlashEngine::DefaultDescriptorPage()
{
    // Fills DescPage with the built-in defaults only; the port's settings reach it through
    // BuildDescriptorsFromSettings.
    EncodeDefaultDescriptors(DescPage);
}

void TFlashEngine::BuildDescriptorsFromSettings()
{
    const TOptionSettings& set = PortRecord->Settings;
    TUsbIdentity id;
    // Only the low 16 bits of each setting are kept, so a setting of 0x12345 becomes 0x2345.
    id.Vid = static_cast<uint16_t>(set.Vid);
    id.Pid = static_cast<uint16_t>(set.Pid);
    // Each string goes over with its field's full size, not a measured length.
    id.Vendor = {set.VendorStr, sizeof set.VendorStr};
    id.Product = {set.ProductStr, sizeof set.ProductStr};
    id.Serial = {PortRecord->SerialNo, sizeof PortRecord->SerialNo};
    id.Revision = {set.ProductRev, sizeof set.ProductRev};
    EncodeUsbIdentity(DescPage, id);
}

void TFlashEngine::GetControllerConfig(uint8_t (&config)[2]) const
{
    const TPortRecord& rec = *PortRecord;
    TControllerConfigInputs in;
    in.CeSizeMB = rec.Flash.CeSizeMB;
    in.TimingClass = GetTimingClass(rec);
    in.CacheProgram = FeatureSwitch(FeatureCacheProgram) != 0;
    in.CellType = rec.CellType;
    in.DeviceCode = rec.FlashId[1];
    // The two bytes are derived from the chip enable size, timing class, cache-program switch,
    // cell type and the device-code byte FlashId[1].
    const auto bytes = EncodeControllerConfig(in);
    config[0] = bytes[0];
    config[1] = bytes[1];
}

bool TFlashEngine::BuildDescPage(uint32_t& page)
{
    const uint8_t ce = PortRecord->CeList[0];
    // `page` counts from the current zone's start, and every flash address below adds this offset.
    const uint32_t zoneOffset = CurrentZone * kZonePages;
    TPageBuffer buffer;
    EncodeDescriptorPage(DescPage, buffer);

    // The page stays in the 64K-page window it starts in.
    const uint32_t windowEnd = WindowEnd(page);
    uint8_t status = 0;
    bool written = false;
    while (page < windowEnd) {
        if (IsBlockBad(ce, zoneOffset + page)) {
            page = NextBlockStart(page);
            continue;
        }
        if (WritePageMacro(zoneOffset + page, buffer, status)) {
            written = true;
            break;
        }
        // A link failure says nothing about the block, so it returns without marking the block
        // bad.
        if (PortRecord->ErrorCode == ErrLink)
            return false;
        // A refused page takes its whole block out, and the search goes on at the next block's
        // first page.
        MarkBlockBad(ce, zoneOffset + page);
        page = NextBlockStart(page);
    }
    // Records where the search stopped, even when nothing was written (then at or past windowEnd).
    DescPageAddr = page;
    if (!written) {
        SetResult(false, ErrDescPage);
        return false;
    }
    const uint32_t absolute = zoneOffset + page;
    TPageBuffer readBack;
    if (!ReadPhyPage(Device, absolute, 1, readBack.data(), readBack.size(), SectorsPerPage())) {
        WriteLog("BuildDescPage call ReadPhyPage() return failed,ulAdr:" + std::to_string(absolute));
        SetResult(false, ErrLink);
        return false;
    }
    // The page passes only if the read-back data matches and bit 0 of the write status is set.
    if (!ReadBackMatches(readBack, buffer, SectorsPerPage()) || (status & 1) == 0) {
        SetResult(false, ErrDescPage);
        return false;
    }
    return true;
}
