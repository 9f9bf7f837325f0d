#include "platform/thread.h"

#include <set>
#include <system_error>

namespace {

// Threads between Resume and the end of their run.
struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<TThread*> running;
};

Registry& Threads()
{
    static Registry* registry = new Registry;   // outlives threads still ending at exit
    return *registry;
}

} // namespace

TThread::TThread(bool CreateSuspended)
{
    if (!CreateSuspended)
        throw EThread("A thread is created suspended and started with Resume");
}

TThread::~TThread()
{
    if (!started_.load())
        return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();   // FreeOnTerminate: the thread deletes itself as its last act
        return;
    }
    Terminate();
    WaitForFinish();
    if (thread_.joinable())
        thread_.join();
}

void TThread::Resume()
{
    if (started_.exchange(true))
        return;
    Registry& r = Threads();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.running.insert(this);
    }
    try {
        // The new thread starts by taking mutex_, so it cannot end (and with FreeOnTerminate
        // delete the object) before thread_ is assigned.
        std::lock_guard<std::mutex> lock(mutex_);
        thread_ = std::thread(&TThread::Run, this);
    } catch (const std::system_error& e) {
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            r.running.erase(this);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        throw EThread(std::string("Thread creation error: ") + e.what());
    }
}

void TThread::Run()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
    }
    if (!Terminated()) {
        try {
            Execute();
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            fatal_ = std::current_exception();
        }
    }
    try {
        DoTerminate();
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!fatal_)
            fatal_ = std::current_exception();
    }
    bool freeIt = FreeOnTerminate.load();
    Registry& r = Threads();
    {
        std::lock_guard<std::mutex> registryLock(r.mutex);
        r.running.erase(this);
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        // Notified under the lock: a waiter can destroy the object as soon as it sees the flag.
        finishedChanged_.notify_all();
    }
    r.changed.notify_all();
    if (freeIt)
        delete this;
    // Last, after the object may be gone: a main-thread wait sees the end of the thread
    // (and of its object) when it wakes.
    platform::WakeMainThread();
}

void TThread::Terminate()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        terminated_.store(true);
    }
    terminatedChanged_.notify_all();
}

void TThread::WaitUntilTerminated()
{
    std::unique_lock<std::mutex> lock(mutex_);
    terminatedChanged_.wait(lock, [&] { return terminated_.load(); });
}

void TThread::DoTerminate()
{
    if (OnTerminate)
        Synchronize([this] { OnTerminate(this); });
}

bool TThread::Finished() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
}

void TThread::WaitForFinish()
{
    if (platform::IsMainThread()) {
        if (platform::IMainThreadDispatcher* d = platform::MainThreadDispatcher())
            if (d->WaitUntil([this] { return Finished(); }))
                return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    finishedChanged_.wait(lock, [&] { return finished_; });
}

int TThread::WaitFor()
{
    if (!started_.load())
        throw EThread("Cannot wait for a thread that was not started");
    if (FreeOnTerminate.load())
        throw EThread("Cannot call WaitFor on a FreeOnTerminate thread");
    if (thread_.get_id() == std::this_thread::get_id())
        throw EThread("A thread cannot wait for itself");
    WaitForFinish();
    if (thread_.joinable())
        thread_.join();
    return ReturnValue;
}

void TThread::Synchronize(const TThreadMethod& Method) { platform::RunOnMainThread(Method); }

void TThread::Synchronize(TThread*, const TThreadMethod& Method) { platform::RunOnMainThread(Method); }

std::exception_ptr TThread::FatalException() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return fatal_;
}

namespace platform {

size_t RunningThreadCount()
{
    Registry& r = Threads();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.running.size();
}

bool TerminateAllThreads(std::chrono::milliseconds limit)
{
    Registry& r = Threads();
    std::unique_lock<std::mutex> lock(r.mutex);
    for (TThread* t : r.running)
        t->Terminate();
    return r.changed.wait_for(lock, limit, [&] { return r.running.empty(); });
}

} // namespace platform
