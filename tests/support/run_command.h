// Runs a command line through the shell (tests only: the command lines are the tests' own)
// and collects its standard output and error and its exit code.
#pragma once
#include <sys/types.h>

#include <string>

namespace testsupport {

struct CommandRun {
    int Code = -1;      // the exit code, -1 when the command could not run or was killed
    std::string Out;    // standard output and standard error
};

CommandRun RunCommand(const std::string& commandLine);

// A command line run in the background through the shell, which runs its program in its own
// process (Pid() is the program's). Its output waits in a pipe until Wait reads it, so a
// command that says more than a pipe holds stays blocked until then.
class CommandProcess {
public:
    explicit CommandProcess(const std::string& commandLine);
    // Kills the program where it still runs.
    ~CommandProcess();
    CommandProcess(const CommandProcess&) = delete;
    CommandProcess& operator=(const CommandProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // It has ended (or never ran); Wait still collects it.
    bool Ended() const;
    // Waits for it to end: its output and exit code.
    CommandRun Wait();

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

} // namespace testsupport
