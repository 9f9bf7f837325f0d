// The main-thread dispatcher of the programs: work of other threads (Synchronize, their
// messages) is queued and run by the Qt event loop, also by the nested loops of modal forms
// and message boxes, while the thread waits.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/main_queue.h"

class QObject;

namespace platform {

class QtMainThreadDispatcher : public IMainThreadDispatcher {
public:
    // On the main thread, with the Qt application made.
    QtMainThreadDispatcher();
    ~QtMainThreadDispatcher() override;

    void RunAndWait(const std::function<void()>& fn) override { queue_.RunAndWait(fn); }
    void Wake() override { queue_.Wake(); }
    bool WaitUntil(const std::function<bool()>& done) override { return queue_.WaitUntil(done); }
    // Releases the waiting threads and refuses later work (MainQueue::Shutdown).
    void Shutdown() { queue_.Shutdown(); }
    bool IsShutDown() const { return queue_.IsShutDown(); }
    // Blocks until the event loop has been asked `count` times in all to run the queue (tests
    // act while a thread's work is known to wait in the loop); false when the limit passed.
    bool AwaitPosted(uint64_t count, std::chrono::milliseconds limit = std::chrono::seconds(30));

private:
    std::unique_ptr<QObject> receiver_;
    std::mutex postedMutex_;
    std::condition_variable postedChanged_;
    uint64_t posted_ = 0;
    MainQueue queue_;
};

} // namespace platform
