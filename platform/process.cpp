/*
 * Splits a command line into arguments under its own quoting rules and starts the program with
 * posix_spawnp, which searches PATH and uses no shell. StartProcess returns the spawn's error
 * number rather than throwing. A detached thread waits for the child so it is reaped when it ends.
 */
#include "platform/process.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace platform {

std::vector<std::string> SplitCommandLine(const std::string& line)
{
    std::vector<std::string> args;
    size_t i = 0;
    const size_t n = line.size();
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (i < n && blank(line[i]))
        i++;
    if (i >= n)
        return args;
    // The program: quotes group, backslashes are literal.
    std::string program;
    bool quoted = false;
    // Quotes only toggle here and backslashes are kept: "C:\a b\x.exe" -v gives the program C:\a
    // b\x.exe.
    for (; i < n && (quoted || !blank(line[i])); i++) {
        if (line[i] == '"')
            quoted = !quoted;
        else
            program += line[i];
    }
    args.push_back(program);
    // The arguments.
    while (true) {
        while (i < n && blank(line[i]))
            i++;
        if (i >= n)
            break;
        std::string arg;
        quoted = false;
        while (i < n && (quoted || !blank(line[i]))) {
            if (line[i] == '\\') {
                size_t slashes = 0;
                while (i < n && line[i] == '\\') {
                    slashes++;
                    i++;
                }
                // Three backslashes and a quote give one backslash and a literal quote. Two
                // backslashes and a quote give one backslash, and the quote then opens or closes a
                // quoted part.
                if (i < n && line[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) {
                        arg += '"';
                        i++;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
                continue;
            }
            if (line[i] == '"') {
                // Inside quotes, a doubled quote is one literal quote.
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                i++;
                continue;
            }
            arg += line[i++];
        }
        args.push_back(arg);
    }
    return args;
}

bool StartProcess(const std::string& commandLine, uint32_t& error)
{
    std::vector<std::string> args = SplitCommandLine(commandLine);
    // A line such as "" yields one empty program name, which is refused like a blank line.
    if (args.empty() || args[0].empty()) {
        error = EINVAL;
        return false;
    }
    std::vector<char*> argv;
    // The pointers point into args, which stays alive past the spawn call.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp reports failure through its return value, not errno, so rc itself is the error
    // number.
    const int rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        error = static_cast<uint32_t>(rc);
        return false;
    }
    // The station does not wait for the program; a thread of its own reaps it.
    std::thread([pid] {
        int status = 0;
        // Waiting is retried on EINTR; the thread ends once the child is reaped.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    error = 0;
    return true;
}

} // namespace platform
