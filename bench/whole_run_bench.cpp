// Whole runs: one port producing a simulated device the way START does (produce::Run, pauses
// skipped through the replaceable clock), timed from START to the report of 100. A run is a
// row of kRuns; a run that fails shows its error code.
#include <chrono>
#include <cstdio>
#include <sstream>

#include "bench/bench.h"
#include "bench/workbench.h"
#include "sim/produce/produce.h"
#include "sim/simdir.h"

namespace {

struct WholeRun {
    const char* Measure;
    const char* Part;      // a row of the kit's 740flash.des
    int Channels;
    int Mode;
    int Level;
};

const WholeRun kRuns[] = {
    {"Erase, simulated 1 GB device", "K9K8G08U0X", 1, 0, 0},
    {"Scan level 1, simulated 1 GB device", "K9K8G08U0X", 1, 1, 0},
    {"Scan(Fast), simulated 1 GB device", "K9K8G08U0X", 1, 2, 0},
    {"Low Level Format, simulated 1 GB device", "K9K8G08U0X", 1, 3, 0},
    {"Low Level Format, simulated 8 GB device (eight 1 GB chips)", "K9K8G08U0X", 8, 3, 0},
};

// Runs one port on a fresh device; the seconds from START to the end, or the failure.
bench::Row TimeRun(const bench::Workbench& bench, const WholeRun& run, int index)
{
    const std::string sim = bench.Dir() + "/sim" + std::to_string(index);
    sim::SimDir dir(sim);
    dir.CreateDevice(sim::DeviceConfig::Standard("dev", sim::Revision::C, bench::KitPart(bench.Dir(), run.Part), run.Channels));
    dir.Plug("dev", 'E');
    produce::Options o;
    o.SimDir = sim;
    o.Letter = 'E';
    o.WorkDir = bench.Dir();
    o.Mode = run.Mode;
    o.Level = run.Level;
    o.NoPauses = true;
    std::ostringstream out;
    const auto start = std::chrono::steady_clock::now();
    produce::Result r = produce::Run(o, out);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char figure[64];
    if (r.Passed)
        std::snprintf(figure, sizeof figure, "%.2f s", seconds);
    else
        std::snprintf(figure, sizeof figure, "failed, error 0x%02X", r.ErrorCode);
    return {run.Measure, figure, "", true};
}

std::vector<bench::Row> WholeRunRows(const bench::Results&)
{
    bench::Workbench bench;
    std::vector<bench::Row> rows;
    int index = 0;
    for (const WholeRun& run : kRuns)
        rows.push_back(TimeRun(bench, run, index++));
    return rows;
}

bench::RegisterMeasurement kWholeRuns(20, "whole runs", WholeRunRows);

} // namespace
