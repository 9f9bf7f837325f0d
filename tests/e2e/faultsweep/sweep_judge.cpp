/*
 * Judges a case's production runs against each other and against its fault-free baseline,
 * collecting complaints in a Verdict's FalsePass, Count and Differs lists. JudgeRun checks one
 * passed run, and JudgeRepeat checks that two consecutive runs record the same bad blocks.
 * JudgeBaseline checks the baseline's own runs against the figures of the start. Judge expects
 * three runs from each side (the faulted run and two clean runs) and uses `unit` as the blocks
 * that may newly turn bad. Any block outside `unit` that turns bad counts as a good block lost.
 */
#include "tests/e2e/faultsweep/sweep_judge.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace faultsweep {

namespace {

// std::set_difference needs sorted input; a std::set of Block is ordered by Ce, then Number.
std::set<Block> Minus(const std::set<Block>& a, const std::set<Block>& b)
{
    std::set<Block> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}

// For example, a failed run with code 26, 3 bad blocks and 900 MB reads "failed 0x1A, 3 bad
// blocks, 900 MB". A passed run omits the code.
std::string Figures(const RunFigures& r)
{
    if (!r.Started)
        return "not started (" + r.NotStarted + ")";
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", r.Code);
    return std::string(r.Passed ? "passed" : "failed ") + (r.Passed ? "" : code) + ", " + std::to_string(r.Count) +
           " bad blocks, " + std::to_string(r.DiskMB) + " MB";
}

} // namespace

std::string BlocksText(const std::set<Block>& blocks)
{
    std::string text;
    size_t shown = 0;
    for (const Block& b : blocks) {
        // At most 24 blocks are shown; with 30 blocks the text is 24 "ce:number" pairs followed by
        // " ...".
        if (shown++ == 24) {
            text += " ...";
            break;
        }
        text += (text.empty() ? "" : " ") + std::to_string(b.Ce) + ":" + std::to_string(b.Number);
    }
    return text;
}

void JudgeRun(const RunFigures& run, const std::string& name, Verdict& verdict)
{
    // Failed runs and mode 2 runs are not judged here.
    if (!run.Passed || run.Mode == 2)
        return;
    for (const std::string& f : run.FalsePass)
        verdict.FalsePass.push_back(name + ": " + f);
    if (!run.Tables) {
        verdict.FalsePass.push_back(name + ": passed without a table page in every zone");
        // Without tables there is no recorded count to compare against.
        return;
    }
    // The bad-block count the run reports must equal the count its tables hold.
    if (run.Count != run.TableCount())
        verdict.Count.push_back(name + " says " + std::to_string(run.Count) + " bad blocks, its tables record " +
                                std::to_string(run.TableCount()));
}

void JudgeRepeat(const RunFigures& run, const RunFigures& next, const std::string& names, Verdict& verdict)
{
    // Only applies when both runs passed with tables and the first ran in mode 3 or above.
    if (run.Mode < 3 || !run.Passed || !run.Tables || !next.Passed || !next.Tables)
        return;
    // The copy's pair aside: a run whose copy could not be written records none, the next
    // run writes it again into a good pair.
    if (run.Count - run.Copy.size() != next.Count - next.Copy.size() || run.Bad != next.Bad) {
        // Example: Count 10 with a 2-block copy pair, then Count 8 with no copy, gives 8 against 8
        // and draws no complaint if the Bad sets match.
        std::string why = names + ": " + Figures(run) + ", then " + Figures(next);
        // The block lists are added only when the sets differ; otherwise the two runs' figures
        // alone explain the complaint.
        if (run.Bad != next.Bad)
            why += "; recorded bad only before: " + BlocksText(Minus(run.Bad, next.Bad)) +
                   "; only after: " + BlocksText(Minus(next.Bad, run.Bad));
        verdict.Count.push_back(why);
    }
}

Verdict JudgeBaseline(const std::vector<RunFigures>& runs, const RunFigures& reference)
{
    Verdict v;
    for (size_t r = 0; r < runs.size(); r++) {
        const std::string name = "baseline run " + std::to_string(r + 1);
        JudgeRun(runs[r], name, v);
        // A failed baseline run skips the repeat and start comparisons.
        if (!runs[r].Passed) {
            v.Differs.push_back(name + ": " + Figures(runs[r]));
            continue;
        }
        if (r + 1 < runs.size())
            JudgeRepeat(runs[r], runs[r + 1], name + " and the next", v);
        // Runs from the second on must record exactly the bad blocks the start recorded.
        if (r > 0 && runs[r].Tables && reference.Tables && runs[r].Bad != reference.Bad)
            v.Differs.push_back(name + ": " + Figures(runs[r]) + ", the start " + Figures(reference) +
                                "; bad only before: " + BlocksText(Minus(reference.Bad, runs[r].Bad)) +
                                "; only now: " + BlocksText(Minus(runs[r].Bad, reference.Bad)));
    }
    // Three runs matches the faulted-run twin plus two clean runs that Judge expects.
    if (runs.size() != 3)
        v.Differs.push_back("the baseline made " + std::to_string(runs.size()) + " runs");
    return v;
}

Verdict Judge(const std::vector<RunFigures>& runs, const std::vector<RunFigures>& baseline,
              const std::set<Block>& unit)
{
    Verdict v;
    // Later indexing assumes three runs on each side, so judging stops here.
    if (runs.size() != 3 || baseline.size() != 3) {
        v.Differs.push_back("the case made " + std::to_string(runs.size()) + " runs, its baseline " +
                            std::to_string(baseline.size()));
        return v;
    }
    static const char* const kNames[] = {"the faulted run", "clean run 1", "clean run 2"};
    for (size_t i = 0; i < 3; i++)
        JudgeRun(runs[i], kNames[i], v);
    JudgeRepeat(runs[0], runs[1], "the faulted run and clean run 1", v);
    JudgeRepeat(runs[1], runs[2], "the clean runs", v);

    // Index 0 stays empty; only the clean runs fill their slot.
    std::set<Block> made[3];   // bad here, good in the baseline
    for (size_t i = 1; i < 3; i++) {
        const RunFigures& r = runs[i];
        const RunFigures& b = baseline[i];
        const std::string where = std::string(kNames[i]) + ": " + Figures(r) + ", baseline " + Figures(b);
        if (!r.Passed || !r.Tables) {
            v.Differs.push_back(where + (r.Passed ? ", no table page in every zone" : ""));
            continue;
        }
        // `made` holds blocks bad now but good in the baseline, `revived` the reverse, and `lost`
        // the made blocks outside `unit`.
        made[i] = Minus(r.Bad, b.Bad);
        const std::set<Block> revived = Minus(b.Bad, r.Bad);
        const std::set<Block> lost = Minus(made[i], unit);
        std::string why;
        if (!revived.empty())
            why += "; failed blocks count as good: " + BlocksText(revived);
        if (!lost.empty())
            why += "; good blocks lost: " + BlocksText(lost);
        // Example: a baseline Count of 5 with 2 made blocks requires a Count of 7.
        if (r.Count != b.Count + made[i].size())
            why += "; a count other than the baseline's and the fault's " + std::to_string(made[i].size());
        // With no new bad blocks the disk size must match exactly; otherwise it may shrink but not
        // grow.
        if (made[i].empty() ? r.DiskMB != b.DiskMB : r.DiskMB > b.DiskMB)
            why += "; another disk size";
        if (!why.empty())
            v.Differs.push_back(where + why);
    }
    // The cross-run checks run only when no difference has been found yet.
    if (v.Differs.empty()) {
        if (made[1] != made[2] || runs[1].DiskMB != runs[2].DiskMB)
            v.Differs.push_back("the clean runs differ: " + Figures(runs[1]) + " (made bad: " + BlocksText(made[1]) +
                                "), then " + Figures(runs[2]) + " (" + BlocksText(made[2]) + ")");
        if (runs[0].Passed && runs[0].Tables) {
            // These are blocks the faulted run recorded bad beyond its baseline that clean run 1
            // no longer has among its newly bad blocks.
            const std::set<Block> back = Minus(Minus(runs[0].Bad, baseline[0].Bad), made[1]);
            if (!back.empty())
                v.Differs.push_back("blocks the faulted run recorded bad count as good again: " + BlocksText(back));
        }
    }
    return v;
}

} // namespace faultsweep
