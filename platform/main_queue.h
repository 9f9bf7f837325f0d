// A main-thread dispatcher built on a queue that the main thread runs. Tests without a GUI
// install it and pump it; the Qt dispatcher uses it underneath and has the event loop pump it.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/mainthread.h"

namespace platform {

class MainQueue : public IMainThreadDispatcher {
public:
    // onPosted runs in the posting thread after a piece of work was queued into an empty
    // queue (the Qt dispatcher schedules a Pump from the event loop there): a Pump runs until
    // the queue is empty, so work queued behind other work needs no Pump of its own.
    explicit MainQueue(std::function<void()> onPosted = {});
    // Shuts down and waits until no thread is inside RunAndWait any more.
    ~MainQueue() override;
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    // Any thread: queues fn and blocks until the main thread has run it; an exception of fn
    // is raised again here. On the main thread fn runs at once. Raises EThreadShutdown when
    // the queue has shut down, before or while waiting; fn then does not run.
    void RunAndWait(const std::function<void()>& fn) override;
    void Wake() override;
    // Main thread: PumpUntil without a time limit.
    bool WaitUntil(const std::function<bool()>& done) override;

    // Main thread: runs the work queued so far (and work queued while it runs); answers how
    // many pieces ran.
    size_t Pump();
    // Main thread: runs queued work and otherwise blocks (on a condition variable, no
    // polling) until done() holds. done() is checked again after every piece of work and
    // every Wake. The limit only turns a hang into a failure: false when it passed first.
    bool PumpUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Pieces of work waiting to run.
    size_t Pending() const;
    // Blocks until at least count pieces of work wait, without running them (tests use it
    // to act while a thread is known to wait); false when the limit passed first.
    bool AwaitPending(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30));

    // From now on RunAndWait raises EThreadShutdown at once, and every thread waiting in it
    // for queued work is released with EThreadShutdown (its work never runs). Work that is
    // running at this moment completes.
    void Shutdown();
    bool IsShutDown() const;

private:
    enum class State { Queued, Running, Done, Cancelled };
    // Lives on the waiting thread's stack; it is woken alone (and under the lock, so it is not
    // gone before the notification is), not with every other waiting thread.
    struct Task {
        const std::function<void()>* Fn;
        State St = State::Queued;
        std::exception_ptr Error;
        std::condition_variable Changed;
    };
    bool WaitImpl(const std::function<bool()>& done, bool limited,
                  std::chrono::steady_clock::time_point deadline);

    std::function<void()> onPosted_;
    mutable std::mutex mutex_;
    std::condition_variable mainEvent_;     // main thread: work queued, wake, shutdown
    std::condition_variable callersLeft_;   // destructor: no caller inside RunAndWait
    std::deque<Task*> queue_;
    uint64_t events_ = 0;
    int callers_ = 0;
    bool shutDown_ = false;
};

} // namespace platform
