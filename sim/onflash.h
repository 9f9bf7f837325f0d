// The on-flash records as the controller's firmware reads them: page tags, the ID sector, the
// descriptor page, the system page and its parameter sector, the packed map index and map
// records, the data page header. Offsets are within a page's data or its 512-byte header
// sector; multi-byte values are big-endian. This is the device's own reading of the formats,
// kept apart from the station's writers so that the two can disagree.
#pragma once
#include <cstdint>

namespace sim::onflash {

// Header sector (512 bytes after the data sectors of a page).
constexpr uint32_t HdrMarker = 0;          // 0xFF on written pages, 0x00 on a bad-block mark
constexpr uint32_t HdrAddress = 1;         // 3 bytes: the page's own address, by its kind
constexpr uint32_t HdrTag = 4;
constexpr uint32_t HdrMapIndexMirror = 50; // map-table page: its table index again
constexpr uint32_t HdrDataPad = 48;        // data page: 0xFF
constexpr uint32_t HdrAddressMirror = 49;  // data page: 3 bytes, a copy of the address
constexpr uint32_t HdrAddressSum = 52;     // data and map-table pages: sum of bytes 1..3

constexpr uint8_t TagIdPage = 0xF2;
constexpr uint8_t TagDescriptorPage = 0xF5;
constexpr uint8_t TagMapTable = 0xF7;
constexpr uint8_t TagSystemPage = 0xFB;    // also the CD-ROM index page
constexpr uint8_t TagGroupPointer = 0xCE;
constexpr uint8_t TagData = 0xFC;          // file-system and CD-ROM image data

// ID sector (each of the four 512-byte sectors of the ID page).
const char IdentityText[14] = "TAVO PENDRIVE"; // with its zero byte: the signature
constexpr uint32_t IdZoneCount = 0x42;    // value and complement
constexpr uint32_t IdCeList = 0x60;       // 8 channel numbers, 0xFF for none
constexpr uint32_t IdPageSectors = 0x68;  // value and complement

// Descriptor page: eight 64-byte slots; slots 1..7 end with 55 AA.
constexpr uint32_t DescSlotBytes = 64;
constexpr uint32_t DescDeviceSlot = 1;      // the USB device descriptor
constexpr uint32_t DescVendor = 8;          // within it: idVendor, idProduct, bcdDevice (little-endian)
constexpr uint32_t DescProduct = 10;
constexpr uint32_t DescRelease = 12;
constexpr uint32_t DescSerialSlot = 4;      // string descriptor 3: the device's serial number
constexpr uint32_t DescInquirySlot = 5;
constexpr uint32_t InquiryBytes = 36;

// System page: data bytes 0..1023 the packed map index, sector 2 the parameter sector and
// sectors 3.. copies of it.
constexpr uint32_t IndexBytes = 1024;
constexpr uint32_t ParamSector = 2;
// Parameter sector.
constexpr uint32_t PrmDataStart = 0x000;       // 4: first page after the zone's table blocks
constexpr uint32_t PrmDataEnd = 0x004;         // 4: data-area end
constexpr uint32_t PrmMapStart = 0x011;        // 2: map-area start (zone window)
constexpr uint32_t PrmMapEnd = 0x013;          // 2: map-area end
constexpr uint32_t PrmSysPage = 0x072;         // 2: this system page
constexpr uint32_t PrmSysPageCopy = 0x074;     // 2: its second copy (0xFFFF, none)
constexpr uint32_t PrmSysPageAgain = 0x076;    // 2: this system page again
constexpr uint32_t PrmZoneFirst = 0x090;       // 4: first logical sector of the zone in its group
constexpr uint32_t PrmZoneEnd = 0x094;         // 4: end logical sector (exclusive)
constexpr uint32_t PrmCe = 0x0C1;              // 1: chip enable
constexpr uint32_t PrmSlots = 0x0C3;           // 16 x (2 page, 2 second copy): system pages of the group
constexpr uint32_t PrmDescPage = 0x105;        // 2: descriptor page (zone window)
constexpr uint32_t PrmZonesPerGroup = 0x121;   // 1
constexpr uint32_t PrmZone = 0x122;            // 1: zone (within its group when there are several)
constexpr uint32_t PrmFirstBlocks = 0x1B3;     // 16: the group's high address bytes, slot by slot
constexpr uint32_t PrmDataHigh = 0x1C3;        // 1: bits 16..23 of the zone's data-area start
constexpr uint32_t PrmCdCe = 0x1CA;            // 1: chip enable of the CD-ROM area, 0xFF none
constexpr uint32_t PrmCdIndex = 0x1CB;         // 4: page of the CD-ROM index page
constexpr uint32_t PrmGroup = 0x1DF;           // 1: zone group of the zone
constexpr uint32_t PrmGroups = 0x1E0;          // 1: zone groups
constexpr uint32_t PrmGroupFirst = 0x1E1;      // 4: first logical sector of the zone group
constexpr uint32_t PrmGroupEnd = 0x1E5;        // 4: end logical sector of the zone group
constexpr uint32_t SlotCount = 16;

// CD-ROM index page: data bytes 0..1023 the packed CD-ROM map index, then two size words.
constexpr uint32_t CdUnits = 1024;             // 2: image size in 4 MiB units
constexpr uint32_t CdDiskMB = 1026;            // 2: the disk's capacity in MB

// Group pointer page.
constexpr uint32_t GpCount = 0;                // 2: zone groups
constexpr uint32_t GpEntries = 8;              // 8 per group: chip enable, 3 bytes, 4-byte page

// Packed map index record: 64 bytes per 32 map-table pages (one map block).
constexpr uint32_t IxRecordBytes = 64;
constexpr uint32_t IxRecords = IndexBytes / IxRecordBytes;   // 16
constexpr uint32_t IxPagesPerRecord = 32;
constexpr uint32_t IxMarker = 0;      // highest low byte + 1
constexpr uint32_t IxHigh = 1;        // the block's high address byte, twice
constexpr uint32_t IxHigh2 = 2;
constexpr uint32_t IxCount = 4;       // pages in the block, 1..32
constexpr uint32_t IxLows = 16;       // 32 low address bytes

// Packed map record: 256 bytes per 128 logical pages.
constexpr uint32_t MapRecordBytes = 256;
constexpr uint32_t MapEntriesPerRecord = 128;
constexpr uint32_t MapBase = 0;       // 4: the group's first entry (or a borrowed base)
constexpr uint32_t MapFlags = 64;     // 64: a nibble per entry, 0 written, 0xF not written
constexpr uint32_t MapLows = 128;     // 128: lowest byte of each entry

constexpr uint32_t ZonePageCount = 0x40000;
constexpr uint32_t WindowPages = 0x10000;

} // namespace sim::onflash
