// The record of one of the sixteen ports: the device's job between the console, device
// access and the worker thread.
#pragma once
#include <cstdint>

#include "platform/drives.h"
#include "records/flash_desc.h"
#include "records/option_settings.h"
#include "records/relaxed_atomic.h"

// One bit per block of a chip enable: bit (block AND 7) of byte (block >> 3), 1 = good.
struct TBlockBitmap {
    uint8_t Bits[4096] = {};
};

constexpr int kPortCount = 16;
constexpr int kMaxChipEnables = 8;

struct TPortRecord {
    uint8_t Ready = 0;
    uint8_t Passed = 0;
    uint8_t FamilyFlag = 1;
    uint8_t ErrorCode = 0;
    platform::DeviceHandle Device;             // none = not open
    RelaxedAtomic<uint8_t> PortNo = 0;          // read by the progress handler
    uint8_t FlashId[6] = {};
    RelaxedAtomic<uint8_t> CeCount = 0;         // read by the run timer
    uint8_t DetectedCeCount = 0xFF;
    uint8_t ZoneGroups = 0;
    TBlockBitmap Bitmaps[kMaxChipEnables];      // indexed by chip-enable number
    uint64_t RawCapacityMB = 0;                 // CeCount x Flash.CeSizeMB, 64-bit
    TOptionSettings Settings;
    uint8_t BinResult = 0x11;
    uint32_t CapacityMB = 0;
    uint32_t DiskSizeMB = 0;
    RelaxedAtomic<uint32_t> BlocksPerCe = 0;    // read by the run timer
    RelaxedAtomic<uint32_t> BadBlockCount = 0;  // read by the run timer
    char SerialNo[20] = {};
    uint8_t ChipRev = 0;
    RelaxedAtomic<uint8_t> CellType = 0;        // read by the run timer
    uint8_t CeList[8] = {};
    char DeviceSerial[22] = {};
    TFlashDesc Flash;
    uint8_t PortIndex = 0;

    TPortRecord() = default;
    explicit TPortRecord(uint8_t portNo) : PortNo(portNo) {}
};

// Sets the sixteen records of the main window to their initial values: Ready 0, FamilyFlag 1,
// PortNo the index, DetectedCeCount 0xFF, BinResult 0x11, Device none, everything else 0.
void InitPortRecords(TPortRecord (&ports)[kPortCount]);
