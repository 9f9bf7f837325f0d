/*
 * Tests the worker thread's run from start to self-deletion, with identification, erase and scan
 * replaced by a scripted subclass so that each run follows a known path. RunToEnd starts the
 * thread and pumps platform::MainQueue on the test thread, so each OnProgress report runs there,
 * until the subclass's destructor flags that the thread has freed itself. The fixture records
 * every reported progress value and whether it ran on the main thread. The outcome is then read
 * from the port record's Passed and ErrorCode and from the commands the drive received.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

#include "engine/error_codes.h"
#include "engine/ini_flash_thrd.h"
#include "platform/main_queue.h"
#include "tests/engine/device_fixture.h"

using namespace enginetest;

namespace {

// A worker whose scan is scripted; it tells when it has been destroyed.
class ScriptedThread : public IniFlashThrd {
public:
    // Pass reaches 100. Throw stops at 50 without a result. RecordThenThrow records ErrChannel
    // before throwing, so the test can check that a recorded code survives the throw.
    enum class Scan { Pass, Throw, RecordThenThrow };
    ScriptedThread(Scan scan, std::atomic<bool>* destroyed) : IniFlashThrd(true), scan_(scan), destroyed_(destroyed) {}
    ~ScriptedThread() override
    {
        // RunToEnd's pump stops on this flag, since a thread with FreeOnTerminate deletes itself.
        if (destroyed_ != nullptr)
            destroyed_->store(true);
    }
    // Identification and erase stand in, so a format run reaches the format itself.
    void IdentifyAndLocateTables() override {}
    bool EraseAll(TBlockBitmap&) override { return true; }
    bool ScanDriver(uint8_t weight) override
    {
        SetProgressRange(weight);
        SetProgress(50);
        if (scan_ == Scan::RecordThenThrow) {
            SetResult(false, ErrChannel);
            throw std::runtime_error("scan broke");
        }
        if (scan_ == Scan::Throw)
            throw std::runtime_error("scan broke");
        SetProgress(100);
        return true;
    }

private:
    Scan scan_;
    std::atomic<bool>* destroyed_;
};

class WorkerThread : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        // Marking this thread as main lets the handler check, through IsMainThread, that each
        // report runs on the test's thread.
        platform::MarkMainThread();
        rec = MakePort(8, 0x800, 1, {0});
        rec.Settings.FlashTest = 1;
        rec.Device = handle;
    }

    // Starts the thread the way START does and handles its reports the way the console
    // does, until the thread has freed itself.
    void RunToEnd(ScriptedThread* thread)
    {
        // The thread deletes itself when it ends, so the test never deletes it and waits on the
        // destroyed flag instead.
        thread->FreeOnTerminate = true;
        thread->AttachPort(&rec);
        thread->AllocFileSlots();
        thread->OnProgress = [this](TObject* sender) {
            auto* t = dynamic_cast<IniFlashThrd*>(sender);
            // A failing ASSERT here only returns from the handler; the run goes on.
            ASSERT_NE(t, nullptr);
            reports.push_back(t->Progress);
            onMain.push_back(platform::IsMainThread());
            if (t->Progress == 100)
                t->Terminate();
        };
        thread->Resume();
        // PumpUntil runs the queued reports on this thread until the destructor sets the flag.
        // False means it gave up first.
        ASSERT_TRUE(queue.PumpUntil([this] { return destroyed.load(); }));
    }

    platform::MainQueue queue;
    // Members are built in declaration order and destroyed in reverse, so the dispatcher never
    // outlives the queue it uses.
    platform::ScopedMainThreadDispatcher useQueue{queue};
    TPortRecord rec;
    std::atomic<bool> destroyed{false};
    std::vector<int32_t> reports;
    std::vector<bool> onMain;
};

TEST_F(WorkerThread, PassingRunReportsHundredOnceAndLast)
{
    RunToEnd(new ScriptedThread(ScriptedThread::Scan::Pass, &destroyed));
    EXPECT_EQ(reports, (std::vector<int32_t>{47, 95, 100}));
    // 100 comes exactly once and last, and every report ran on the main thread; 0xFF is the error
    // code of a passing run.
    EXPECT_EQ(onMain, std::vector<bool>(3, true));
    EXPECT_EQ(rec.Passed, 1);
    EXPECT_EQ(rec.ErrorCode, 0xFF);
    // The first command of a run sets the controller mode 1.
    auto requests = drives.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].Cdb, (std::vector<uint8_t>{0xFF, 0x0F, 0x01}));
}

TEST_F(WorkerThread, RunThatFailsAtItsFirstCommand)
{
    // When every NAND transport fails, the run ends before the scan: its one report is 100, with
    // ErrWriteXram.
    nand.FailTransport = [](const NandOp&) { return true; };
    RunToEnd(new ScriptedThread(ScriptedThread::Scan::Pass, &destroyed));
    EXPECT_EQ(reports, (std::vector<int32_t>{100}));
    EXPECT_EQ(rec.Passed, 0);
    EXPECT_EQ(rec.ErrorCode, ErrWriteXram);
}

TEST_F(WorkerThread, StepThatThrowsStillEndsWithOneHundred)
{
    RunToEnd(new ScriptedThread(ScriptedThread::Scan::Throw, &destroyed));
    EXPECT_EQ(reports, (std::vector<int32_t>{47, 100}));
    EXPECT_EQ(rec.Passed, 0);
    // A throw with no recorded code leaves the run with ErrFormat, and it still reports 100.
    EXPECT_EQ(rec.ErrorCode, ErrFormat);
}

TEST_F(WorkerThread, StepThatRecordedItsCodeBeforeThrowingKeepsIt)
{
    RunToEnd(new ScriptedThread(ScriptedThread::Scan::RecordThenThrow, &destroyed));
    EXPECT_EQ(reports, (std::vector<int32_t>{47, 100}));
    EXPECT_EQ(rec.Passed, 0);
    EXPECT_EQ(rec.ErrorCode, ErrChannel);
}

TEST_F(WorkerThread, AFormatThatFailsEndsWithOneHundredAndItsCode)
{
    // FlashTest 4 runs a format; with the bitmap cleared it finds no space and ends with
    // ErrNoSpace after reports 15, 30, 30.
    rec.Settings.FlashTest = 4;
    std::memset(rec.Bitmaps[0].Bits, 0x00, sizeof rec.Bitmaps[0].Bits);   // no capacity
    auto* thread = new ScriptedThread(ScriptedThread::Scan::Pass, &destroyed);
    RunToEnd(thread);
    EXPECT_EQ(reports, (std::vector<int32_t>{15, 30, 30, 100}));
    EXPECT_EQ(rec.Passed, 0);
    EXPECT_EQ(rec.ErrorCode, ErrNoSpace);
}

TEST_F(WorkerThread, OwnerDeletingARunningThreadWaitsForIt)
{
    rec.CeCount = 0;   // fails at once: its one report is the final 100
    // FreeOnTerminate is not set here, so the test owns the thread and deletes it.
    auto* thread = new IniFlashThrd(true);
    thread->AttachPort(&rec);
    thread->OnProgress = [this](TObject* sender) { reports.push_back(dynamic_cast<IniFlashThrd*>(sender)->Progress); };
    thread->Resume();
    ASSERT_TRUE(queue.AwaitPending(1));   // the worker waits in its final report
    delete thread;                        // terminates it and waits, running the report meanwhile
    EXPECT_EQ(reports, (std::vector<int32_t>{100}));
    EXPECT_EQ(rec.ErrorCode, ErrFlashType);
}

TEST_F(WorkerThread, ReportsGoToTheHandlerOnlyWhenOneIsAssigned)
{
    // calls reaches 2 without pumping the queue, so with no running thread the handler runs at
    // once, and a repeated value is still reported. The sender is the TThread base.
    ScriptedThread thread(ScriptedThread::Scan::Pass, nullptr);   // never started
    thread.AttachPort(&rec);
    thread.SetProgressRange(100);
    thread.SetProgress(10);
    EXPECT_EQ(queue.Pending(), 0u);
    int calls = 0;
    thread.OnProgress = [&](TObject* sender) {
        EXPECT_EQ(sender, static_cast<TObject*>(static_cast<TThread*>(&thread)));
        calls++;
    };
    thread.SetProgress(20);
    thread.SetProgress(20);
    EXPECT_EQ(calls, 2);
}

} // namespace
