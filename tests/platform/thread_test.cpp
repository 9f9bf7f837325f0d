/*
 * Exercises the worker thread class and the queue that carries work to the main thread. TestThread
 * wraps a lambda as Execute. Each ThreadTest marks the test's thread as main and installs a
 * MainQueue as dispatcher, so a worker's Synchronize waits in that queue until the test pumps it,
 * calls WaitFor (which runs the queued work itself) or shuts the queue down. The tests cover
 * starting only by Resume, polling Terminated, kept exceptions, self-deleting threads with
 * OnTerminate, destroying running threads, shutdown releasing waiters, and messages shown through
 * a recording sink.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/main_queue.h"
#include "platform/messages.h"
#include "platform/strconv.h"
#include "platform/thread.h"

namespace {

using namespace std::chrono_literals;

// A thread whose body is a function of the test.
class TestThread : public TThread {
public:
    // Always built suspended. If destroyed is given, the destructor sets it, so a test can see
    // when a self-freeing thread has been deleted.
    explicit TestThread(std::function<void(TestThread&)> body, std::atomic<bool>* destroyed = nullptr)
        : TThread(true), body_(std::move(body)), destroyed_(destroyed)
    {
    }
    ~TestThread() override
    {
        if (destroyed_)
            destroyed_->store(true);
    }
    using TThread::ReturnValue;

protected:
    // The body gets the thread itself, so it can poll Terminated, call Synchronize and set
    // ReturnValue.
    void Execute() override { body_(*this); }

private:
    std::function<void(TestThread&)> body_;
    // Not owned, and may be null.
    std::atomic<bool>* destroyed_;
};

// Every test runs as the main thread with a pumped queue in force.
class ThreadTest : public ::testing::Test {
protected:
    // The test's own thread becomes the one IsMainThread reports, and it is the one that pumps and
    // calls WaitFor.
    void SetUp() override { platform::MarkMainThread(); }
    platform::MainQueue queue;
    // Declared after queue, so it is built after the queue it refers to and destroyed before it.
    platform::ScopedMainThreadDispatcher scoped{queue};
};

TEST_F(ThreadTest, StartsOnlyWithResumeAndRunsExecuteOnItsOwnThread)
{
    std::atomic<bool> ran{false};
    std::thread::id executeThread;
    TestThread t([&](TestThread& self) {
        executeThread = std::this_thread::get_id();
        ran = true;
        self.ReturnValue = 42;
    });
    EXPECT_TRUE(t.Suspended());
    EXPECT_FALSE(t.Finished());
    // WaitFor on a thread never resumed throws EThread instead of blocking.
    EXPECT_THROW(t.WaitFor(), EThread);   // never started: waiting would never end
    EXPECT_FALSE(ran);
    t.Resume();
    t.Resume();   // a second Resume does nothing
    // WaitFor returns the ReturnValue the body set.
    EXPECT_EQ(t.WaitFor(), 42);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(t.Finished());
    EXPECT_NE(executeThread, std::this_thread::get_id());
    // Nothing escaped Execute, so no exception is kept.
    EXPECT_FALSE(t.FatalException());
}

TEST_F(ThreadTest, CreatingANonSuspendedThreadIsRefused)
{
    struct Immediate : TThread {
        Immediate() : TThread(false) {}
        void Execute() override {}
    };
    // Passing false asks for an immediate start, which the constructor refuses with EThread.
    EXPECT_THROW(Immediate(), EThread);
}

TEST_F(ThreadTest, TerminateIsSeenByAPollingExecute)
{
    std::atomic<bool> polling{false};
    TestThread t([&](TestThread& self) {
        polling = true;
        // Terminate only sets a flag; the body ends only because it polls for it.
        while (!self.Terminated())
            std::this_thread::yield();
        self.ReturnValue = 7;
    });
    t.Resume();
    // Waiting until the body is polling makes Terminate land mid-loop rather than before the
    // thread starts.
    while (!polling)
        std::this_thread::yield();
    EXPECT_FALSE(t.Terminated());
    t.Terminate();
    EXPECT_TRUE(t.Terminated());
    // 7 shows the loop was left through Terminated and the body ran to its end.
    EXPECT_EQ(t.WaitFor(), 7);
}

TEST_F(ThreadTest, SynchronizeRunsOnTheMainThreadWhileTheThreadWaits)
{
    std::atomic<bool> passed{false};
    bool ranOnMain = false;
    bool threadWasWaiting = false;
    int value = 0;
    int seenByThread = 0;
    TestThread t([&](TestThread& self) {
        self.Synchronize([&] {
            ranOnMain = platform::IsMainThread();
            threadWasWaiting = !passed.load();
            value = 5;
        });
        seenByThread = value;
        passed = true;
    });
    t.Resume();
    // The call is now queued and the worker is blocked in it, so passed is still false.
    ASSERT_TRUE(queue.AwaitPending(1));
    EXPECT_FALSE(passed);
    // One pump runs the single queued call on this thread and releases the worker.
    EXPECT_EQ(queue.Pump(), 1u);
    EXPECT_EQ(t.WaitFor(), 0);
    EXPECT_TRUE(ranOnMain);
    EXPECT_TRUE(threadWasWaiting);
    // The worker reads 5 after Synchronize returns, so the main thread's write is visible to it.
    EXPECT_EQ(seenByThread, 5);
}

TEST_F(ThreadTest, SynchronizeCarriesExceptionsBackToTheThread)
{
    std::string caught;
    bool rightType = false;
    TestThread t([&](TestThread& self) {
        try {
            // StrToInt throws on the main thread, and Synchronize rethrows the exception in the
            // worker with its type kept.
            self.Synchronize([] { StrToInt("12x"); });
        } catch (const EConvertError& e) {
            rightType = true;
            caught = e.what();
        }
        // The thread goes on and can synchronize again.
        self.Synchronize([&] { caught += "|again"; });
    });
    t.Resume();
    t.WaitFor();   // on the main thread WaitFor runs the queued work itself
    EXPECT_TRUE(rightType);
    // The first call carried the message back and the second still ran and appended to it.
    EXPECT_EQ(caught, "'12x' is not a valid integer value|again");
}

TEST_F(ThreadTest, TheFinalReportTerminatesTheWorkerWhichThenFreesItself)
{
    // The station's run: progress reports through Synchronize; the handler of the last one
    // (100) calls Terminate; the worker waits for that, ends and frees itself.
    struct Worker : TThread {
        Worker(std::vector<int>& seen, std::atomic<bool>& gone) : TThread(true), seen(seen), gone(gone) {}
        ~Worker() override { gone = true; }
        void Execute() override
        {
            for (int p : {30, 60, 100}) {
                Progress = p;
                Synchronize([this] { OnProgress(this); });
            }
            // After the last report the worker blocks here until the handler's Terminate, then
            // returns. With FreeOnTerminate it then deletes itself, which sets gone.
            WaitUntilTerminated();
        }
        std::function<void(Worker*)> OnProgress;
        int Progress = 0;
        std::vector<int>& seen;
        std::atomic<bool>& gone;
    };
    std::vector<int> seen;
    std::atomic<bool> gone{false};
    // Never deleted by the test: FreeOnTerminate leaves the deletion to the thread.
    auto* worker = new Worker(seen, gone);
    worker->FreeOnTerminate = true;
    worker->OnProgress = [&](Worker* w) {
        seen.push_back(w->Progress);
        if (w->Progress == 100)
            w->Terminate();
    };
    worker->Resume();
    // Pumping runs the three reports in order, and the loop ends only once the destructor has run.
    ASSERT_TRUE(queue.PumpUntil([&] { return gone.load(); }));
    EXPECT_EQ(seen, (std::vector<int>{30, 60, 100}));
}

TEST_F(ThreadTest, AnExceptionEscapingExecuteIsKeptAndTheThreadEnds)
{
    TestThread t([](TestThread&) { throw std::runtime_error("worker failed"); });
    t.Resume();
    // WaitFor returns normally even though Execute threw. The exception is kept in FatalException,
    // not rethrown here.
    t.WaitFor();
    ASSERT_TRUE(t.FatalException());
    try {
        std::rethrow_exception(t.FatalException());
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "worker failed");
    }
}

TEST_F(ThreadTest, FreeOnTerminateRunsOnTerminateOnTheMainThreadThenDeletesTheThread)
{
    std::atomic<bool> destroyed{false};
    bool terminateOnMain = false;
    bool aliveInOnTerminate = false;
    TObject* sender = nullptr;
    auto* t = new TestThread([](TestThread&) {}, &destroyed);
    t->FreeOnTerminate = true;
    t->OnTerminate = [&](TObject* s) {
        terminateOnMain = platform::IsMainThread();
        aliveInOnTerminate = !destroyed.load();
        sender = s;
    };
    // A self-freeing thread also refuses WaitFor before Resume.
    EXPECT_THROW(t->WaitFor(), EThread);
    // The count is taken first, so threads left by other tests do not matter.
    size_t before = platform::RunningThreadCount();
    t->Resume();
    // OnTerminate runs through the queue, so the pump must run until the thread has been deleted.
    ASSERT_TRUE(queue.PumpUntil([&] { return destroyed.load(); }));
    EXPECT_TRUE(terminateOnMain);
    // OnTerminate ran before the delete, on the main thread, with the thread itself as sender.
    EXPECT_TRUE(aliveInOnTerminate);
    EXPECT_EQ(sender, static_cast<TObject*>(t));
    EXPECT_EQ(platform::RunningThreadCount(), before);
}

TEST_F(ThreadTest, DestroyingARunningThreadTerminatesAndWaitsForIt)
{
    std::atomic<bool> polling{false};
    std::atomic<bool> ended{false};
    {
        // Leaving the block destroys t while its body still polls. The destructor must terminate
        // and join it, since ended is already true afterwards.
        TestThread t([&](TestThread& self) {
            polling = true;
            while (!self.Terminated())
                std::this_thread::yield();
            ended = true;
        });
        t.Resume();
        while (!polling)
            std::this_thread::yield();
    }
    EXPECT_TRUE(ended);
    // With no thread behind it, the destructor has nothing to join and must still return.
    TestThread neverStarted([](TestThread&) {});   // destroyed without a thread behind it
}

TEST_F(ThreadTest, ShutdownReleasesAThreadWaitingInSynchronize)
{
    std::atomic<bool> ranOnMain{false};
    std::atomic<int> shutdownSeen{0};
    TestThread t([&](TestThread& self) {
        for (int i = 0; i < 2; ++i) {   // the waiting call, then a later one
            try {
                self.Synchronize([&] { ranOnMain = true; });
            } catch (const platform::EThreadShutdown&) {
                ++shutdownSeen;
            }
        }
    });
    t.Resume();
    ASSERT_TRUE(queue.AwaitPending(1));
    // Shutdown drops the queued call without running it and releases the waiting worker with
    // EThreadShutdown. The worker's second Synchronize throws as well, so shutdownSeen reaches 2
    // and ranOnMain stays false.
    queue.Shutdown();
    t.WaitFor();
    EXPECT_EQ(shutdownSeen, 2);
    EXPECT_FALSE(ranOnMain);
    EXPECT_TRUE(queue.IsShutDown());
    // After shutdown even a main-thread RunAndWait is refused.
    EXPECT_THROW(queue.RunAndWait([] {}), platform::EThreadShutdown);
}

TEST_F(ThreadTest, TerminateAllThreadsEndsWorkersLikeTheStationsAtProgramEnd)
{
    // Workers shaped like the station's: report through Synchronize, then wait for Terminate,
    // and free themselves. One of them is blocked in Synchronize when the program ends.
    std::atomic<int> destroyed{0};
    struct Worker : TThread {
        // Set in the constructor, so every Worker deletes itself when it ends.
        explicit Worker(std::atomic<int>& d) : TThread(true), destroyed(d) { FreeOnTerminate = true; }
        ~Worker() override { ++destroyed; }
        void Execute() override
        {
            Synchronize([] {});
            WaitUntilTerminated();
        }
        std::atomic<int>& destroyed;
    };
    size_t before = platform::RunningThreadCount();
    for (int i = 0; i < 3; ++i)
        (new Worker(destroyed))->Resume();
    ASSERT_TRUE(queue.AwaitPending(3));
    // Each of the three is blocked in its first Synchronize; one pump releases all three, which
    // then wait for Terminate.
    EXPECT_EQ(queue.Pump(), 3u);   // the three first reports
    EXPECT_EQ(platform::RunningThreadCount(), before + 3);
    // The fourth is left blocked in Synchronize when Shutdown comes.
    auto* blocked = new Worker(destroyed);
    blocked->Resume();
    ASSERT_TRUE(queue.AwaitPending(1));
    queue.Shutdown();
    // With up to 30 s allowed, this returns true once the running threads have ended: the three
    // waiting ones through Terminate, the blocked one through the shutdown.
    EXPECT_TRUE(platform::TerminateAllThreads(30s));
    EXPECT_EQ(platform::RunningThreadCount(), before);
    // Pumping until four destructors have run confirms that every self-freeing worker was deleted.
    ASSERT_TRUE(queue.PumpUntil([&] { return destroyed.load() == 4; }));
}

TEST_F(ThreadTest, MessagesOfAThreadShowOnTheMainThreadWhileItWaits)
{
    struct ThreadCheckingSink : platform::RecordingMessageSink {
        int Show(const platform::MessageRequest& r) override
        {
            // Stays true only if every Show call comes on the main thread.
            onMain = onMain && platform::IsMainThread();
            return RecordingMessageSink::Show(r);
        }
        bool onMain = true;
    } sink;
    platform::ScopedMessageSink scopedSink(sink);
    // Answers are taken in the order the boxes appear, so ShowMessage takes IDOK and the question
    // gets IDNO.
    sink.QueueAnswer(IDOK);   // ShowMessage's
    sink.QueueAnswer(IDNO);
    int answer = 0;
    TestThread t([&](TestThread&) {
        ShowMessage("Jump failed");
        answer = ApplicationMessageBox("Go on?", "Warning!", MB_YESNO | MB_ICONWARNING);
    });
    t.Resume();
    ASSERT_TRUE(queue.AwaitPending(1));
    // The worker is blocked in its first message, and only the main thread shows, so nothing has
    // been shown yet.
    EXPECT_TRUE(sink.Messages().empty());   // nothing shown before the main thread runs it
    // Run on the main thread, WaitFor shows both queued messages in order.
    t.WaitFor();
    EXPECT_TRUE(sink.onMain);
    EXPECT_EQ(answer, IDNO);
    ASSERT_EQ(sink.Texts(), (std::vector<std::string>{"Jump failed", "Go on?"}));
    EXPECT_EQ(sink.Messages()[1].Flags, MB_YESNO | MB_ICONWARNING);
}

TEST(MainQueue, RunsWorkOfTheMainThreadAtOnce)
{
    platform::MarkMainThread();
    platform::MainQueue queue;
    int ran = 0;
    // On the main thread RunAndWait runs the work at once, so Pump finds nothing queued.
    queue.RunAndWait([&] { ++ran; });
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(queue.Pump(), 0u);
    EXPECT_FALSE(queue.PumpUntil([] { return false; }, 1ms));   // the limit ends a hopeless wait
}

// The event loop is asked for a Pump only when work comes into an empty queue; that Pump runs
// the work queued behind it too, and releases each waiting thread with its own result.
TEST(MainQueue, OnePumpIsAskedForWorkQueuedTogether)
{
    platform::MarkMainThread();
    std::atomic<int> posted{0};
    // The constructor's callback asks the event loop for a Pump; here it only counts the requests.
    platform::MainQueue queue([&] { ++posted; });
    const auto awaitPosted = [&](int n) {
        while (posted.load() < n)
            std::this_thread::yield();
    };
    std::vector<int> results(3, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; i++)
        threads.emplace_back([&, i] { queue.RunAndWait([&, i] { results[i] = i * 10; }); });
    ASSERT_TRUE(queue.AwaitPending(3));
    // The poster asks for the Pump after it has queued its work, outside the queue's lock.
    awaitPosted(1);
    // Three queued items brought only one request, made by the work that found the queue empty.
    EXPECT_EQ(posted.load(), 1);
    EXPECT_EQ(queue.Pump(), 3u);
    for (std::thread& t : threads)
        t.join();
    // Each waiting thread was released with its own result written.
    EXPECT_EQ(results, (std::vector<int>{0, 10, 20}));

    std::thread later([&] { queue.RunAndWait([] {}); });
    ASSERT_TRUE(queue.AwaitPending(1));
    awaitPosted(2);
    EXPECT_EQ(posted.load(), 2);   // the queue was empty again
    EXPECT_EQ(queue.Pump(), 1u);
    later.join();
}

TEST(MainQueue, WithoutADispatcherSynchronizeRunsInTheThread)
{
    platform::MarkMainThread();
    // A plain TEST installs no dispatcher.
    ASSERT_EQ(platform::MainThreadDispatcher(), nullptr);
    std::thread::id ranOn;
    TestThread t([&](TestThread& self) { self.Synchronize([&] { ranOn = std::this_thread::get_id(); }); });
    t.Resume();
    t.WaitFor();
    // With no dispatcher, Synchronize runs the call on the worker itself.
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

} // namespace
