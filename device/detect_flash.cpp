#include "device/detect_flash.h"

#include <cstring>

#include "device/cmd.h"
#include "device/discovery.h"
#include "device/flash_params.h"
#include "device/proc.h"
#include "device/xram.h"
#include "records/chip_rev.h"

namespace {

constexpr uint8_t NoChannel = 0xFF;

// A one-byte register write; the command layer carries it in its own two-byte transfer.
void WriteRegister(HANDLE h, uint16_t address, uint8_t value)
{
    WriteExternalRam(h, address, 1, &value);
}

// The flash registers of the matched row, by chip revision. Failures are not reported: the
// run set-up writes the same registers again and fails the run if they cannot be written.
void WriteFlashRegisters(HANDLE h, const TPortRecord& record)
{
    const TFlashDesc& flash = record.Flash;
    uint8_t bus16 = flash.BusWidth != 0 ? 1 : 0;
    Bus16Flash = bus16;
    WriteRegister(h, xram::FlashBus16, bus16);

    uint8_t autoFix = flash.AutoFix != 0 ? 0x40 : 0x00;
    WriteRegister(h, xram::FlashAutoFix, autoFix);

    // A flash mode other than 6 or 9 carries the previous register byte along, as the
    // controller has always been given it.
    uint8_t modeReg = flash.FlashMode == 6 ? 0x00 : flash.FlashMode == 9 ? 0x40 : autoFix;
    WriteRegister(h, xram::FlashModeReg, modeReg);
    uint8_t modeCode = flash.FlashMode == 6 ? 0x0E : flash.FlashMode == 9 ? 0x16 : modeReg;

    WriteRegister(h, xram::SectorsPerPageRegister(record.ChipRev), flash.PageSize);
    WriteRegister(h, xram::FlashModeCodeRegister(record.ChipRev), modeCode);
}

// Revision B cannot address some flash sizes on more chip enables or on channels 4 to 7.
void ApplyRevisionBCapacityRule(TPortRecord& record, int n)
{
    bool highChannel = false;
    for (int i = 0; i < n && i < kFlashChannels; i++)
        if (record.CeList[i] >= 4)
            highChannel = true;
    if (record.Flash.PageSize == 8 && record.Flash.CeSizeMB == 4096) {
        if (n >= 3 || highChannel)
            record.FamilyFlag = 0;
    } else if (record.Flash.PageSize != 8 && record.Flash.CeSizeMB == 2048) {
        if (n >= 5 || highChannel)
            record.FamilyFlag = 0;
    }
}

} // namespace

int DetectFlash(const std::string& path, TPortRecord& record)
{
    // Without description rows no flash can be matched (and there is no last row to fall
    // back to): the port shows that flash information could not be had.
    if (FlashTableCount() == 0)
        return DetectNoFlash;

    HANDLE h = OpenDevice(path);
    if (h == INVALID_HANDLE_VALUE)
        return DetectNoFlash;

    std::memset(record.CeList, NoChannel, sizeof record.CeList);
    int n = 0;
    bool mixed = false;
    // Every ID buffer starts as 0xFF, so a failed ReadFlashID leaves defined bytes.
    uint8_t ids[kFlashChannels][6];
    std::memset(ids, 0xFF, sizeof ids);
    int reference = -1;
    const uint8_t fix = record.Settings.FixChannel;

    for (int c = 0; c < kFlashChannels; c++) {
        if (fix != 0 && c != fix - 1)
            continue;
        if (!SelectChannel(h, static_cast<uint8_t>(c))) {
            CloseHandle(h);
            return DetectNoFlash;
        }
        ReadFlashID(h, ids[c]);
        // Only an answer of 0 means no flash; a check that got no answer leaves the channel
        // unknown, and a device with a channel of unknown state is not one to produce.
        uint8_t check = 0;
        if (!CheckFlashChannel(h, check)) {
            CloseHandle(h);
            return DetectNoFlash;
        }
        if (check == 0)
            continue;
        if (reference < 0)
            reference = c;
        else if (std::memcmp(ids[c], ids[reference], 6) != 0)
            mixed = true;
        record.CeList[n] = static_cast<uint8_t>(c);
        n++;
    }
    if (n == 0) {
        CloseHandle(h);
        return DetectNoFlash;
    }

    if (record.ChipRev == ChipRevB && SanDiskFlash != 0) {
        n = 1;
        std::memset(record.CeList + 1, NoChannel, sizeof record.CeList - 1);
    }
    record.CeCount = static_cast<uint8_t>(n);
    record.DetectedCeCount = static_cast<uint8_t>(n);

    uint8_t id[6];
    std::memset(id, 0xFF, sizeof id);
    SelectChannel(h, record.CeList[0]);
    ReadFlashID(h, id);
    std::memcpy(record.FlashId, id, sizeof id);

    LoadFlashParams(record);
    WriteFlashRegisters(h, record);
    if (record.ChipRev == ChipRevB)
        ApplyRevisionBCapacityRule(record, n);

    CloseHandle(h);
    return mixed ? DetectMixedIds : DetectSameIds;
}
