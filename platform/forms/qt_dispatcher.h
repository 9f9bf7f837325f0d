// The main-thread dispatcher of the programs: work of other threads (Synchronize, their
// messages) is queued and run by the Qt event loop, also by the nested loops of modal forms
// and message boxes, while the thread waits.
#pragma once
#include <memory>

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

private:
    std::unique_ptr<QObject> receiver_;
    MainQueue queue_;
};

} // namespace platform
