// Watching a file descriptor from the main loop: the GUI loop (or a test) calls back on the
// main thread when the descriptor becomes readable. Device notifications use it.
#pragma once
#include <functional>

namespace platform {

class IFdWatchRegistry {
public:
    virtual ~IFdWatchRegistry() = default;
    // Calls onReadable on the main thread whenever fd is readable; returns a watch id.
    virtual int Watch(int fd, std::function<void()> onReadable) = 0;
    virtual void Unwatch(int watchId) = 0;
};

// The registry of the running main loop, or nullptr when there is none (headless tools).
IFdWatchRegistry* FdWatchRegistry();
void SetFdWatchRegistry(IFdWatchRegistry* registry);

} // namespace platform
