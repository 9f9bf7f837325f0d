// A lock that one process of a kind holds for as long as it lives: the way a program makes
// sure it runs only once. It is an flock on the file "<name>.lock" in a folder opened through
// its descriptor (file_open.h, TPrivateFolder) that no one else may use: the user's private
// runtime folder (runtime_folder.h), where only this user and root may open a file, or a
// folder of group trust (the machine's runtime folder of the station's operators), where only
// its group and root may. So no one else can take the lock first and keep the program from
// starting (a name in the abstract socket namespace has no owner: anyone could bind it).
//
// In the user's private folder the lock file is made where missing. In a group's folder it is
// never made: the install makes it (root's, the folder's group, mode 0660), so that no member
// of the group owns it, and so none can replace it, remove it (the folder is sticky) or make it
// first in a form that keeps the others from locking it. Any other file under the name (a
// member's, a link, a FIFO, a folder) is refused unopened. Either way it is never opened
// through a link, and only as a regular file.
//
// The kernel drops the lock when its file closes, also when the process is killed or crashes,
// so nothing stale holds it: the file left behind locks nothing. The descriptor is
// close-on-exec, so a program the holder starts does not keep it. Whoever finds the lock held
// is told who holds it from the kernel's own record of the lock (/proc/locks), never from
// anything written in the file, which every member of a group may rewrite.
#pragma once
#include <cstdint>
#include <string>

#include "platform/file_open.h"

namespace platform {

class InstanceLock {
public:
    enum class Outcome {
        Taken,      // this process holds the lock now
        Held,       // another holder has it (or this process, through another object)
        Unavailable // the lock cannot be tried; `Why()` says why
    };

    // Who holds a lock, from the kernel's record of it (Pid 0: none could be found, for example
    // when the holder let it go in the meantime, or lives in another process namespace).
    struct Holder {
        int64_t Pid = 0;
        int64_t Uid = -1;
        std::string User;   // the user's name, or the number when the user has none
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Tries to take the lock of that name in that folder (a name of at most 100 bytes, without
    // "/" or NUL, not "." or ".."; others are refused as Unavailable with EINVAL). Taking again
    // while held releases the lock held first.
    Outcome Take(const std::string& folder, const std::string& name);
    // The same in a folder already open, which stays the caller's: in a folder of
    // TFolderTrust::Private as above; in one of TFolderTrust::Group only the install's file,
    // never made (Unavailable, with Why(), when it is missing or not the install's).
    Outcome Take(const TPrivateFolder& folder, const std::string& name);
    // Gives the lock back (nothing when none is held).
    void Release();
    bool Holds() const { return fd_ >= 0; }
    // The errno value of the last Take that was not Taken (EWOULDBLOCK for Held).
    int Error() const { return error_; }
    // Why the last Take was Unavailable ("" otherwise).
    const std::string& Why() const { return why_; }
    // Who held the lock when the last Take found it Held.
    const Holder& HeldBy() const { return holder_; }

private:
    Outcome Unavailable(int error, const std::string& why);

    int fd_ = -1;
    int error_ = 0;
    std::string why_;
    Holder holder_;
};

// The process that holds an flock on the file open as `fd`, from the kernel's record of the
// machine's locks (/proc/locks): its id and effective user; Pid 0 when none is found.
InstanceLock::Holder LockHolderOf(int fd);

// The identity of a folder as a text that names it whatever the path it is reached by (its
// device and inode numbers), or the path itself when it cannot be looked at.
std::string FolderIdentity(const std::string& path);

} // namespace platform
