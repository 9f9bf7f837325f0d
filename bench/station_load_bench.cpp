// The station under load: mastrel-station-load (the main window, START, simulated devices)
// once with one port and once with sixteen, each in a process of its own so that the peak
// memory is the sixteen-port run's alone, for a Scan and for a format with preload files and a
// CD-ROM image. Rows: the two times and the speed-up of sixteen ports against one (the same
// device on every port); of the sixteen-port format run the main thread's event latency and
// CPU time and the peak memory, with and without the simulated devices' flash content.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"

namespace {

constexpr int kPorts = 16;   // every port of the station

// One workload of the driver: its arguments and how the table names it.
struct Load {
    const char* What;
    const char* Arguments;
};

const Load kScan = {"Scan level 1, simulated 1 GB devices", "--part K9K8G08U0X --mode 1 --level 0"};
// The High Level Format with preload files and a CD-ROM image: every page of them goes through
// the main thread (Synchronize) on every port.
const Load kFormat = {"High Level Format, 8 preload files (16 MB) and an 8 MB CD-ROM image, simulated 2 GB devices",
                      "--part K9K8G08U0X --channels 2 --mode 4 --level 0 --preload 8 --preload-mb 16 --cd-mb 8"};

// The driver's "key: value" lines, or an empty map when it did not run to its end.
std::map<std::string, std::string> RunDriver(const Load& load, int ports)
{
    const std::string command =
        std::string(MASTREL_STATION_LOAD) + " --ports " + std::to_string(ports) + " " + load.Arguments;
    std::map<std::string, std::string> values;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return values;
    char line[256];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        const size_t colon = text.find(": ");
        if (colon != std::string::npos)
            values[text.substr(0, colon)] = text.substr(colon + 2);
    }
    if (pclose(pipe) != 0)
        values.clear();
    return values;
}

double Number(const std::map<std::string, std::string>& values, const std::string& key)
{
    auto it = values.find(key);
    return it == values.end() ? 0.0 : std::strtod(it->second.c_str(), nullptr);
}

std::string Fixed(double value, const char* unit)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.2f%s", value, unit);
    return text;
}

// One port and sixteen ports of a workload: the two times and the speed-up; the sixteen-port
// run's values go to `sixteenOut`.
void ScalingRows(const Load& load, std::vector<bench::Row>& rows, std::map<std::string, std::string>* sixteenOut)
{
    const auto one = RunDriver(load, 1);
    const auto sixteen = RunDriver(load, kPorts);
    if (one.empty() || sixteen.empty()) {
        rows.push_back({"station under load: " + std::string(load.What), "failed (see mastrel-station-load)", "", false});
        return;
    }
    const double t1 = Number(one, "seconds");
    const double t16 = Number(sixteen, "seconds");
    const double speedUp = t16 > 0 ? kPorts * t1 / t16 : 0;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const double speedGoal = 0.8 * std::min(static_cast<double>(kPorts), static_cast<double>(cores));
    rows.push_back({std::string("START to the last report, one port / sixteen ports, ") + load.What,
                    Fixed(t1, " s") + " / " + Fixed(t16, " s"), "", true});
    rows.push_back({"  speed-up of sixteen ports against one", Fixed(speedUp, " x"), ">= " + Fixed(speedGoal, " x") + " (0.8 x min(16, cores))",
                    speedUp >= speedGoal});
    // Whether ports slow each other down in work, whatever the machine's load did to the wall
    // time: the CPU time of sixteen ports against sixteen times one port's.
    const double cpu1 = Number(one, "process cpu");
    const double cpu16 = Number(sixteen, "process cpu");
    rows.push_back({"  CPU time of sixteen ports against sixteen times one port's", cpu1 > 0 ? Fixed(cpu16 / (kPorts * cpu1), " x") : "-", "", true});
    if (sixteenOut != nullptr)
        *sixteenOut = sixteen;
}

std::vector<bench::Row> StationLoadRows(const bench::Results&)
{
    std::vector<bench::Row> rows;
    ScalingRows(kScan, rows, nullptr);
    std::map<std::string, std::string> sixteen;
    ScalingRows(kFormat, rows, &sixteen);
    if (sixteen.empty())
        return rows;
    const double p99 = Number(sixteen, "latency p99");
    const double memory = Number(sixteen, "peak memory without simulated devices");
    const std::string during = ", sixteen ports of the format run";
    rows.push_back({"main thread event latency p50 / p99 / max (10 ms probe, " + sixteen.at("probes") + " samples)" +
                        during,
                    sixteen.at("latency p50") + " / " + sixteen.at("latency p99") + " / " + sixteen.at("latency max"),
                    "p99 < 50 ms", p99 < 50});
    rows.push_back({"main thread CPU time" + during, sixteen.at("main thread cpu") + " of " + Fixed(Number(sixteen, "seconds"), " s"), "",
                    true});
    rows.push_back({"peak resident memory with the simulated devices" + during, sixteen.at("peak memory"), "",
                    true});
    rows.push_back({"  most content the simulated devices held (flash pages, trace lines; same process)",
                    sixteen.at("simulated devices held"), "", true});
    rows.push_back({"  peak resident memory without the simulated devices" + during,
                    sixteen.at("peak memory without simulated devices"), "< 150 MB", memory < 150});
    return rows;
}

bench::RegisterMeasurement kStationLoad(30, "station under load", StationLoadRows);

} // namespace
