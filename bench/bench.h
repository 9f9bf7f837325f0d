// The benchmark driver's table: micro-benchmarks (Google Benchmark) run first, then every
// registered measurement turns their results, or a whole run of its own, into rows of one
// table with the figure, the goal and whether the figure meets it. Times are reported, never
// judged: the program always ends with success.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench {

// Seconds per iteration of every micro-benchmark that ran, by its name.
using Results = std::map<std::string, double>;

struct Row {
    std::string Measure;
    std::string Figure;
    std::string Goal;      // empty: a figure without a goal
    bool Met = true;
};

// A measurement: rows from the micro-benchmarks' results, or from a run of its own.
using Measurement = std::function<std::vector<Row>(const Results&)>;

// Registers a measurement at start-up; the table shows the measurements by their `order`
// (command stack 10, whole runs 20, and so on, leaving room between).
struct RegisterMeasurement {
    RegisterMeasurement(int order, const std::string& name, Measurement measurement);
};

// Figures as the table shows them.
std::string Micros(double seconds);
std::string PerSecond(double perSecond);

} // namespace bench
