// A lock that one process of a kind holds for as long as it lives: the way a program makes
// sure it runs only once. It is an flock on the file "<name>.lock" in a folder opened through
// its descriptor (file_open.h, TPrivateFolder): the user's private runtime folder
// (runtime_folder.h), where only this user and root may open a file; a folder of group trust
// (the machine's runtime folder of the station's operators), where only its group and root
// may; or an ordinary folder that the users of what it holds share (a simulation folder), where
// whoever may use the folder locks the one file. There it may also be held shared, by several
// processes at once, none of them beside an exclusive holder: the programs that may run beside
// each other but never beside the one that holds it alone.
//
// In the user's private folder, and in a shared folder, the lock file is made where missing. In
// a group's folder it is never made: the install makes it (root's, the folder's group, mode
// 0660), so that no member of the group owns it, and so none can replace it, remove it (the
// folder is sticky) or make it first in a form that keeps the others from locking it. Any other
// file under the name (a member's, a link, a FIFO, a folder) is refused unopened. Either way it
// is never opened through a link, and only as a regular file.
//
// The kernel drops the lock when its file closes, also when the process is killed or crashes,
// so nothing stale holds it: the file left behind locks nothing. The descriptor is
// close-on-exec, so a program the holder starts does not keep it (a process it forks does, and
// holds it on after the holder ends). Whoever finds the lock held is told who holds it from the
// kernel's own record of the lock (/proc/locks) and of the processes' open files, never from
// anything written in the file, which every member of a group may rewrite.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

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
    // when the holder let it go in the meantime, lives in another process namespace, or is a
    // process of another user that inherited it from one that has ended).
    struct Holder {
        int64_t Pid = 0;
        int64_t Uid = -1;
        std::string User;     // the user's name, or the number when the user has none
        // The program the process runs: its executable's file name where this process may look
        // at it (its own user's processes, or as root), else the name the kernel keeps for the
        // process (which the process may have set itself); "" when neither can be read.
        std::string Program;
        // Its executable is the very file this process runs (known only where it may look).
        bool RunsThisProgram = false;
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
    // How a lock is held: by one holder alone, or by any number of Shared holders at once (an
    // Exclusive holder keeps every Shared one off, and any Shared one keeps an Exclusive one off).
    enum class Mode { Exclusive, Shared };

    // The same in an ordinary folder that several users may share (a simulation folder), named
    // by its path (links followed, as its users reach it): the file is made where missing (mode
    // 0644 less the umask), opened for writing where this user may, else only for reading (the
    // file of another user, which a lock needs no right to write), never through a symbolic link
    // and only as a regular file with no other hard link. Unavailable, with Why(), when the
    // folder cannot be opened or the file neither opened nor made. Held in `mode`.
    Outcome TakeShared(const std::string& folder, const std::string& name, Mode mode = Mode::Exclusive);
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
    // Gives back what is held and forgets the last outcome; false (Unavailable, EINVAL) for a
    // name that cannot name a file.
    bool Begin(const std::string& name);
    // Locks the open file `fd` (taking it over) in `mode`: Taken, or Held with its holder named.
    Outcome Lock(int fd, Mode mode = Mode::Exclusive);

    int fd_ = -1;
    int error_ = 0;
    std::string why_;
    Holder holder_;
};

// The processes that the kernel's record of the machine's locks (/proc/locks) names as holding an
// flock on the file open as `fd`, as it names them: each holder of a shared lock, no waiter, and
// a process that took the lock and has ended since (its lock held on by a process it forked).
std::vector<int64_t> RecordedLockHolders(int fd);

// The process that holds an flock on the file open as `fd`: the one the kernel's record of the
// machine's locks (/proc/locks) names, where it is alive and (as far as this process may look)
// has the file open; else, since the record keeps the process that took the lock even after it
// ended and a process it forked holds the lock on, the first other process found with the file
// open among those this process may look at. Pid 0 when none is found.
InstanceLock::Holder LockHolderOf(int fd);

// The holder as messages name it: "process 1234 (sleep) of user alice" (the program where it
// is known), or "another program" where the kernel's records name no process.
std::string DescribeHolder(const InstanceLock::Holder& holder);

// The name of this process's effective user.
std::string EffectiveUserName();

} // namespace platform
