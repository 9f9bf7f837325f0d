// The subcommands of mastrel-sim. Each takes its arguments (after the subcommand's name) and
// writes to out; it returns the exit code, or raises UsageError when the arguments are wrong
// (exit code 2) and any other exception when the work fails (exit code 1).
#pragma once
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace simtool {

class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& what) : std::runtime_error(what) {}
};

using Args = std::vector<std::string>;

struct Subcommand {
    const char* Name;
    const char* Usage;   // arguments
    const char* Help;    // one line
    int (*Run)(const Args& args, std::ostream& out);
    const char* Details = nullptr;   // more lines for "mastrel-sim COMMAND --help"
};

const std::vector<Subcommand>& Subcommands();

} // namespace simtool
