// The station under load: mastrel-station-load (the main window, START, simulated devices)
// once with one port and once with sixteen, each in a process of its own so that the peak
// memory is the sixteen-port run's alone. Rows: the two times, the speed-up of sixteen ports
// against one (the same device on every port), the main thread's event latency and CPU time
// and the peak memory of the sixteen-port run (with the simulated devices' flash content).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"

namespace {

constexpr const char* kPart = "K9K8G08U0X";
constexpr int kPorts = 16;   // every port of the station

// The driver's "key: value" lines, or an empty map when it did not run to its end.
std::map<std::string, std::string> RunDriver(int ports)
{
    const std::string command = std::string(MASTREL_STATION_LOAD) + " --ports " + std::to_string(ports) +
                                " --part " + kPart + " --mode 1 --level 0";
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

std::vector<bench::Row> StationLoadRows(const bench::Results&)
{
    const std::string what = std::string("Scan level 1, simulated 1 GB device (") + kPart + ")";
    const auto one = RunDriver(1);
    const auto sixteen = RunDriver(kPorts);
    if (one.empty() || sixteen.empty())
        return {{"station under load: " + what, "failed (see mastrel-station-load)", "", true}};

    const double t1 = Number(one, "seconds");
    const double t16 = Number(sixteen, "seconds");
    const double speedUp = t16 > 0 ? kPorts * t1 / t16 : 0;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const double speedGoal = 0.8 * std::min(static_cast<double>(kPorts), static_cast<double>(cores));
    const double p99 = Number(sixteen, "latency p99");
    const double memory = Number(sixteen, "peak memory");

    std::vector<bench::Row> rows;
    rows.push_back({"START to the last report, one port, " + what, Fixed(t1, " s"), "", true});
    rows.push_back({"START to the last report, sixteen ports, " + what, Fixed(t16, " s"), "", true});
    rows.push_back({"speed-up of sixteen ports against one", Fixed(speedUp, " x"),
                    ">= " + Fixed(speedGoal, " x") + " (0.8 x min(16, cores))", speedUp >= speedGoal});
    rows.push_back({"main thread event latency, sixteen ports, p50 / p99 / max",
                    sixteen.at("latency p50") + " / " + sixteen.at("latency p99") + " / " + sixteen.at("latency max"),
                    "p99 < 50 ms", p99 < 50});
    rows.push_back({"main thread CPU time in the sixteen-port run", sixteen.at("main thread cpu"), "", true});
    rows.push_back({"peak resident memory, sixteen ports", sixteen.at("peak memory"), "< 150 MB", memory < 150});
    return rows;
}

bench::RegisterMeasurement kStationLoad(30, "station under load", StationLoadRows);

} // namespace
