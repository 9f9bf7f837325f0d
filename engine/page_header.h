// The page transfer unit and its header sector (TPageHeader).
//
// A page is S data sectors of 512 bytes (S = 4, 8 or 16) plus one 512-byte header sector.
// The write buffer holds the header first, then the data sectors. A read leaves the data
// sectors first and the header at byte 0x2000, whatever S is.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr size_t kSectorSize = 512;
constexpr size_t kMaxPageSectors = 16;
constexpr size_t kPageDataMax = kMaxPageSectors * kSectorSize;        // 0x2000
constexpr size_t kPageBufferSize = kSectorSize + kPageDataMax;         // 8704

// Write buffer: header at 0, data from kWriteDataOffset.
constexpr size_t kWriteHeaderOffset = 0;
constexpr size_t kWriteDataOffset = kSectorSize;
// Read buffer: data from 0, header at kReadHeaderOffset.
constexpr size_t kReadDataOffset = 0;
constexpr size_t kReadHeaderOffset = 0x2000;

using TPageBuffer = std::array<uint8_t, kPageBufferSize>;

// Header fields (offsets within the 512-byte header sector).
constexpr size_t kHdrMarker = 0;       // 0xFF on engine pages, 0x00 on the factory mark
constexpr size_t kHdrAddress = 1;      // 3 bytes, big-endian, defined by the page kind
constexpr size_t kHdrTag = 4;          // the page kind
constexpr size_t kHdrDefinedBytes = 128;

// Page kinds.
constexpr uint8_t TagBadBlockTable = 0xF9;   // bad-block-table page, also the bitmap copy page
constexpr uint8_t TagIdPage = 0xF2;
constexpr uint8_t TagDescriptor = 0xF5;
constexpr uint8_t TagZoneTable = 0xF6;
constexpr uint8_t TagZoneGroupTable = 0xCD;
constexpr uint8_t TagSysPointerTable = 0xCF;
constexpr uint8_t TagMapTable = 0xF7;
constexpr uint8_t TagSystemPage = 0xFB;      // also the CD-ROM index page
constexpr uint8_t TagGroupPointer = 0xCE;
constexpr uint8_t TagFileData = 0xFC;        // FAT area, preload files, CD-ROM image
constexpr uint8_t TagFirmwareModule = 0xEF;
constexpr uint8_t TagCodeBank = 0xE0;
constexpr uint8_t TagLedCode = 0xE1;

// Header bytes 2 and 3 of a bad-block-table page read 0xFF; with the tag they are what the
// readers of the table area (table identification, the device's firmware) recognise.
constexpr size_t kHdrTableMark0 = 2;
constexpr size_t kHdrTableMark1 = 3;
inline bool IsTablePageHeader(const uint8_t* header)
{
    return header[kHdrTableMark0] == 0xFF && header[kHdrTableMark1] == 0xFF && header[kHdrTag] == TagBadBlockTable;
}
// Header byte 20 of the backup table page is 0x00 (0xFF on the primary page and its copy).
constexpr size_t kHdrBackupTableMark = 20;
inline bool IsBackupTablePageHeader(const uint8_t* header)
{
    return IsTablePageHeader(header) && header[kHdrBackupTableMark] == 0x00;
}

// A write buffer as every writer starts it: header and data all 0xFF.
inline void ClearPageBuffer(TPageBuffer& buffer)
{
    buffer.fill(0xFF);
}

inline uint8_t* HeaderOf(TPageBuffer& writeBuffer)
{
    return writeBuffer.data() + kWriteHeaderOffset;
}
inline uint8_t* DataOf(TPageBuffer& writeBuffer)
{
    return writeBuffer.data() + kWriteDataOffset;
}

// A page of the read layout (data, then the header at 0x2000) as a write buffer (header,
// then data): how a page read back is written again.
inline void ReadToWriteBuffer(const TPageBuffer& read, TPageBuffer& write)
{
    std::copy_n(read.begin() + kReadHeaderOffset, kSectorSize, write.begin() + kWriteHeaderOffset);
    std::copy_n(read.begin() + kReadDataOffset, kPageDataMax, write.begin() + kWriteDataOffset);
}

// A page read back against its write buffer: the S data sectors and the tag are the same.
inline bool ReadBackMatches(const TPageBuffer& read, const TPageBuffer& written, uint8_t sectors)
{
    const size_t bytes = std::min<size_t>(size_t(sectors) * kSectorSize, kPageDataMax);
    return std::memcmp(read.data() + kReadDataOffset, written.data() + kWriteDataOffset, bytes) == 0 &&
           read[kReadHeaderOffset + kHdrTag] == written[kWriteHeaderOffset + kHdrTag];
}

// Pages placed by searching for a good block stay inside the 64K-page window of their start.
constexpr uint32_t kPlacementWindow = 0x10000;
inline uint32_t WindowEnd(uint32_t page)
{
    return (page & ~(kPlacementWindow - 1)) + kPlacementWindow;
}
