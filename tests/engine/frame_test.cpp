#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/clock.h"
#include "platform/messages.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/deadline.h"
#include "tests/support/planted_files.h"

using namespace enginetest;

namespace {

// Runs a test inside a fresh working directory.
class InTempDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetSharedState();
        old_ = std::filesystem::current_path();
        dir_ = std::filesystem::temp_directory_path() /
               ("engine_frame_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
    }
    void TearDown() override
    {
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
        ResetSharedState();
    }
    static std::string ReadAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path old_;
    std::filesystem::path dir_;
};

TEST(Progress, SegmentsAndRepeats)
{
    TestEngine e;
    TPortRecord rec = MakePort(4, 0x80);
    e.AttachPort(&rec);
    e.Progress = 50;
    e.SetProgressRange(30);   // lower than Progress: the segment is 30..50
    EXPECT_EQ(e.SegmentStart, 30);
    EXPECT_EQ(e.SegmentEnd, 50);
    e.SetProgress(50);
    EXPECT_EQ(static_cast<int32_t>(e.Progress), 40);
    e.SetProgress(50);        // repeats are reported too
    e.SetProgress(100);
    e.SetProgressRange(90);
    e.SetProgress(33);        // 50 + 33 * 40 / 100, truncated
    EXPECT_EQ(e.Reports, (std::vector<int32_t>{40, 40, 50, 63}));
}

TEST(Progress, HundredIsReportedOnceAndLast)
{
    TestEngine e;
    TPortRecord rec = MakePort(4, 0x80);
    e.AttachPort(&rec);
    e.SetProgressRange(100);
    e.SetProgress(99);
    e.SetProgress(100);
    e.SetProgress(100);
    e.SetProgress(50);
    EXPECT_EQ(e.Reports, (std::vector<int32_t>{99, 100}));
    EXPECT_TRUE(e.FinalReported);
}

TEST(Frame, AttachPortTakesThePort)
{
    TestEngine e;
    EXPECT_EQ(e.PagesPerBlock, 64u);
    TPortRecord rec = MakePort(8, 0x800, 1);
    rec.Device = platform::DeviceHandle(7);
    rec.PortIndex = 11;
    e.AttachPort(&rec);
    EXPECT_EQ(e.PortRecord, &rec);
    EXPECT_EQ(e.PagesPerBlock, 128u);
    EXPECT_EQ(e.Device, platform::DeviceHandle(7));
    EXPECT_EQ(e.PortIndex, 11);
    EXPECT_EQ(e.PagesPerCe, 0x80000u);

    PreloadCount = 3;
    e.AllocFileSlots();
    EXPECT_EQ(e.FileSlots.size(), 3u);
    PreloadCount = 0;
    e.AllocFileSlots();
    EXPECT_TRUE(e.FileSlots.empty());
}

TEST(Frame, SetResultWritesFlagAndCode)
{
    TestEngine e;
    TPortRecord rec = MakePort(4, 0x80);
    e.AttachPort(&rec);
    e.SetResult(false, 0x0D);
    EXPECT_EQ(rec.Passed, 0);
    EXPECT_EQ(rec.ErrorCode, 0x0D);
    e.SetResult(false, 0x01);
    EXPECT_EQ(rec.ErrorCode, 0x01);
}

TEST_F(InTempDir, LogIsCreatedThenAppendedWithOneHeaderPerRun)
{
    platform::FakeClock clock;
    platform::ScopedClock useClock(clock);
    clock.SetNow({2026, 1, 2, 13, 4, 5, 0});
    TPortRecord rec = MakePort(4, 0x80);
    rec.PortNo = 7;
    {
        TestEngine e;
        e.AttachPort(&rec);
        EXPECT_EQ(e.LogFileName(), "QM417_LOG_7.txt");
        e.WriteLog("first");
        e.WriteLog("second");
    }
    EXPECT_EQ(ReadAll("QM417_LOG_7.txt"), "13:04:05\r\nfirst\r\n\r\n13:04:05\r\nsecond\r\n\r\n");
    {
        TestEngine e;
        e.AttachPort(&rec);
        e.WriteLog("third");
        e.WriteLog("fourth");
    }
    EXPECT_EQ(ReadAll("QM417_LOG_7.txt"),
              "13:04:05\r\nfirst\r\n\r\n13:04:05\r\nsecond\r\n\r\n=== new log === \r\n"
              "13:04:05\r\nthird\r\n\r\n13:04:05\r\nfourth\r\n\r\n");
}

TEST_F(InTempDir, LogThatCannotBeOpenedIsSkipped)
{
    std::filesystem::create_directory("QM417_LOG_0.txt");   // in the way of the file
    TPortRecord rec = MakePort(4, 0x80);
    TestEngine e;
    e.AttachPort(&rec);
    EXPECT_NO_THROW(e.WriteLog("lost"));
    EXPECT_NO_THROW(e.WriteLog(std::string(1000, 'x')));
}

TEST_F(InTempDir, LongMessagesAreCut)
{
    TPortRecord rec = MakePort(4, 0x80);
    TestEngine e;
    e.AttachPort(&rec);
    e.WriteLog(std::string(1000, 'x'));
    std::string text = ReadAll("QM417_LOG_0.txt");
    EXPECT_EQ(text.size(), 10u + 255u);
}

// Whatever is planted under the log's name (a link to another file, a hard link, a FIFO, a
// folder) stays as it was, the file behind it is untouched, the run goes on (no wait on the
// FIFO, nothing raised), and the operator is told once, with the file's name.
TEST_F(InTempDir, APlantedLogIsRefusedOnceAndLeftUntouched)
{
    platform::RecordingMessageSink messages;
    platform::SetMessageSink(&messages);
    int port = 0;
    for (const testsupport::PlantCase& c : testsupport::WritePlants()) {
        SCOPED_TRACE(c.Name);
        messages.Clear();
        TPortRecord rec = MakePort(4, 0x80);
        rec.PortNo = static_cast<uint8_t>(++port);
        const std::string name = "QM417_LOG_" + std::to_string(port) + ".txt";
        testsupport::Plant(c.What, name, "victim" + std::to_string(port));
        {
            TestEngine e;
            e.AttachPort(&rec);
            e.WriteLog("first");
            e.WriteLog("second");
        }
        EXPECT_TRUE(testsupport::VictimUntouched("victim" + std::to_string(port)));
        EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Cannot create file " + name + " (" + c.Reason + ")"});
        // The next run is not told again.
        TestEngine again;
        again.AttachPort(&rec);
        again.WriteLog("third");
        EXPECT_EQ(messages.Texts().size(), 1u);
        EXPECT_TRUE(testsupport::VictimUntouched("victim" + std::to_string(port)));
    }
    platform::SetMessageSink(nullptr);
}

// A log that is there and may not be written (left by an earlier run as root): every failure
// the port logs would be lost with it, so the operator is told once, with its name and why,
// the run goes on, and the file is left as it was.
TEST_F(InTempDir, ALogThatMayNotBeWrittenIsSaidOnce)
{
    testsupport::PlantUnwritable("QM417_LOG_5.txt", "an earlier run's\r\n");
    const std::string said = testsupport::AnswerWithin([] {
        if (!testsupport::AsStationUser())
            return std::string("<cannot become the station's user>");
        platform::RecordingMessageSink messages;
        platform::SetMessageSink(&messages);
        TPortRecord rec = MakePort(4, 0x80);
        rec.PortNo = 5;
        for (int run = 0; run < 2; ++run) {
            TestEngine e;
            e.AttachPort(&rec);
            e.WriteLog("first");
            e.WriteLog("second");
        }
        platform::SetMessageSink(nullptr);
        std::string texts;
        for (const std::string& text : messages.Texts())
            texts += text + "\n";
        return texts;
    });
    EXPECT_EQ(said, "Cannot create file QM417_LOG_5.txt (exists and may not be written)\n");
    EXPECT_EQ(ReadAll("QM417_LOG_5.txt"), "an earlier run's\r\n");
}

// Two files that take the log's name in different letter cases: neither is written, the run
// goes on, and the operator is told once, with both names, as of a planted log.
TEST_F(InTempDir, TwoLogsInDifferentCasesAreReportedOnce)
{
    platform::RecordingMessageSink messages;
    platform::SetMessageSink(&messages);
    { std::ofstream a("qm417_log_3.txt"), b("QM417_log_3.TXT"); }
    TPortRecord rec = MakePort(4, 0x80);
    rec.PortNo = 3;
    for (int run = 0; run < 2; ++run) {
        TestEngine e;
        e.AttachPort(&rec);
        EXPECT_NO_THROW(e.WriteLog("first"));
        EXPECT_NO_THROW(e.WriteLog("second"));
    }
    EXPECT_EQ(messages.Texts(),
              std::vector<std::string>{"Ambiguous file name QM417_LOG_3.txt: QM417_log_3.TXT and qm417_log_3.txt"});
    EXPECT_EQ(ReadAll("qm417_log_3.txt"), "");
    EXPECT_EQ(ReadAll("QM417_log_3.TXT"), "");
    EXPECT_FALSE(std::filesystem::exists("QM417_LOG_3.txt"));
    platform::SetMessageSink(nullptr);
}

} // namespace
