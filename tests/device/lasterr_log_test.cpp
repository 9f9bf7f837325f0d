// The command-failure log of GetLastResult.
#include <fcntl.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "device/lasterr_log.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "tests/device/device_fixture.h"
#include "tests/support/deadline.h"
#include "tests/support/planted_files.h"

namespace {

std::string FileText(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LastErrLogTest : public CommandTest {
protected:
    ScratchDirectory scratch_;
};

TEST_F(LastErrLogTest, FailedAttemptsAreLoggedWithTimeAndError)
{
    LastErrFileNo = 7;
    clock_.SetNow({2026, 3, 4, 9, 5, 3, 0});
    drives_.FailNext(3, 1167);
    uint8_t status = 0xCC;
    EXPECT_FALSE(GetLastResult(handle_, status));
    EXPECT_EQ(status, 0xCC);
    EXPECT_EQ(LastErrFileNo.load(), 8);
    EXPECT_EQ(FileText("007GetLastErr.txt"),
              "Retry 0\n09:05:03\nGetLastError: 1167\n"
              "Retry 1\n09:05:03\nGetLastError: 1167\n"
              "Retry 2\n09:05:03\nGetLastError: 1167\n");
}

TEST_F(LastErrLogTest, NumbersWrapFrom255To000AndTheOldFileIsReplaced)
{
    { std::ofstream old("000GetLastErr.txt"); old << "an older run\nRetry 0\nRetry 1\nRetry 2\n"; }
    LastErrFileNo = 255;
    clock_.SetNow({2026, 3, 4, 23, 59, 58, 0});
    AnswerWith(1);
    uint8_t status = 0;
    drives_.FailNext(3, 21);
    EXPECT_FALSE(GetLastResult(handle_, status));
    EXPECT_TRUE(FileExists("255GetLastErr.txt"));
    EXPECT_EQ(LastErrFileNo.load(), 0);

    // The next failing call: one failure, then the device answers.
    drives_.FailNext(1, 5);
    EXPECT_TRUE(GetLastResult(handle_, status));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(FileText("000GetLastErr.txt"), "Retry 0\n23:59:58\nGetLastError: 5\n");
    EXPECT_EQ(LastErrFileNo.load(), 1);
}

TEST_F(LastErrLogTest, ASuccessAtOnceWritesNothingAndOtherCommandsNeverLog)
{
    LastErrFileNo = 42;
    uint8_t status;
    EXPECT_TRUE(GetLastResult(handle_, status));
    drives_.FailNext(3);
    EXPECT_FALSE(SelectChannel(handle_, 0));
    EXPECT_EQ(LastErrFileNo.load(), 42);
    EXPECT_TRUE(std::filesystem::is_empty(scratch_.Path()));
}

// The open log is not handed to programs the station starts meanwhile.
TEST_F(LastErrLogTest, TheOpenLogIsClosedOnExec)
{
    LastErrFileNo = 3;
    int checked = 0;
    drives_.SetResponder([&](const testsupport::RecordedRequest&, platform::ScsiRequest&, uint32_t& error) {
        // Second attempt: the first failure has opened the log.
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            auto target = std::filesystem::read_symlink(entry.path(), ec);
            if (ec || target.filename() != "003GetLastErr.txt")
                continue;
            int flags = ::fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
            EXPECT_NE(flags & FD_CLOEXEC, 0);
            checked++;
        }
        error = 31;
        return false;
    });
    drives_.FailNext(1);
    uint8_t status;
    EXPECT_FALSE(GetLastResult(handle_, status));
    EXPECT_EQ(checked, 2);
}

TEST_F(LastErrLogTest, ConcurrentFailuresNeverShareAFile)
{
    LastErrFileNo = 250;
    drives_.SetResponder([](const testsupport::RecordedRequest&, platform::ScsiRequest&, uint32_t& error) {
        error = 31;
        return false;
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; i++)
        threads.emplace_back([this] {
            uint8_t status;
            EXPECT_FALSE(GetLastResult(handle_, status));
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(LastErrFileNo.load(), 2);
    for (int n : {250, 251, 252, 253, 254, 255, 0, 1}) {
        std::string name = TLastErrLog::FileName(static_cast<uint8_t>(n));
        std::string text = FileText(name);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9) << name;
    }
}

// The log of a number is the file of that name in any letter case; two such files cost
// only the log, and the operator is told once, with both names.
TEST_F(LastErrLogTest, AnOlderLogInAnotherCaseIsReplacedAndATieIsReportedOnce)
{
    platform::RecordingMessageSink messages;
    platform::SetMessageSink(&messages);
    { std::ofstream old("009getlasterr.TXT"); old << "an older run\n"; }
    LastErrFileNo = 9;
    drives_.FailNext(1, 5);
    uint8_t status = 0;
    EXPECT_TRUE(GetLastResult(handle_, status));
    EXPECT_FALSE(FileExists("009GetLastErr.txt"));
    EXPECT_EQ(FileText("009getlasterr.TXT").rfind("Retry 0\n", 0), 0u);

    EXPECT_TRUE(messages.Texts().empty());

    { std::ofstream a("010GETLASTERR.TXT"), b("010getlasterr.txt"); }
    for (int wrap = 0; wrap < 2; ++wrap) {
        LastErrFileNo = 10;
        drives_.FailNext(1, 5);
        EXPECT_TRUE(GetLastResult(handle_, status));
        EXPECT_EQ(LastErrFileNo.load(), 11);
    }
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Ambiguous file name 010GetLastErr.txt: 010GETLASTERR.TXT and "
                                                         "010getlasterr.txt"});
    EXPECT_EQ(FileText("010GETLASTERR.TXT"), "");
    EXPECT_EQ(FileText("010getlasterr.txt"), "");
    platform::SetMessageSink(nullptr);
}

// A name planted where a log is to be created or emptied (a link to another file, a hard link,
// a FIFO, a folder) is neither followed, truncated nor waited on: the file behind it keeps its
// bytes, the command goes on with its retries, and the operator is told once per file.
TEST_F(LastErrLogTest, APlantedLogIsRefusedOnceAndLeftUntouched)
{
    platform::RecordingMessageSink messages;
    platform::SetMessageSink(&messages);
    uint8_t number = 20;
    for (const testsupport::PlantCase& c : testsupport::WritePlants()) {
        SCOPED_TRACE(c.Name);
        messages.Clear();
        const std::string name = TLastErrLog::FileName(number);
        const std::string victim = "victim" + std::to_string(number);
        testsupport::Plant(c.What, name, victim);
        LastErrFileNo = number;
        drives_.FailNext(3, 5);
        uint8_t status = 0;
        EXPECT_FALSE(GetLastResult(handle_, status));
        EXPECT_TRUE(testsupport::VictimUntouched(victim));
        EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Cannot create file " + name + " (" + c.Reason + ")"});
        // The same number again (after a wrap): not told twice.
        LastErrFileNo = number;
        drives_.FailNext(1, 5);
        EXPECT_TRUE(GetLastResult(handle_, status));
        EXPECT_EQ(messages.Texts().size(), 1u);
        EXPECT_TRUE(testsupport::VictimUntouched(victim));
        ++number;
    }
    platform::SetMessageSink(nullptr);
}

// A log that is there and may not be written (left by an earlier run as root): its lines are
// lost, so the operator is told once per file, with its name and why; the command goes on with
// its retries, and the file is left as it was.
TEST_F(LastErrLogTest, ALogThatMayNotBeWrittenIsSaidOnce)
{
    const std::string name = TLastErrLog::FileName(40);
    testsupport::PlantUnwritable(name, "an earlier run's\n");
    const std::string said = testsupport::AnswerWithin([&] {
        if (!testsupport::AsStationUser())
            return std::string("<cannot become the station's user>");
        platform::RecordingMessageSink messages;
        platform::SetMessageSink(&messages);
        std::string results;
        for (int again = 0; again < 2; ++again) {
            LastErrFileNo = 40;
            drives_.FailNext(3, 5);
            uint8_t status = 0;
            results += GetLastResult(handle_, status) ? "passed " : "failed ";
        }
        platform::SetMessageSink(nullptr);
        for (const std::string& text : messages.Texts())
            results += "| " + text;
        return results;
    });
    EXPECT_EQ(said, "failed failed | Cannot create file " + name + " (exists and may not be written)");
    EXPECT_EQ(FileText(name), "an earlier run's\n");
}

} // namespace
