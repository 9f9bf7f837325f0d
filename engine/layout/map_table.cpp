// Packing the map and its index, and the map-table page.
#include "engine/layout/map_table.h"

#include <cstring>

#include "platform/bytes.h"

// A raw group of 512 bytes packs into a 256-byte record, so a map page of S x 512 bytes holds S x
// 2 records. For 3 pages of 8 sectors, 48 groups need 24576 raw bytes. The product is taken in 64
// bits so it cannot wrap.
bool MapPackFits(uint32_t mapPages, uint8_t sectorsPerPage, size_t mapBytes)
{
    const uint64_t groups = uint64_t(mapPages) * sectorsPerPage * 2;
    return groups * kMapGroupBytes <= mapBytes;
}

void PackMap(uint8_t* map, size_t groups, bool twoPlane)
{
    // savedBase keeps the first entry of the latest even group whose first entry is written. armed
    // lets only the first group with an unwritten first entry be considered, whether or not it is
    // odd.
    uint8_t savedBase[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    bool armed = true;
    for (size_t k = 0; k < groups; k++) {
        uint8_t* raw = map + kMapGroupBytes * k;
        uint8_t record[kMapRecordSize];
        std::memset(record, 0xFF, sizeof record);
        std::memcpy(record + kMapRecFirstEntry, raw, 4);
        const bool firstWritten = raw[0] != 0xFF;
        if (firstWritten && k % 2 == 0)
            std::memcpy(savedBase, raw, 4);
        if (twoPlane && !firstWritten && armed) {
            if (k % 2 == 1)
                std::memcpy(record + kMapRecFirstEntry, savedBase, 4);
            armed = false;
        }
        for (size_t i = 0; i < kMapGroupEntries; i++) {
            const uint8_t* entry = raw + 4 * i;
            if (entry[0] == 0xFF)
                continue;
            // Entry i clears the low nibble of flag byte i / 2 when i is even and the high nibble
            // when odd; entry[3] is the lowest byte of the big-endian page.
            record[kMapRecFlags + i / 2] &= (i % 2 == 0) ? 0xF0 : 0x0F;
            record[kMapRecLowBytes + i] = entry[3];
        }
        // Record k lands at 256 k, inside groups already packed, so this group is cleared before
        // its record is copied; for k = 0 the record overwrites the group's own first half.
        std::memset(raw, 0xFF, kMapGroupBytes);
        std::memcpy(map + kMapRecordSize * k, record, sizeof record);
    }
}

void MarkIndexRuns(uint8_t (&index)[kPackedIndexBytes])
{
    for (size_t g = 0; g < kPackedIndexBytes; g += kIndexGroupBytes) {
        uint8_t* group = index + g;
        uint32_t highest = 0;
        uint32_t count = 0;
        for (size_t i = 0; i < kIndexGroupEntries; i++) {
            const uint8_t* e = group + 2 * i;
            // An entry counts when it is written and its low byte is not below the highest so far:
            // low bytes 5, 6, 7 give count 3 and a first byte of 8.
            if (platform::GetBe16(e) == 0xFFFF || e[1] < highest)
                continue;
            highest = e[1];
            count++;
        }
        if (count == 0)
            continue;
        if (count == 1)
            std::memcpy(group + 2, group, 2);
        group[0] = static_cast<uint8_t>(highest + 1);
    }
}

void PackIndex(uint8_t (&index)[kPackedIndexBytes])
{
    for (size_t g = 0; g < kPackedIndexBytes; g += kIndexGroupBytes) {
        uint8_t* group = index + g;
        if (group[0] == 0xFF)
            continue;
        uint8_t record[kIndexGroupBytes];
        std::memset(record, 0xFF, sizeof record);
        record[kIdxRecCount] = group[0];
        record[kIdxRecHigh1] = group[2];
        record[kIdxRecHigh2] = group[2];
        // Taken from the first byte and wrapped at 32: 32 stays 32, 33 gives 1.
        record[kIdxRecRunLength] = group[0] == 0 ? 0 : static_cast<uint8_t>((group[0] - 1) % 32 + 1);
        for (size_t i = 0; i < kIndexGroupEntries; i++)
            record[kIdxRecLowBytes + i] = group[2 * i + 1];
        std::memcpy(group, record, sizeof record);
    }
}

void PackedIndexOf(const uint8_t* index, uint8_t (&out)[kPackedIndexBytes])
{
    if (index != nullptr)
        std::memcpy(out, index, sizeof out);
    else
        std::memset(out, 0xFF, sizeof out);
    // A null index packs to all 0xFF, since no group gets marked.
    MarkIndexRuns(out);
    PackIndex(out);
}

void EncodeMapTablePage(const uint8_t* packed, uint32_t j, uint8_t sectorsPerPage, TPageBuffer& buffer)
{
    ClearPageBuffer(buffer);
    uint8_t* header = HeaderOf(buffer);
    header[kHdrAddress] = TagMapTable;
    platform::PutBe16(header + kMapHdrIndex, static_cast<uint16_t>(j));
    header[kHdrTag] = TagMapTable;
    platform::PutBe16(header + kMapHdrIndexCopy, static_cast<uint16_t>(j));
    // j = 0x0103 puts 01 03 at bytes 2..3 and 0x04 at byte 52.
    header[kMapHdrIndexSum] = static_cast<uint8_t>(header[kMapHdrIndex] + header[kMapHdrIndex + 1]);
    const size_t bytes = size_t(sectorsPerPage) * kSectorSize;
    // With 8 sectors per page, page 2 takes packed bytes 8192 to 12287.
    std::memcpy(DataOf(buffer), packed + size_t(j) * bytes, bytes);
}
