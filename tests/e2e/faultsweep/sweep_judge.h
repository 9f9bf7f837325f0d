// The sweep's rule for one case: its faulted run and the two clean runs after it, against the
// baseline (the same runs from the same state without the fault).
//
// - Every pass of a format mode (3 to 5) has a disk the firmware reads (after a power cycle)
//   that fsck.fat accepts and a CD-ROM drive that shows the image given, zero-padded; it and a
//   pass of Scan (mode 1) leave a table page in every zone and report as "bad blocks:" what
//   their tables record (the table copy's pair counted). Scan(Fast) writes no tables.
// - The clean runs pass, and each records the baseline's bad blocks plus exactly the blocks the
//   fault made bad, the same in both: their table's bad set, the table copy's pair aside (the
//   copy may go to another pair), is the baseline's plus a set M that lies in the fault's unit,
//   the count is the baseline's plus |M|, the disk size the baseline's when M is empty (else the
//   same in both runs and not larger). A block bad in the baseline but good here is a failed
//   block revived; a block bad here outside the unit is a good block lost.
// - The blocks a passing faulted run recorded bad beyond its baseline stay bad (lie in M).
// - A pass of a format mode leaves what the next clean run finds: that run says the same count
//   (the copy's pair aside: a run whose copy could not be written has none, the next run writes
//   it again) and records the same bad blocks (a run that counts otherwise than it records, or records
//   otherwise than it counted, shows there). Not the disk size: a format keeps the size its
//   volume was laid out for when a block fails under its writes, the next run counts it out.
// The fault's unit: for a program, erase or read failure of block B, B's bad unit as the engine
// marks it (B, and with two-plane flash its plane partner; the copy's pair may move with it);
// for a Stop, an unplug or a failing command nothing: no block may turn bad, none come back.
#pragma once
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/faultsweep/sweep_steps.h"

namespace faultsweep {

struct Verdict {
    std::vector<std::string> FalsePass;   // a pass that does not read back
    std::vector<std::string> Count;       // a count that is not what the tables record
    std::vector<std::string> Differs;     // clean runs that are not the baseline plus the fault's blocks
    bool Sound() const { return FalsePass.empty() && Count.empty() && Differs.empty(); }
};

// The runs' own checks (every pass reads back and counts what its tables record), for any run.
void JudgeRun(const RunFigures& run, const std::string& name, Verdict& verdict);
// A run and the clean High Level Format after it: a pass of a format mode (3 to 5) is repeated.
void JudgeRepeat(const RunFigures& run, const RunFigures& next, const std::string& names, Verdict& verdict);

// A baseline: a start's run without a fault and two clean runs. Its runs pass and
// meet the runs' own checks; a pass of a format mode is repeated; and as nothing failed, the
// clean runs record the bad blocks of `reference` (the start's last run; for a new device the
// first run of its mode-4 baseline). Cases are judged only against a baseline without a false
// pass or a difference.
Verdict JudgeBaseline(const std::vector<RunFigures>& runs, const RunFigures& reference);

// `runs` and `baseline`: the faulted (or baseline) run and two clean runs; `unit`: the blocks
// the fault may make bad.
Verdict Judge(const std::vector<RunFigures>& runs, const std::vector<RunFigures>& baseline,
              const std::set<Block>& unit);

// Blocks as text: "0:512 0:513".
std::string BlocksText(const std::set<Block>& blocks);

} // namespace faultsweep
