// The four pages at the head of a zone's zone-table block: the zone-table page (tag 0xF6),
// the zone-group table (0xCD), the system-page pointer table (0xCF) and the copy of the
// zone's bad-block bitmap slice (0xF9). Values are big-endian; bytes not named are 0xFF.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/page_header.h"

// Zone-group table.
constexpr size_t kZgtCount = 0;           // 2 bytes: zone groups
constexpr size_t kZgtZeros = 2;           // 6 zero bytes
constexpr size_t kZgtEntries = 8;         // per group: first sector, end sector (4 + 4)
constexpr size_t kZgtEntrySize = 8;
constexpr size_t kMaxZoneGroupEntries = 4;

// System-page pointer table: 64 entries of 8 bytes.
constexpr size_t kSysPointerEntries = 64;
constexpr size_t kSysPointerEntrySize = 8;
constexpr size_t kSysPointerTableSize = kSysPointerEntries * kSysPointerEntrySize;   // 512
constexpr size_t kSptCe = 0;              // chip-enable number
constexpr size_t kSptDataHigh = 1;        // bits 16..23 of the zone's data-area start
constexpr size_t kSptSystemPage = 2;      // 2 bytes: the zone's system page (low 16 bits)
constexpr size_t kSptMapStart = 4;        // 2 bytes: the zone's map-area start (low 16 bits)

// The bitmap copy: the zone's 256 bytes of the chip enable's bitmap.
constexpr size_t kBitmapCopySize = 256;

// One pointer-table entry of a zone that has its system page.
struct TSysPointer {
    bool Written = false;
    uint8_t Ce = 0;
    uint8_t DataHigh = 0;
    uint16_t SystemPage = 0;
    uint16_t MapStart = 0;
};

// One zone group's logical sectors: [First, End).
struct TGroupSectors {
    uint32_t First = 0;
    uint32_t End = 0;
};

// Tag 0xF6, every data byte 0x00.
void EncodeZoneTablePage(TPageBuffer& buffer);
// Tag 0xCD: the group count, six zeros and one entry per group (at most four).
void EncodeZoneGroupTablePage(uint16_t groups, const TGroupSectors* entries, size_t count, TPageBuffer& buffer);
// The 512-byte pointer table: the written entries in the order given, packed from entry 0,
// then zeros. False when more than 64 entries are written (the table is then left all zero).
bool EncodeSysPointerTable(const TSysPointer* entries, size_t count, uint8_t (&table)[kSysPointerTableSize]);
// Tag 0xCF: data bytes 0..511 the pointer table.
void EncodeSysPointerPage(const uint8_t (&table)[kSysPointerTableSize], TPageBuffer& buffer);
// Tag 0xF9: data bytes 0..255 the zone's bitmap slice.
void EncodeBitmapCopyPage(const uint8_t (&slice)[kBitmapCopySize], TPageBuffer& buffer);
