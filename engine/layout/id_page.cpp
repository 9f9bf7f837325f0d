// The ID sector and the ID page.
#include "engine/layout/id_page.h"

#include <cstring>

#include "device/identity.h"

namespace {

// Copied unchanged to kIdConfigBytes of every ID sector.
constexpr uint8_t kConfigBytes[4] = {0x03, 0x03, 0x03, 0x40};

// Writes a value/complement pair: 0x01 gives 01 FE, 0x03 gives 03 FC.
void PutPair(uint8_t* p, uint8_t value)
{
    p[0] = value;
    p[1] = static_cast<uint8_t>(~value);
}

} // namespace

void EncodeIdSector(const TIdSectorInputs& in, uint8_t (&s)[kIdSectorSize])
{
    // The sector starts as all 0xFF, so every offset the steps below do not name keeps that value.
    std::memset(s, 0xFF, sizeof s);
    for (size_t at : {kIdSignature1, kIdSignature2, kIdSignature3})
        std::memcpy(s + at, IdentityText, kIdentityTextSize + 1);   // with its zero byte
    PutPair(s + kIdMarker, 0x01);
    PutPair(s + kIdZoneCount, in.ZoneCount);
    PutPair(s + kIdZeroPair, 0x00);
    PutPair(s + kIdCode1, in.IdCode1);
    PutPair(s + kIdCode2, in.IdCode2);
    std::memcpy(s + kIdFirstBlocks, in.FirstBlocks, kIdFirstBlocksWidth);
    std::memcpy(s + kIdCeList, in.CeList, sizeof in.CeList);
    PutPair(s + kIdPageSectors, in.PageSectors);
    PutPair(s + kIdFlashConfig, in.FlashMode9 ? 0x16 : 0x0E);
    PutPair(s + kIdConfigCode, 0x03);
    std::memcpy(s + kIdConfigBytes, kConfigBytes, sizeof kConfigBytes);
    // A single byte, not a pair; 0xBF and 0x40 are each other's complement.
    s[kIdAutoFlag] = in.AutoFix ? 0xBF : 0x40;
}

void EncodeIdPage(const TIdSectorInputs& in, TPageBuffer& buffer)
{
    ClearPageBuffer(buffer);
    uint8_t* header = HeaderOf(buffer);
    for (size_t i = 0; i < 3; i++)
        header[kIdHeaderConfig + i] = in.ControllerConfig0;
    header[kHdrTag] = TagIdPage;
    uint8_t sector[kIdSectorSize];
    // One sector is built and copied kIdSectorCopies times, so the page data holds identical
    // copies.
    EncodeIdSector(in, sector);
    for (size_t i = 0; i < kIdSectorCopies; i++)
        std::memcpy(DataOf(buffer) + i * kIdSectorSize, sector, kIdSectorSize);
}
