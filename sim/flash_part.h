// A NAND flash part as the simulator models it: its 6-byte ID and its geometry.
#pragma once
#include <cstdint>
#include <string>

struct TFlashDesc;

namespace sim {

constexpr uint32_t PagesPerBlock = 128;
constexpr uint32_t SectorBytes = 512;
constexpr uint32_t HeaderBytes = 512;
constexpr uint32_t ZonePages = 0x40000;

enum class IdGroup { None, A, B };

// Flash-ID group of the first four ID bytes: group A parts have no blocks behind the second
// half of every 4096 blocks, group B parts behind the second half of every 0x2000 blocks.
IdGroup GroupOfId(const uint8_t* id4);

struct FlashPart {
    uint8_t Id[6] = {0xEC, 0xDA, 0x10, 0x95, 0x00, 0x00};
    uint8_t SectorsPerPage = 4;  // 4, 8 or 16 (2, 4 and 8 KB pages)
    uint32_t CeSizeMB = 256;     // real capacity of one chip enable, as its description row says
    uint8_t Cell = 1;            // 1 MLC, 2 AGAND, 3 SLC (SLC use of MLC flash)
    uint8_t BusWidth = 8;        // bits of the flash bus: 8 or 16
    // The controller's flash mode for the part: 6 or 9 (a part of another mode takes whatever
    // the host sets for it).
    uint8_t FlashMode = 6;
    // The timing code of its description: 0x21 fast, 0x32 normal, anything else slow.
    uint8_t TimingCode = 0x32;
    std::string Name = "K9F2G08U0A";
    // 0: derived (see AddressPages); otherwise the row-address space in pages.
    uint32_t PagesOverride = 0;

    uint32_t PageBytes() const { return SectorsPerPage * SectorBytes; }
    // Bytes of one page transfer: the data sectors and the header sector.
    uint32_t TransferBytes() const { return PageBytes() + HeaderBytes; }
    IdGroup Group() const { return GroupOfId(Id); }
    // Pages of row-address space of one chip enable: the capacity in pages, twice that for
    // the flash-ID groups A and B (whose missing halves have no rows), 0x41200 for the part
    // 98 D5 94 32.
    uint32_t AddressPages() const;
    uint32_t Blocks() const { return (AddressPages() + PagesPerBlock - 1) / PagesPerBlock; }
    // Whether a row exists behind the page address.
    bool HasRows(uint32_t page) const;
    // Pages erased by one erase command: 64 for cell type 3 (SLC use of MLC flash erases
    // 64-page halves), 128 otherwise (an AGAND erase unit command erases its whole block).
    uint32_t ErasePages() const { return Cell == 3 ? 64 : PagesPerBlock; }
    // The fastest read/write timing the part keeps up with, as the controller's timing bits
    // (bits 0..1 of 0xFE00) state it: 2 for timing code 0x21, 1 for 0x32, 0 (the slowest)
    // otherwise.
    uint8_t FastestTiming() const { return TimingCode == 0x21 ? 2 : TimingCode == 0x32 ? 1 : 0; }
    // Empty when the part is usable, else why not.
    std::string Problem() const;
};

// A part from a flash description row as the file gives it (page size in KB, capacity per chip
// enable before the group doubling) and the two ID bytes the row lacks.
FlashPart PartFromFlashDesc(const TFlashDesc& row, uint8_t id4 = 0x00, uint8_t id5 = 0x00);

} // namespace sim
