// The production flow of one port: controller set-up, then the steps of the Flash Test &
// Format mode, the restart and the file-system check.
#include <cstring>

#include "device/flash_params.h"
#include "device/xram.h"
#include "engine/error_codes.h"
#include "engine/flash_engine.h"
#include "engine/shared_state.h"
#include "platform/clock.h"

namespace {

// The controller set-up code (8051): stop timer 0 and its interrupt, set bit 3 of internal
// RAM byte 0x7C, set port-1 bit 1, return.
constexpr uint8_t kSetupCode[13] = {0xC2, 0x8C, 0xC2, 0xA9, 0x78, 0x7C, 0xE6, 0x44, 0x08, 0xF6, 0xD2, 0x91, 0x22};

constexpr int8_t ModeErase = 0;
constexpr int8_t ModeScan = 1;
constexpr int8_t ModeScanFast = 2;
constexpr int8_t ModeLowLevelFormat = 3;
constexpr int8_t ModeHighLevelFormat = 4;
[[maybe_unused]] constexpr int8_t ModeHighLevelFormatFast = 5;   // runs as the High Level Format for now
constexpr int8_t ModeBadBlockCheck = 6;

constexpr uint32_t kRestartPause = 1000;      // ms before the file-system check
constexpr uint32_t kBadBlockCheckPause = 2000;

} // namespace

int8_t TFlashEngine::RunMode() const
{
    int8_t mode = static_cast<int8_t>(PortRecord->Settings.FlashTest);
    return (mode < 0 || mode > ModeBadBlockCheck) ? ModeHighLevelFormat : mode;
}

bool TFlashEngine::ChipEnableListValid() const
{
    uint32_t n = PortRecord->CeCount;
    if (n < 1 || n > kMaxChipEnables)
        return false;
    for (uint32_t i = 0; i < n; i++)
        if (PortRecord->CeList[i] >= kMaxChipEnables)
            return false;
    return true;
}

bool TFlashEngine::ControllerSetup()
{
    const TPortRecord& rec = *PortRecord;
    const TFlashDesc& flash = rec.Flash;
    auto write = [&](uint16_t address, uint8_t value) {
        if (!WriteExternalRam(Device, address, 1, &value)) {
            SetResult(false, ErrWriteXram);
            return false;
        }
        return true;
    };
    auto read = [&](uint16_t address, uint8_t& value) {
        if (!ReadExternalRam(Device, address, 1, &value)) {
            SetResult(false, ErrReadXram);
            return false;
        }
        return true;
    };

    if (!WriteExternalRam(Device, xram::ProgramArea, sizeof kSetupCode, kSetupCode)) {
        SetResult(false, ErrWriteXram);
        return false;
    }
    if (!JumpToAddress(Device, xram::ProgramArea)) {
        SetResult(false, ErrLoadProgram);
        return false;
    }
    uint8_t config = 0;
    if (!read(xram::ConfigByte, config))
        return false;
    config &= static_cast<uint8_t>(~0x08);
    if (rec.Settings.FlashTypeSel == 1)
        config |= 0x10;
    else
        config &= static_cast<uint8_t>(~0x10);
    if (!write(xram::ConfigByte, config))
        return false;
    if (!read(xram::ConfigByte2, config))
        return false;
    config &= static_cast<uint8_t>(~0x10);
    if (!write(xram::ConfigByte2, config))
        return false;

    if (!write(xram::FlashBus16, flash.BusWidth == 1 ? 1 : 0))
        return false;
    uint8_t autoFix = flash.AutoFix == 1 ? 0x40 : 0x00;
    if (!write(xram::FlashAutoFix, autoFix))
        return false;
    // Flash modes 6 and 9 have their codes; any other mode repeats the byte just written.
    uint8_t modeReg = flash.FlashMode == 6 ? 0x00 : flash.FlashMode == 9 ? 0x40 : autoFix;
    if (!write(xram::FlashModeReg, modeReg))
        return false;
    uint8_t modeCode = flash.FlashMode == 6 ? 0x0E : flash.FlashMode == 9 ? 0x16 : autoFix;
    if (!write(xram::SectorsPerPageRegister(rec.ChipRev), flash.PageSize))
        return false;
    if (!write(xram::FlashModeCodeRegister(rec.ChipRev), modeCode))
        return false;

    uint8_t cc[2];
    GetControllerConfig(cc);
    if (!write(xram::ControllerConfig0, cc[0]))
        return false;
    return write(xram::ControllerConfig1, cc[1]);
}

bool TFlashEngine::RunProduction()
{
    // A flash the engine has no layout for, or a chip-enable list it cannot index, ends the
    // run before anything is written.
    if (!GeometryKnown() || !ChipEnableListValid()) {
        SetResult(false, ErrFlashType);
        return false;
    }
    if (!ControllerSetup())
        return false;

    TPortRecord& rec = *PortRecord;
    const uint32_t n = rec.CeCount;
    const int8_t mode = RunMode();
    switch (mode) {
    case ModeErase: {
        SetProgressRange(100);
        for (uint32_t i = 0; i < n; i++) {
            uint8_t ce = rec.CeList[i];
            WindowReset = 1;
            if (!SelectChipEnable(ce))
                return false;
            std::memset(rec.Bitmaps[ce].Bits, 0xFF, sizeof rec.Bitmaps[ce].Bits);
            if (!EraseAll(rec.Bitmaps[ce]))
                return false;
            if (i + 1 < n)
                SetProgress(static_cast<uint8_t>((i + 1) * 100 / n));
        }
        if (n > 1 && !SelectChipEnable(rec.CeList[0]))
            return false;
        SetProgress(100);
        return true;
    }
    case ModeScan:
    case ModeScanFast:
        if (!ScanDriver(95))
            return false;
        SetProgressRange(100);
        SetProgress(100);
        return true;
    case ModeLowLevelFormat:
        if (!ScanDriver(40))
            return false;
        SetProgressRange(50);
        if (!PrepareFormat())
            return false;
        SetProgressRange(80);
        if (!LowLevelFormat())
            return false;
        return RestartAndCheck();
    case ModeBadBlockCheck:
        return RunBadBlockCheck();
    default:   // High Level Format, also its fast variant
        SetProgressRange(30);
        if (!PrepareFormat())
            return false;
        SetProgressRange(80);
        if (!LowLevelFormat())
            return false;
        return RestartAndCheck();
    }
}

bool TFlashEngine::PrepareFormat()
{
    TPortRecord& rec = *PortRecord;
    IdentifyAndLocateTables();
    if (rec.Passed == 0)
        return false;
    // Identification may have dropped chip enables.
    if (!ChipEnableListValid()) {
        SetResult(false, ErrNoValidBlock);
        return false;
    }
    const uint32_t n = rec.CeCount;
    SelectZone(false, 0, rec.CeList[0]);
    if (RunMode() != ModeLowLevelFormat) {   // the low-level format's scan has erased already
        // The blocks identification read from are passed over: the zone's new table erases them.
        TKeptBlocksHidden kept(*this);
        // Chip enable i of n owns the slice [i, i + 1) x 100 / n of the segment: half of it
        // is reported when its erase starts, all of it when the erase is done, so the gauge
        // only moves forward.
        for (uint32_t i = 0; i < n; i++) {
            uint8_t ce = rec.CeList[i];
            WindowReset = 1;
            if (!SelectChipEnable(ce))
                return false;
            SetProgress(static_cast<uint8_t>((i * 100 + 50) / n));
            if (!EraseAll(rec.Bitmaps[ce]))
                return false;
            SetProgress(static_cast<uint8_t>((i + 1) * 100 / n));
        }
    }
    if (n > 1 && !SelectChipEnable(rec.CeList[0]))
        return false;
    uint8_t fill[8];
    std::memset(fill, 0xFF, sizeof fill);
    if (!WriteExternalRam(Device, xram::FormatFill, sizeof fill, fill)) {
        SetResult(false, ErrWriteXram);
        return false;
    }
    SetProgress(100);   // the step ends its slice
    return true;
}

bool TFlashEngine::RestartDevice()
{
    const TPortRecord& rec = *PortRecord;
    const uint8_t ce = rec.CeList[0];
    uint8_t block[3];
    block[0] = ce < kMaxChipEnables && SystemZone < kMaxZones ? FirstBlocks[ce][SystemZone] : 0xFF;
    block[1] = static_cast<uint8_t>(SystemPage0 >> 8);
    block[2] = static_cast<uint8_t>(SystemPage0);
    if (!WriteExternalRam(Device, xram::RestartBlock, sizeof block, block)) {
        SetResult(false, ErrWriteXram);
        return false;
    }
    TPageBuffer page;
    if (!ReadPhyPage(Device, SystemZone * kZonePages, 1, page.data(), page.size(), SectorsPerPage())) {
        SetResult(false, ErrReboot);
        return false;
    }
    if (!RestartController(Device, rec.Flash.BusWidth, IdPageAddr)) {
        SetResult(false, ErrReboot);
        return false;
    }
    uint8_t status = 0;
    if (!GetLastResult(Device, status) || status == 0) {
        SetResult(false, ErrReboot);
        return false;
    }
    return true;
}

bool TFlashEngine::RestartAndCheck()
{
    TPortRecord& rec = *PortRecord;
    const bool check = PreloadCount.load() == 0 && rec.Settings.CdromAutorun == 0;
    // A run that failed before the check keeps that result whatever a retried check says.
    const bool failedBefore = rec.Passed == 0;
    const uint8_t earlierCode = rec.ErrorCode;
    int attempts = 2;
    for (;;) {
        if (!RestartDevice())
            return false;
        Sleep(kRestartPause);
        SetProgressRange(90);
        SetProgress(100);
        if (!check || VerifyFileSystem())
            break;
        if (attempts == 1)
            return false;
        if (failedBefore)
            rec.ErrorCode = earlierCode;
        else
            rec.Passed = 1;
        attempts = 1;
    }
    SetProgressRange(100);
    SetProgress(100);
    return true;
}

bool TFlashEngine::RunBadBlockCheck()
{
    TPortRecord& rec = *PortRecord;
    IdentifyAndLocateTables();   // its outcome shows through the pass flag
    rec.BadBlockCount = 0;
    SelectZone(false, 0, rec.CeList[0]);
    const uint32_t n = rec.CeCount <= kMaxChipEnables ? static_cast<uint32_t>(rec.CeCount) : kMaxChipEnables;
    for (uint32_t i = 0; i < n; i++) {
        uint8_t ce = rec.CeList[i];
        if (ce >= kMaxChipEnables) {
            SetResult(false, ErrNoValidBlock);
            return false;
        }
        if (!SelectChannelOrFail(ce) || !BadBlockCheck(rec.Bitmaps[ce]))
            return false;
    }
    if (n > 1 && !SelectChannelOrFail(rec.CeList[0]))
        return false;
    SetProgressRange(100);
    Sleep(kBadBlockCheckPause);
    SetProgress(100);
    return true;
}
