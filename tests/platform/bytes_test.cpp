/*
 * Checks that the platform byte helpers write and read 16-, 24- and 32-bit integers at a pointer
 * in little- and big-endian order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace platform;

TEST(Bytes, PutsAndTakesEachOrderByteByByte)
{
    // Every byte starts as 0xEE, so any byte a Put call leaves unwritten would show up in the
    // comparison below.
    Bytes b(6, 0xEE);
    PutLe16(b.data(), 0x1234);
    PutLe32(b.data() + 2, 0x89ABCDEF);
    EXPECT_EQ(b, (Bytes{0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89}));
    EXPECT_EQ(GetLe16(b.data()), 0x1234);
    EXPECT_EQ(GetLe32(b.data() + 2), 0x89ABCDEFu);

    Bytes be(9, 0xEE);
    PutBe16(be.data(), 0x1234);
    PutBe24(be.data() + 2, 0xFF56789A);   // the low 24 bits
    PutBe32(be.data() + 5, 0x89ABCDEF);
    // The 0xFF top byte is dropped, so offsets 2 to 4 hold 56 78 9A and the 32-bit value begins at
    // offset 5.
    EXPECT_EQ(be, (Bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0x89, 0xAB, 0xCD, 0xEF}));
    EXPECT_EQ(GetBe16(be.data()), 0x1234);
    EXPECT_EQ(GetBe24(be.data() + 2), 0x56789Au);
    EXPECT_EQ(GetBe32(be.data() + 5), 0x89ABCDEFu);

    // The high bit of each byte stays a value bit (no sign from a promoted byte).
    const uint8_t high[4] = {0xFF, 0xFE, 0xFD, 0xFC};
    EXPECT_EQ(GetLe16(high), 0xFEFF);
    // Bytes FF FE FD FC read little-endian give 0xFCFDFEFF; a sign-extended 0xFF would instead set
    // every high bit.
    EXPECT_EQ(GetLe32(high), 0xFCFDFEFFu);
    EXPECT_EQ(GetBe16(high), 0xFFFE);
    EXPECT_EQ(GetBe32(high), 0xFFFEFDFCu);
}

} // namespace
