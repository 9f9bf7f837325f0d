// Flash parameters: matching a device's flash ID against the description rows, the flash
// capability switches it publishes, the timing class with its built-in fallback table, the
// flash-ID groups and the port's display texts.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "records/port_record.h"

// Capability globals of the most recently matched device. The main thread writes them on
// identification (also while ports run); workers and the options dialog read them.
extern std::atomic<uint8_t> PageSectors;              // sectors per page (4, 8, 16); 0 before any
extern std::atomic<uint8_t> Bus16Flash;               // 1 for a 16-bit flash bus
extern std::atomic<uint8_t> FlashFeatureSets[2][6];   // [0] Normal Flash, [1] Down Grade Flash
extern std::atomic<uint8_t> ActiveFeatures[6];        // the switches in force
extern std::atomic<uint8_t> FeatureAvailable[6];      // 1 where either set has the switch

// Feature switch elements.
constexpr int FeatureCacheProgram = 0;        // single-plane cache program
constexpr int FeatureTwoPlane = 1;            // two-plane operation
constexpr int FeatureTwoPlaneCacheProgram = 2;

// The "SanDisk Flash" check box of the main window: a revision-B device then uses only the
// first flash channel found.
extern std::atomic<uint8_t> SanDiskFlash;

// The options dialog's forced flash part: the first 18 characters of the chosen line,
// blank-padded. Compared with the rows' names while FlashIdSelect[0] is not 0xFF.
constexpr int kFlashNameSelectSize = 18;
extern char FlashNameSelect[kFlashNameSelectSize];

// Which of a row's two feature sets a FlashTypeSel value selects: 1 is Down Grade Flash,
// every other value reads as Normal Flash.
constexpr int FeatureSetIndex(uint8_t flashTypeSel) { return flashTypeSel == 1 ? 1 : 0; }

// The two-plane switch a port's firmware images are chosen by: with mixed flash the port's own
// row (the set flashTypeSel selects), otherwise the switches in force (ActiveFeatures).
bool ModuleTwoPlane(const TPortRecord& record, bool mixedFlash, uint8_t flashTypeSel);

// The built-in flash part table, searched only by GetTimingClass and only when the
// description file gave no rows.
struct TFlashTypeEntry {
    int32_t IdLength;     // 4 or 2 leading ID bytes compared
    uint8_t Id[4];        // 0xFF where fewer are compared
    uint8_t TimingCode;
    uint8_t Flag;         // set on two rows; read by no operation
    const char* Name;     // read by no operation
};
constexpr int kFlashTypeCount = 40;
extern const TFlashTypeEntry FlashTypeTable[kFlashTypeCount];

bool IsFlashIdGroupA(const uint8_t* id4);
bool IsFlashIdGroupB(const uint8_t* id4);

// Matches the record's FlashId against FlashTable and copies the row into record.Flash
// (page size turned into sectors per page, the chip-enable size doubled for groups A and B);
// sets CellType and the capability globals. No matching row: the last row. Returns false,
// leaving everything untouched, when the table has no rows.
bool LoadFlashParams(TPortRecord& record);

// 4, 8 or 12: the read/write timing class of the record's flash.
uint8_t GetTimingClass(const TPortRecord& record);
// Timing code to class: 0x21 -> 4, 0x32 -> 8, anything else -> 12.
constexpr uint8_t TimingClassOfCode(uint8_t code) { return code == 0x21 ? 4 : code == 0x32 ? 8 : 12; }

// Stores RawCapacityMB = CeCount x Flash.CeSizeMB and returns the name, "(", that capacity
// and "M) ".
std::string GetCapacityText(TPortRecord& record);
// "ChNum = <CeCount>, ( EC DA 10 95 )  " followed by GetCapacityText.
std::string GetDeviceInfoText(TPortRecord& record);
