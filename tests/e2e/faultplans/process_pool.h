// Jobs of the fault tools, each in a process of its own, a number at a time: a crash or a hang
// ends that job only. A job that runs past the time-out (wall clock) is killed; a job goes when
// the tool goes (an interrupt, a kill), and a process a job starts should go with the job
// (DieWithParent).
//
//     ProcessPool pool(4, 300);
//     pool.Start(7, [] { return RunTheJob(); });   // the child exits with the job's code
//     while (auto ended = pool.Next()) ...           // ended->Id, Status, TimedOut
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>

namespace faultplans {

class ProcessPool {
public:
    ProcessPool(unsigned jobs, int timeoutSeconds) : jobs_(jobs == 0 ? 1 : jobs), timeout_(timeoutSeconds) {}

    bool Full() const { return running_.size() >= jobs_; }
    bool Empty() const { return running_.empty(); }
    // Starts the job in a child process that exits with what `body` returns; raises
    // std::runtime_error when no process can be started.
    void Start(uint64_t id, const std::function<int()>& body);

    struct Ended {
        uint64_t Id = 0;
        int Status = 0;          // as waitpid gives it
        bool TimedOut = false;   // killed after the time-out
        double Seconds = 0;      // wall time
    };
    // Waits for a job to end; nothing when none runs.
    std::optional<Ended> Next();

private:
    struct Running {
        uint64_t Id;
        std::chrono::steady_clock::time_point Start;
    };
    unsigned jobs_;
    int timeout_;
    std::map<pid_t, Running> running_;
};

// How a job's process ended, for a report: "signal 11", "exit 2".
std::string ExitText(int status);

// In a child process just forked from `parent`: the child is killed when its parent ends.
void DieWithParent(pid_t parent);

} // namespace faultplans
