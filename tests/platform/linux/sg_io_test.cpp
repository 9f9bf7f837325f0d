// The SG_IO mapping of a request and the judgement of its outcome.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/linux/sg_io.h"
#include "platform/linux/udev_notifier.h"

namespace {

using namespace platform;
using namespace platform::linux_drives;

// Copies the command bytes into the request's fixed Cdb array and records their count as a
// uint8_t, so callers must pass no more bytes than Cdb holds.
ScsiRequest Request(std::vector<uint8_t> cdb, DataDirection dir, void* data, uint32_t length, uint32_t timeout)
{
    ScsiRequest r;
    // An empty vector may hand back a null data(), and memcpy from null is undefined even for zero
    // bytes, so the copy is skipped.
    if (!cdb.empty())
        std::memcpy(r.Cdb, cdb.data(), cdb.size());
    r.CdbLength = static_cast<uint8_t>(cdb.size());
    r.Direction = dir;
    r.Data = data;
    r.DataLength = length;
    r.TimeoutSeconds = timeout;
    return r;
}

// The first five fields are the request's inputs (Timeout in seconds); the last four are what the
// sg_io header must carry (TimeoutMs in milliseconds).
struct MappingCase {
    const char* Name;
    std::vector<uint8_t> Cdb;
    DataDirection Direction;
    uint32_t Length;
    uint32_t Timeout;
    int SgDirection;
    unsigned CmdLen;
    bool HasData;
    unsigned TimeoutMs;
};

TEST(SgIo, RequestsMapToTheHeader)
{
    // Commands shorter than 6 bytes go out padded to 6 with zeros, while 10 bytes stay 10. A
    // length of 0, or direction None even with 512 bytes, gives SG_DXFER_NONE and no data pointer.
    // Seconds become milliseconds, e.g. 50 to 50000.
    const MappingCase cases[] = {
        {"2-byte CDB padded to 6", {0xFF, 0x08}, DataDirection::In, 32, 5, SG_DXFER_FROM_DEV, 6, true, 5000},
        {"3-byte CDB, no data", {0xFF, 0x04, 0x07}, DataDirection::Out, 0, 5, SG_DXFER_NONE, 6, false, 5000},
        {"5-byte CDB", {0xFF, 0x0D, 0xA5, 0x00, 0x10}, DataDirection::In, 16, 5, SG_DXFER_FROM_DEV, 6, true, 5000},
        {"6-byte CDB out", {0xFF, 0x03, 0x01, 0x00, 0x01, 0x00}, DataDirection::Out, 4608, 5, SG_DXFER_TO_DEV, 6, true, 5000},
        {"data in of length 0", {0xFF, 0x02, 0x01, 0, 0, 0}, DataDirection::In, 0, 10, SG_DXFER_NONE, 6, false, 10000},
        {"10-byte CDB", {0x28, 0, 0, 0, 0, 6, 0, 0, 2, 0}, DataDirection::In, 1024, 50, SG_DXFER_FROM_DEV, 10, true, 50000},
        {"no direction", {0x00, 0, 0, 0, 0, 0}, DataDirection::None, 512, 0, SG_DXFER_NONE, 6, false, 0},
    };
    // 8704 bytes exceed the largest case length (4608), so every case's transfer fits in this one
    // buffer.
    std::vector<uint8_t> data(8704);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ScsiRequest r = Request(c.Cdb, c.Direction, data.data(), c.Length, c.Timeout);
        // The unused tail is filled with 0xEE. Padding must come out as zeros, so any 0xEE in the
        // sent command would show that bytes beyond CdbLength were copied.
        std::memset(r.Cdb + r.CdbLength, 0xEE, sizeof(r.Cdb) - r.CdbLength); // must not travel
        SgIoBlock block;
        uint32_t error = 0;
        ASSERT_TRUE(MakeSgIo(r, block, error));
        const sg_io_hdr_t& h = block.Header;
        EXPECT_EQ(h.interface_id, 'S');
        EXPECT_EQ(h.dxfer_direction, c.SgDirection);
        EXPECT_EQ(h.cmd_len, c.CmdLen);
        // The header must point at the block's own padded copy of the command, not at the
        // request's bytes.
        EXPECT_EQ(h.cmdp, block.Cdb);
        std::vector<uint8_t> sent(block.Cdb, block.Cdb + h.cmd_len);
        std::vector<uint8_t> expected = c.Cdb;
        expected.resize(c.CmdLen, 0);
        EXPECT_EQ(sent, expected) << "the command's bytes, then zeros";
        EXPECT_EQ(h.dxfer_len, c.HasData ? c.Length : 0u);
        EXPECT_EQ(h.dxferp, c.HasData ? data.data() : nullptr);
        EXPECT_EQ(h.timeout, c.TimeoutMs);
        // Sense data goes straight into the request's buffer, capped at that buffer's size, so the
        // caller reads it without a further copy.
        EXPECT_EQ(h.sbp, r.Sense);
        EXPECT_EQ(h.mx_sb_len, sizeof(r.Sense));
        EXPECT_EQ(h.iovec_count, 0);
        EXPECT_EQ(h.flags, 0u);
    }
}

// An empty command yields EINVAL. Data-in of 32 bytes without a buffer is refused, and so is a
// length above the limit. 0xFFFFFFFF seconds times 1000 exceeds 32 bits, yet the request is still
// taken with a finite timeout.
TEST(SgIo, UnsendableRequestsAreRefused)
{
    SgIoBlock block;
    uint32_t error = 0;
    ScsiRequest empty = Request({}, DataDirection::None, nullptr, 0, 5);
    EXPECT_FALSE(MakeSgIo(empty, block, error));
    EXPECT_EQ(error, static_cast<uint32_t>(EINVAL));
    ScsiRequest noBuffer = Request({0xFF, 0x08}, DataDirection::In, nullptr, 32, 5);
    EXPECT_FALSE(MakeSgIo(noBuffer, block, error));
    ScsiRequest tooLong = Request({0x28}, DataDirection::None, nullptr, 0, 5);
    // The length is set after Request, which copied a single byte, so only the claimed length is
    // too long and no array is overrun.
    tooLong.CdbLength = 17;
    EXPECT_FALSE(MakeSgIo(tooLong, block, error));
    ScsiRequest forever = Request({0x00}, DataDirection::None, nullptr, 0, 0xFFFFFFFFu);
    ASSERT_TRUE(MakeSgIo(forever, block, error));
    EXPECT_LT(block.Header.timeout, 0xFFFFFFFFu) << "never 'no time-out'";
}

// Rc and Errno stand for the ioctl's return and errno. Status, Host and Driver are the header's
// statuses; Ok and Error are the expected verdict.
struct JudgeCase {
    const char* Name;
    int Rc;
    int Errno;
    uint8_t Status;
    uint16_t Host;
    uint16_t Driver;
    bool Ok;
    uint32_t Error;
};

TEST(SgIo, OnlyTransportErrorsFailARequest)
{
    // A SCSI status such as check condition (0x02) or busy (0x08) alone still succeeds. A failed
    // ioctl reports its errno. Host status n gives HostStatusError + n, e.g. 0x03 gives
    // HostStatusError + 3. Driver status 0x0C gives DriverStatusError + 0x0C, while 0x08 alone
    // passes.
    const JudgeCase cases[] = {
        {"good", 0, 0, 0, 0, 0, true, 0},
        {"check condition with sense", 0, 0, 0x02, 0, 0x08, true, 0},
        {"busy status", 0, 0, 0x08, 0, 0, true, 0},
        {"ioctl refused", -1, EPERM, 0, 0, 0, false, EPERM},
        {"device gone", -1, ENODEV, 0, 0, 0, false, ENODEV},
        {"host time-out", 0, 0, 0, 0x03, 0, false, HostStatusError + 3},
        {"host no connect", 0, 0, 0, 0x01, 0, false, HostStatusError + 1},
        {"driver error with sense", 0, 0, 0x02, 0, 0x0C, false, DriverStatusError + 0x0C},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ScsiRequest r = Request({0xFF, 0x09}, DataDirection::In, nullptr, 0, 50);
        SgIoBlock block;
        block.Header.status = c.Status;
        block.Header.host_status = c.Host;
        block.Header.driver_status = c.Driver;
        // 18 sense bytes are claimed written, so the copy into SenseLength can be checked.
        block.Header.sb_len_wr = 18;
        uint32_t error = 0;
        EXPECT_EQ(JudgeSgIo(c.Rc, c.Errno, block, r, error), c.Ok);
        if (!c.Ok) {
            EXPECT_EQ(error, c.Error);
        }
        // Status and sense length are checked only when the ioctl itself returned 0.
        if (c.Rc == 0) {
            EXPECT_EQ(r.ScsiStatus, c.Status);
            EXPECT_EQ(r.SenseLength, 18);
        }
    }
}

// A data-in command that ended in CHECK CONDITION and moved nothing has nothing of the device
// in its buffer: that attempt fails. Other commands keep the transport-only rule.
TEST(SgIo, ADataInCheckConditionWithoutDataFails)
{
    struct Case {
        const char* Name;
        DataDirection Direction;
        uint32_t Length;
        uint8_t Status;
        int Resid;
        bool Ok;
        uint32_t Moved;
    };
    // Transferred is Length minus Resid, e.g. 128 - 100 = 28. A resid of 0 counts all 128 as
    // moved. Only data-in with check condition and the full 128 left over fails, with
    // ScsiStatusError + 0x02.
    const Case cases[] = {
        {"read, check condition, nothing moved", DataDirection::In, 128, 0x02, 128, false, 0},
        {"read, check condition, part moved", DataDirection::In, 128, 0x02, 100, true, 28},
        {"read, check condition, residue unknown", DataDirection::In, 128, 0x02, 0, true, 128},
        {"read, good, nothing moved", DataDirection::In, 128, 0x00, 128, true, 0},
        {"read, busy, nothing moved", DataDirection::In, 128, 0x08, 128, true, 0},
        {"write, check condition, nothing moved", DataDirection::Out, 512, 0x02, 512, true, 0},
        {"no data, check condition", DataDirection::None, 0, 0x02, 0, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> buffer(c.Length);
        ScsiRequest r = Request({0xFF, 0x0D, 0xA6, 0x00, 0x80}, c.Direction, buffer.data(), c.Length, 5);
        SgIoBlock block;
        uint32_t error = 0;
        // The header is built from the request first; only then are its statuses and resid
        // overwritten to fake the device's answer.
        ASSERT_TRUE(MakeSgIo(r, block, error));
        block.Header.status = c.Status;
        block.Header.resid = c.Resid;
        block.Header.sb_len_wr = 18;
        EXPECT_EQ(JudgeSgIo(0, 0, block, r, error), c.Ok);
        EXPECT_EQ(r.Transferred, c.Moved);
        if (!c.Ok) {
            EXPECT_EQ(error, ScsiStatusError + 0x02);
        }
    }
}

// Only add and remove of a whole block disk map to Arrival and Removal. A change, a partition,
// another subsystem or an empty action gives no event.
TEST(UdevEvents, WholeDiskAddAndRemoveOnly)
{
    struct Case {
        const char* Action;
        const char* Subsystem;
        const char* Devtype;
        std::optional<VolumeEvent> Event;
    };
    const Case cases[] = {
        {"add", "block", "disk", VolumeEvent::Arrival},
        {"remove", "block", "disk", VolumeEvent::Removal},
        {"change", "block", "disk", std::nullopt},
        {"add", "block", "partition", std::nullopt},
        {"remove", "block", "partition", std::nullopt},
        {"add", "usb", "usb_device", std::nullopt},
        {"add", "scsi", "scsi_device", std::nullopt},
        {"", "block", "disk", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Action) + " " + c.Subsystem + " " + c.Devtype);
        EXPECT_EQ(ClassifyUdevEvent(c.Action, c.Subsystem, c.Devtype), c.Event);
    }
}

} // namespace
