/*
 * Runs each job in a forked child and reaps it by polling. Start records the child's pid with its
 * job id and start time in running_. Next checks waitpid without blocking every 10 ms and returns
 * the first child that ended, or kills and reaps the first one past the time-out. Callers call
 * Start while the pool is not Full, and Next until it gives nothing.
 */
#include "tests/e2e/faultplans/process_pool.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace faultplans {

void DieWithParent(pid_t parent)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal applies only from the prctl call on, so a parent that ended just after fork
    // would go unseen without this check.
    if (getppid() != parent)   // the parent went before the request
        std::_Exit(1);
}

void ProcessPool::Start(uint64_t id, const std::function<int()>& body)
{
    // Flushing before fork keeps buffered output from being written twice, once by each process.
    std::cout.flush();
    std::cerr.flush();
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        DieWithParent(parent);
        int code = 1;
        try {
            code = body();
        } catch (const std::exception& e) {
            std::cerr << "job " << id << ": " << e.what() << "\n";
        }
        std::cout.flush();
        // _Exit runs no exit handlers or destructors copied from the parent, so cout is flushed by
        // hand just before.
        std::_Exit(code);
    }
    running_[pid] = {id, std::chrono::steady_clock::now()};
}

std::optional<ProcessPool::Ended> ProcessPool::Next()
{
    while (!running_.empty()) {
        int status = 0;
        const pid_t done = waitpid(-1, &status, WNOHANG);
        const auto now = std::chrono::steady_clock::now();
        auto ended = [&](std::map<pid_t, Running>::iterator it, int s, bool timedOut) {
            Ended e{it->second.Id, s, timedOut,
                    std::chrono::duration<double>(now - it->second.Start).count()};
            running_.erase(it);
            return e;
        };
        if (done > 0) {
            auto it = running_.find(done);
            if (it != running_.end())
                return ended(it, status, false);
            // A pid this pool did not start is ignored and polling goes on.
            continue;
        }
        for (auto it = running_.begin(); it != running_.end(); ++it) {
            if (now - it->second.Start > std::chrono::seconds(timeout_)) {
                kill(it->first, SIGKILL);
                waitpid(it->first, &status, 0);
                return ended(it, status, true);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

std::string ExitText(int status)
{
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}

} // namespace faultplans
