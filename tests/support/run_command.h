// Runs a command line through the shell (tests only: the command lines are the tests' own)
// and collects its standard output and error and its exit code.
#pragma once
#include <string>

namespace testsupport {

struct CommandRun {
    int Code = -1;      // the exit code, -1 when the command could not run or was killed
    std::string Out;    // standard output and standard error
};

CommandRun RunCommand(const std::string& commandLine);

} // namespace testsupport
