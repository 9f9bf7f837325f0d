// A lock that one process of a kind holds for as long as it lives: the way a program makes
// sure it runs only once on a machine. It is a Unix socket bound to a name in the abstract
// namespace: no file is made, so nothing stale is left behind and no link can be followed;
// the kernel drops the name when the socket closes, also when the process is killed or
// crashes. The socket is close-on-exec, so a program the holder starts does not keep it.
// Abstract names are per network namespace: processes in separate network namespaces
// (containers) do not see each other's.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

class InstanceLock {
public:
    enum class Outcome {
        Taken,      // this process holds the lock now
        Held,       // another holder has it (or this process, through another object)
        Unavailable // the lock cannot be tried (no socket); `Error()` says why
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Tries to take the lock of that name (at most 100 bytes; longer names are refused as
    // Unavailable with EINVAL). Taking again while held releases the lock held first.
    Outcome Take(const std::string& name);
    // Gives the lock back (nothing when none is held).
    void Release();
    bool Holds() const { return fd_ >= 0; }
    // The errno value of the last Take that was not Taken (EADDRINUSE for Held).
    int Error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

// The identity of a folder as a text that names it whatever the path it is reached by (its
// device and inode numbers), or the path itself when it cannot be looked at.
std::string FolderIdentity(const std::string& path);

} // namespace platform
