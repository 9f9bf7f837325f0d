// Which cases the sweep runs, drawn from the baselines' measures (a run's jumps, commands and
// page reads, the blocks it writes).
//
// The whole sweep (--long), for every device and start:
// - a Stop at every jump of mode 4, and of mode 3 every jump of its format (its last as many
//   jumps as mode 4 takes), the first 16 of its scan and every 16th after; modes 1 and 2 (the
//   scans) at their first 8 jumps and 8 points spread over the rest;
// - an unplug and a failing command (every attempt of the call) at 16 points spread evenly over
//   the commands of modes 3 and 4; and in mode 4 a failing page read at each of the run's first
//   32 page reads (the identification's and the table search's);
// - a program, erase and read failure, in mode 4, of every block the run writes (the system
//   area, the file system's first blocks, the CD-ROM area) and of the table copy's pair;
// - on the extra device, from new, a read failure in each block of its table and system areas
//   together with a program failure in each block the run writes after them (mode 4).
// Mode 5 runs as mode 4 does (the engine's rule), so it is not swept apart.
// The short sample (CI) takes a few of each group: the first (of the page reads the first four),
// the last and one between.
#pragma once
#include <map>
#include <vector>

#include "tests/e2e/faultsweep/sweep_case.h"
#include "tests/e2e/faultsweep/sweep_steps.h"

namespace faultsweep {

// The faulted runs' modes for which a start needs a baseline.
std::vector<int> BaselineModes(bool whole);

// The cases of a device and start; `baselines` by the faulted run's mode (each: the run, two
// clean runs).
std::vector<Case> PlanCases(size_t subject, Start start, const std::map<int, std::vector<RunFigures>>& baselines,
                            bool whole);

} // namespace faultsweep
