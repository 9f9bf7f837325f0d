// File-descriptor watches of the Qt event loop (device notifications read their socket
// from here): the callback runs on the main thread whenever the descriptor is readable.
#pragma once
#include <map>
#include <memory>

#include "platform/fdwatch.h"

class QSocketNotifier;

namespace platform {

class QtFdWatchRegistry : public IFdWatchRegistry {
public:
    QtFdWatchRegistry();
    ~QtFdWatchRegistry() override;
    int Watch(int fd, std::function<void()> onReadable) override;
    // Safe inside the watch's own callback.
    void Unwatch(int watchId) override;

private:
    std::map<int, QSocketNotifier*> watches_;
    int nextId_ = 1;
};

} // namespace platform
