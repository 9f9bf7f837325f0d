// The device query: every state of a device gives its exact memo lines, and the handle is
// closed on every path after the open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/clock.h"
#include "platform/messages.h"
#include "tests/viewer/support/fake_device.h"
#include "viewer/core/device_query.h"
#include "viewer/core/info_texts.h"

using namespace viewertest;

namespace {

// Each L constant is the Simplified status line of the InfoLine code with the same digit. The
// trailing spaces belong to those texts and must match exactly.
const std::string L1 = ":( 无效U盘! ";
const std::string L2 = ":) TavoKV740 U盘. ";
const std::string L4 = ":( 容量错误! ";
const std::string L5 = ":) IC韧体版本: TAVO PENDRIVE V1.2C";
const std::string L8 = ":( 量产工具版本无记录! ";

// This is the full memo of a produced device: the five status lines in the order the query shows
// them, then the golden record's fifteen production lines, twenty in all. Only the capacity line
// differs between cases.
std::vector<std::string> Produced(const std::string& capacityLine)
{
    std::vector<std::string> lines = {L2, capacityLine, L5, ":) 量产工具版本: 3.35a 2009/07/22 1428",
                                      ":) 量产日期时间: 2026/01/02 03:04:05"};
    // The false argument matches Query's default of Simplified texts.
    for (const std::string& line : viewer::ProductionInfoLines(false, GoldenRecord()))
        lines.push_back(line);
    return lines;
}

// Change edits a freshly produced device. Lines is the whole memo the query must leave.
struct StateCase {
    const char* Name;
    std::function<void(FakeDevice&)> Change;
    std::vector<std::string> Lines;
    // The count shows where the query stopped. It is 1 after chip info alone, 3 after the marker
    // read, 4 after READ CAPACITY, and 5 when the record copy was also read.
    size_t Requests;   // commands sent
};

// Each Scoped* member is built after the fake it points at and destroyed before it. This routes
// the drives, the clock and the message boxes to fakes for the length of one test.
class DeviceQuery : public ::testing::Test {
protected:
    // Every query in this fixture asks for "E:", so that drive must exist and be removable.
    void SetUp() override { drives.AddDrive('E', platform::DRIVE_REMOVABLE); }

    std::vector<std::string> Query(const FakeDevice& device, bool traditional = false)
    {
        // The responder is installed anew for each query, so every case answers from its own
        // FakeDevice.
        drives.SetResponder(Answer(device));
        MemoView view(traditional);
        viewer::QueryDevice("E:", traditional, view);
        return view.Lines;
    }

    testsupport::ScriptedDrives drives;
    platform::ScopedDriveBackend useDrives{drives};
    platform::FakeClock clock;
    platform::ScopedClock useClock{clock};
    platform::RecordingMessageSink sink;
    platform::ScopedMessageSink useSink{sink};
};

TEST_F(DeviceQuery, EveryDeviceStateGivesItsLinesAndTheHandleIsClosed)
{
    // The first four bytes equal RejectMarker and the remaining 124 bytes are zero.
    const std::array<uint8_t, 128> marked = {0x11, 0x19, 0x10, 0x10};
    // "marker read fails" and "inquiry fails" still give the full memo, because a failed marker
    // read counts as no mark and the inquiry answer is never used. "capacity 0" and "block length
    // 0" reach the record read first, so they send 5 commands. 2 KB blocks give
    // (999+1)*2048/1048576 = 1.95, shown as 1. The largest answer gives 2^32*(2^32-1)/2^20 =
    // 4096*4294967295 = 17592186040320.
    const StateCase cases[] = {
        {"produced", [](FakeDevice&) {}, Produced(":) 容量: 1024 MB "), 5},
        {"chip info fails", [](FakeDevice& d) { d.ChipInfo.reset(); }, {L1}, 1},
        {"another identity", [](FakeDevice& d) { d.ChipInfo = ChipInfoOf("TAVO PENDRIVX V1.2C"); }, {L1}, 1},
        {"identity in lower case", [](FakeDevice& d) { d.ChipInfo = ChipInfoOf("tavo pendrive V1.2C"); }, {L1}, 1},
        {"reject marker", [&](FakeDevice& d) { d.MarkerArea = marked; }, {L1}, 3},
        {"marker read fails", [](FakeDevice& d) { d.MarkerArea.reset(); }, Produced(":) 容量: 1024 MB "), 5},
        {"inquiry fails", [](FakeDevice& d) { d.InquiryAnswers = false; }, Produced(":) 容量: 1024 MB "), 5},
        {"capacity read fails", [](FakeDevice& d) { d.Capacity.reset(); }, {L2, L4}, 4},
        {"capacity 0", [](FakeDevice& d) { d.Capacity = CapacityOf(0, 0); }, {L2, L4}, 5},
        {"block length 0", [](FakeDevice& d) { d.Capacity = CapacityOf(2097151, 0); }, {L2, L4}, 5},
        {"record read fails", [](FakeDevice& d) { d.Record.reset(); }, {L2, L4}, 5},
        {"no record",
         [](FakeDevice& d) {
             // A record of nothing but 0xFF bytes reads back as having no production record, which
             // gives the capacity error line.
             d.Record = std::array<uint8_t, 128>{};
             d.Record->fill(0xFF);
         },
         {L2, L4},
         5},
        {"no tool version", [](FakeDevice& d) { (*d.Record)[16] = 0xFF; }, {L2, ":) 容量: 1024 MB ", L5, L8}, 5},
        {"capacity of 2 KB blocks",
         [](FakeDevice& d) { d.Capacity = CapacityOf(999, 2048); }, Produced(":) 容量: 1 MB "), 5},
        {"largest answer",
         [](FakeDevice& d) { d.Capacity = CapacityOf(0xFFFFFFFF, 0xFFFFFFFF); },
         Produced(":) 容量: 17592186040320 MB "), 5},
    };
    for (const StateCase& c : cases) {
        // A fresh device for each case keeps one case's change out of the next.
        FakeDevice device = FakeDevice::Produced();
        c.Change(device);
        // Clearing the requests makes the count below cover this case's query only.
        drives.ClearRequests();
        EXPECT_EQ(Query(device), c.Lines) << c.Name;
        EXPECT_EQ(drives.Requests().size(), c.Requests) << c.Name;
        // Every path, including the early returns after a failed check, must leave no handle open.
        EXPECT_EQ(drives.OpenHandles(), 0) << c.Name;
        for (const testsupport::RecordedRequest& r : drives.Requests())
            EXPECT_NE(r.Direction, platform::DataDirection::Out) << c.Name;   // never a write
    }
    // There is exactly one open per query, and each open is matched by one close.
    EXPECT_EQ(drives.OpenCount(), static_cast<int>(std::size(cases)));
    EXPECT_EQ(drives.CloseCount(), drives.OpenCount());
    // No device state raises a message box; only open failures do.
    EXPECT_TRUE(sink.Texts().empty());
}

TEST_F(DeviceQuery, TheCommandsGoInTheirOrder)
{
    Query(FakeDevice::Produced());
    std::vector<std::vector<uint8_t>> cdbs;
    for (const testsupport::RecordedRequest& r : drives.Requests())
        cdbs.push_back(r.Cdb);
    // The order is chip info, then INQUIRY with a 36-byte allocation, then the external-RAM read
    // at 0xB248, then READ CAPACITY(10), then the external-RAM read at 0xA600.
    EXPECT_EQ(cdbs, (std::vector<std::vector<uint8_t>>{{0xFF, 0x08},
                                                        {0x12, 0, 0, 0, 0x24, 0},
                                                        {0xFF, 0x0D, 0xB2, 0x48, 0x80},
                                                        {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                                        {0xFF, 0x0D, 0xA6, 0x00, 0x80}}));
    // A query that succeeds never waits.
    EXPECT_EQ(clock.TotalSlept(), 0u);
}

TEST_F(DeviceQuery, AFailedInquiryCostsASecondAndNothingElse)
{
    FakeDevice device = FakeDevice::Produced();
    device.InquiryAnswers = false;
    Query(device);
    // The full memo still follows, so the failed inquiry only adds its one-second pause.
    EXPECT_EQ(clock.TotalSlept(), 1000u);
}

// CapacityMB takes a reference to a plain uint8_t[8], so the array is copied into one first.
uint64_t MB(const std::array<uint8_t, 8>& answer)
{
    uint8_t bytes[8];
    std::copy(answer.begin(), answer.end(), bytes);
    return viewer::CapacityMB(bytes);
}

TEST_F(DeviceQuery, AOneGigabyteDeviceShows1024MB)
{
    // READ CAPACITY gives the last block: 2097151 blocks of 512 bytes past block 0.
    EXPECT_EQ(MB(CapacityOf(2097151, 512)), 1024u);
    // 2097151*512 bytes is 1023.9995 MB, which rounds down to 1023.
    EXPECT_EQ(MB(CapacityOf(2097150, 512)), 1023u);   // one block short
    EXPECT_EQ(MB(CapacityOf(0, 512)), 0u);
    // A block length of 0 returns 0 before any multiplication.
    EXPECT_EQ(MB(CapacityOf(100, 0)), 0u);
    // Last block 1 means two blocks, or 1024 bytes, which rounds down to 0 MB.
    EXPECT_EQ(MB(CapacityOf(1, 512)), 0u);
}

TEST_F(DeviceQuery, ADeviceThatCannotBeOpenedShowsTheMessageOnly)
{
    drives.FailOpen('E');
    MemoView view(false);
    viewer::QueryDevice("E:", false, view);
    EXPECT_TRUE(view.Lines.empty());
    // The memo stays empty, the message box shows the text, and no command reaches the drive.
    EXPECT_EQ(sink.Texts(), (std::vector<std::string>{"CreateFile false!"}));
    EXPECT_TRUE(drives.Requests().empty());
    // An entry that names no drive is the same.
    viewer::QueryDevice("Q:", false, view);
    EXPECT_EQ(sink.Texts().size(), 2u);
}

TEST_F(DeviceQuery, TraditionalLinesAndDeviceTextsInTheirCodePage)
{
    FakeDevice device = FakeDevice::Produced();
    TProductionRecord r = GoldenRecord();
    r.ProductionTime = "\xA4\xA4\xB5\xD8 2026";   // "中華" in Big5, as a Windows tool would write it
    device.Record = RecordBytes(r);
    std::vector<std::string> lines = Query(device, true);
    // The assertion guards the indexing below.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], ":) TavoKV740 U盤. ");
    EXPECT_EQ(lines[1], ":) 容量: 1024 MB ");
    EXPECT_EQ(lines[2], ":) IC韌體版本: TAVO PENDRIVE V1.2C");
    EXPECT_EQ(lines[3], ":) 量產工具版本: 3.35a 2009/07/22 1428");
    // With traditional set, the Big5 bytes of the device's text are decoded before they are shown.
    EXPECT_EQ(lines[4], ":) 量產日期時間: 中華 2026");
    EXPECT_EQ(lines.size(), 20u);
}

TEST_F(DeviceQuery, TheChipInfoTextIsBoundedAndCleaned)
{
    FakeDevice device = FakeDevice::Produced();
    std::array<uint8_t, 32> info;
    info.fill('Z');   // no NUL at all: 32 bytes and no more
    std::memcpy(info.data(), "TAVO PENDRIVE\x07\x1B", 15);
    device.ChipInfo = info;
    std::vector<std::string> lines = Query(device);
    ASSERT_GE(lines.size(), 3u);
    // "TAVO PENDRIVE" is 13 bytes and the two controls add 2, so 17 'Z's make up the 32-byte field
    // with no NUL. The identity check still accepts this text.
    EXPECT_EQ(lines[2], ":) IC韧体版本: TAVO PENDRIVE??" + std::string(17, 'Z'));
}

TEST(DriveList, RemovableDrivesInLetterOrder)
{
    testsupport::ScriptedDrives drives;
    platform::ScopedDriveBackend use(drives);
    drives.AddDrive('Z', platform::DRIVE_REMOVABLE);
    drives.AddDrive('C', platform::DRIVE_FIXED);
    drives.AddDrive('E', platform::DRIVE_REMOVABLE);
    drives.AddDrive('F', platform::DRIVE_CDROM);
    drives.AddDrive('A', platform::DRIVE_REMOVABLE);
    EXPECT_EQ(viewer::RemovableDriveList(), (std::vector<std::string>{"A:", "E:", "Z:"}));
}

} // namespace
