// The production record: 128 bytes in the primary bad-block-table page of every chip enable
// and zone (data offset 0x200). The device firmware copies it to external RAM 0xA600, where
// GetMastrelInfo reads it. Multi-byte values are big-endian, bytes no field covers are 0xFF.
// This library holds the layout only, so that the writer and the viewer share one set of
// offsets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/clock.h"

constexpr size_t kProductionRecordSize = 128;

// Offsets and widths within the record.
constexpr size_t kRecFirstAreaSize = 0;       // 2 bytes
constexpr size_t kRecSecondAreaSize = 2;      // 2 bytes
constexpr size_t kRecToolVersion = 16;        // text and NUL
constexpr size_t kRecToolVersionWidth = 31;
constexpr size_t kRecChipRev = 47;
constexpr size_t kRecCeCount = 48;
constexpr size_t kRecBusWidth = 49;
constexpr size_t kRecCellType = 50;
constexpr size_t kRecPageSectors = 51;
constexpr size_t kRecFlashForm = 52;
constexpr size_t kRecTestLevel = 53;
constexpr size_t kRecEccBits = 54;
constexpr size_t kRecCacheProg = 55;
constexpr size_t kRecTwoPlane = 56;
constexpr size_t kRecTwoPlaneCacheProg = 57;
constexpr size_t kRecFormatMode = 58;
constexpr size_t kRecTimingCode = 59;
constexpr size_t kRecDynamicCodeName = 64;    // 16 bytes
constexpr size_t kRecDynamicCodeNameWidth = 16;
constexpr size_t kRecProductionTime = 96;     // text and NUL
constexpr size_t kRecProductionTimeWidth = 31;

// FirstAreaSize of a device without any record.
constexpr uint16_t kNoProductionRecord = 0xFFFF;

// The tool version the record carries: major version as one hexadecimal digit, ".", minor
// version as two hexadecimal digits, "a", a blank and the build stamp.
constexpr uint32_t kToolMajorVersion = 3;
constexpr uint32_t kToolMinorVersion = 0x35;
constexpr const char* kToolBuildStamp = "2009/07/22 1428";
std::string ToolVersionText();

// The production time as the record stores it: "YYYY/MM/DD HH:MM:SS", 19 ASCII characters.
std::string ProductionTimeText(const platform::LocalDateTime& t);

struct TProductionRecord {
    uint16_t FirstAreaSize = kNoProductionRecord;
    uint16_t SecondAreaSize = 0xFFFF;
    std::string ToolVersion;            // at most 30 characters are stored
    uint8_t ChipRev = 0xFF;
    uint8_t CeCount = 0xFF;
    uint8_t BusWidth = 0xFF;
    uint8_t CellType = 0xFF;
    uint8_t PageSectors = 0xFF;
    uint8_t FlashForm = 0xFF;
    uint8_t TestLevel = 0xFF;
    uint8_t EccBits = 0xFF;
    uint8_t CacheProg = 0xFF;
    uint8_t TwoPlane = 0xFF;
    uint8_t TwoPlaneCacheProg = 0xFF;
    uint8_t FormatMode = 0xFF;
    uint8_t TimingCode = 0xFF;
    uint8_t DynamicCodeName[kRecDynamicCodeNameWidth] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::string ProductionTime;         // at most 30 characters are stored
};

// Writes the 128 record bytes: 0xFF everywhere, then the fields. Texts are cut to their
// field less the NUL.
void EncodeProductionRecord(const TProductionRecord& record, uint8_t (&out)[kProductionRecordSize]);

// Reads the fields back. Texts end at their first NUL and never run past their field; a text
// field whose first byte is 0xFF reads as empty.
TProductionRecord DecodeProductionRecord(const uint8_t (&bytes)[kProductionRecordSize]);

// The text of a field: the bytes up to the first NUL, at most `width` of them.
std::string RecordText(const uint8_t (&bytes)[kProductionRecordSize], size_t offset, size_t width);
