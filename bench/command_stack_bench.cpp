// Command-stack throughput: device commands through the command layer (device/cmd) and a drive
// backend to a simulated device held in memory, next to the same requests handed straight to
// the device (sim::Device::Execute); and the same commands through the layer to a device that
// answers at once (a backend that completes every request without looking at it), which is
// the host's own cost per command. USB 2.0 high speed carries at most one command per 125 us
// microframe (8,000 per second); the goal is a host cost under 1/100 of that interval.
// The simulator's own drive backend (a simulation directory on disk, whose drive table it
// looks at for every request) is measured too: it is what "mastrel-sim produce" pays.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "bench/bench.h"
#include "device/cmd.h"
#include "platform/drives.h"
#include "sim/backend.h"
#include "sim/device.h"
#include "sim/simdir.h"
#include "tests/support/sim_drive/direct_sim_drive.h"

namespace {

constexpr double kMicroframe = 125e-6;            // seconds per USB 2.0 high-speed microframe
constexpr double kHostCostGoal = kMicroframe / 100;
constexpr char kLetter = 'E';
constexpr uint8_t kSectors = 4;                   // 2 KB pages

sim::DeviceConfig BenchDevice(const std::string& name)
{
    sim::FlashPart part;   // the simulator's default part: 2 KB pages, 256 MB
    return sim::DeviceConfig::Standard(name, sim::Revision::C, part, 1);
}

// One device command as the station sends it.
struct Command {
    const char* Name;
    std::function<bool(HANDLE)> Send;
};

uint8_t g_page[(kSectors + 1) * 512 > 8704 ? (kSectors + 1) * 512 : 8704];
uint8_t g_ram[16];

const Command kCommands[] = {
    {"ReadExternalRam16", [](HANDLE h) { return ReadExternalRam(h, 0xA500, sizeof g_ram, g_ram); }},
    {"WriteExternalRam16", [](HANDLE h) { return WriteExternalRam(h, 0xA500, sizeof g_ram, g_ram); }},
    {"GetLastResult", [](HANDLE h) { uint8_t s = 0; return GetLastResult(h, s); }},
    {"ReadPhyPage2K", [](HANDLE h) { return ReadPhyPage(h, 0x100, 1, g_page, sizeof g_page, kSectors); }},
    {"WriteMultiPhyPage2K",
     [](HANDLE h) { return WriteMultiPhyPage(h, 0x100, 1, g_page, (kSectors + 1) * 512, kSectors); }},
};

// Passes requests on and keeps the last one, so the direct runs send exactly what the stack
// sends.
class CaptureRequests : public platform::ForwardingDriveBackend {
public:
    explicit CaptureRequests(platform::IDriveBackend& inner) : ForwardingDriveBackend(inner) {}
    bool PassThrough(platform::DeviceHandle h, platform::ScsiRequest& request) override
    {
        Last = request;
        return inner_.PassThrough(h, request);
    }
    std::unique_ptr<platform::IVolumeNotifier> CreateVolumeNotifier() override { return nullptr; }
    platform::ScsiRequest Last;
};

void Direct(benchmark::State& state, const Command& command)
{
    sim::Device device(BenchDevice("bench"));
    testsupport::DirectSimDrive drive(device, kLetter);
    CaptureRequests capture(drive);
    platform::ScsiRequest request;
    {
        platform::ScopedDriveBackend use(capture);
        HANDLE h = capture.Open(platform::DevicePath(kLetter));
        if (!command.Send(h)) {
            state.SkipWithError("the command failed");
            return;
        }
        capture.Close(h);
        request = capture.Last;
    }
    std::vector<uint8_t> data(request.DataLength);
    if (request.Direction == platform::DataDirection::Out && request.Data != nullptr)
        std::memcpy(data.data(), request.Data, data.size());
    uint32_t error = 0;
    for (auto _ : state) {
        platform::ScsiRequest r = request;
        r.Data = data.empty() ? nullptr : data.data();
        if (!device.Execute(r, error))
            state.SkipWithError("the device refused the request");
        benchmark::DoNotOptimize(r.ScsiStatus);
    }
}

void ThroughStack(benchmark::State& state, const Command& command, platform::IDriveBackend& backend)
{
    platform::ScopedDriveBackend use(backend);
    HANDLE h = backend.Open(platform::DevicePath(kLetter));
    for (auto _ : state)
        if (!command.Send(h))
            state.SkipWithError("the command failed");
    backend.Close(h);
}

// A device that answers at once: every request completes, data in is left as the layer made
// it (zeroed).
class AnswersAtOnce : public platform::IDriveBackend {
public:
    uint32_t LogicalDrives() override { return 1u << (kLetter - 'A'); }
    uint32_t DriveType(char) override { return platform::DRIVE_REMOVABLE; }
    platform::DeviceHandle Open(const std::string&) override { return platform::DeviceHandle(0); }
    void Close(platform::DeviceHandle) override {}
    bool PassThrough(platform::DeviceHandle, platform::ScsiRequest& request) override
    {
        request.ScsiStatus = 0;
        request.Transferred = request.DataLength;
        return true;
    }
    std::unique_ptr<platform::IVolumeNotifier> CreateVolumeNotifier() override { return nullptr; }
};

void StackAtOnce(benchmark::State& state, const Command& command)
{
    AnswersAtOnce device;
    ThroughStack(state, command, device);
}

void StackDirect(benchmark::State& state, const Command& command)
{
    sim::Device device(BenchDevice("bench"));
    testsupport::DirectSimDrive drive(device, kLetter);
    ThroughStack(state, command, drive);
}

// A simulation directory for the "simdir" runs, removed at exit.
const std::string& SimDirPath()
{
    static const std::string path = [] {
        std::string dir = (std::filesystem::temp_directory_path() / "mastrel-bench-XXXXXX").string();
        if (mkdtemp(dir.data()) == nullptr)
            std::abort();
        sim::SimDir sim(dir);
        sim.CreateDevice(BenchDevice("bench"));
        sim.Plug("bench", kLetter);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(SimDirPath(), ec);
        });
        return dir;
    }();
    return path;
}

void StackSimDir(benchmark::State& state, const Command& command)
{
    std::unique_ptr<platform::IDriveBackend> backend = sim::MakeDriveBackend(SimDirPath());
    ThroughStack(state, command, *backend);
}

// Each configuration runs five times with a fixed count (a simulated device keeps a trace line
// per command in memory until it is saved); the table takes the median.
constexpr int kRepetitions = 5;
constexpr int64_t kIterations = 100000;

const bool kRegistered = [] {
    using Run = void (*)(benchmark::State&, const Command&);
    const std::pair<const char*, Run> configs[] = {
        {"device", Direct}, {"layer+device", StackDirect}, {"layer+at-once", StackAtOnce},
        {"layer+simdir", StackSimDir}};
    for (const Command& c : kCommands)
        for (const auto& [config, run] : configs)
            benchmark::RegisterBenchmark((std::string("CommandStack/") + config + "/" + c.Name).c_str(), run, c)
                ->Iterations(kIterations)
                ->Repetitions(kRepetitions)
                ->ReportAggregatesOnly(true);
    return true;
}();

std::vector<bench::Row> CommandStackRows(const bench::Results& results)
{
    std::vector<bench::Row> rows;
    for (const Command& c : kCommands) {
        const std::string name = c.Name;
        auto at = [&](const std::string& config) {
            auto it = results.find("CommandStack/" + config + "/" + name);
            return it == results.end() ? -1.0 : it->second;
        };
        const double device = at("device");
        const double stack = at("layer+device");
        const double host = at("layer+at-once");
        const double simdir = at("layer+simdir");
        if (device > 0 && stack > 0) {
            char ratio[64];
            std::snprintf(ratio, sizeof ratio, "%s (%.2f x the device's time)", bench::PerSecond(1 / stack).c_str(),
                          stack / device);
            rows.push_back({name + ": simulated device alone", bench::PerSecond(1 / device), "", true});
            rows.push_back({name + ": through layer and backend", ratio, "> 8000/s (USB 2.0 bound)",
                            1 / stack > 1 / kMicroframe});
        }
        if (host > 0)
            rows.push_back({name + ": host cost per command", bench::Micros(host), "< 1.250 us (1/100 microframe)",
                            host < kHostCostGoal});
        if (simdir > 0 && stack > 0)
            rows.push_back({name + ": simulator drive backend adds", bench::Micros(simdir - stack), "", true});
    }
    return rows;
}

bench::RegisterMeasurement kCommandStack(10, "command stack", CommandStackRows);

} // namespace
