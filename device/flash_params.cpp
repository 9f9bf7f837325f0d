/*
 * Resolves a device's four flash ID bytes to a parameter row and derives what the rest of the
 * program reads from it. LoadFlashParams searches the description rows from FlashTable, copies the
 * chosen row into the port record and publishes the page size and feature switches into the shared
 * atomics. ModuleTwoPlane later reads either the record's copy or those atomics. GetTimingClass
 * repeats the ID search on its own and falls back to the built-in FlashTypeTable only when the
 * description file gave no rows. The two text builders also store the raw capacity on the record.
 */
#include "device/flash_params.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "device/cmd.h"

// The search stops at the first matching row, so where two rows compare the same bytes only the
// earlier one counts. Rows with IdLength 2 compare just the first two bytes. The final row
// compares all four bytes, so it matches only a flash that answers 0xFF four times.
const TFlashTypeEntry FlashTypeTable[kFlashTypeCount] = {
    {4, {0xEC, 0x76, 0xA5, 0xC0}, 0x32, 0, "K9F1208U0M"},
    {4, {0xEC, 0x79, 0xA5, 0xC0}, 0x32, 0, "K9K1G08U0M"},
    {4, {0xEC, 0xF1, 0x80, 0x15}, 0x32, 0, "K9F1G08U0X"},
    {4, {0xEC, 0xDA, 0xC1, 0x15}, 0x32, 1, "K9K2G08U0M"},
    {4, {0xEC, 0xDA, 0x80, 0x15}, 0x32, 1, "K9F2G08U0M"},
    {4, {0xEC, 0xDA, 0x10, 0x95}, 0x32, 0, "K9F2G08U0A"},
    {4, {0xEC, 0xDC, 0xC1, 0x15}, 0x32, 0, "K9K4G08U0X"},
    {4, {0xEC, 0xDC, 0x10, 0x95}, 0x32, 0, "K9F4G08U0X"},
    {4, {0xEC, 0xD3, 0x51, 0x95}, 0x32, 0, "K9K8G08U0X"},
    {4, {0xEC, 0xDC, 0x14, 0x25}, 0x32, 0, "K9G4G08U0X"},
    {4, {0xEC, 0xD3, 0x55, 0x25}, 0x32, 0, "K9L8G08U0X"},
    {4, {0xEC, 0xD3, 0x14, 0x25}, 0x32, 0, "K9G8G08U0X"},
    {4, {0xEC, 0xD5, 0x55, 0x25}, 0x32, 0, "K9LAG08U0X"},
    {4, {0x2C, 0xDA, 0x80, 0x15}, 0x42, 0, "MT29F2G08AAX"},
    {4, {0x2C, 0xDC, 0x80, 0x15}, 0x42, 0, "MT29F4G08BAX"},
    {4, {0xAD, 0x79, 0xA5, 0x00}, 0x42, 0, "HY27UA081G1X"},
    {4, {0xAD, 0xF1, 0x80, 0x15}, 0x42, 0, "HY27UF081G2X"},
    {4, {0xAD, 0xDA, 0x80, 0x15}, 0x42, 0, "HY27UF082G2X"},
    {4, {0xAD, 0xDA, 0x80, 0x1D}, 0x42, 0, "HY27UF082G2X"},
    {4, {0xAD, 0xDC, 0x80, 0x15}, 0x42, 0, "HY27UG084G2X"},
    {4, {0xAD, 0xD3, 0x80, 0x15}, 0x42, 0, "HY27UH088G2X"},
    {4, {0xAD, 0xDC, 0x84, 0x25}, 0x42, 0, "HY27UT084G2X"},
    {4, {0xAD, 0xDC, 0x80, 0x95}, 0x42, 0, "HY27UF084G2X"},
    {4, {0x20, 0xF1, 0x80, 0x15}, 0x42, 0, "NAND01GW3B"},
    {4, {0x20, 0xDA, 0x80, 0x15}, 0x42, 0, "NAND02GW3B"},
    {4, {0x20, 0xDC, 0x80, 0x15}, 0x42, 0, "NAND04GW3B"},
    {4, {0x20, 0xD3, 0x80, 0x15}, 0x42, 0, "NAND08GW3B"},
    {4, {0x07, 0x01, 0x07, 0x01}, 0x42, 0, "HN29V1G91T"},
    {4, {0x07, 0x29, 0x07, 0x29}, 0x42, 0, "R1FV04G13R"},
    {4, {0x98, 0x76, 0xA5, 0xC0}, 0x42, 0, "TC58DVM92AX"},
    {4, {0x98, 0x79, 0xA5, 0xC0}, 0x42, 0, "TC58DVG02AX"},
    {2, {0x98, 0xF1, 0xFF, 0xFF}, 0x42, 0, "TH58NVG0S3X"},
    {4, {0x98, 0xDA, 0x81, 0x95}, 0x42, 0, "TH58NVG1S3X"},
    {2, {0x98, 0xDC, 0xFF, 0xFF}, 0x42, 0, "TH58NVG2S3X"},
    {2, {0x98, 0xD3, 0xFF, 0xFF}, 0x42, 0, "TH58NVG3S3X"},
    {2, {0x98, 0xF1, 0xFF, 0xFF}, 0x42, 0, "TC58NVG0D4X"},
    {4, {0x98, 0xDA, 0x84, 0xA5}, 0x42, 0, "TC58NVG1D4X"},
    {2, {0x98, 0xDC, 0xFF, 0xFF}, 0x42, 0, "TC58NVG2D4X"},
    {2, {0x98, 0xD3, 0xFF, 0xFF}, 0x42, 0, "TC58NVG3D4X"},
    {4, {0xFF, 0xFF, 0xFF, 0xFF}, 0x42, 0, "UNKNOWN FLASH TYPE"},
};

namespace {

// Exact four-byte IDs whose chip-enable size LoadFlashParams doubles; each group entry is compared
// on all four bytes.
const uint8_t GroupA[8][4] = {
    {0x45, 0xC7, 0x95, 0x32}, {0x45, 0xCE, 0x96, 0x32}, {0x45, 0xC5, 0x92, 0x95},
    {0x45, 0xC5, 0x92, 0xD5}, {0x45, 0xB5, 0x95, 0xA5}, {0x45, 0xB5, 0x95, 0xE5},
    {0x45, 0xC5, 0x95, 0xA5}, {0x45, 0xC5, 0x95, 0xE5},
};
const uint8_t GroupB[1][4] = {
    {0x45, 0xB7, 0x96, 0xA5},
};

// A row holds four ID bytes: a length from the description file is bounded to 0..4, so a
// row never compares bytes it does not hold (0 or less matches every flash).
bool IdMatches(int32_t idLength, const uint8_t* rowId, const uint8_t* flashId)
{
    // Example: an IdLength of 7 compares four bytes, and an IdLength of 2 compares only the first
    // two.
    size_t n = static_cast<size_t>(std::clamp<int32_t>(idLength, 0, 4));
    return std::memcmp(rowId, flashId, n) == 0;
}

} // namespace

bool IsFlashIdGroupA(const uint8_t* id4)
{
    for (const auto& id : GroupA)
        if (std::memcmp(id, id4, 4) == 0)
            return true;
    return false;
}

bool IsFlashIdGroupB(const uint8_t* id4)
{
    for (const auto& id : GroupB)
        if (std::memcmp(id, id4, 4) == 0)
            return true;
    return false;
}

bool LoadFlashParams(TPortRecord& record)
{
    const std::vector<TFlashDesc>& table = FlashTable();
    if (table.empty())
        return false;

    // FlashIdSelect[0] holds 0xFF when no part is forced. Otherwise a row must match both the ID
    // and the 18 blank-padded characters of FlashNameSelect.
    const bool forced = FlashIdSelect[0] != 0xFF;
    // The default is the last row, used when no row passes both tests. This includes a forced name
    // that no row with this ID carries.
    const TFlashDesc* row = &table.back();
    for (const TFlashDesc& candidate : table) {
        if (!IdMatches(candidate.IdLength, candidate.Id, record.FlashId))
            continue;
        if (forced && std::memcmp(candidate.Name, FlashNameSelect, kFlashNameSelectSize) != 0)
            continue;
        row = &candidate;
        break;
    }

    record.Flash = *row;
    if (IsFlashIdGroupA(record.FlashId) || IsFlashIdGroupB(record.FlashId)) {
        // Parts of the groups carry twice the row's chip-enable capacity.
        int64_t doubled = 2 * static_cast<int64_t>(record.Flash.CeSizeMB);
        // The doubled size is clamped to the int32 range. Example: a CeSizeMB of 1500000000
        // doubles to 3000000000, which is stored as 2147483647.
        record.Flash.CeSizeMB = static_cast<int32_t>(
            std::clamp<int64_t>(doubled, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    }
    // The row's PageSize is doubled into both the global and the record, so record.Flash.PageSize
    // is in sectors from here on. Example: a row value of 4 gives 8. A later call copies the row
    // again first, so it never doubles twice.
    PageSectors = static_cast<uint8_t>(2 * record.Flash.PageSize);
    record.Flash.PageSize = static_cast<uint8_t>(2 * record.Flash.PageSize); // now sectors per page

    uint8_t cell = record.Flash.CellType;
    // A CellType outside 1..3 leaves the record's previous CellType in place.
    if (cell == 1 || cell == 2 || cell == 3)
        record.CellType = cell;

    // Both sets are published whatever the port's FlashTypeSel is.
    for (int set = 0; set < 2; set++)
        for (int k = 0; k < 6; k++)
            FlashFeatureSets[set][k] = record.Flash.Features[set][k];
    // With AdvancedUnlock nonzero, ActiveFeatures keeps its previous values; only with 0 does the
    // selected set of this row overwrite them.
    if (record.Settings.AdvancedUnlock == 0) {
        int set = FeatureSetIndex(record.Settings.FlashTypeSel);
        for (int k = 0; k < 6; k++)
            ActiveFeatures[k] = record.Flash.Features[set][k];
    }
    // Example: Features[0][1] = 0 and Features[1][1] = 3 give FeatureAvailable[1] = 1.
    for (int k = 0; k < 6; k++)
        FeatureAvailable[k] = (record.Flash.Features[0][k] != 0 || record.Flash.Features[1][k] != 0) ? 1 : 0;
    return true;
}

// Searches the same rows as LoadFlashParams, but ignores the forced name and never falls back to
// the last row. An ID without a matching row gives 12. Only an empty description table sends the
// search to FlashTypeTable.
uint8_t GetTimingClass(const TPortRecord& record)
{
    const std::vector<TFlashDesc>& table = FlashTable();
    if (!table.empty()) {
        for (const TFlashDesc& row : table)
            if (IdMatches(row.IdLength, row.Id, record.FlashId))
                return TimingClassOfCode(row.TimingCode);
        return 12;
    }
    for (const TFlashTypeEntry& entry : FlashTypeTable)
        if (IdMatches(entry.IdLength, entry.Id, record.FlashId))
            return TimingClassOfCode(entry.TimingCode);
    return 12;
}

std::string GetCapacityText(TPortRecord& record)
{
    // Computed in 64 bits: a chip-enable size from the description file can be anything.
    int64_t capacity = static_cast<int64_t>(record.CeCount.load()) * record.Flash.CeSizeMB;
    // A negative product, from a negative CeSizeMB, is stored as 0. Example: CeCount 2 and
    // CeSizeMB 1024 store 2048 and end the text with "(2048M) ".
    record.RawCapacityMB = static_cast<uint64_t>(std::max<int64_t>(capacity, 0));
    return FieldText(record.Flash.Name) + "(" + std::to_string(record.RawCapacityMB) + "M) ";
}

std::string GetDeviceInfoText(TPortRecord& record)
{
    std::string text = "ChNum = " + std::to_string(record.CeCount.load()) + ", ( ";
    for (int i = 0; i < 4; i++) {
        // Three characters (two uppercase hex digits and a space) plus the terminator fill the
        // four bytes of hex exactly.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", record.FlashId[i]);
        text += hex;
    }
    return text + ")  " + GetCapacityText(record);
}

bool ModuleTwoPlane(const TPortRecord& record, bool mixedFlash, uint8_t flashTypeSel)
{
    // With mixed flash the answer comes from this record's own row copy. Otherwise it comes from
    // ActiveFeatures, which all ports share.
    if (mixedFlash)
        return record.Flash.Features[FeatureSetIndex(flashTypeSel)][FeatureTwoPlane] != 0;
    return ActiveFeatures[FeatureTwoPlane] != 0;
}
