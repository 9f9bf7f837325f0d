// mastrel-bench: runs the micro-benchmarks (their report goes to standard error), then the
// measurements, and prints the table on standard output. Google Benchmark's flags apply
// (--benchmark_filter=... selects micro-benchmarks; measurements whose inputs did not run
// are left out).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <utility>

#include "bench/bench.h"

namespace bench {

namespace {

struct Registered {
    int Order;
    std::string Name;
    Measurement Measure;
};

std::vector<Registered>& Registry()
{
    static std::vector<Registered> measurements;
    return measurements;
}

// Google Benchmark's console report, plus the CPU time per iteration of every benchmark: the
// median of its repetitions when it has several, else its one run. CPU time, because the
// machine may be busy with other work while the figures are taken.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations <= 0)
                continue;
            const double perIteration = run.cpu_accumulated_time / static_cast<double>(run.iterations);
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                results[run.run_name.function_name] = perIteration;
            else if (run.run_type == Run::RT_Iteration && run.repetitions <= 1)
                results[run.benchmark_name()] = perIteration;
        }
    }
    Results results;
};

void PrintTable(const std::vector<Row>& rows)
{
    size_t w0 = 7, w1 = 6, w2 = 4;
    for (const Row& r : rows) {
        w0 = std::max(w0, r.Measure.size());
        w1 = std::max(w1, r.Figure.size());
        w2 = std::max(w2, r.Goal.size());
    }
    auto line = [&](const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
        std::printf("| %-*s | %*s | %-*s | %-4s |\n", int(w0), a.c_str(), int(w1), b.c_str(), int(w2), c.c_str(),
                    d.c_str());
    };
    line("Measure", "Figure", "Goal", "Met");
    std::printf("|%s|%s|%s|------|\n", std::string(w0 + 2, '-').c_str(), std::string(w1 + 2, '-').c_str(),
                std::string(w2 + 2, '-').c_str());
    for (const Row& r : rows)
        line(r.Measure, r.Figure, r.Goal, r.Goal.empty() ? "" : r.Met ? "yes" : "no");
}

} // namespace

RegisterMeasurement::RegisterMeasurement(int order, const std::string& name, Measurement measurement)
{
    Registry().push_back({order, name, std::move(measurement)});
}

std::string Micros(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f us", seconds * 1e6);
    return text;
}

std::string PerSecond(double perSecond)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f/s", perSecond);
    return text;
}

} // namespace bench

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    bench::Collector collector;
    collector.SetOutputStream(&std::cerr);
    collector.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    std::vector<bench::Registered>& registry = bench::Registry();
    std::stable_sort(registry.begin(), registry.end(),
                     [](const bench::Registered& a, const bench::Registered& b) { return a.Order < b.Order; });
    std::vector<bench::Row> rows;
    for (const bench::Registered& m : registry) {
        std::cerr << "measuring: " << m.Name << std::endl;
        std::vector<bench::Row> more = m.Measure(collector.results);
        rows.insert(rows.end(), more.begin(), more.end());
    }
    bench::PrintTable(rows);
    return 0;
}
