/*
 * Runs a call in a forked child that sends back its text through a pipe prefixed with "+", while
 * the parent waits on the pipe against a steady-clock deadline. The parent reads until end of file
 * or timeout, kills the child on timeout, always reaps it, and turns each outcome into an answer
 * text. WaitFor instead polls a predicate in the current process.
 */
#include "tests/support/deadline.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

namespace testsupport {

namespace {

// Writes all of the text to the pipe (the child's side).
void WriteAll(int fd, const std::string& text)
{
    // Stops silently on an error or a zero-byte write; the parent then receives a partial answer
    // or none at all.
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

} // namespace

std::string AnswerWithin(const std::function<std::string()>& call, std::chrono::milliseconds limit)
{
    int pipeFds[2];
    // O_CLOEXEC keeps both ends of the pipe out of any program that the call executes.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return "<no pipe>";
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return "<no child>";
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        // "+" marks an answer, so that an empty answer differs from none.
        std::string answer;
        try {
            // The exception handlers keep an exception from escaping the child, where it would run
            // the test process's own handlers.
            answer = "+" + call();
        } catch (const std::exception& e) {
            answer = std::string("+<raised: ") + e.what() + ">";
        } catch (...) {
            answer = "+<raised: unknown>";
        }
        WriteAll(pipeFds[1], answer);
        ::_exit(0);   // no exit handlers: the test's process owns them
    }
    ::close(pipeFds[1]);
    // The deadline is the machine's real time on purpose: it guards against a real wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string got;
    bool timedOut = false;
    for (;;) {
        // The time left is recomputed on every pass, so interruptions and partial reads never
        // stretch the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{pipeFds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            // A poll error other than EINTR ends the wait without counting as a timeout.
            timedOut = ready == 0;
            break;
        }
        char buf[4096];
        const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file comes once the child has closed its write end, which works only because the
        // parent closed its own copy first.
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    if (timedOut)
        ::kill(child, SIGKILL);
    // The child is reaped even after SIGKILL, so no zombie process is left behind.
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (timedOut)
        return "<no answer within " + std::to_string(limit.count()) + " ms>";
    // Text without a leading "+" means the child ended before writing anything, for example after
    // a crash.
    if (got.empty() || got[0] != '+')
        return "<ended without an answer>";
    return got.substr(1);
}

bool WaitFor(const std::function<bool()>& reached)
{
    // 6000 checks 10 ms apart make up the one-minute limit.
    for (int i = 0; i < 6000; i++) {
        if (reached())
            return true;
        ::poll(nullptr, 0, 10);
    }
    // One last check after the final sleep.
    return reached();
}

} // namespace testsupport
