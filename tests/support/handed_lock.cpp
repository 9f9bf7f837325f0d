#include "tests/support/handed_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <signal.h>

namespace testsupport {

HandedOnLock::HandedOnLock(const std::string& file, const std::function<bool()>& become, Handing handing)
    : takerStays_(handing == Handing::TakerStays)
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    taker_ = ::fork();
    if (taker_ == 0) {
        // Another program's lock: not close-on-exec, so the heir's program keeps it.
        const int fd = become && !become() ? -1 : ::open(file.c_str(), O_RDONLY | O_NOFOLLOW);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
            ::_exit(1);
        // The heir's end of this pipe closes at its exec: the pid is told once it runs sleep.
        int execed[2];
        if (::pipe2(execed, O_CLOEXEC) != 0)
            ::_exit(1);
        const pid_t heir = ::fork();
        if (heir == 0) {
            ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(execed[1]);
        char byte = 0;
        while (::read(execed[0], &byte, 1) > 0) {
        }
        const std::string pid = std::to_string(heir);
        if (takerStays_) {
            // The heir alone holds the file now; the taker lives on without it.
            ::close(fd);
            (void)!::write(ready[1], pid.data(), pid.size());
            for (;;)
                ::pause();
        }
        (void)!::write(ready[1], pid.data(), pid.size());
        ::_exit(0);   // the taker ends; the heir holds the lock on
    }
    ::close(ready[1]);
    char text[32] = {};
    if (taker_ > 0 && ::read(ready[0], text, sizeof text - 1) > 0)
        heir_ = static_cast<pid_t>(std::atol(text));
    ::close(ready[0]);
    if (taker_ > 0 && !takerStays_)
        ::waitpid(taker_, nullptr, 0);
}

HandedOnLock::~HandedOnLock()
{
    if (takerStays_ && taker_ > 0) {
        ::kill(taker_, SIGKILL);
        ::waitpid(taker_, nullptr, 0);
    }
    if (heir_ > 0) {
        ::kill(heir_, SIGKILL);
        ::waitpid(heir_, nullptr, 0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

} // namespace testsupport
