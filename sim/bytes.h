// Byte-run helpers of the simulator (its byte-order helpers are platform/bytes.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// "FF 0D A5 00" style text of a byte run.
std::string HexBytes(const uint8_t* p, size_t n);
// Two and four upper-case hexadecimal digits: "0D", "A500".
std::string Hex2(unsigned v);
std::string Hex4(unsigned v);
// CRC-32 (IEEE 802.3, reflected, as zlib computes it).
uint32_t Crc32(const uint8_t* p, size_t n);

} // namespace sim
