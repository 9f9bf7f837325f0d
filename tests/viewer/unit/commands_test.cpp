// The viewer's four commands: their request blocks, one attempt each, the pause after a
// failed INQUIRY, answers copied only on success.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/clock.h"
#include "platform/lasterror.h"
#include "tests/support/scripted_drives.h"
#include "viewer/core/viewer_commands.h"

using platform::DataDirection;
using testsupport::RecordedRequest;

namespace {

class ViewerCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        drives.AddDrive('E', platform::DRIVE_REMOVABLE);
        // Every test uses this handle to the scripted removable drive E.
        h = platform::Drives().Open("\\\\.\\E:");
        ASSERT_FALSE(h.IsNone());
    }
    // Answers every data-in request with bytes 1, 2, 3, ...
    void AnswerCounting()
    {
        // Byte i of every answer is i + 1, so the last byte of an n-byte answer is n, showing the
        // whole length was copied.
        drives.SetResponder([](const RecordedRequest&, platform::ScsiRequest& r, uint32_t&) {
            for (uint32_t i = 0; i < r.DataLength; ++i)
                static_cast<uint8_t*>(r.Data)[i] = static_cast<uint8_t>(i + 1);
            return true;
        });
    }

    testsupport::ScriptedDrives drives;
    platform::ScopedDriveBackend useDrives{drives};
    platform::FakeClock clock;
    platform::ScopedClock useClock{clock};
    platform::DeviceHandle h;
};

TEST_F(ViewerCommands, TheRequestBlockKeepsTheLayoutWithItsOwnDataArea)
{
    static_assert(sizeof(viewer::TViewerPassThroughBuf) == 2640);
    viewer::TViewerPassThroughBuf block;
    // Filling with 0xEE first shows that FillPassThroughBuf clears the whole block, not just the
    // fields it sets.
    std::memset(block.Bytes, 0xEE, sizeof block.Bytes);
    TCommandBlock cmd;
    cmd.Cdb[0] = 0x25;
    cmd.CdbLength = 10;
    cmd.DataIn = PassThrough::DataIn;
    cmd.DataTransferLength = 8;
    cmd.TimeOutValue = 5;
    ASSERT_TRUE(FillPassThroughBuf(block, cmd));
    // Only the first 48 bytes are compared here; everything after them must be zero.
    const uint8_t header[48] = {44, 0, 0, 0, 1, 0, 10, 24, 1, 0, 0, 0, 8, 0, 0, 0, 5, 0, 0, 0, 80, 0, 0, 0,
                                48, 0, 0, 0, 0x25};
    EXPECT_EQ(0, std::memcmp(block.Bytes, header, sizeof header));
    for (size_t i = sizeof header; i < sizeof block.Bytes; ++i)
        ASSERT_EQ(block.Bytes[i], 0) << i;
    // The data area bounds a transfer.
    cmd.DataTransferLength = 2560;
    // 2560 is the largest transfer accepted; one byte more is refused.
    EXPECT_TRUE(FillPassThroughBuf(block, cmd));
    cmd.DataTransferLength = 2561;
    EXPECT_FALSE(FillPassThroughBuf(block, cmd));
}

TEST_F(ViewerCommands, EachCommandSendsItsRequestOnce)
{
    AnswerCounting();
    uint8_t capacity[8] = {};
    uint8_t info[32] = {};
    uint8_t ram[128] = {};
    uint8_t inquiry[36] = {};
    ASSERT_TRUE(viewer::ReadCapacity(h, capacity));
    ASSERT_TRUE(viewer::ReadChipInfo(h, info));
    ASSERT_TRUE(viewer::ReadExternalRam(h, 0xB248, 128, ram));
    ASSERT_TRUE(viewer::Inquiry(h, inquiry));
    EXPECT_EQ(capacity[0], 1);
    EXPECT_EQ(capacity[7], 8);
    EXPECT_EQ(info[31], 32);
    EXPECT_EQ(ram[127], 128);
    EXPECT_EQ(inquiry[35], 36);

    struct Expected {
        std::vector<uint8_t> Cdb;
        uint32_t Length;
    } expected[] = {
        {{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8},
        {{0xFF, 0x08}, 32},
        {{0xFF, 0x0D, 0xB2, 0x48, 0x80}, 128},
        {{0x12, 0, 0, 0, 0x24, 0}, 36},
    };
    // Requests are recorded in call order, which the table follows; address 0xB248 appears
    // big-endian in command bytes 2 and 3, followed by the length 0x80.
    std::vector<RecordedRequest> sent = drives.Requests();
    ASSERT_EQ(sent.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sent[i].Cdb, expected[i].Cdb) << i;
        EXPECT_EQ(sent[i].DataLength, expected[i].Length) << i;
        EXPECT_EQ(sent[i].Direction, DataDirection::In) << i;
        EXPECT_EQ(sent[i].TimeoutSeconds, 5u) << i;
    }
    // No command pauses after a success.
    EXPECT_EQ(clock.TotalSlept(), 0u);
}

TEST_F(ViewerCommands, AFailureIsNotRepeatedAndLeavesTheAnswerAlone)
{
    AnswerCounting();
    uint8_t capacity[8];
    uint8_t info[32];
    uint8_t ram[128];
    uint8_t inquiry[36];
    std::memset(capacity, 0xAA, sizeof capacity);
    std::memset(info, 0xAA, sizeof info);
    std::memset(ram, 0xAA, sizeof ram);
    // The 0xAA fill shows afterwards whether a failed command wrote into its answer.
    std::memset(inquiry, 0xAA, sizeof inquiry);

    // Makes the next single request fail with error 31.
    drives.FailNext(1, 31);
    EXPECT_FALSE(viewer::ReadCapacity(h, capacity));
    drives.FailNext(1, 31);
    EXPECT_FALSE(viewer::ReadChipInfo(h, info));
    drives.FailNext(1, 31);
    EXPECT_FALSE(viewer::ReadExternalRam(h, 0xA600, 128, ram));
    EXPECT_EQ(clock.TotalSlept(), 0u);   // these three return at once
    drives.FailNext(1, 31);
    EXPECT_FALSE(viewer::Inquiry(h, inquiry));
    EXPECT_EQ(clock.TotalSlept(), 1000u);   // INQUIRY pauses a second first
    EXPECT_EQ(clock.SleepCalls(), 1u);
    // The one-second pause leaves in place the error the failed request set.
    EXPECT_EQ(GetLastError(), 31u);

    // Four requests for four calls: no failed command was retried.
    EXPECT_EQ(drives.Requests().size(), 4u);
    EXPECT_EQ(capacity[0], 0xAA);
    EXPECT_EQ(info[0], 0xAA);
    EXPECT_EQ(ram[0], 0xAA);
    EXPECT_EQ(inquiry[0], 0xAA);
}

// An answer shorter than asked fails the command like a failed request: the production
// record, the capacity or the identity is never read from a part answer.
TEST_F(ViewerCommands, AShortAnswerFailsAndLeavesTheAnswerAlone)
{
    drives.SetResponder([](const RecordedRequest&, platform::ScsiRequest& r, uint32_t&) {
        // Each answer is one byte short of what was asked, while the responder still reports
        // success.
        std::memset(r.Data, 0x11, r.DataLength - 1);
        r.Transferred = r.DataLength - 1;
        return true;
    });
    uint8_t capacity[8];
    uint8_t info[32];
    uint8_t ram[128];
    uint8_t inquiry[36];
    std::memset(capacity, 0xAA, sizeof capacity);
    std::memset(info, 0xAA, sizeof info);
    std::memset(ram, 0xAA, sizeof ram);
    std::memset(inquiry, 0xAA, sizeof inquiry);
    EXPECT_FALSE(viewer::ReadCapacity(h, capacity));
    EXPECT_EQ(GetLastError(), platform::ErrorShortDataIn);
    EXPECT_FALSE(viewer::ReadChipInfo(h, info));
    EXPECT_FALSE(viewer::ReadExternalRam(h, 0xA600, 128, ram));
    EXPECT_FALSE(viewer::Inquiry(h, inquiry));
    EXPECT_EQ(drives.Requests().size(), 4u);
    EXPECT_EQ(capacity[0], 0xAA);
    EXPECT_EQ(info[0], 0xAA);
    EXPECT_EQ(ram[0], 0xAA);
    EXPECT_EQ(inquiry[0], 0xAA);
}

TEST_F(ViewerCommands, AnExternalRamReadOfNothingIsRefused)
{
    uint8_t ram[1] = {0xAA};
    EXPECT_FALSE(viewer::ReadExternalRam(h, 0xA600, 0, ram));
    // A zero length is refused with error 87 before any request is sent.
    EXPECT_EQ(GetLastError(), 87u);
    EXPECT_TRUE(drives.Requests().empty());
}

} // namespace
