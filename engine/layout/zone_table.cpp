// The zone-table block's pages.
#include "engine/layout/zone_table.h"

#include <cstring>

#include "platform/bytes.h"

// Only the tag is set in the header; all kPageDataMax data bytes are zero.
void EncodeZoneTablePage(TPageBuffer& buffer)
{
    // Each encoder starts from a cleared buffer, so nothing of a page encoded earlier in the same
    // buffer survives.
    ClearPageBuffer(buffer);
    HeaderOf(buffer)[kHdrTag] = TagZoneTable;
    std::memset(DataOf(buffer), 0x00, kPageDataMax);
}

// The stored count is `groups` as given, not `count`; entries past the fourth are dropped.
void EncodeZoneGroupTablePage(uint16_t groups, const TGroupSectors* entries, size_t count, TPageBuffer& buffer)
{
    ClearPageBuffer(buffer);
    HeaderOf(buffer)[kHdrTag] = TagZoneGroupTable;
    uint8_t* data = DataOf(buffer);
    platform::PutBe16(data + kZgtCount, groups);
    std::memset(data + kZgtZeros, 0x00, kZgtEntries - kZgtZeros);
    // Entry g sits at data byte 8 + 8g, with its end sector four bytes later: g = 3 takes bytes
    // 32..39, the last ones written.
    for (size_t g = 0; g < count && g < kMaxZoneGroupEntries; g++) {
        platform::PutBe32(data + kZgtEntries + kZgtEntrySize * g, entries[g].First);
        platform::PutBe32(data + kZgtEntries + kZgtEntrySize * g + 4, entries[g].End);
    }
}

bool EncodeSysPointerTable(const TSysPointer* entries, size_t count, uint8_t (&table)[kSysPointerTableSize])
{
    std::memset(table, 0x00, sizeof table);
    size_t at = 0;
    for (size_t i = 0; i < count; i++) {
        if (!entries[i].Written)
            continue;
        // This is reached only when a 65th written entry turns up, so exactly 64 written entries
        // still succeed; the partly filled table is wiped.
        if (at == kSysPointerEntries) {
            std::memset(table, 0x00, sizeof table);
            return false;
        }
        // Entries pack by their written position, not by input index; bytes 6..7 of each entry
        // stay zero.
        uint8_t* e = table + at * kSysPointerEntrySize;
        e[kSptCe] = entries[i].Ce;
        e[kSptDataHigh] = entries[i].DataHigh;
        platform::PutBe16(e + kSptSystemPage, entries[i].SystemPage);
        platform::PutBe16(e + kSptMapStart, entries[i].MapStart);
        at++;
    }
    return true;
}

void EncodeSysPointerPage(const uint8_t (&table)[kSysPointerTableSize], TPageBuffer& buffer)
{
    ClearPageBuffer(buffer);
    HeaderOf(buffer)[kHdrTag] = TagSysPointerTable;
    std::memcpy(DataOf(buffer), table, sizeof table);
}

void EncodeBitmapCopyPage(const uint8_t (&slice)[kBitmapCopySize], TPageBuffer& buffer)
{
    ClearPageBuffer(buffer);
    // The bitmap copy carries the TagBadBlockTable tag.
    HeaderOf(buffer)[kHdrTag] = TagBadBlockTable;
    std::memcpy(DataOf(buffer), slice, sizeof slice);
}
