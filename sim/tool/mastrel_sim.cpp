// mastrel-sim COMMAND SIMDIR ...: looks at and changes the simulated devices of a simulation
// directory (see sim/simdir.h). Display commands show each device as it was last saved.
#include <iostream>

#include "sim/tool/commands.h"

namespace {

// Prints every subcommand with its argument pattern and one-line help. It returns 2 so that
// callers can return it directly as the exit code of a wrong call.
int Usage(std::ostream& out)
{
    out << "usage: mastrel-sim COMMAND SIMDIR [ARGS]\n";
    for (const auto& c : simtool::Subcommands())
        out << "  " << c.Name << " SIMDIR " << c.Usage << "\n      " << c.Help << "\n";
    out << "mastrel-sim COMMAND --help says more about one command.\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage(std::cerr);
    const std::string name = argv[1];
    // Asking for help prints the same list to standard output and exits 0; the comma expression
    // drops Usage's 2.
    if (name == "-h" || name == "--help" || name == "help")
        return Usage(std::cout), 0;
    for (const auto& c : simtool::Subcommands()) {
        if (name != c.Name)
            continue;
        simtool::Args args(argv + 2, argv + argc);
        // Only a lone --help or -h prints the command's own usage; with any other arguments it
        // goes on to Run.
        if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
            std::cout << "usage: mastrel-sim " << c.Name << " SIMDIR " << c.Usage << "\n  " << c.Help << "\n"
                      << (c.Details ? c.Details : "");
            return 0;
        }
        try {
            return c.Run(args, std::cout);
        } catch (const simtool::UsageError& e) {
            std::cerr << "mastrel-sim " << c.Name << ": " << e.what() << "\nusage: mastrel-sim " << c.Name
                      << " SIMDIR " << c.Usage << "\n";
            return 2;
        } catch (const std::exception& e) {
            std::cerr << "mastrel-sim " << c.Name << ": " << e.what() << "\n";
            return 1;
        }
    }
    std::cerr << "mastrel-sim: unknown command \"" << name << "\"\n";
    return Usage(std::cerr);
}
