// mastrel-station-load: the main window on N simulated devices, START pressed once, timed to
// the end of the last port's run in the real Qt event loop (offscreen unless QT_QPA_PLATFORM
// says otherwise), with the station's pauses skipped through the replaceable clock:
//
//   mastrel-station-load [--ports N] [--part NAME] [--channels C] [--mode M] [--level L]
//                        [--option-cfg FILE] [--files DIR] [--probe-ms MS]
//
// N devices (default 16) of the kit's part NAME (default K9K8G08U0X, 1 GB) with C channels
// are plugged in as D:, E:, ... of a working directory the kit lays out. --option-cfg puts
// that file in as option.cfg and --files copies a folder's contents into the working
// directory (preload files, a CD-ROM image and the option.cfg that names them); --mode and
// --level override the settings the window loaded. While the ports run, a probe timer due
// every MS milliseconds (default 10) records how late the loop delivers it: the main thread's
// event latency. Simulated devices are closed on a helper thread (see BackgroundClose).
// Prints "key: value" lines (ports, passed, seconds, the main thread's CPU time in the run,
// probes, latency p50/p99/max in ms, peak memory in MB; the memory includes the simulated
// devices' flash content, held in this process) and ends with 1 when a port did not pass or
// a message box came up (its text goes to standard error), 2 on a wrong argument.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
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
#include "sim/backend.h"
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
        else if (key == "--channels" && isNumber && number >= 1 && number <= 4)
            a.Channels = static_cast<int>(number);
        else if (key == "--mode" && isNumber && number >= 0 && number <= 255)
            a.Mode = static_cast<int>(number);
        else if (key == "--level" && isNumber && number >= 0 && number <= 255)
            a.Level = static_cast<int>(number);
        else if (key == "--probe-ms" && isNumber && number >= 1 && number <= 1000)
            a.ProbeMs = static_cast<int>(number);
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

// The simulator's drives, with every close done on a thread of its own: closing a simulated
// device's last handle saves it (its flash, its state and its command trace, with fsync),
// which a real device's close does not, and that cost on the main thread would show in the
// event latency as the station's own.
class BackgroundClose : public platform::IDriveBackend {
public:
    explicit BackgroundClose(platform::IDriveBackend& inner) : inner_(inner), closer_([this] { CloseAll(); }) {}
    ~BackgroundClose() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        wake_.notify_one();
        closer_.join();
    }
    uint32_t LogicalDrives() override { return inner_.LogicalDrives(); }
    uint32_t DriveType(char letter) override { return inner_.DriveType(letter); }
    platform::DeviceHandle Open(const std::string& path) override { return inner_.Open(path); }
    void Close(platform::DeviceHandle handle) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pending_.push_back(handle);
        }
        wake_.notify_one();
    }
    bool PassThrough(platform::DeviceHandle handle, platform::ScsiRequest& request) override
    {
        return inner_.PassThrough(handle, request);
    }
    std::unique_ptr<platform::IVolumeNotifier> CreateVolumeNotifier() override { return inner_.CreateVolumeNotifier(); }

private:
    void CloseAll()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return ending_ || !pending_.empty(); });
            if (pending_.empty())
                return;
            const platform::DeviceHandle handle = pending_.front();
            pending_.pop_front();
            lock.unlock();
            inner_.Close(handle);
            lock.lock();
        }
    }
    platform::IDriveBackend& inner_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<platform::DeviceHandle> pending_;
    bool ending_ = false;
    std::thread closer_;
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

// Runs the loop until `done` holds, or the limit passes (false).
bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit)
{
    QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// CPU time of the calling thread so far: what the main thread spent of the run, whatever the
// machine's load made of the wall time.
double ThreadCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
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

    sim::SimDir dir(work + "/sim");
    const sim::FlashPart part = bench::KitPart(work, a.Part);
    for (int i = 0; i < a.Ports; i++) {
        const std::string name = "dev" + std::to_string(i + 1);
        dir.CreateDevice(sim::DeviceConfig::Standard(name, sim::Revision::C, part, a.Channels));
        dir.Plug(name, static_cast<char>('D' + i));
    }
    std::unique_ptr<platform::IDriveBackend> simDrives = sim::MakeDriveBackend(dir.Path());
    BackgroundClose drives(*simDrives);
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
    form->Show();

    auto ready = [&] {
        return std::count(form->States, form->States + kPortCount, TPortState::Ready) == a.Ports;
    };
    if (!RunUntil(ready, std::chrono::seconds(60))) {
        std::cerr << "the ports did not all become ready" << std::endl;
        return 1;
    }

    LatencyProbe probe{std::chrono::milliseconds(a.ProbeMs)};
    const double mainCpuBefore = ThreadCpuSeconds();
    probe.Start();
    const SteadyClock::time_point start = SteadyClock::now();
    form->btnStart->Click();
    const bool ended =
        RunUntil([&] { return !form->AnyRunning() && form->btnStart->Enabled(); }, std::chrono::hours(2));
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    probe.Stop();
    const double mainCpu = ThreadCpuSeconds() - mainCpuBefore;
    if (!ended) {
        std::cerr << "the run did not end within two hours" << std::endl;
        return 1;
    }

    const int passed =
        static_cast<int>(std::count(form->States, form->States + kPortCount, TPortState::Passed));
    const std::vector<double> lateness = probe.Sorted();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("ports: %d\npassed: %d\nseconds: %.3f\nmain thread cpu: %.3f s\nprobes: %zu\n", a.Ports, passed,
                seconds, mainCpu, lateness.size());
    std::printf("latency p50: %.2f ms\nlatency p99: %.2f ms\nlatency max: %.2f ms\n", Percentile(lateness, 50),
                Percentile(lateness, 99), lateness.empty() ? 0.0 : lateness.back());
    std::printf("peak memory: %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    std::fflush(stdout);
    return passed == a.Ports && sink.count == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    Arguments a;
    if (!ParseArguments(argc, argv, a)) {
        std::cerr << "usage: mastrel-station-load [--ports N] [--part NAME] [--channels C] [--mode M] [--level L]"
                     " [--option-cfg FILE] [--files DIR] [--probe-ms MS]"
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
