// Map tables: the packed form of a raw map (one 4-byte big-endian physical page per logical
// page, 0xFFFFFFFF = not written) and of a map index (one 2-byte big-endian page per
// map-table page, 0xFFFF = none), and the map-table page (tag 0xF7).
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/page_header.h"

// Raw map: 128 entries of 4 bytes make a group; each group packs into a 256-byte record that
// replaces the raw map in place (record k at byte 256 k).
constexpr size_t kMapGroupEntries = 128;
constexpr size_t kMapGroupBytes = kMapGroupEntries * 4;   // 512
constexpr size_t kMapRecordSize = 256;
constexpr size_t kMapRecFirstEntry = 0;    // 4 bytes: the group's first entry as stored
constexpr size_t kMapRecFlags = 64;        // 64 bytes: a nibble per entry, 0 = written
constexpr size_t kMapRecLowBytes = 128;    // 128 bytes: the lowest byte of each entry

// Map index: 32 entries (one map block) make a group; each group packs into a 64-byte record
// in place. The system page carries the first 512 entries.
constexpr size_t kIndexGroupEntries = 32;
constexpr size_t kIndexGroupBytes = kIndexGroupEntries * 2;   // 64
constexpr size_t kPackedIndexBytes = 1024;
constexpr size_t kIdxRecCount = 0;         // count marker: highest low byte + 1
constexpr size_t kIdxRecHigh1 = 1;         // the block's high address byte
constexpr size_t kIdxRecHigh2 = 2;         // the same
constexpr size_t kIdxRecRunLength = 4;     // ((count - 1) mod 32) + 1, 0 for count 0
constexpr size_t kIdxRecLowBytes = 16;     // 32 bytes: the entries' low bytes

// Map-table page header fields.
constexpr size_t kMapHdrIndex = 2;         // 2 bytes: the map-page number (byte 1 is 0xF7)
constexpr size_t kMapHdrIndexCopy = 50;    // 2 bytes: the number again
constexpr size_t kMapHdrIndexSum = 52;     // (byte 2 + byte 3) mod 256

// Map pages at most 32 to a block, in the block's first 32 pages.
constexpr uint32_t kMapPagesPerBlock = 32;

// True when `mapPages` pages of packed map fit a raw map of `mapBytes` bytes: their groups
// (mapPages x S x 2 of 512 bytes) lie inside it.
bool MapPackFits(uint32_t mapPages, uint8_t sectorsPerPage, size_t mapBytes);

// Packs the first `groups` groups of `map` in place. With `twoPlane` the first group whose
// first entry is unwritten takes, when it is an odd group, the first entry of the even group
// before it as its base. The caller bounds `groups` (MapPackFits).
void PackMap(uint8_t* map, size_t groups, bool twoPlane);
// Marks the runs of the first 512 entries of an index: per group of 32, the count of rising
// entries; a group with one entry copies it into its second; the first entry's high byte
// becomes the highest low byte + 1.
void MarkIndexRuns(uint8_t (&index)[kPackedIndexBytes]);
// Packs the marked index in place: every 64-byte group whose first byte is not 0xFF becomes
// its 64-byte record.
void PackIndex(uint8_t (&index)[kPackedIndexBytes]);
// Both, on a copy of the first 1024 bytes of `index`: what a system page or the CD-ROM index
// page carries. The raw index stays as it was.
void PackedIndexOf(const uint8_t* index, uint8_t (&out)[kPackedIndexBytes]);

// Map-table page j: header bytes 1 and 4 tag 0xF7, j at 2..3 and 50..51, their sum at 52;
// data = bytes j x P .. (j + 1) x P - 1 of `packed` (P = S x 512).
void EncodeMapTablePage(const uint8_t* packed, uint32_t j, uint8_t sectorsPerPage, TPageBuffer& buffer);
