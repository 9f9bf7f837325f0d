/*
 * Turns the baselines' measures for one device and start into the list of cases to run. Each
 * baseline, keyed by the faulted run's mode, lends its first run's jump and command counts to the
 * Stops, unplugs and failing commands. Only the mode-4 baseline also lends its page reads and
 * written blocks, for the read, program, erase and paired faults. Every group passes through one
 * filter, which keeps it whole for the long sweep or samples it for the short one.
 */
#include "tests/e2e/faultsweep/sweep_plan.h"

#include <algorithm>
#include <set>

namespace faultsweep {

namespace {

constexpr uint64_t kSpreadPoints = 16;
constexpr uint64_t kFirstReads = 32;
// Mode 3's Stops take every jump up to the 16th and then every 16th jump; the scans (modes 1 and
// 2) take their first 8 jumps and 8 more spread over the rest.
constexpr uint64_t kScanFirstJumps = 16;
constexpr uint64_t kScanJumpStep = 16;
constexpr uint64_t kScanPoints = 8;

// `n` points spread evenly over [first, end).
std::vector<uint64_t> Spread(uint64_t first, uint64_t end, uint64_t n)
{
    std::vector<uint64_t> points;
    if (end <= first)
        return points;
    const uint64_t span = end - first;
    for (uint64_t i = 0; i < n && i < span; i++) {
        // i * span / min(n, span) keeps the points in range and rising. Spread(0, 100, 16) gives
        // 0, 6, 12, 18, 25, ..., 93. When there are fewer values than points, Spread(0, 5, 16)
        // gives every value from 0 to 4.
        const uint64_t p = first + i * span / std::min(n, span);
        if (points.empty() || points.back() != p)
            points.push_back(p);
    }
    return points;
}

// A group of the sample: its first `first`, one between and its last.
template <typename T>
std::vector<T> Sample(const std::vector<T>& all, size_t first)
{
    // With first 1, a group of 3 or fewer is kept whole. Otherwise, for example 10 cases with
    // first 1, the sample is indices 0, 5 and 9.
    if (all.size() <= first + 2)
        return all;
    std::vector<T> some(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(first));
    some.push_back(all[(first + all.size()) / 2]);
    some.push_back(all.back());
    return some;
}

// The jumps a mode's Stops take.
std::vector<uint64_t> StopJumps(int mode, uint64_t jumps, uint64_t formatJumps)
{
    std::vector<uint64_t> at;
    if (mode == 4) {
        for (uint64_t j = 1; j <= jumps; j++)
            at.push_back(j);
    } else if (mode == 3) {
        // The format's jumps are the run's last formatJumps jumps. With 100 jumps and formatJumps
        // 30, Stops fall at 1-16, 32, 48, 64 and 71-100. With formatJumps 0, formatFrom is jumps +
        // 1, so only the scan rule applies.
        const uint64_t formatFrom = jumps > formatJumps ? jumps - formatJumps + 1 : 1;
        for (uint64_t j = 1; j <= jumps; j++)
            if (j <= kScanFirstJumps || j % kScanJumpStep == 0 || j >= formatFrom)
                at.push_back(j);
    } else {
        // The scans take their first 8 jumps, then 8 points from jump 9 to the last. With 40
        // jumps, Spread(9, 41, 8) adds 9, 13, ..., 37. With 8 jumps or fewer the spread is empty.
        for (uint64_t j = 1; j <= std::min(kScanPoints, jumps); j++)
            at.push_back(j);
        for (uint64_t j : Spread(kScanPoints + 1, jumps + 1, kScanPoints))
            at.push_back(j);
    }
    return at;
}

} // namespace

std::vector<int> BaselineModes(bool whole)
{
    // The short sample has no scan baselines, so it holds no Stops of modes 1 and 2.
    return whole ? std::vector<int>{1, 2, 3, 4} : std::vector<int>{3, 4};
}

std::vector<Case> PlanCases(size_t subject, Start start, const std::map<int, std::vector<RunFigures>>& baselines,
                            bool whole)
{
    std::vector<Case> cases;
    // Each group is added whole in the long sweep. Otherwise Sample keeps its first `first` cases,
    // a middle one and the last.
    auto group = [&](std::vector<Case> all, size_t first = 1) {
        for (const Case& c : whole ? all : Sample(all, first))
            cases.push_back(c);
    };
    auto make = [&](Kind kind, int mode) {
        Case c;
        c.Subject = subject;
        c.From = start;
        c.What = kind;
        c.Mode = mode;
        return c;
    };
    const auto four = baselines.find(4);
    // Mode 3's Stops need mode 4's jump count to find the format's jumps. The count is 0 when
    // there is no mode-4 baseline.
    const uint64_t formatJumps = four != baselines.end() ? four->second.front().Jumps : 0;

    for (const auto& [mode, runs] : baselines) {
        // Only each baseline's first run shapes the cases; the two clean runs after it do not.
        const RunFigures& run = runs.front();
        std::vector<Case> stops;
        for (uint64_t j : StopJumps(mode, run.Jumps, formatJumps)) {
            Case c = make(Kind::Stop, mode);
            c.At = j;
            stops.push_back(c);
        }
        group(stops);
        if (mode < 3)
            continue;
        std::vector<Case> unplugs, failures;
        for (uint64_t k : Spread(0, run.Commands, kSpreadPoints)) {
            Case u = make(Kind::Unplug, mode);
            // For the same point k, the unplug's At is k + 1 and the failing command's At is k.
            u.At = k + 1;
            unplugs.push_back(u);
            Case f = make(Kind::CommandFailure, mode);
            f.At = k;
            failures.push_back(f);
        }
        group(unplugs);
        group(failures);
    }
    if (four == baselines.end())
        return cases;
    const RunFigures& run = four->second.front();

    std::vector<Case> reads;
    // Takes the first 32 page reads, or fewer if the run read fewer; the sample keeps the first
    // four of them.
    for (uint64_t k = 0; k < std::min(run.Reads, kFirstReads); k++) {
        Case c = make(Kind::CommandFailure, 4);
        c.CommandKind = "read-page";
        c.At = k;
        reads.push_back(c);
    }
    group(reads, 4);

    // The table copy's block first, the sample takes it; then its partner and the others.
    std::vector<Block> blocks;
    if (run.CopyBlock)
        blocks.push_back(*run.CopyBlock);
    // Skipping CopyBlock wherever it sits in Written keeps it from being faulted twice.
    for (const Block& b : run.Written)
        if (!run.CopyBlock || b != *run.CopyBlock)
            blocks.push_back(b);
    for (Kind kind : {Kind::ProgramFail, Kind::EraseFail, Kind::ReadFail}) {
        std::vector<Case> faults;
        for (const Block& b : blocks) {
            Case c = make(kind, 4);
            c.Failing = b;
            faults.push_back(c);
        }
        group(faults);
    }

    const Subject& s = Subjects()[subject];
    // Paired faults come only from new and only on a device with a read range. Each block r in
    // [ReadFirst, ReadEnd) on chip enable 0 fails its reads together with a program failure in
    // each written CE-0 block within [ProgramFirst, ProgramEnd).
    if (start == Start::New && s.ReadEnd > s.ReadFirst) {
        std::vector<Case> pairs;
        for (uint32_t r = s.ReadFirst; r < s.ReadEnd; r++)
            for (const Block& p : run.Written)
                if (p.Ce == 0 && p.Number >= s.ProgramFirst && p.Number < s.ProgramEnd) {
                    Case c = make(Kind::ReadAndProgram, 4);
                    c.Failing = {0, r};
                    c.Programs = p;
                    pairs.push_back(c);
                }
        group(pairs);
    }
    return cases;
}

} // namespace faultsweep
