// The station's thread class. A thread is created suspended, its owner sets it up and
// Resume starts Execute on a thread of its own. Synchronize runs a method on the main thread
// while the thread waits; an exception of the method is raised again in the thread.
//
// Life of a thread: Execute returns (or raises; the exception is kept as FatalException),
// then OnTerminate runs on the main thread through Synchronize, the thread counts as
// finished, and with FreeOnTerminate the object deletes itself in its own thread. Without
// FreeOnTerminate the owner deletes it; the destructor calls Terminate and waits for the
// thread (a derived class whose Execute uses its own fields waits in its own destructor:
// Terminate, then WaitFor).
//
// At the end of the program the main thread's dispatcher shuts down first: every Synchronize
// waiting for the main thread, and every later one, raises platform::EThreadShutdown in its
// thread instead of running; then TerminateAllThreads asks all threads to end and waits for
// them, so no thread is left using what the program is about to destroy.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/mainthread.h"
#include "platform/object.h"

class EThread : public std::runtime_error {
public:
    explicit EThread(const std::string& message) : std::runtime_error(message) {}
};

using TThreadMethod = std::function<void()>;

class TThread : public TObject {
public:
    // Only suspended creation is offered: the thread cannot start before the derived
    // object is complete. Passing false raises EThread.
    explicit TThread(bool CreateSuspended);
    ~TThread() override;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts the thread (once; later calls do nothing). EThread when no thread can be made.
    void Resume();
    void Start() { Resume(); }
    // Asks Execute to end: sets Terminated, which Execute polls (or waits for).
    void Terminate();
    bool Terminated() const { return terminated_.load(); }
    bool Suspended() const { return !started_.load(); }
    // True once Execute and OnTerminate are over.
    bool Finished() const;

    // Waits until the thread has finished and answers ReturnValue. On the main thread the
    // work that threads hand to it keeps running meanwhile, so a thread in Synchronize is
    // not stuck. EThread for a thread that was never started, for a FreeOnTerminate thread
    // (it may be gone when it ends) and when a thread waits for itself.
    int WaitFor();

    // Runs Method on the main thread and waits for it; its exception is raised here.
    // Without a main-thread dispatcher (a tool without a main loop) Method runs at once in
    // the calling thread. Raises platform::EThreadShutdown once the program is ending.
    void Synchronize(const TThreadMethod& Method);
    static void Synchronize(TThread* Thread, const TThreadMethod& Method);

    // The exception that escaped Execute, if any.
    std::exception_ptr FatalException() const;

    // Set before Resume: the thread deletes itself when it has finished.
    std::atomic<bool> FreeOnTerminate{false};
    // Runs on the main thread when Execute is over (Sender: the thread).
    TNotifyEvent OnTerminate;

protected:
    virtual void Execute() = 0;
    // Runs OnTerminate through Synchronize when it is assigned.
    virtual void DoTerminate();
    // Blocks the thread until Terminate has been called (no polling).
    void WaitUntilTerminated();
    int ReturnValue = 0;

private:
    void Run();
    void WaitForFinish();

    std::thread thread_;
    std::atomic<bool> started_{false};
    std::atomic<bool> terminated_{false};
    mutable std::mutex mutex_;
    std::condition_variable finishedChanged_;
    std::condition_variable terminatedChanged_;
    bool finished_ = false;
    std::exception_ptr fatal_;
};

namespace platform {

// Started threads that have not finished yet.
size_t RunningThreadCount();
// Calls Terminate on every running thread and waits until all have finished or the limit has
// passed; true when none is left. Meant for the end of the program, after the main-thread
// dispatcher has shut down (otherwise a thread in Synchronize would wait for the main thread,
// which waits here).
bool TerminateAllThreads(std::chrono::milliseconds limit);

} // namespace platform
