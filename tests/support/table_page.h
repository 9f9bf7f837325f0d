// The bad-block-table page and the production record read back from the flash, for tests
// that judge what a run left on a device. Written from the page format itself (the table of
// fields and their places), not from the engine's writers, so the two disagree when either is
// wrong.
//
// A page is handed in as a read returns it: the data sectors first, then the 512-byte header.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The 128-byte production record at data offset 0x200 of a primary table page.
struct RecordView {
    uint16_t FirstAreaSize = 0;    // big-endian at 0
    uint16_t SecondAreaSize = 0;   // big-endian at 2
    std::string ToolVersion;       // NUL-terminated at 16, at most 31 bytes with the NUL
    uint8_t ChipRev = 0;           // 47
    uint8_t CeCount = 0;           // 48
    uint8_t BusWidth = 0;          // 49
    uint8_t CellType = 0;          // 50
    uint8_t PageSectors = 0;       // 51
    uint8_t FlashForm = 0;         // 52
    uint8_t TestLevel = 0;         // 53
    uint8_t EccBits = 0;           // 54
    uint8_t CacheProg = 0;         // 55
    uint8_t TwoPlane = 0;          // 56
    uint8_t TwoPlaneCacheProg = 0; // 57
    uint8_t FormatMode = 0;        // 58
    uint8_t TimingCode = 0;        // 59
    std::vector<uint8_t> DynamicCodeName;   // 64..79
    std::string ProductionTime;    // NUL-terminated at 96, at most 31 bytes with the NUL
    // Record offsets that no field covers (4..15, 60..63, 80..95, and the bytes after each
    // text's NUL within its field) and that do not hold 0xFF.
    std::vector<size_t> Stray;
};
RecordView DecodeRecord(const uint8_t* record);

struct TablePageView {
    // Header bytes 2 and 3 are 0xFF and byte 4 is the table tag 0xF9: what every reader of the
    // table area takes for a table page.
    bool IsTable = false;
    std::vector<uint8_t> Bitmap;   // the zone's slice: the first `sliceBytes` data bytes
    RecordView Record;             // primary page: data 0x200..0x27F
    // The CD-ROM table pointer at data 0x280: chip enable, then a big-endian 32-bit page;
    // present unless the five bytes are 0xFF.
    bool HasCdPointer = false;
    uint8_t CdCe = 0xFF;
    uint32_t CdPage = 0xFFFFFFFF;
    // Backup page: header bytes 16..17 (big-endian capacity in MB) and byte 20.
    uint16_t BackupCapacity = 0;
    uint8_t BackupByte20 = 0;
    // Data offsets outside the slice, the record and the pointer that do not hold 0xFF.
    std::vector<size_t> StrayData;
};
// `dataBytes` is sectors per page x 512; `sliceBytes` 256, or 512 on the primary page of the
// chip enable of flash 98 D5 94 32.
TablePageView DecodeTablePage(const std::vector<uint8_t>& page, uint32_t dataBytes, uint32_t sliceBytes = 256);

} // namespace testsupport
