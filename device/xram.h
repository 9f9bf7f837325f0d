// The controller's external-RAM map: every address that Mastrel and GetMastrelInfo touch,
// in one place. Each address travels high byte first in the command bytes of
// WriteExternalRam, ReadExternalRam and JumpToAddress; the users of an address decide the
// values and the order of their accesses.
#pragma once
#include <cstdint>

namespace xram {

// Program areas. A 512-byte controller program is written to one of them and started there;
// the run set-up also writes and starts its 13-byte set-up code at ProgramArea.
constexpr uint16_t ProgramArea = 0xA000;
constexpr uint16_t SecondProgramArea = 0xA200;   // channel check; revision-C LED speed program
constexpr uint32_t ProgramSize = 512;

// Flash registers of the program area's configuration block.
constexpr uint16_t SectorsPerPage = 0xA400;      // every chip revision but A
constexpr uint16_t SectorsPerPageRevA = 0xA402;  // chip revision A (code 2)
constexpr uint16_t ZoneGroupMark = 0xA405;       // 0xFF, written last with more than one zone group
constexpr uint16_t ZoneGroupValue = 0xA406;      // 4 bytes, most significant first
constexpr uint16_t TablePointerA = 0xA43A;       // 4 bytes: 00 00 and a page number
constexpr uint16_t TablePointerB = 0xA43D;       // the same 4 bytes
constexpr uint16_t TablePointerClear = 0xA444;   // 2 bytes 00 00
constexpr uint16_t TablePointerRepeatA = 0xA447; // 2 bytes: one byte repeated
constexpr uint16_t TablePointerRepeatB = 0xA44A; // the same 2 bytes
// Revision B writes TablePointerA, TablePointerClear and TablePointerRepeatA; revision C
// TablePointerB, this one (00 00 at revision B's repeat address) and TablePointerRepeatB.
constexpr uint16_t TablePointerClearRevC = 0xA447;
constexpr uint16_t FlashModeCodeRevA = 0xA44F;   // 0x0E flash mode 6, 0x16 flash mode 9
constexpr uint16_t FlashModeCodeRevB = 0xA452;
constexpr uint16_t FlashModeCode = 0xA460;       // every other revision

// Parameter and result block of the controller programs (1 to 36 bytes).
constexpr uint16_t ParamBlock = 0xA500;
// The controller's copy of the production record (128 bytes); read by the viewer only.
constexpr uint16_t ProductionRecordCopy = 0xA600;
constexpr uint32_t ProductionRecordCopySize = 128;

// Controller configuration.
constexpr uint16_t ConfigByte = 0xB11F;          // bit 3 cleared, bit 4 by the flash type
constexpr uint16_t ControllerConfig0 = 0xB123;   // first byte of ControllerConfig
constexpr uint16_t ControllerConfig1 = 0xB125;   // second byte of ControllerConfig
constexpr uint16_t ConfigByte2 = 0xB1D9;         // bit 4 cleared by the run

// Page buffer of the pattern programs: sector k of the test page at PageBuffer + 512 x k
// (the header sector follows the data sectors).
constexpr uint16_t PageBuffer = 0xB200;
constexpr uint16_t PageBufferSector(uint8_t k) { return static_cast<uint16_t>(PageBuffer + 512u * k); }

// The viewer rejects a device whose first four bytes here read 11 19 10 10.
constexpr uint16_t RejectMarker = 0xB248;
constexpr uint32_t RejectMarkerSize = 128;

// Restart block: one byte, then a 16-bit value high byte first.
constexpr uint16_t RestartBlock = 0xB800;

// Flash interface registers.
constexpr uint16_t FlashTiming = 0xFE00;         // bits 0..1 from the timing class, 2..7 kept
constexpr uint16_t FlashAutoFix = 0xFE01;        // 0x40 Auto, 0x00 Fix
constexpr uint16_t FlashBus16 = 0xFE02;          // 1 for a 16-bit bus
constexpr uint16_t FlashModeReg = 0xFE03;        // bit 6 flash mode 9; scan and test bits
constexpr uint16_t FormatFill = 0xFE30;          // eight 0xFF bytes before a format
constexpr uint16_t ScanSwitch = 0xFE70;          // 1 before a scan step, 0 after it
constexpr uint16_t RandomSeedBytes = 0xFE71;     // six random bytes before a random program

// The registers that differ by chip revision code (2 = V1.2A, 3 = V1.2B, any other).
constexpr uint16_t SectorsPerPageRegister(uint8_t chipRev)
{
    return chipRev == 2 ? SectorsPerPageRevA : SectorsPerPage;
}
constexpr uint16_t FlashModeCodeRegister(uint8_t chipRev)
{
    return chipRev == 2 ? FlashModeCodeRevA : chipRev == 3 ? FlashModeCodeRevB : FlashModeCode;
}

} // namespace xram
