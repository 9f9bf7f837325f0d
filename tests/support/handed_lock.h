// A program other than the one under test that holds a lock file: a process took the file's
// flock and ended, leaving it to a program it started (sleep), which holds it until the object
// goes. The kernel's record of the lock (/proc/locks) still names the process that took it. The
// heir is made this process's child (it becomes a subreaper for the object's life) so that it
// is reaped here. With Handing::TakerStays the taker does not end: it closes its own descriptor of the
// file once the heir runs and lives on (until the object goes), so the process the kernel's
// record names is alive but holds nothing.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>

namespace testsupport {

class HandedOnLock {
public:
    // The taker opens `file` read-only (never through a link); where `become` is given it first
    // runs that in the taker (to take another user's identity) and takes nothing when it fails.
    enum class Handing { TakerEnds, TakerStays };
    explicit HandedOnLock(const std::string& file, const std::function<bool()>& become = {}, Handing handing = Handing::TakerEnds);
    ~HandedOnLock();
    HandedOnLock(const HandedOnLock&) = delete;
    HandedOnLock& operator=(const HandedOnLock&) = delete;
    // The process that holds the lock (-1 when none could be made to).
    pid_t Heir() const { return heir_; }
    // The process that took it, ended by now (alive, without the file, with Handing::TakerStays).
    pid_t Taker() const { return taker_; }

private:
    pid_t heir_ = -1;
    pid_t taker_ = -1;
    bool takerStays_ = false;
};

} // namespace testsupport
