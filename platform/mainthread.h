// The main thread: the one that runs the windows. Work that must happen there (message
// boxes, progress handlers) is handed to it through a dispatcher and the caller waits.
#pragma once
#include <functional>

namespace platform {

class IMainThreadDispatcher {
public:
    virtual ~IMainThreadDispatcher() = default;
    // Runs fn on the main thread and returns when it is done; an exception fn raises is
    // raised again in the caller.
    virtual void RunAndWait(const std::function<void()>& fn) = 0;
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

} // namespace platform
