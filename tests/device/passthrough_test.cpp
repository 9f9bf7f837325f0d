// The request blocks: header layout, zero fill, and their mapping to backend requests.
#include <gtest/gtest.h>

#include <cstring>

#include "device/passthrough.h"
#include "platform/bytes.h"

namespace {

// The values of the ReadChipInfo command: CDB 0xFF 0x08, 32 bytes in, time-out 5.
TCommandBlock ReadChipInfoValues()
{
    TCommandBlock v;
    v.Cdb[0] = 0xFF;
    v.Cdb[1] = 0x08;
    v.CdbLength = 2;
    v.DataIn = PassThrough::DataIn;
    v.DataTransferLength = 32;
    v.TimeOutValue = 5;
    return v;
}

TEST(PassThroughBlocks, BufferedHeaderIsLaidOutAndZeroFilled)
{
    // 8784 = 80 bytes before the data area plus 8704 bytes of data; the request's data starts at
    // offset 80.
    static_assert(sizeof(TPassThroughBuf) == 8784);
    TPassThroughBuf block;
    std::memset(block.Bytes, 0xAA, sizeof(block.Bytes));
    ASSERT_TRUE(FillPassThroughBuf(block, ReadChipInfoValues()));
    const uint8_t* b = block.Bytes;
    // Read from the expected bytes: the length 44 is at offset 0, CDB length at 6, sense length 24
    // at 7, direction at 8, transfer length at 12, time-out at 16, data offset 80 at 20, sense
    // offset 48 at 24, and the CDB starts at 28.
    uint8_t expected[48] = {44, 0, 0, 0, 1, 0, 2, 24, 1, 0, 0, 0, // Length .. DataIn, alignment
                            32, 0, 0, 0, 5, 0, 0, 0, 80, 0, 0, 0, 48, 0, 0, 0,
                            0xFF, 0x08};
    EXPECT_EQ(0, std::memcmp(b, expected, sizeof(expected)));
    // Despite the 0xAA fill, everything after the two CDB bytes is zero, including the rest of the
    // CDB, the sense area and the data area.
    for (size_t i = sizeof(expected); i < TPassThroughBuf::Size; i++)
        ASSERT_EQ(b[i], 0) << "offset " << i;

    // The backend request points into the block itself, at the data offset 80.
    platform::ScsiRequest r = RequestFromBlock(block);
    EXPECT_EQ(r.CdbLength, 2);
    EXPECT_EQ(r.Cdb[0], 0xFF);
    EXPECT_EQ(r.Cdb[1], 0x08);
    EXPECT_EQ(r.Cdb[2], 0x00);
    EXPECT_EQ(r.Direction, platform::DataDirection::In);
    EXPECT_EQ(r.DataLength, 32u);
    EXPECT_EQ(r.TimeoutSeconds, 5u);
    EXPECT_EQ(r.Data, block.Bytes + 80);

    // StoreRequestResult writes the status to byte 2 and copies the sense to offset 48. It copies
    // only the header's 24 sense bytes, although 32 are reported, so byte 48 + 24 stays zero.
    r.ScsiStatus = 2;
    r.SenseLength = 32;
    std::memset(r.Sense, 0x70, sizeof(r.Sense));
    StoreRequestResult(block, r);
    EXPECT_EQ(b[2], 2);
    EXPECT_EQ(b[48 + 23], 0x70);
    EXPECT_EQ(b[48 + 24], 0) << "only SenseInfoLength bytes of sense";
}

// The direct block has the same header values, but the data offset field stays 0 and the request
// gets the caller's own pointer.
TEST(PassThroughBlocks, DirectBlockCarriesTheCallersBuffer)
{
    TPassThroughDirect block;
    std::memset(block.Bytes, 0xAA, sizeof(block.Bytes));
    uint8_t data[2560];
    TCommandBlock v;
    v.Cdb[0] = 0xFF;
    v.Cdb[1] = 0x03;
    v.CdbLength = 6;
    v.DataIn = PassThrough::DataOut;
    v.DataTransferLength = sizeof(data);
    v.TimeOutValue = 5;
    FillPassThroughDirect(block, v, data);
    EXPECT_EQ(block.Bytes[0], 44);
    EXPECT_EQ(block.Bytes[4], 1);
    EXPECT_EQ(block.Bytes[6], 6);
    EXPECT_EQ(block.Bytes[7], 24);
    EXPECT_EQ(block.Bytes[8], 0);
    EXPECT_EQ(platform::GetLe32(block.Bytes + 12), 2560u);
    EXPECT_EQ(platform::GetLe32(block.Bytes + 20), 0u);
    EXPECT_EQ(platform::GetLe32(block.Bytes + 24), 48u);
    // From offset 44 on, nothing but zeros: the 0xAA fill is cleared everywhere past the header.
    for (size_t i = 44; i < TPassThroughDirect::Size; i++)
        ASSERT_EQ(block.Bytes[i], 0) << "offset " << i;
    platform::ScsiRequest r = RequestFromBlock(block);
    EXPECT_EQ(r.Data, data);
    EXPECT_EQ(r.DataLength, 2560u);
    EXPECT_EQ(r.Direction, platform::DataDirection::Out);
}

// A buffered transfer may fill the 8704-byte data area exactly; one byte more is refused.
TEST(PassThroughBlocks, BufferedTransferIsBoundedByTheDataArea)
{
    TPassThroughBuf block;
    TCommandBlock v = ReadChipInfoValues();
    v.DataTransferLength = 8704;
    EXPECT_TRUE(FillPassThroughBuf(block, v));
    v.DataTransferLength = 8705;
    EXPECT_FALSE(FillPassThroughBuf(block, v));
}

} // namespace
