/*
 * Lets any thread hand work to the main thread and block until it has run. The caller's Task lives
 * on its own stack, and the queue holds only a pointer to it. The main thread's Pump marks the
 * Task Done, or Shutdown marks it Cancelled, and either wakes that Task alone. events_ is a
 * counter that every queued piece, Wake and Shutdown raises, and main-thread waits watch it for
 * changes. callers_ counts threads inside RunAndWait, so the destructor can outwait them.
 */
#include "platform/main_queue.h"

namespace platform {

MainQueue::MainQueue(std::function<void()> onPosted) : onPosted_(std::move(onPosted)) {}

MainQueue::~MainQueue()
{
    // Shutdown releases every queued caller first; only then can callers_ fall to zero, and the
    // mutex and condition variables stay alive until the last caller has left them.
    Shutdown();
    std::unique_lock<std::mutex> lock(mutex_);
    callersLeft_.wait(lock, [&] { return callers_ == 0; });
}

void MainQueue::RunAndWait(const std::function<void()>& fn)
{
    // Queueing here would deadlock: only the main thread pumps, and it would be the one waiting.
    if (IsMainThread()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (shutDown_)
                throw EThreadShutdown();
        }
        fn();
        return;
    }
    Task task{&fn, State::Queued, nullptr, {}};
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shutDown_)
            throw EThreadShutdown();
        ++callers_;
        // Only the push into an empty queue calls onPosted, because one Pump drains everything
        // queued behind it.
        first = queue_.empty();
        queue_.push_back(&task);
        ++events_;
    }
    mainEvent_.notify_all();
    if (first && onPosted_)
        onPosted_();
    std::unique_lock<std::mutex> lock(mutex_);
    task.Changed.wait(lock, [&] { return task.St == State::Done || task.St == State::Cancelled; });
    bool cancelled = task.St == State::Cancelled;
    // Decremented under the lock and before any rethrow, so the destructor's wait ends once this
    // caller no longer touches the queue.
    if (--callers_ == 0)
        callersLeft_.notify_all();
    lock.unlock();
    if (cancelled)
        throw EThreadShutdown();
    if (task.Error)
        std::rethrow_exception(task.Error);
}

void MainQueue::Wake()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++events_;
    }
    mainEvent_.notify_all();
}

size_t MainQueue::Pump()
{
    size_t ran = 0;
    for (;;) {
        Task* task = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty())
                return ran;
            task = queue_.front();
            queue_.pop_front();
            // A Running task has left queue_, so Shutdown cannot cancel it; it always completes.
            task->St = State::Running;
        }
        std::exception_ptr error;
        // fn runs without the mutex held, so it may call Pending, Wake or RunAndWait without
        // deadlocking.
        try {
            (*task->Fn)();
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            task->Error = std::move(error);   // the waiting thread holds the only reference
            task->St = State::Done;
            task->Changed.notify_one();
        }
        ++ran;
    }
}

bool MainQueue::WaitImpl(const std::function<bool()>& done, bool limited,
                         std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Taken before Pump and done(), so an event arriving during them is not slept through:
            // with seen 4, a worker queueing during done() makes events_ 5, and the wait returns
            // at once.
            seen = events_;
        }
        Pump();
        if (done())
            return true;
        std::unique_lock<std::mutex> lock(mutex_);
        auto changed = [&] { return events_ != seen; };
        if (limited) {
            if (!mainEvent_.wait_until(lock, deadline, changed))
                return false;
        } else {
            mainEvent_.wait(lock, changed);
        }
    }
}

bool MainQueue::WaitUntil(const std::function<bool()>& done)
{
    return WaitImpl(done, false, {});
}

bool MainQueue::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    return WaitImpl(done, true, std::chrono::steady_clock::now() + limit);
}

size_t MainQueue::Pending() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

bool MainQueue::AwaitPending(size_t count, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Woken by the notify_all that RunAndWait sends after each push; nothing here runs the work.
    return mainEvent_.wait_for(lock, limit, [&] { return queue_.size() >= count; });
}

void MainQueue::Shutdown()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shutDown_ = true;
        for (Task* task : queue_) {
            task->St = State::Cancelled;
            task->Changed.notify_one();
        }
        queue_.clear();
        ++events_;
    }
    mainEvent_.notify_all();
}

bool MainQueue::IsShutDown() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return shutDown_;
}

} // namespace platform
