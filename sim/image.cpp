/*
 * Builds and recognises placeholder images. MakePlaceholderImage lays the header fields into a
 * zero- or 0xFF-filled buffer, then seals bytes 0x00..0x2F with a CRC-32. ParseImageHeader accepts
 * bytes only when the jump, magic, version, CRC and kind all check out. ProcedureName turns
 * procedure codes into short names.
 */
#include "sim/image.h"

#include <cstring>

#include "platform/bytes.h"
#include "sim/bytes.h"

namespace sim {

namespace {
const char Magic[8] = {'K', 'V', 'S', 'I', 'M', 'I', 'M', 'G'};
constexpr size_t OffMagic = 0x02;
constexpr size_t OffVersion = 0x0A;
constexpr size_t OffKind = 0x0B;
constexpr size_t OffProcedure = 0x0C;
constexpr size_t OffRevision = 0x0D;
constexpr size_t OffSize = 0x0E;
constexpr size_t OffName = 0x10;
constexpr size_t NameLength = 32;
constexpr size_t OffCrc = 0x30;
constexpr uint8_t FormatVersion = 1;
} // namespace

const uint8_t SetupStub[13] = {0xC2, 0x8C, 0xC2, 0xA9, 0x78, 0x7C, 0xE6,
                               0x44, 0x08, 0xF6, 0xD2, 0x91, 0x22};

std::vector<uint8_t> MakePlaceholderImage(const ImageHeader& h)
{
    // The image is at least one byte past the header so the RET at 0x40 fits; a Size of 0 gives a
    // 65-byte image.
    size_t size = h.Size < ImageHeaderSize + 1 ? ImageHeaderSize + 1 : h.Size;
    bool ffBody = h.Kind == ImageKind::Module || h.Kind == ImageKind::CodeBank;
    std::vector<uint8_t> img(size, ffBody ? 0xFF : 0x00);
    img[0] = 0x80;
    img[1] = 0x3E;
    std::memcpy(&img[OffMagic], Magic, sizeof Magic);
    img[OffVersion] = FormatVersion;
    img[OffKind] = static_cast<uint8_t>(h.Kind);
    img[OffProcedure] = h.Procedure;
    img[OffRevision] = static_cast<uint8_t>(h.Revision);
    platform::PutBe16(&img[OffSize], static_cast<uint16_t>(size));
    std::memset(&img[OffName], 0, NameLength);
    // At most 31 name bytes are copied, so the 32-byte field always keeps a terminating NUL; a
    // 40-character name keeps its first 31.
    std::memcpy(&img[OffName], h.FileName.data(),
                h.FileName.size() < NameLength - 1 ? h.FileName.size() : NameLength - 1);
    // The CRC must follow every write to 0x00..0x2F; any later change there makes ParseImageHeader
    // reject the image.
    platform::PutBe32(&img[OffCrc], Crc32(img.data(), OffCrc));
    std::memset(&img[OffCrc + 4], 0xFF, ImageHeaderSize - OffCrc - 4);
    img[ImageHeaderSize] = 0x22;
    return img;
}

std::optional<ImageHeader> ParseImageHeader(const uint8_t* p, size_t n)
{
    if (n < ImageHeaderSize || p[0] != 0x80 || p[1] != 0x3E ||
        std::memcmp(p + OffMagic, Magic, sizeof Magic) != 0 || p[OffVersion] != FormatVersion)
        return std::nullopt;
    if (platform::GetBe32(p + OffCrc) != Crc32(p, OffCrc))
        return std::nullopt;
    uint8_t kind = p[OffKind];
    // A kind outside 1..4 is rejected even when the CRC matches.
    if (kind < 1 || kind > 4)
        return std::nullopt;
    ImageHeader h;
    h.Kind = static_cast<ImageKind>(kind);
    h.Procedure = p[OffProcedure];
    h.Revision = static_cast<char>(p[OffRevision]);
    // Size is taken as stored and is not compared with n.
    h.Size = platform::GetBe16(p + OffSize);
    const char* name = reinterpret_cast<const char*>(p + OffName);
    // strnlen bounds the name at 32 bytes when no NUL is present.
    h.FileName.assign(name, strnlen(name, NameLength));
    return h;
}

std::string ProcedureName(uint8_t procedure)
{
    switch (procedure) {
    case 0: return "factory-scan-agand";
    case 1: return "factory-scan-mlc";
    case 2: return "factory-scan-slc";
    case 3: return "verify";
    case 4: return "verify-4page";
    case 5: return "verify-4page-random";
    case 10: return "erase";
    case 12: return "write-pattern-00";
    case 13: return "write-pattern-01";
    case 14: return "write-pattern-02";
    case 15: return "write-4page";
    case 16: return "write-4page-random";
    case 21: return "fix-id-code";
    case 22: return "check-flash-channel";
    case 23: return "write-random";
    case ProcLedSpeed: return "led-speed";
    case ProcLedTimer: return "led-timer";
    // Codes with no name, such as 6..9 or 11, give "unknown".
    default: return "unknown";
    }
}

} // namespace sim
