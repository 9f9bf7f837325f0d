// Starting another program, as the station starts its data-compare program: the command
// line is split into arguments the way the station's platform splits one, the program is
// found on PATH and started directly (never through a shell), the station does not wait for
// it, and the child is reaped when it ends.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Splits a command line: blanks and tabs separate arguments; a double quote starts or ends a
// quoted part (blanks inside it are kept); 2n backslashes before a quote give n backslashes
// and the quote acts, 2n+1 give n backslashes and a literal quote; other backslashes are
// literal. The first argument (the program) ends at its first blank outside quotes, and
// backslashes are literal in it.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Starts the program of the command line with the caller's environment and working
// directory. True when it started; otherwise false with the error number in `error`
// (ENOENT when there is no such program, EINVAL for an empty command line).
bool StartProcess(const std::string& commandLine, uint32_t& error);

} // namespace platform
