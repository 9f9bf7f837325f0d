// Test data: bytes of a seeded pseudo-random stream, the same for the same seed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

// `size` bytes of a seeded pseudo-random stream.
std::vector<uint8_t> SeededBytes(size_t size, uint32_t seed);

} // namespace testsupport
