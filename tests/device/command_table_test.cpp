// Every command of the table: CDB bytes and length, direction, transfer length, time-out and
// whether the data travels in the request block (buffered) or in the caller's buffer (direct).
#include <functional>
#include <vector>

#include "tests/device/device_fixture.h"

namespace {

using platform::DataDirection;

// One table row: how to call a command, and the exact request the backend must receive for it.
struct CommandCase {
    const char* Name;
    std::function<bool(HANDLE, uint8_t* buffer)> Call;
    std::vector<uint8_t> Cdb;
    DataDirection Direction;
    // Bytes transferred; 0 for commands that move no data.
    uint32_t Length;
    uint32_t Timeout;
    bool Direct; // the request's data is the caller's buffer
};

// These are static output buffers for commands whose answers are not checked here. The lambdas
// capture nothing, so the buffers must outlive every call.
uint8_t out6[6], out32[32], out36[36], out255[255], status;

// The function-local static builds the table once, on first use.
const std::vector<CommandCase>& Cases()
{
    // Points to note: ReadPhyPage transfers SectorsPerPage + 1 sectors (9 * 512 for 8, 17 * 512
    // for 16), and both page commands put only the low three address bytes in the CDB (0x7ABCDEF0
    // -> BC DE F0). The page commands, WriteExternalRam and ReadSectors are direct.
    // EraseMultiBlock waits 10 seconds and GetLastResult 50, all others 5.
    static const std::vector<CommandCase> cases = {
        {"ReadFlashID", [](HANDLE h, uint8_t*) { return ReadFlashID(h, out6); },
         {0xFF, 0x00, 0x00, 0x00, 0x00}, DataDirection::In, 6, 5, false},
        {"ReadPhyPage", [](HANDLE h, uint8_t* b) { return ReadPhyPage(h, 0x123456, 1, b, 8704, 8); },
         {0xFF, 0x01, 0x01, 0x12, 0x34, 0x56}, DataDirection::In, 9 * 512, 5, true},
        {"ReadPhyPage 16", [](HANDLE h, uint8_t* b) { return ReadPhyPage(h, 0x7ABCDEF0, 1, b, 8704, 16); },
         {0xFF, 0x01, 0x01, 0xBC, 0xDE, 0xF0}, DataDirection::In, 17 * 512, 5, true},
        {"EraseMultiBlock", [](HANDLE h, uint8_t*) { return EraseMultiBlock(h, 0x040080, 1); },
         {0xFF, 0x02, 0x01, 0x04, 0x00, 0x80}, DataDirection::In, 0, 10, false},
        {"WriteMultiPhyPage", [](HANDLE h, uint8_t* b) { return WriteMultiPhyPage(h, 0x0201FF, 1, b, 8704, 4); },
         {0xFF, 0x03, 0x01, 0x02, 0x01, 0xFF}, DataDirection::Out, 5 * 512, 5, true},
        {"SelectChannel", [](HANDLE h, uint8_t*) { return SelectChannel(h, 7); },
         {0xFF, 0x04, 0x07}, DataDirection::Out, 0, 5, false},
        {"ReadChipInfo", [](HANDLE h, uint8_t*) { return ReadChipInfo(h, out32); },
         {0xFF, 0x08}, DataDirection::In, 32, 5, false},
        {"GetLastResult", [](HANDLE h, uint8_t*) { return GetLastResult(h, status); },
         {0xFF, 0x09}, DataDirection::In, 1, 50, false},
        {"JumpToAddress", [](HANDLE h, uint8_t*) { return JumpToAddress(h, 0xA012); },
         {0xFF, 0x0C, 0xA0, 0x12}, DataDirection::Out, 0, 5, false},
        {"ReadExternalRam", [](HANDLE h, uint8_t*) { return ReadExternalRam(h, 0xB248, 255, out255); },
         {0xFF, 0x0D, 0xB2, 0x48, 0xFF}, DataDirection::In, 255, 5, false},
        {"WriteExternalRam", [](HANDLE h, uint8_t* b) { return WriteExternalRam(h, 0xA000, 0x1234, b); },
         {0xFF, 0x0E, 0xA0, 0x00, 0x12, 0x34}, DataDirection::Out, 0x1234, 5, true},
        {"SetControllerMode", [](HANDLE h, uint8_t*) { return SetControllerMode(h, 0x5A); },
         {0xFF, 0x0F, 0x5A}, DataDirection::In, 0, 5, false},
        {"RestartController", [](HANDLE h, uint8_t*) { return RestartController(h, 2, 0x00C180); },
         {0xFF, 0x10, 0x02, 0x00, 0xC1, 0x80}, DataDirection::In, 0, 5, false},
        {"Inquiry", [](HANDLE h, uint8_t*) { return Inquiry(h, out36); },
         {0x12, 0x00, 0x00, 0x00, 0x24, 0x00}, DataDirection::In, 36, 5, false},
        {"ReadSectors", [](HANDLE h, uint8_t* b) { return ReadSectors(h, 0x01020304, 4, b, 0x10000); },
         {0x28, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x04, 0x00}, DataDirection::In, 4 * 512, 5, true},
    };
    return cases;
}

TEST_F(CommandTest, EveryCommandSendsItsTableRow)
{
    // 0x10000 bytes cover the largest length any row passes, ReadSectors' 0x10000.
    std::vector<uint8_t> buffer(0x10000, 0x11);
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.Name);
        drives_.ClearRequests();
        const void* data = nullptr;
        // The data pointer the backend saw tells a direct request, which gets the caller's buffer,
        // from a buffered one.
        drives_.SetResponder([&](const testsupport::RecordedRequest&, platform::ScsiRequest& r, uint32_t&) {
            data = r.Data;
            return true;
        });
        EXPECT_TRUE(c.Call(handle_, buffer.data()));
        auto requests = drives_.Requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto& rec = requests[0];
        EXPECT_EQ(rec.Cdb, c.Cdb);
        // Vector equality already covers the length; this separate check names a length mismatch
        // in its message.
        EXPECT_EQ(rec.Cdb.size(), c.Cdb.size()) << "CDB length";
        EXPECT_EQ(rec.Direction, c.Direction);
        EXPECT_EQ(rec.DataLength, c.Length);
        EXPECT_EQ(rec.TimeoutSeconds, c.Timeout);
        // Direct rows must hand over exactly the caller's pointer; buffered rows must hand over
        // any other pointer.
        EXPECT_EQ(data == buffer.data(), c.Direct);
        if (!c.Direct) {
            EXPECT_NE(data, nullptr) << "buffered requests point into their block";
        }
        // One successful attempt means no pause.
        EXPECT_EQ(clock_.SleepCalls(), 0u);
    }
}

// A buffered answer is copied to the caller only after a successful attempt, and only for the
// request's length.
TEST_F(CommandTest, BufferedAnswersReachTheCallerOnlyOnSuccess)
{
    uint8_t info[32];
    std::memset(info, 0xEE, sizeof(info));
    // Three failures exhaust the retries, so info must keep its 0xEE fill.
    drives_.FailNext(3);
    EXPECT_FALSE(ReadChipInfo(handle_, info));
    for (uint8_t b : info)
        ASSERT_EQ(b, 0xEE);
    drives_.SetResponder([](const testsupport::RecordedRequest&, platform::ScsiRequest& r, uint32_t&) {
        for (uint32_t i = 0; i < r.DataLength; i++)
            static_cast<uint8_t*>(r.Data)[i] = static_cast<uint8_t>(0x40 + i);
        return true;
    });
    EXPECT_TRUE(ReadChipInfo(handle_, info));
    for (int i = 0; i < 32; i++)
        ASSERT_EQ(info[i], 0x40 + i);
    // ram[2] is a marker just past the 2-byte read.
    uint8_t ram[3] = {0, 0, 0x77};
    EXPECT_TRUE(ReadExternalRam(handle_, 0xA500, 2, ram));
    EXPECT_EQ(ram[0], 0x40);
    EXPECT_EQ(ram[1], 0x41);
    EXPECT_EQ(ram[2], 0x77) << "nothing past the length is written";
}

} // namespace
