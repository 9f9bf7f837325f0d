// mastrel-faultplans: the seeded fault-plan campaign. Every seed runs in a process of its own,
// so a crash or a hang ends that seed only:
//
//   mastrel-faultplans [--seeds N] [--first S] [--jobs J] [--timeout SECONDS] [--compact]
//                      [--keep DIR] [--verbose]
//   mastrel-faultplans --neighbours|--unerased [--every N --offset K] [--jobs J]
//                      [--timeout SECONDS] [--keep DIR] [--verbose]
//
// --neighbours runs the neighbour sweep instead of seeds (NeighbourDraws): the kit's devices
// D: to G: and a one-channel revision-C 256 MB SLC device, each High Level Formatted first,
// then one block fault aimed at a block its tables stand in and a Scan, Scan(Fast) or Low Level
// Format with the tables kept or not; --every N --offset K runs one case in N from the Kth.
// --unerased runs the sweep of the runs that write without a new table (UnerasedDraws) on those
// devices and two more: a four-channel revision-B device whose first channel's block 1 is bad
// from the factory (its table stands in block 2) and a two-channel revision-C device of two
// zones per chip enable (K9K8G08U0X, 1 GB); each case is the format, the aimed fault, a
// Scan(Fast), an Erase or a Scan at Level 6, and the judged run.
//
// N seeds from S (default 150 from 1), J at a time (default: half the cores, at least 1). A
// seed whose process dies is a crash; one that runs past the time-out (wall clock, default
// 300 s) or whose run sleeps more than a day of simulated time is a hang. Prints one line per
// seed with a finding (all with --verbose) and a summary; exits with 1 when any seed found
// something. --compact draws devices of at most 512 MB of flash (256 MB for the format modes)
// or one chip enable (the short campaign of the sanitizer builds); --keep DIR keeps every
// seed's working and simulation directory under DIR.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kit/layout.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "records/flash_desc.h"
#include "tests/e2e/faultplans/campaign.h"
#include "tests/e2e/faultplans/job_dir.h"
#include "tests/e2e/faultplans/process_pool.h"
#include "sim/simdir.h"
#include "sim/flash_part.h"

namespace fs = std::filesystem;

namespace {

// Exit codes of a seed's process.
constexpr int kClean = 0;
constexpr int kFound = 3;
constexpr int kSimulatedHang = 4;

struct Settings {
    uint64_t First = 1;
    uint64_t Seeds = 150;
    unsigned Jobs = std::max(1u, std::thread::hardware_concurrency() / 2);
    int TimeoutSeconds = 300;
    std::string Keep;
    bool Compact = false;
    bool Verbose = false;
    bool Neighbours = false;
    bool Unerased = false;
    uint64_t Every = 1;
    uint64_t Offset = 0;
};

// Pauses cost nothing; a run that has slept more than a day of device time is taken to hang.
class WatchdogClock : public platform::IClock {
public:
    WatchdogClock(platform::IClock& real, std::string log) : real_(real), log_(std::move(log)) {}
    void Sleep(uint32_t ms) override
    {
        if ((slept_ += ms) > kLimitMs) {
            std::ofstream(log_, std::ios::app) << "HANG more than a day of pauses\n";
            std::_Exit(kSimulatedHang);
        }
    }
    uint32_t TickCount() override { return real_.TickCount() + static_cast<uint32_t>(slept_.load()); }
    platform::LocalDateTime Now() override { return real_.Now(); }

private:
    static constexpr uint64_t kLimitMs = 24ull * 3600 * 1000;
    platform::IClock& real_;
    std::string log_;
    std::atomic<uint64_t> slept_{0};
};

// Operator messages of a seed's run go to its log.
class LogMessages : public platform::IMessageSink {
public:
    explicit LogMessages(std::string log) : log_(std::move(log)) {}
    int Show(const platform::MessageRequest& request) override
    {
        std::ofstream(log_, std::ios::app) << "message: " << request.Text << "\n";
        return IDOK;
    }

private:
    std::string log_;
};

// The seed's process: its working directory links the kit's files, its simulation directory
// is its own; the outcome goes to the log.
[[noreturn]] void RunChild(const faultplans::Draw& draw, const std::string& kit, const std::string& dir,
                           const std::string& log)
{
    faultplans::LinkKitFiles(kit, dir);
    WatchdogClock clock(platform::Clock(), log);
    platform::ScopedClock useClock(clock);
    LogMessages messages(log);
    platform::ScopedMessageSink useMessages(messages);
    std::string runLog;
    faultplans::RunFacts facts;
    faultplans::Findings findings = faultplans::RunSeed(draw, dir, dir + "/sim", runLog, facts);
    std::ofstream out(log, std::ios::app);
    out << runLog;
    if (!facts.Started)
        out << "RESULT not-started\n";
    else
        out << "RESULT " << (facts.Passed ? "passed" : "failed") << " " << int(facts.ErrorCode) << "\n";
    for (const std::string& n : facts.Notes)
        out << "NOTE " << n << "\n";
    for (const std::string& f : findings)
        out << "FINDING " << f << "\n";
    out.close();
    std::_Exit(findings.empty() ? kClean : kFound);
}

struct Outcome {
    std::string Result;        // passed, failed, not-started, crash, hang
    std::vector<std::string> Findings;
    std::vector<std::string> Notes;
};

Outcome ReadOutcome(const std::string& log)
{
    Outcome o;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("RESULT ", 0) == 0)
            o.Result = line.substr(7, line.find(' ', 7) - 7);
        else if (line.rfind("FINDING ", 0) == 0)
            o.Findings.push_back(line.substr(8));
        else if (line.rfind("NOTE ", 0) == 0)
            o.Notes.push_back(line.substr(5));
        else if (line.rfind("HANG ", 0) == 0)
            o.Findings.push_back("hang: " + line.substr(5));
    }
    return o;
}

std::string Tail(const std::string& path, size_t lines)
{
    std::ifstream in(path);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);)
        all.push_back(line);
    std::string out;
    for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); i++)
        out += "    " + all[i] + "\n";
    return out;
}

// The neighbour sweep's devices: the kit's four (D: to G:, as the kit makes them) and a
// one-channel revision-C device of the TH58NVG1S3X row (256 MB SLC), made in `simDir`.
std::vector<sim::DeviceConfig> NeighbourDevices(const std::string& kit, const std::string& simDir,
                                                bool shapesOutsideTheKit = false)
{
    kit::KitOptions options;
    options.FlashDes = kit + "/740flash.des";
    options.Devices = 4;
    std::ostringstream log;
    kit::MakeDefaultDevices(simDir, options, log);
    sim::SimDir dir(simDir);
    std::vector<sim::DeviceConfig> devices;
    for (const char* name : {"dev1", "dev2", "dev3", "dev4"})
        devices.push_back(dir.LoadConfig(name));
    for (const TFlashDesc& row : FlashTable())
        if (std::string(row.Name, strnlen(row.Name, sizeof row.Name)).rfind("TH58NVG1S3X", 0) == 0) {
            devices.push_back(sim::DeviceConfig::Standard("slc", sim::Revision::C, sim::PartFromFlashDesc(row), 1));
            break;
        }
    if (devices.size() != 5)
        throw std::runtime_error("no TH58NVG1S3X row in 740flash.des");
    if (!shapesOutsideTheKit)
        return devices;
    for (const TFlashDesc& row : FlashTable()) {
        const std::string name(row.Name, strnlen(row.Name, sizeof row.Name));
        if (name.rfind("K9F2G08U0A", 0) == 0) {
            sim::DeviceConfig four = sim::DeviceConfig::Standard("four", sim::Revision::B, sim::PartFromFlashDesc(row), 4);
            four.Channels[0].FactoryBad.insert(1);
            devices.push_back(four);
        } else if (name.rfind("K9K8G08U0X", 0) == 0) {
            devices.push_back(sim::DeviceConfig::Standard("zones", sim::Revision::C, sim::PartFromFlashDesc(row), 2));
        }
    }
    if (devices.size() != 7)
        throw std::runtime_error("no K9F2G08U0A or K9K8G08U0X row in 740flash.des");
    return devices;
}

bool ParseArgs(int argc, char** argv, Settings& s)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::cerr << name << " needs a value\n";
                return nullptr;
            }
            return argv[++i];
        };
        const char* v = nullptr;
        if (a == "--seeds" && (v = value("--seeds")))
            s.Seeds = std::strtoull(v, nullptr, 10);
        else if (a == "--first" && (v = value("--first")))
            s.First = std::strtoull(v, nullptr, 10);
        else if (a == "--jobs" && (v = value("--jobs")))
            s.Jobs = std::max(1, std::atoi(v));
        else if (a == "--timeout" && (v = value("--timeout")))
            s.TimeoutSeconds = std::max(1, std::atoi(v));
        else if (a == "--keep" && (v = value("--keep")))
            s.Keep = v;
        else if (a == "--compact")
            s.Compact = true;
        else if (a == "--neighbours")
            s.Neighbours = true;
        else if (a == "--unerased")
            s.Unerased = s.Neighbours = true;
        else if (a == "--every" && (v = value("--every")))
            s.Every = std::max<uint64_t>(1, std::strtoull(v, nullptr, 10));
        else if (a == "--offset" && (v = value("--offset")))
            s.Offset = std::strtoull(v, nullptr, 10);
        else if (a == "--verbose")
            s.Verbose = true;
        else
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Settings s;
    if (!ParseArgs(argc, argv, s)) {
        std::cerr << "usage: mastrel-faultplans [--seeds N] [--first S] [--jobs J] [--timeout SECONDS] [--compact] "
                     "[--keep DIR] [--verbose]\n"
                     "       mastrel-faultplans --neighbours|--unerased [--every N --offset K] [--jobs J] "
                     "[--timeout SECONDS] [--keep DIR] [--verbose]\n";
        return 2;
    }
    std::string top;
    try {
        top = faultplans::TopFolder(s.Keep, "mastrel-faultplans");
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    const std::string kit = top + "/kit";
    try {
        fs::create_directories(kit);
        kit::KitOptions options;
        options.FlashDes = MASTREL_SOURCE_DIR "/kit/740flash.des";
        options.Sim = false;
        std::ostringstream kitLog;
        kit::LayOutWorkingDirectory(kit, options, kitLog);
        FlashTable() = ParseFlashDescriptions(ReadFileText(kit + "/740flash.des"));
    } catch (const std::exception& e) {
        std::cerr << "cannot lay out the kit: " << e.what() << "\n";
        return 1;
    }
    // The neighbour sweep's cases, one in Every from Offset; their ids count from 1.
    std::vector<faultplans::Draw> neighbours;
    if (s.Neighbours) {
        try {
            const std::vector<sim::DeviceConfig> devices = NeighbourDevices(kit, top + "/devices", s.Unerased);
            std::vector<faultplans::Draw> all =
                s.Unerased ? faultplans::UnerasedDraws(devices) : faultplans::NeighbourDraws(devices);
            for (size_t i = s.Offset; i < all.size(); i += s.Every)
                neighbours.push_back(all[i]);
        } catch (const std::exception& e) {
            std::cerr << "cannot make the sweep's devices: " << e.what() << "\n";
            return 1;
        }
        s.First = 1;
        s.Seeds = neighbours.size();
    }

    std::map<std::string, std::vector<uint64_t>> byResult;
    std::map<int, std::map<std::string, size_t>> byMode;
    std::map<std::string, std::map<std::string, size_t>> aimed;   // runs after an earlier one
    std::map<std::string, std::vector<uint64_t>> findingsByKind;
    std::map<std::string, std::vector<uint64_t>> notesByKind;
    std::map<uint64_t, faultplans::Draw> draws;
    faultplans::ProcessPool pool(s.Jobs, s.TimeoutSeconds);
    uint64_t next = s.First;
    const uint64_t end = s.First + s.Seeds;
    const auto started = std::chrono::steady_clock::now();
    std::cout.setf(std::ios::unitbuf);

    auto finish = [&](const faultplans::ProcessPool::Ended& ended) {
        const uint64_t seed = ended.Id;
        const faultplans::Draw draw = draws.at(seed);
        draws.erase(seed);
        const int status = ended.Status;
        const std::string dir = top + "/seed-" + std::to_string(seed);
        const std::string log = dir + ".log";
        Outcome o = ReadOutcome(log);
        if (ended.TimedOut) {
            o.Result = "hang";
            o.Findings.push_back("hang: still running after " + std::to_string(s.TimeoutSeconds) + " s");
        } else if (WIFEXITED(status) && WEXITSTATUS(status) == kSimulatedHang) {
            o.Result = "hang";
        } else if (!WIFEXITED(status) || (WEXITSTATUS(status) != kClean && WEXITSTATUS(status) != kFound)) {
            o.Result = "crash";
            o.Findings.push_back("crash: " + faultplans::ExitText(status));
        }
        byResult[o.Result.empty() ? "unknown" : o.Result].push_back(seed);
        byMode[draw.Mode][o.Result.empty() ? "unknown" : o.Result]++;
        if (draw.Before.Mode >= 0)
            aimed[draw.KeepTables == 0 ? "tables not kept" : "tables kept"][o.Result.empty() ? "unknown" : o.Result]++;
        // Each kind once per seed.
        auto add = [&](std::map<std::string, std::vector<uint64_t>>& byKind, const std::vector<std::string>& items) {
            std::set<std::string> kinds;
            for (const std::string& item : items)
                kinds.insert(item.substr(0, item.find(':')));
            for (const std::string& kind : kinds)
                byKind[kind].push_back(seed);
        };
        add(findingsByKind, o.Findings);
        add(notesByKind, o.Notes);
        if (!o.Findings.empty() || s.Verbose) {
            char tookText[32];
            std::snprintf(tookText, sizeof tookText, " (%.1f s)", ended.Seconds);
            std::cout << "seed " << seed << ": " << o.Result << tookText << "; " << draw.Text() << "\n";
            for (const std::string& f : o.Findings)
                std::cout << "  " << f << "\n";
            for (const std::string& n : o.Notes)
                std::cout << "  note, " << n << "\n";
            if (o.Result == "crash" || o.Result == "hang")
                std::cout << Tail(log, 30);
        }
        if (s.Keep.empty()) {
            std::error_code ec;
            fs::remove_all(dir, ec);
            if (o.Findings.empty())
                fs::remove(log, ec);
        }
    };

    try {
        while (next < end || !pool.Empty()) {
            while (next < end && !pool.Full()) {
                const uint64_t seed = next++;
                faultplans::Draw draw = s.Neighbours ? neighbours[seed - 1] : faultplans::DrawSeed(seed, s.Compact);
                const std::string dir = top + "/seed-" + std::to_string(seed);
                const std::string log = dir + ".log";
                std::ofstream(log) << "seed " << seed << ": " << draw.Text() << "\n";
                draws[seed] = draw;
                pool.Start(seed, [&]() -> int { RunChild(draw, kit, dir, log); });
            }
            if (auto ended = pool.Next())
                finish(*ended);
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    auto list = [](const std::vector<uint64_t>& seeds) {
        std::string text;
        for (size_t i = 0; i < seeds.size() && i < 40; i++)
            text += (i ? " " : "") + std::to_string(seeds[i]);
        if (seeds.size() > 40)
            text += " ...";
        return text;
    };
    auto count = [&](const std::string& key) { return byResult.count(key) ? byResult[key].size() : 0; };
    std::cout << s.Seeds << (s.Neighbours ? " cases from " : " seeds from ") << s.First << " in " << static_cast<int>(seconds) << " s: " << count("passed")
              << " passed, " << count("failed") << " failed, " << count("not-started") << " not started, "
              << count("crash") << " crashed, " << count("hang") << " hung\n";
    for (const faultplans::ModeEntry& m : faultplans::Modes()) {
        std::map<std::string, size_t>& n = byMode[m.Mode];
        std::cout << "  mode " << m.Mode << " (" << m.Name << "): " << n["passed"] << " passed, " << n["failed"]
                  << " failed, " << n["not-started"] << " not started\n";
    }
    for (auto& [keep, n] : aimed)
        std::cout << "  after an earlier run, faults aimed at its tables, " << keep << ": " << n["passed"]
                  << " passed, " << n["failed"] << " failed, " << n["not-started"] << " not started\n";
    size_t findings = 0;
    for (const auto& [kind, seeds] : findingsByKind) {
        std::cout << "  " << kind << ": " << seeds.size() << " (seeds " << list(seeds) << ")\n";
        findings += seeds.size();
    }
    for (const auto& [kind, seeds] : notesByKind)
        std::cout << "  note, " << kind << ": " << seeds.size() << " (seeds " << list(seeds) << ")\n";
    std::cout << (findings == 0 ? "no finding\n" : "findings\n");
    if (s.Keep.empty()) {
        std::error_code ec;
        if (findings == 0)
            fs::remove_all(top, ec);
        else
            std::cout << "logs of the seeds with findings: " << top << "\n";
    }
    return findings == 0 ? 0 : 1;
}
