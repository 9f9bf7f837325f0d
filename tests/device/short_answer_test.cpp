// A data-in command that completes having moved fewer bytes than its length is a failed
// attempt (the retry rule), and no byte of an earlier answer or of the caller's buffer passes
// for the device's: on the scripted drive, and on the simulator's short transfers.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/device.h"
#include "sim/faults.h"
#include "tests/device/device_fixture.h"
#include "tests/support/sim_drive/direct_sim_drive.h"

namespace {

// One data-in command of the layer, its output filled with 0xEE before the call; `out`
// receives what the caller's buffer holds afterwards (its first `length` bytes).
struct ShortCase {
    const char* Name;
    uint32_t Length;   // the command's transfer length
    std::function<bool(HANDLE, std::vector<uint8_t>& out)> Call;
};

const ShortCase shortCases[] = {
    {"ReadFlashID", 6,
     [](HANDLE h, std::vector<uint8_t>& out) {
         uint8_t id[6];
         std::memset(id, 0xEE, sizeof id);
         bool ok = ReadFlashID(h, id);
         out.assign(id, id + 6);
         return ok;
     }},
    {"ReadChipInfo", 32,
     [](HANDLE h, std::vector<uint8_t>& out) {
         uint8_t info[32];
         std::memset(info, 0xEE, sizeof info);
         bool ok = ReadChipInfo(h, info);
         out.assign(info, info + 32);
         return ok;
     }},
    {"GetLastResult", 1,
     [](HANDLE h, std::vector<uint8_t>& out) {
         uint8_t status = 0xEE;
         bool ok = GetLastResult(h, status);
         out.assign(1, status);
         return ok;
     }},
    {"ReadExternalRam", 16,
     [](HANDLE h, std::vector<uint8_t>& out) {
         out.assign(16, 0xEE);
         return ReadExternalRam(h, 0xA600, 16, out.data());
     }},
    {"Inquiry", 36,
     [](HANDLE h, std::vector<uint8_t>& out) {
         uint8_t inq[36];
         std::memset(inq, 0xEE, sizeof inq);
         bool ok = Inquiry(h, inq);
         out.assign(inq, inq + 36);
         return ok;
     }},
    {"ReadPhyPage", 9 * 512,
     [](HANDLE h, std::vector<uint8_t>& out) {
         std::vector<uint8_t> page(8704, 0xEE);
         bool ok = ReadPhyPage(h, 0x100, 1, page.data(), page.size(), 8);
         out.assign(page.begin(), page.begin() + 9 * 512);
         return ok;
     }},
    {"ReadSectors", 4 * 512,
     [](HANDLE h, std::vector<uint8_t>& out) {
         out.assign(4 * 512, 0xEE);
         return ReadSectors(h, 0, 4, out.data(), out.size());
     }},
};

class ShortAnswerTest : public CommandTest {
protected:
    // The device answers 0x5A throughout, but the first `shortOnes` data-in requests move only
    // `moved` bytes (at most the length less one).
    void AnswerShort(int shortOnes, uint32_t moved)
    {
        auto left = std::make_shared<int>(shortOnes);
        drives_.SetResponder([left, moved](const testsupport::RecordedRequest&, platform::ScsiRequest& r, uint32_t&) {
            if (r.Direction != platform::DataDirection::In || r.Data == nullptr || r.DataLength == 0)
                return true;
            if (*left > 0) {
                --*left;
                const uint32_t n = std::min(moved, r.DataLength - 1);
                std::memset(r.Data, 0x5A, n);
                r.Transferred = n;
                return true;
            }
            std::memset(r.Data, 0x5A, r.DataLength);
            return true;
        });
    }
};

TEST_F(ShortAnswerTest, AShortAnswerIsAFailedAttemptAndTheNextWholeOneIsTaken)
{
    ScratchDirectory scratch; // GetLastResult logs its failures
    for (const ShortCase& c : shortCases) {
        for (uint32_t moved : {0u, 1u, c.Length / 2, c.Length - 1}) {
            SCOPED_TRACE(std::string(c.Name) + ", moved " + std::to_string(moved));
            drives_.ClearRequests();
            const uint64_t sleptBefore = clock_.TotalSlept();
            AnswerShort(1, moved);
            std::vector<uint8_t> out;
            EXPECT_TRUE(c.Call(handle_, out));
            EXPECT_EQ(drives_.Requests().size(), 2u);
            EXPECT_EQ(clock_.TotalSlept() - sleptBefore, 1000u);
            EXPECT_EQ(out, std::vector<uint8_t>(c.Length, 0x5A));
        }
    }
}

TEST_F(ShortAnswerTest, ThreeShortAnswersFailTheCommand)
{
    ScratchDirectory scratch;
    for (const ShortCase& c : shortCases) {
        SCOPED_TRACE(c.Name);
        drives_.ClearRequests();
        const uint64_t sleptBefore = clock_.TotalSlept();
        AnswerShort(3, c.Length / 2);
        std::vector<uint8_t> out;
        EXPECT_FALSE(c.Call(handle_, out));
        EXPECT_EQ(drives_.Requests().size(), 3u);
        EXPECT_EQ(clock_.TotalSlept() - sleptBefore, 3000u);
        EXPECT_EQ(GetLastError(), platform::ErrorShortDataIn);
        // A buffered command's output stays as it was; a direct one's buffer never keeps a byte
        // that was there before the call.
        for (uint8_t b : out) {
            if (b == 0xEE)
                continue;
            ASSERT_TRUE(b == 0 || b == 0x5A) << int(b);
        }
        if (c.Length <= 36) {
            EXPECT_EQ(out, std::vector<uint8_t>(c.Length, 0xEE));
        } else {
            EXPECT_EQ(std::count(out.begin(), out.end(), 0xEE), 0);
        }
    }
}

// Commands that carry no data in are not judged by what they moved.
TEST_F(ShortAnswerTest, CommandsWithoutDataInAreNotShort)
{
    drives_.SetResponder([](const testsupport::RecordedRequest&, platform::ScsiRequest& r, uint32_t&) {
        r.Transferred = 0;
        return true;
    });
    std::vector<uint8_t> page(8704, 0);
    EXPECT_TRUE(SelectChannel(handle_, 1));
    EXPECT_TRUE(SetControllerMode(handle_, 1));
    EXPECT_TRUE(EraseMultiBlock(handle_, 0x100, 1));
    EXPECT_TRUE(WriteMultiPhyPage(handle_, 0x100, 1, page.data(), page.size(), 8));
    EXPECT_EQ(drives_.Requests().size(), 4u);
}

// The simulator's short transfer: a page read that moves half its bytes. The caller's buffer
// held another page before; none of it is taken for the device's answer.
TEST_F(ShortAnswerTest, TheSimulatorsShortPageReadIsReadAgain)
{
    sim::FlashPart part;   // 2 KB pages, flash mode 6, an 8-bit bus
    sim::DeviceConfig config = sim::DeviceConfig::Standard("dev", sim::Revision::C, part, 1);
    config.Faults.Rules.push_back(sim::ParseFaultRule("short read-page attempts 1 after 1"));
    sim::Device device(config);
    testsupport::DirectSimDrive drive(device, 'F');
    platform::ScopedDriveBackend useSim(drive);
    HANDLE h = platform::Drives().Open(platform::DevicePath('F'));
    ASSERT_FALSE(h.IsNone());
    const uint8_t spp = part.SectorsPerPage;
    const size_t bytes = (spp + 1u) * 512u;

    // The flash registers of the part (bus width and mode byte, revision C's sector count and
    // mode code), then a page of its own bytes.
    const uint8_t zero[2] = {0, 0}, sectors[2] = {spp, 0}, mode[2] = {0x0E, 0};
    ASSERT_TRUE(WriteExternalRam(h, 0xFE02, 2, zero));
    ASSERT_TRUE(WriteExternalRam(h, 0xA400, 1, sectors));
    ASSERT_TRUE(WriteExternalRam(h, 0xA460, 1, mode));
    ASSERT_TRUE(SelectChannel(h, 0));
    std::vector<uint8_t> written(8704, 0);
    for (size_t i = 0; i < bytes; i++)
        written[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_TRUE(WriteMultiPhyPage(h, 0x300, 1, written.data(), written.size(), spp));

    // The first read is whole; it leaves the buffer full of the page.
    std::vector<uint8_t> buffer(8704, 0);
    ASSERT_TRUE(ReadPhyPage(h, 0x300, 1, buffer.data(), buffer.size(), spp));
    EXPECT_NE(std::vector<uint8_t>(buffer.begin(), buffer.begin() + bytes), std::vector<uint8_t>(bytes, 0xFF));
    // An erased page read into the same buffer: its first attempt moves half the bytes, the
    // second all of them.
    ASSERT_TRUE(ReadPhyPage(h, 0x400, 1, buffer.data(), buffer.size(), spp));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + bytes), std::vector<uint8_t>(bytes, 0xFF));
    EXPECT_EQ(device.CommandCounters()["read-page"].Count, 3u);
    bool shortSeen = false;
    for (const auto& e : device.Trace())
        shortSeen |= e.Note.find("fault: short transfer, " + std::to_string(bytes / 2) + " of " +
                                 std::to_string(bytes) + " bytes") != std::string::npos;
    EXPECT_TRUE(shortSeen);
    platform::Drives().Close(h);
}

} // namespace
