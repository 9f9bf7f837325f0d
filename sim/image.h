// The placeholder images that the kit lays out in place of the controller maker's programs,
// LED code, firmware modules and code banks, and the header by which the simulator knows them.
//
// Header, at the start of every placeholder image (multi-byte values big-endian):
//   0x00  2   80 3E         8051 short jump over the header to offset 0x40
//   0x02  8   "KVSIMIMG"    magic
//   0x0A  1   1             header format version
//   0x0B  1   kind          1 test program, 2 LED code, 3 firmware module, 4 code bank
//   0x0C  1   procedure     test programs: the procedure number (0..23), 0x80 the LED-speed
//                           program, 0x81 the LED idle/busy timer program; 0xFF otherwise
//   0x0D  1   revision      'A', 'B' or 'C'
//   0x0E  2   size          the image size in bytes (512, 4096 or 14336)
//   0x10  32  file name     NUL-padded (the name the kit wrote it under)
//   0x30  4   CRC-32        of bytes 0x00..0x2F
//   0x34  12  FF
//   0x40  1   22            8051 RET: started on a real controller the image does nothing
// The rest is 0x00 (test programs, LED code) or 0xFF (modules, code banks); a module image
// ends with its NUL-terminated name text in its last 16 bytes.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class ImageKind : uint8_t { TestProgram = 1, LedCode = 2, Module = 3, CodeBank = 4 };

// Procedure codes of test programs beyond the station's procedure numbers.
constexpr uint8_t ProcLedSpeed = 0x80;
constexpr uint8_t ProcLedTimer = 0x81;

constexpr size_t ImageHeaderSize = 0x40;

struct ImageHeader {
    ImageKind Kind = ImageKind::TestProgram;
    uint8_t Procedure = 0xFF;
    char Revision = 'C';
    uint16_t Size = 512;
    std::string FileName;
};

// Builds a whole placeholder image of header.Size bytes.
std::vector<uint8_t> MakePlaceholderImage(const ImageHeader& header);
// Reads the header at p (n bytes available); nothing when the bytes are not an intact header.
std::optional<ImageHeader> ParseImageHeader(const uint8_t* p, size_t n);

// The 13 bytes of 8051 code that the station writes to 0xA000 and starts at the beginning of
// every production run (timer 0 stopped, its interrupt disabled, bit 3 of internal RAM byte
// 0x7C set, port 1 bit 1 set).
extern const uint8_t SetupStub[13];

// A short name of a procedure code, e.g. "erase", "factory-scan-mlc"; "unknown" otherwise.
std::string ProcedureName(uint8_t procedure);

} // namespace sim
