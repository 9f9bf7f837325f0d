// The main thread: the one that runs the windows. Work that must happen there (message
// boxes, progress handlers) is handed to it through a dispatcher and the caller waits.
#pragma once
#include <functional>
#include <stdexcept>

namespace platform {

// Raised in a thread that hands work to the main thread after the main thread's dispatcher
// has shut down (the program is ending): the work is not run. A worker waiting at that moment
// is released with it as well, so the end of the program never waits for a worker that
// waits for the main thread.
class EThreadShutdown : public std::runtime_error {
public:
    EThreadShutdown() : std::runtime_error("The main thread no longer runs work of other threads") {}
};

class IMainThreadDispatcher {
public:
    virtual ~IMainThreadDispatcher() = default;
    // Runs fn on the main thread and returns when it is done; an exception fn raises is
    // raised again in the caller. Raises EThreadShutdown once the dispatcher has shut down.
    virtual void RunAndWait(const std::function<void()>& fn) = 0;
    // Something a main-thread wait may be watching has changed (a thread ended): wake it.
    virtual void Wake() {}
    // Called on the main thread: waits until done() holds, running the work other threads
    // hand to the main thread meanwhile. Answers false when this dispatcher cannot wait that
    // way; the caller then waits without running that work.
    virtual bool WaitUntil(const std::function<bool()>& done)
    {
        (void)done;
        return false;
    }
};

// Marks the calling thread as the main thread (the program entry and test set-up call it).
void MarkMainThread();
bool IsMainThread();

// Installs the dispatcher (nullptr: none). The caller keeps ownership.
void SetMainThreadDispatcher(IMainThreadDispatcher* dispatcher);
IMainThreadDispatcher* MainThreadDispatcher();

// Runs fn on the main thread and waits. On the main thread itself, or when no dispatcher is
// installed, fn runs at once in the caller.
void RunOnMainThread(const std::function<void()>& fn);

// Wakes a wait of the main thread (IMainThreadDispatcher::Wake of the dispatcher in force).
void WakeMainThread();

// Installs a dispatcher for the lifetime of the guard and then puts the previous one back.
class ScopedMainThreadDispatcher {
public:
    explicit ScopedMainThreadDispatcher(IMainThreadDispatcher& dispatcher)
        : previous_(MainThreadDispatcher())
    {
        SetMainThreadDispatcher(&dispatcher);
    }
    ~ScopedMainThreadDispatcher() { SetMainThreadDispatcher(previous_); }
    ScopedMainThreadDispatcher(const ScopedMainThreadDispatcher&) = delete;
    ScopedMainThreadDispatcher& operator=(const ScopedMainThreadDispatcher&) = delete;

private:
    IMainThreadDispatcher* previous_;
};

} // namespace platform
