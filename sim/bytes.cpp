/*
 * Formats bytes as upper-case hexadecimal text and computes the CRC-32 of a byte run through a
 * table of 256 entries.
 */
#include "sim/bytes.h"

#include <array>

namespace sim {

std::string Hex2(unsigned v)
{
    static const char d[] = "0123456789ABCDEF";
    // Only the low eight bits of `v` are shown: 0x1A5 gives "A5".
    return std::string{d[(v >> 4) & 15], d[v & 15]};
}

std::string Hex4(unsigned v) { return Hex2(v >> 8) + Hex2(v & 0xFF); }

std::string HexBytes(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(n * 3);
    for (size_t i = 0; i < n; ++i) {
        if (i)
            s += ' ';
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

namespace {
std::array<uint32_t, 256> MakeCrcTable()
{
    // Each entry is the remainder of one byte after eight shift-and-xor steps, so Crc32 can then
    // advance a whole byte per lookup.
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
} // namespace

uint32_t Crc32(const uint8_t* p, size_t n)
{
    // The table is built once, on the first call.
    static const std::array<uint32_t, 256> table = MakeCrcTable();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i)
        c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

} // namespace sim
