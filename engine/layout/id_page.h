// The ID page (tag 0xF2): four identical ID sectors that open with the identity text and
// tell the controller's restart its zones, chip enables and flash configuration. Every byte
// not named is 0xFF; value/complement pairs are a byte followed by its bitwise complement.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/page_header.h"

constexpr size_t kIdSectorSize = 512;
// Offsets within an ID sector.
constexpr size_t kIdSignature1 = 0x00;      // identity text and a zero byte, three times
constexpr size_t kIdSignature2 = 0x10;
constexpr size_t kIdSignature3 = 0x20;
constexpr size_t kIdMarker = 0x40;          // pair 0x01
constexpr size_t kIdZoneCount = 0x42;       // pair: zones per chip enable
constexpr size_t kIdZeroPair = 0x44;        // pair 0x00
constexpr size_t kIdCode1 = 0x46;           // pair
constexpr size_t kIdCode2 = 0x48;           // pair
constexpr size_t kIdFirstBlocks = 0x50;     // 16 bytes
constexpr size_t kIdFirstBlocksWidth = 16;
constexpr size_t kIdCeList = 0x60;          // 8 bytes
constexpr size_t kIdPageSectors = 0x68;     // pair
constexpr size_t kIdFlashConfig = 0x70;     // pair 0x0E, or 0x16 for flash mode 9
constexpr size_t kIdConfigCode = 0x72;      // pair 0x03
constexpr size_t kIdConfigBytes = 0x74;     // 03 03 03 40
constexpr size_t kIdAutoFlag = 0x78;        // 0x40 Fix, 0xBF Auto
// ID sectors in the page's data.
constexpr size_t kIdSectorCopies = 4;
// The ID page header carries ControllerConfig byte 0 in these three bytes.
constexpr size_t kIdHeaderConfig = 1;

struct TIdSectorInputs {
    uint8_t ZoneCount = 0;
    uint8_t IdCode1 = 0;
    uint8_t IdCode2 = 0;
    uint8_t FirstBlocks[kIdFirstBlocksWidth] = {};
    uint8_t CeList[8] = {};
    uint8_t PageSectors = 0;
    bool FlashMode9 = false;
    bool AutoFix = false;          // the flash row says Auto
    uint8_t ControllerConfig0 = 0; // for the page header
};

void EncodeIdSector(const TIdSectorInputs& in, uint8_t (&sector)[kIdSectorSize]);
// Header bytes 1..3 = ControllerConfig byte 0, tag 0xF2; data = four ID sectors, the rest
// 0xFF.
void EncodeIdPage(const TIdSectorInputs& in, TPageBuffer& buffer);
