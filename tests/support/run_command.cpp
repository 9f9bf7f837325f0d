/*
 * RunCommand runs a line to its end through popen, while CommandProcess forks a shell that execs
 * the line with standard output and error sent into one pipe. Wait drains that pipe to its end and
 * then reaps the child; Ended only peeks, and the destructor kills and reaps what Wait has not.
 */
#include "tests/support/run_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace testsupport {

CommandRun RunCommand(const std::string& commandLine)
{
    CommandRun r;
    std::string cmd = commandLine + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.Out.append(buf, n);
    int status = ::pclose(p);
    // A command ended by a signal has no exit code and gets -1; where popen fails, Out stays empty
    // and Code -1.
    r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

CommandProcess::CommandProcess(const std::string& commandLine)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return;
    pid_ = ::fork();
    // In the child, dup2 gives standard output and error copies of the write end without
    // close-on-exec, so they outlive the exec while the original descriptors close.
    if (pid_ == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        // "exec": the shell becomes the program, keeping the process.
        const std::string line = "exec " + commandLine;
        ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The fork failed, so the read end is dropped and Wait and Ended treat the process as never
    // run.
    if (pid_ < 0)
        ::close(pipeFds[0]);
    else
        out_ = pipeFds[0];
}

CommandProcess::~CommandProcess()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        Wait();
    }
    if (out_ >= 0)
        ::close(out_);
}

bool CommandProcess::Ended() const
{
    if (pid_ <= 0)
        return true;
    siginfo_t info{};
    // Looked at, not collected: the process stays Wait's to reap.
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

CommandRun CommandProcess::Wait()
{
    CommandRun r;
    if (pid_ <= 0)
        return r;
    char buf[4096];
    for (ssize_t n; (n = ::read(out_, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        r.Out.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Cleared so a second Wait or the destructor does nothing more to the reaped pid.
    pid_ = -1;
    r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace testsupport
