/*
 * Tests RunProc and CheckFlashChannel against the FakeController on drive E. The fixture fills
 * every test program image with a known pattern, opens E and routes the clock, the messages and
 * the drive requests to fakes, so each test checks the XRAM write, the jump, the total sleep and
 * the messages shown. A table maps procedure number and revision either to an image file or to an
 * error text. Further tests cover retries and the channel check, and the last runs RunProc on a
 * worker thread to show that its message is handled on the main thread while the worker still
 * waits.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "device/discovery.h"
#include "device/proc.h"
#include "device/xram.h"
#include "platform/clock.h"
#include "platform/mainthread.h"
#include "platform/messages.h"
#include "tests/device/access_fake_controller.h"
#include "tests/support/param_names.h"
#include "workdir/test_programs.h"

namespace {

using accesstest::FakeController;
using accesstest::FakeDevice;

// Every test program image filled with a pattern naming its load index.
void FillTestPrograms()
{
    // The byte is i*7+k cut to 8 bits, so image 1 byte 2 is 9; images differ, and loading the
    // wrong one fails the data comparison.
    for (int i = 0; i < kTestProgramCount; i++)
        for (size_t k = 0; k < kTestProgramSize; k++)
            TestPrograms[i][k] = static_cast<uint8_t>(i * 7 + k);
}

class RunProcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FillTestPrograms();
        // Drive E exists at this point because the members, including dev = controller.Add('E'),
        // are initialized before SetUp runs.
        handle = OpenDevice(platform::DevicePath('E'));
        ASSERT_FALSE(handle.IsNone());
    }
    void TearDown() override { CloseHandle(handle); }

    platform::FakeClock clock;
    platform::ScopedClock scopedClock{clock};
    platform::RecordingMessageSink sink;
    platform::ScopedMessageSink scopedSink{sink};
    // Declaration order matters: members initialize top to bottom, scopedDrives and controller
    // both use drives, and dev uses controller; destruction runs in reverse.
    testsupport::ScriptedDrives drives;
    platform::ScopedDriveBackend scopedDrives{drives};
    FakeController controller{drives};
    FakeDevice& dev = controller.Add('E');
    HANDLE handle;
};

struct ProcCase {
    int8_t Proc;
    uint8_t ChipRev;
    const char* FileName;   // nullptr: the message below
    const char* Message;
};
// Gives each table row a readable name in gtest output.
void PrintTo(const ProcCase& c, std::ostream* os) { *os << "proc " << int(c.Proc) << " rev " << int(c.ChipRev); }

class RunProcTableTest : public RunProcTest, public ::testing::WithParamInterface<ProcCase> {};

TEST_P(RunProcTableTest, LoadsTheRevisionsImageOrShowsWhyNot)
{
    const ProcCase& c = GetParam();
    bool ok = RunProc(handle, c.Proc, c.ChipRev);
    // A rejected case shows exactly one message and sends no request, so the checks must run
    // before any device I/O.
    if (c.FileName == nullptr) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{c.Message});
        EXPECT_TRUE(drives.Requests().empty());
        return;
    }
    ASSERT_TRUE(ok);
    EXPECT_TRUE(sink.Texts().empty());
    // An accepted case writes exactly the 512 bytes of the image chosen for this revision and file
    // name to ProgramArea, jumps there once and sleeps 50 in total.
    ASSERT_EQ(dev.Writes.size(), 1u);
    EXPECT_EQ(dev.Writes[0].Address, xram::ProgramArea);
    EXPECT_EQ(dev.Writes[0].Length, 512);
    const uint8_t* image = TestProgramImage(c.ChipRev, c.FileName);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(dev.Writes[0].Data, std::vector<uint8_t>(image, image + 512));
    EXPECT_EQ(dev.Jumps, std::vector<uint16_t>{xram::ProgramArea});
    EXPECT_EQ(clock.TotalSlept(), 50u);
}

// The accepted rows use revision codes 2, 3 and 4. A procedure can be valid for only some
// revisions: 21 loads at 2 but not at 3 or 4, and 22 loads only at 4.
INSTANTIATE_TEST_SUITE_P(Procedures, RunProcTableTest, ::testing::Values(
    ProcCase{0, 2, "pr_chk_badblk_agand.bin", nullptr},
    ProcCase{1, 3, "pr_chk_badblk_mlc.bin", nullptr},
    ProcCase{2, 4, "pr_chk_badblk_slc.bin", nullptr},
    ProcCase{3, 3, "pr_chkecc.bin", nullptr},
    ProcCase{4, 4, "pr_chkecc4page.bin", nullptr},
    ProcCase{5, 2, "pr_chkecc4pagerandom.bin", nullptr},
    ProcCase{10, 4, "pr_erase.bin", nullptr},
    ProcCase{12, 2, "pr_write00.bin", nullptr},
    ProcCase{13, 3, "pr_write01.bin", nullptr},
    ProcCase{14, 4, "pr_write02.bin", nullptr},
    ProcCase{15, 2, "pr_write4Page.bin", nullptr},
    ProcCase{16, 3, "pr_write4PageRandom.bin", nullptr},
    ProcCase{21, 2, "pr_FixIdCode.bin", nullptr},
    ProcCase{22, 4, "pr_chk_flashchannel.bin", nullptr},
    ProcCase{23, 4, "pr_write03.bin", nullptr},
    ProcCase{20, 2, nullptr, "Proc Name Invalid"},
    ProcCase{20, 4, nullptr, "Proc Name Invalid"},
    ProcCase{21, 3, nullptr, "Proc Name Invalid"},
    ProcCase{21, 4, nullptr, "Proc Name Invalid"},
    ProcCase{22, 2, nullptr, "Proc Name Invalid"},
    ProcCase{22, 3, nullptr, "Proc Name Invalid"},
    ProcCase{6, 4, nullptr, "Proc Name Invalid"},
    ProcCase{11, 4, nullptr, "Proc Name Invalid"},
    ProcCase{-1, 4, nullptr, "Proc Name Invalid"},
    ProcCase{24, 4, nullptr, "Proc Name Invalid"},
    // The revision is tested before the procedure number.
    ProcCase{0, 0, nullptr, "FW VER Invalid"},
    ProcCase{0, 1, nullptr, "FW VER Invalid"},
    ProcCase{20, 5, nullptr, "FW VER Invalid"},
    ProcCase{3, 255, nullptr, "FW VER Invalid"}), testsupport::PrintedName());

TEST_F(RunProcTest, AFailingWriteOrJumpIsShownAfterItsRetries)
{
    // All three write attempts fail: three requests and 3000 slept in all, then one message, and
    // no jump is sent.
    drives.FailNext(3);
    EXPECT_FALSE(RunProc(handle, ProcErase, ChipRevC));
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Write external ram failed"});
    EXPECT_EQ(drives.Requests().size(), 3u);
    EXPECT_EQ(clock.TotalSlept(), 3000u);

    sink.Clear();
    drives.ClearRequests();
    // The write passes, the jump fails three times.
    drives.SetResponder([&](const testsupport::RecordedRequest& rec, platform::ScsiRequest&, uint32_t&) {
        return rec.Cdb[1] != 0x0C;
    });
    EXPECT_FALSE(RunProc(handle, ProcErase, ChipRevC));
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Jump failed"});
    EXPECT_EQ(drives.Requests().size(), 4u);
}

TEST_F(RunProcTest, CheckFlashChannelRunsTheRevisionCImageOnEveryDevice)
{
    dev.Present[3] = true;
    dev.CheckResult = 0x5A;
    // The fake's check answers for the selected channel, so the channel is selected first.
    ASSERT_TRUE(SelectChannel(handle, 3));
    uint8_t result = 0;
    EXPECT_TRUE(CheckFlashChannel(handle, result));
    EXPECT_EQ(result, 0x5A);
    ASSERT_EQ(dev.Writes.size(), 1u);
    EXPECT_EQ(dev.Writes[0].Address, xram::SecondProgramArea);
    const uint8_t* image = TestProgramImage(ChipRevC, "pr_chk_flashchannel.bin");
    EXPECT_EQ(dev.Writes[0].Data, std::vector<uint8_t>(image, image + 512));
    EXPECT_EQ(dev.Jumps, std::vector<uint16_t>{xram::SecondProgramArea});
    auto requests = drives.Requests();
    ASSERT_FALSE(requests.empty());
    // The result is read as one byte (CDB byte 4) from 0xA500 (bytes 2 and 3, big-endian), where
    // the fake stored it on the jump. The jump went to SecondProgramArea, so that is the address
    // at which the fake runs the check.
    EXPECT_EQ(requests.back().Cdb, (std::vector<uint8_t>{0xFF, 0x0D, 0xA5, 0x00, 0x01}));
    EXPECT_EQ(clock.TotalSlept(), 50u);

    ASSERT_TRUE(SelectChannel(handle, 4));
    EXPECT_TRUE(CheckFlashChannel(handle, result));
    // Channel 4 has no flash, so the fake stored 0.
    EXPECT_EQ(result, 0); // empty channel
    EXPECT_TRUE(sink.Texts().empty());
}

TEST_F(RunProcTest, AFailingChannelCheckIsNoAnswerAndShowsNothing)
{
    dev.Present[0] = true;
    dev.CheckResult = 1;
    ASSERT_TRUE(SelectChannel(handle, 0));
    // Write ok, jump ok, result read fails: no answer, the result byte stays as it was.
    drives.SetResponder([&](const testsupport::RecordedRequest& rec, platform::ScsiRequest&, uint32_t&) {
        // Only the 0x0D result read fails, so the write and the jump have already succeeded.
        return rec.Cdb[1] != 0x0D;
    });
    uint8_t result = 0x77;
    EXPECT_FALSE(CheckFlashChannel(handle, result));
    EXPECT_EQ(result, 0x77);
    drives.FailNext(3);   // the program write
    // The three failures use up the write's attempts, so the check stops before its jump. Unlike
    // RunProc, it shows no message.
    EXPECT_FALSE(CheckFlashChannel(handle, result));
    EXPECT_EQ(result, 0x77);
    EXPECT_TRUE(sink.Texts().empty());
}

// A main loop for the test: work handed over by a worker runs when the test pumps.
class PumpedDispatcher : public platform::IMainThreadDispatcher {
public:
    // Called on the worker. It queues a closure, wakes PumpUntil and blocks until the pumping
    // thread has run the closure. fn and done live on this frame, which stays alive until the
    // closure has set done.
    void RunAndWait(const std::function<void()>& fn) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        bool done = false;
        queue_.push_back([&] {
            fn();
            // PumpUntil runs work without mutex_ held, so the closure can take it here to set done
            // under the same lock the waiter checks.
            std::lock_guard<std::mutex> l(mutex_);
            done = true;
            cv_.notify_all();
        });
        cv_.notify_all();
        // The wait releases mutex_, which lets the pump take the queued closure.
        cv_.wait(lock, [&] { return done; });
    }
    // Runs queued work until stop() is true.
    void PumpUntil(const std::function<bool()>& stop)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop()) {
            if (queue_.empty()) {
                // Setting workerReturned sends no notification, so the pump rechecks stop() every
                // 10 ms; stop() is always called with mutex_ held.
                cv_.wait_for(lock, std::chrono::milliseconds(10));
                continue;
            }
            auto work = std::move(queue_.front());
            queue_.pop_front();
            // Work runs unlocked, so RunAndWait's closure can relock mutex_ without deadlocking.
            lock.unlock();
            work();
            lock.lock();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
};

// Records the last message, whether it was shown on the marked main thread, and whether the worker
// had already flagged its return.
class ThreadRecordingSink : public platform::IMessageSink {
public:
    int Show(const platform::MessageRequest& request) override
    {
        text = request.Text;
        onMainThread = platform::IsMainThread();
        // workerReturned is atomic because the worker sets it while Show reads it on the pumping
        // thread.
        shownBeforeReturn = !workerReturned.load();
        return IDOK;
    }
    std::string text;
    bool onMainThread = false;
    bool shownBeforeReturn = false;
    std::atomic<bool> workerReturned{false};
};

TEST_F(RunProcTest, AMessageFromAWorkerIsShownOnTheMainThreadWhileTheWorkerWaits)
{
    // The test thread becomes the main thread, and RunAndWait work is queued to the pump that runs
    // on it.
    platform::MarkMainThread();
    PumpedDispatcher dispatcher;
    platform::SetMainThreadDispatcher(&dispatcher);
    ThreadRecordingSink threadSink;
    platform::ScopedMessageSink scoped(threadSink);

    std::atomic<bool> result{true};
    std::thread worker([&] {
        // Revision B with this procedure is a rejected combination, so RunProc shows "Proc Name
        // Invalid" from the worker.
        result = RunProc(handle, ProcBadBlockCheck, ChipRevB);
        threadSink.workerReturned = true;
    });
    // The message is shown inside this pump, on the test thread, while the worker is still blocked
    // in RunAndWait.
    dispatcher.PumpUntil([&] { return threadSink.workerReturned.load(); });
    worker.join();
    // Cleared before the dispatcher leaves scope.
    platform::SetMainThreadDispatcher(nullptr);

    EXPECT_FALSE(result);
    EXPECT_EQ(threadSink.text, "Proc Name Invalid");
    EXPECT_TRUE(threadSink.onMainThread);
    EXPECT_TRUE(threadSink.shownBeforeReturn);
}

} // namespace
