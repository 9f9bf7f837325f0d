// The retry rule (three attempts, a pause after every failure) and the Down Grade rule.
#include <vector>

#include "tests/device/device_fixture.h"

namespace {

// Selects the call a row makes.
enum class Cmd { SelectChannel, WriteMultiPhyPage, EraseMultiBlock, GetLastResult, ReadSectors };

struct RetryCase {
    const char* Name;
    Cmd Command;
    int Failures;        // requests that fail before the device answers
    uint8_t FlashType;   // MainFlashTypeSel
    uint8_t DeviceByte;  // the device's answer to data-in requests
    bool Result;
    // Attempts counts requests sent. Pauses counts sleeps, each 1000 on the fake clock.
    int Attempts;
    int Pauses;
    int Status;          // GetLastResult's status afterwards (-1: not checked)
};

// Every failure is followed by a pause, the last one too, so three failures give three pauses.
// Down Grade (flash type 1) turns exhausted writes and erases into success, but not SelectChannel
// or ReadSectors. Under Down Grade, GetLastResult reports 0x01 where the device answered 0x00, and
// a failed call leaves the status at 0xCC.
const RetryCase retryCases[] = {
    {"first attempt", Cmd::SelectChannel, 0, 0, 0, true, 1, 0, -1},
    {"second attempt", Cmd::SelectChannel, 1, 0, 0, true, 2, 1, -1},
    {"third attempt", Cmd::SelectChannel, 2, 0, 0, true, 3, 2, -1},
    {"never, other command under Down Grade", Cmd::SelectChannel, 3, 1, 0, false, 3, 3, -1},
    {"write fails, Normal", Cmd::WriteMultiPhyPage, 3, 0, 0, false, 3, 3, -1},
    {"write fails, Down Grade", Cmd::WriteMultiPhyPage, 3, 1, 0, true, 3, 3, -1},
    {"write third attempt, Normal", Cmd::WriteMultiPhyPage, 2, 0, 0, true, 3, 2, -1},
    {"erase fails, Normal", Cmd::EraseMultiBlock, 3, 0, 0, false, 3, 3, -1},
    {"erase fails, Down Grade", Cmd::EraseMultiBlock, 3, 1, 0, true, 3, 3, -1},
    {"status as answered, Normal", Cmd::GetLastResult, 0, 0, 0x00, true, 1, 0, 0x00},
    {"status after a retry, Normal", Cmd::GetLastResult, 1, 0, 0x5A, true, 2, 1, 0x5A},
    {"status pass, Down Grade", Cmd::GetLastResult, 0, 1, 0x00, true, 1, 0, 0x01},
    {"status failed, Down Grade", Cmd::GetLastResult, 3, 1, 0x00, false, 3, 3, 0xCC},
    {"sectors never read", Cmd::ReadSectors, 3, 0, 0, false, 3, 3, -1},
    {"sectors on the third attempt", Cmd::ReadSectors, 2, 0, 0, true, 3, 2, -1},
};

class RetryTest : public CommandTest {};

TEST_F(RetryTest, AttemptsPausesAndDownGrade)
{
    // GetLastResult writes a log file on failure, so the rows run in a scratch directory.
    ScratchDirectory scratch; // GetLastResult logs its failures
    std::vector<uint8_t> page(8704, 0);
    for (const auto& c : retryCases) {
        SCOPED_TRACE(c.Name);
        drives_.ClearRequests();
        // The fake clock's counters add up across rows, so only the differences from these values
        // are checked.
        uint32_t sleepsBefore = clock_.SleepCalls();
        uint64_t sleptBefore = clock_.TotalSlept();
        MainFlashTypeSel = c.FlashType;
        AnswerWith(c.DeviceByte);
        // Rows that succeed at once pass 0 here. Failed attempts report error 1167.
        drives_.FailNext(c.Failures, 1167);
        uint8_t status = 0xCC;
        bool result = false;
        switch (c.Command) {
        case Cmd::SelectChannel: result = SelectChannel(handle_, 1); break;
        // 8704 bytes cover 8 sectors per page plus the header, 9 * 512.
        case Cmd::WriteMultiPhyPage: result = WriteMultiPhyPage(handle_, 0x100, 1, page.data(), page.size(), 8); break;
        case Cmd::EraseMultiBlock: result = EraseMultiBlock(handle_, 0x100, 1); break;
        case Cmd::GetLastResult: result = GetLastResult(handle_, status); break;
        // Four sectors from sector 0 stay within one four-sector chunk, so each attempt is a
        // single request.
        case Cmd::ReadSectors: result = ReadSectors(handle_, 0, 4, page.data(), page.size()); break;
        }
        EXPECT_EQ(result, c.Result);
        EXPECT_EQ(static_cast<int>(drives_.Requests().size()), c.Attempts);
        EXPECT_EQ(static_cast<int>(clock_.SleepCalls() - sleepsBefore), c.Pauses);
        EXPECT_EQ(clock_.TotalSlept() - sleptBefore, 1000u * c.Pauses);
        if (c.Status >= 0) {
            EXPECT_EQ(status, c.Status);
        }
        if (!c.Result) {
            // Only rows ending in false check this: after all three attempts fail, the last error
            // is the failed request's own error.
            EXPECT_EQ(GetLastError(), 1167u) << "the failed request's error stays";
        }
    }
}

// MainFlashTypeSel is read when the last attempt has failed, not when the call starts. Set to 1
// during the third attempt, the erase returns true; set back to 0, the write returns false.
TEST_F(RetryTest, DownGradeReadsTheFlashTypeAtTheMomentOfTheDecision)
{
    // The flash type changes while the command is failing (the options dialog changed it).
    int calls = 0;
    drives_.SetResponder([&](const testsupport::RecordedRequest&, platform::ScsiRequest&, uint32_t& error) {
        if (++calls == 3)
            MainFlashTypeSel = 1;
        error = 31;
        return false;
    });
    EXPECT_TRUE(EraseMultiBlock(handle_, 0, 1));

    calls = 0;
    MainFlashTypeSel = 1;
    drives_.SetResponder([&](const testsupport::RecordedRequest&, platform::ScsiRequest&, uint32_t& error) {
        if (++calls == 3)
            MainFlashTypeSel = 0;
        error = 31;
        return false;
    });
    std::vector<uint8_t> page(5 * 512);
    EXPECT_FALSE(WriteMultiPhyPage(handle_, 0, 1, page.data(), page.size(), 4));
}

// Each attempt's block is rebuilt: the CDB is written again and the data area is zero-filled.
TEST_F(RetryTest, EveryAttemptGetsAFreshBlock)
{
    // A backend that scribbles over the request's data on failure must not leak into the
    // next attempt's block: the retry sends the same header and CDB each time.
    int calls = 0;
    uint8_t id[6] = {};
    drives_.SetResponder([&](const testsupport::RecordedRequest& rec, platform::ScsiRequest& r, uint32_t&) {
        ++calls;
        if (calls < 3) {
            std::memset(r.Data, 0x99, r.DataLength);
            // Failed attempts dirty both the data and the CDB of the request; the third attempt
            // must see neither.
            r.Cdb[1] = 0x77;
            return false;
        }
        EXPECT_EQ(rec.Cdb, (std::vector<uint8_t>{0xFF, 0x00, 0x00, 0x00, 0x00}));
        for (uint32_t i = 0; i < r.DataLength; i++)
            EXPECT_EQ(static_cast<uint8_t*>(r.Data)[i], 0) << "zero-filled";
        // The device's six id bytes, which must reach the caller unchanged.
        std::memcpy(r.Data, "\xEC\xD7\x94\x76\x54\x43", 6);
        return true;
    });
    EXPECT_TRUE(ReadFlashID(handle_, id));
    EXPECT_EQ(id[0], 0xEC);
    EXPECT_EQ(id[5], 0x43);
}

} // namespace
