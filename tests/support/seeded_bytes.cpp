/*
 * Fills the bytes from a 32-bit xorshift state, taking the low byte of each step.
 */
#include "tests/support/seeded_bytes.h"

namespace testsupport {

std::vector<uint8_t> SeededBytes(size_t size, uint32_t seed)
{
    std::vector<uint8_t> out(size);
    // The seed is scrambled and 1 added, so seed 0 does not start the state at zero.
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return out;
}

} // namespace testsupport
