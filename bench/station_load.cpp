// mastrel-station-load: the main window on N simulated devices, START pressed once, timed to
// the end of the last port's run in the real Qt event loop (offscreen unless QT_QPA_PLATFORM
// says otherwise), with the station's pauses skipped through the replaceable clock:
//
//   mastrel-station-load [--ports N] [--part NAME] [--channels C] [--mode M] [--level L]
//                        [--option-cfg FILE] [--files DIR] [--probe-ms MS]
//                        [--preload COUNT] [--preload-mb MB] [--cd-mb MB]
//
// N devices (default 16) of the kit's part NAME (default K9K8G08U0X, 1 GB) with C channels
// are plugged in as D:, E:, ... of a working directory the kit lays out. --option-cfg puts
// that file in as option.cfg and --files copies a folder's contents into the working
// directory (preload files, a CD-ROM image and the option.cfg that names them); --mode and
// --level override the settings the window loaded. --preload writes COUNT preload files of
// MB megabytes together (default 32) and --cd-mb an ISO 9660 image of about MB megabytes
// (genisoimage, from a folder of that much data) into the working directory and names them in
// the settings, so a format mode reads them through the main thread (Synchronize) on every
// port. While the ports run, a probe timer due
// every MS milliseconds (default 10) records how late the loop delivers it: the main thread's
// event latency. Simulated devices are closed after the run (see DeferredClose).
// Prints "key: value" lines (ports, passed, seconds, the CPU time of the main thread and of the
// process in the run, probes, latency p50/p99/max in ms, peak memory in MB; that memory
// includes the simulated devices' flash content, held in this process, so the peak without it
// and the most flash the simulated chips held follow) and ends with 1 when a port did not pass
// or a message box came up (its text goes to standard error), 2 on a wrong argument.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/workbench.h"
#include "console/main/main_form.h"
#include "console/texts/station_texts.h"
#include "platform/clock.h"
#include "platform/drives.h"
#include "platform/forms/application.h"
#include "platform/messages.h"
#include "platform/registry.h"
#include "records/option_settings.h"
#include "sim/backend.h"
#include "sim/chip.h"
#include "sim/device.h"
#include "sim/simdir.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

struct Arguments {
    int Ports = kPortCount;
    std::string Part = "K9K8G08U0X";
    int Channels = 1;
    int Mode = -1;
    int Level = -1;
    std::string OptionCfg;
    std::string Files;
    int ProbeMs = 10;
    int Preload = 0;
    int PreloadMb = 32;
    int CdMb = 0;
};

bool ParseArguments(int argc, char** argv, Arguments& a)
{
    for (int i = 1; i < argc; i++) {
        const std::string key = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        char* end = nullptr;
        const long number = std::strtol(value.c_str(), &end, 10);
        const bool isNumber = !value.empty() && *end == '\0';
        if (key == "--ports" && isNumber && number >= 1 && number <= kPortCount)
            a.Ports = static_cast<int>(number);
        else if (key == "--channels" && isNumber && number >= 1 && number <= 8)
            a.Channels = static_cast<int>(number);
        else if (key == "--mode" && isNumber && number >= 0 && number <= 255)
            a.Mode = static_cast<int>(number);
        else if (key == "--level" && isNumber && number >= 0 && number <= 255)
            a.Level = static_cast<int>(number);
        else if (key == "--probe-ms" && isNumber && number >= 1 && number <= 1000)
            a.ProbeMs = static_cast<int>(number);
        else if (key == "--preload" && isNumber && number >= 0 && number <= kMaxPreloadNames)
            a.Preload = static_cast<int>(number);
        else if (key == "--preload-mb" && isNumber && number >= 0 && number <= 1024)
            a.PreloadMb = static_cast<int>(number);
        else if (key == "--cd-mb" && isNumber && number >= 0 && number <= 1024)
            a.CdMb = static_cast<int>(number);
        else if (key == "--part")
            a.Part = value;
        else if (key == "--option-cfg")
            a.OptionCfg = value;
        else if (key == "--files")
            a.Files = value;
        else
            return false;
    }
    return true;
}

// Message boxes go to standard error and are counted: a load run expects none.
class CountingSink : public platform::IMessageSink {
public:
    int Show(const platform::MessageRequest& request) override
    {
        std::cerr << "message: " << request.Caption << ": " << request.Text << std::endl;
        count++;
        return IDOK;
    }
    int count = 0;
};

// The simulator's drives, with every close held back until the run has been measured:
// closing a simulated device's last handle saves it (its flash, its state and its command
// trace, built in memory and written with fsync), which a real device's close does not. That
// cost on the main thread showed as the station's own event latency (up to 0.7 s per port),
// and on any thread its buffers as the station's memory.
class DeferredClose : public platform::ForwardingDriveBackend {
public:
    explicit DeferredClose(platform::IDriveBackend& inner) : ForwardingDriveBackend(inner) {}
    ~DeferredClose() override { CloseHeld(); }
    void Close(platform::DeviceHandle handle) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_.push_back(handle);
    }
    // Closes every handle held back so far.
    void CloseHeld()
    {
        std::vector<platform::DeviceHandle> handles;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            handles.swap(held_);
        }
        for (const platform::DeviceHandle& handle : handles)
            inner_.Close(handle);
    }

private:
    std::mutex mutex_;
    std::vector<platform::DeviceHandle> held_;
};

// A timer due every `interval` that keeps how late the event loop delivered it.
class LatencyProbe {
public:
    explicit LatencyProbe(std::chrono::milliseconds interval) : interval_(interval)
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            lateness_.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - due_).count());
            Arm();
        });
    }
    void Start() { Arm(); }
    void Stop() { timer_.stop(); }
    std::vector<double> Sorted() const
    {
        std::vector<double> v = lateness_;
        std::sort(v.begin(), v.end());
        return v;
    }

private:
    void Arm()
    {
        due_ = SteadyClock::now() + interval_;
        timer_.start(interval_);
    }
    std::chrono::milliseconds interval_;
    QTimer timer_;
    SteadyClock::time_point due_;
    std::vector<double> lateness_;
};

// Samples the process's resident memory every 10 ms on a thread of its own, with the bytes the
// simulated devices hold at that moment (sim::HeldBytes: their flash pages and trace lines not
// yet written): the peak of the difference is the station's own memory, the simulated
// devices' content taken off. (The simulator's map nodes and allocation headers stay in it, so
// the figure errs high.)
class MemorySampler {
public:
    MemorySampler() : thread_([this] { Run(); }) {}
    ~MemorySampler() { Stop(); }
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable())
            thread_.join();
    }
    double PeakWithoutDevicesMb() const { return static_cast<double>(peakWithout_.load()) / (1 << 20); }
    double PeakHeldMb() const { return static_cast<double>(peakHeld_.load()) / (1 << 20); }

private:
    static uint64_t ResidentBytes()
    {
        std::ifstream statm("/proc/self/statm");
        uint64_t size = 0, resident = 0;
        statm >> size >> resident;
        return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    }
    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!ending_) {
            const uint64_t held = sim::HeldBytes();
            const uint64_t rss = ResidentBytes();
            const uint64_t without = rss > held ? rss - held : 0;
            if (without > peakWithout_.load())
                peakWithout_.store(without);
            if (held > peakHeld_.load())
                peakHeld_.store(held);
            wake_.wait_for(lock, std::chrono::milliseconds(10));
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ending_ = false;
    std::atomic<uint64_t> peakWithout_{0};
    std::atomic<uint64_t> peakHeld_{0};
    std::thread thread_;
};

// Runs the loop until `done` holds, or the limit passes (false). The loop sleeps until an event
// comes, as the program's own loop does (a wake-up timer lets it look at the limit); a loop
// that polled would spend the main thread's CPU time itself and take a core from the ports.
bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit)
{
    QDeadlineTimer deadline(limit);
    QTimer wake;
    wake.start(50);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Pseudo-random bytes (xorshift32 of `seed`): file content that no layer can compress or skip.
void WriteDataFile(const std::filesystem::path& path, uint64_t size, uint32_t seed)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> chunk(1 << 16);
    uint32_t x = seed * 2654435761u + 1;
    for (uint64_t left = size; left > 0;) {
        for (char& c : chunk) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x);
        }
        const uint64_t n = std::min<uint64_t>(left, chunk.size());
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// The preload files and the ISO image of the arguments, in the working directory, named in
// the settings as the options dialog would name them.
void PutSharedFiles(const Arguments& a, const std::string& work, TOptionSettings& settings)
{
    const uint64_t total = static_cast<uint64_t>(a.PreloadMb) << 20;
    for (int k = 0; k < a.Preload; k++) {
        // Sizes that end inside a cluster, and a different one per file.
        const uint64_t size = total / static_cast<uint64_t>(a.Preload) + static_cast<uint64_t>(k) * 517;
        const std::string name = "preload/file" + std::to_string(k + 1) + ".bin";
        WriteDataFile(work + "/" + name, size, static_cast<uint32_t>(k + 1));
        SetFieldText(settings.PreloadNames[k], name);
    }
    settings.PreloadCount = static_cast<uint32_t>(a.Preload);
    if (a.CdMb > 0) {
        WriteDataFile(work + "/cdtree/data.bin", static_cast<uint64_t>(a.CdMb) << 20, 99);
        const std::string command = "genisoimage -quiet -J -R -V MASTRELCD -o '" + work + "/image.iso' '" + work +
                                    "/cdtree' 2>&1";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("genisoimage could not make the CD-ROM image");
        SetFieldText(settings.CdromFile, "image.iso");
        settings.CdromAutorun = 1;
    }
}

// CPU time so far of the calling thread (RUSAGE_THREAD: what the main thread spent of the run,
// whatever the machine's load made of the wall time) or of the process (RUSAGE_SELF).
double CpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Percentile(const std::vector<double>& sorted, int percent)
{
    if (sorted.empty())
        return 0;
    return sorted[std::min(sorted.size() - 1, sorted.size() * static_cast<size_t>(percent) / 100)];
}

int Measure(const Arguments& a, char* program)
{
    bench::Workbench bench;
    const std::string work = bench.Dir();
    namespace fs = std::filesystem;
    if (!a.OptionCfg.empty())
        fs::copy_file(a.OptionCfg, work + "/option.cfg", fs::copy_options::overwrite_existing);
    if (!a.Files.empty())
        fs::copy(a.Files, work, fs::copy_options::recursive | fs::copy_options::overwrite_existing);

    // The simulated devices keep a short trace in memory; their trace.log files keep it all.
    sim::SetTraceKept(100);
    MemorySampler memory;
    sim::SimDir dir(work + "/sim");
    const sim::FlashPart part = bench::KitPart(work, a.Part);
    for (int i = 0; i < a.Ports; i++) {
        const std::string name = "dev" + std::to_string(i + 1);
        dir.CreateDevice(sim::DeviceConfig::Standard(name, sim::Revision::C, part, a.Channels));
        dir.Plug(name, static_cast<char>('D' + i));
    }
    std::unique_ptr<platform::IDriveBackend> simDrives = sim::MakeDriveBackend(dir.Path());
    DeferredClose drives(*simDrives);
    platform::ScopedDriveBackend useDrives(drives);
    platform::SetRegistryStorePath(work + "/state/registry");
    fs::current_path(work);
    platform::InstantPauseClock instantPauses(platform::Clock());
    platform::ScopedClock useInstantPauses(instantPauses);

    UseStationTexts(EnglishTexts);
    int qtArgc = 1;   // the driver's own arguments are not Qt's
    TApplication app(qtArgc, &program);
    CountingSink sink;
    platform::ScopedMessageSink useSink(sink);
    app.CreateForm(fmMain);
    TfmMain* form = fmMain;
    if (a.Mode >= 0)
        form->Settings.FlashTest = static_cast<uint8_t>(a.Mode);
    if (a.Level >= 0)
        form->Settings.TestPattern = static_cast<uint8_t>(a.Level);
    PutSharedFiles(a, work, form->Settings);
    form->Show();

    auto ready = [&] {
        return std::count(form->States, form->States + kPortCount, TPortState::Ready) == a.Ports;
    };
    if (!RunUntil(ready, std::chrono::seconds(60))) {
        std::cerr << "the ports did not all become ready" << std::endl;
        return 1;
    }

    LatencyProbe probe{std::chrono::milliseconds(a.ProbeMs)};
    const double mainCpuBefore = CpuSeconds(RUSAGE_THREAD);
    const double processCpuBefore = CpuSeconds(RUSAGE_SELF);
    probe.Start();
    const SteadyClock::time_point start = SteadyClock::now();
    form->btnStart->Click();
    const bool ended =
        RunUntil([&] { return !form->AnyRunning() && form->btnStart->Enabled(); }, std::chrono::hours(2));
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    probe.Stop();
    memory.Stop();
    const double mainCpu = CpuSeconds(RUSAGE_THREAD) - mainCpuBefore;
    const double processCpu = CpuSeconds(RUSAGE_SELF) - processCpuBefore;
    if (!ended) {
        std::cerr << "the run did not end within two hours" << std::endl;
        return 1;
    }

    const int passed =
        static_cast<int>(std::count(form->States, form->States + kPortCount, TPortState::Passed));
    const std::vector<double> lateness = probe.Sorted();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("ports: %d\npassed: %d\nseconds: %.3f\nmain thread cpu: %.3f s\nprocess cpu: %.3f s\nprobes: %zu\n",
                a.Ports, passed, seconds, mainCpu, processCpu, lateness.size());
    std::printf("latency p50: %.2f ms\nlatency p99: %.2f ms\nlatency max: %.2f ms\n", Percentile(lateness, 50),
                Percentile(lateness, 99), lateness.empty() ? 0.0 : lateness.back());
    std::printf("peak memory: %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    std::printf("peak memory without simulated devices: %.1f MB\nsimulated devices held: %.1f MB\n",
                memory.PeakWithoutDevicesMb(), memory.PeakHeldMb());
    std::fflush(stdout);
    return passed == a.Ports && sink.count == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    Arguments a;
    if (!ParseArguments(argc, argv, a)) {
        std::cerr << "usage: mastrel-station-load [--ports N] [--part NAME] [--channels C] [--mode M] [--level L]"
                     " [--option-cfg FILE] [--files DIR] [--probe-ms MS] [--preload COUNT] [--preload-mb MB] [--cd-mb MB]"
                  << std::endl;
        return 2;
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    try {
        return Measure(a, argv[0]);
    } catch (const std::exception& e) {
        std::cerr << "mastrel-station-load: " << e.what() << std::endl;
        return 1;
    }
}
