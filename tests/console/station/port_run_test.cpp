// START's share of a port and the final report, without a window, on simulated devices:
// identification, the shared files, one worker per port running at the same time, and the
// result each port then shows. The workers' reports run in the main thread from a pumped
// queue, so this runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cstring>

#include "console/station/data_compare.h"
#include "console/station/identify.h"
#include "console/station/port_prep.h"
#include "console/station/port_run.h"
#include "console/station/port_texts.h"
#include "console/station/result_led.h"
#include "console/station/shared_files.h"
#include "device/cmd.h"
#include "engine/error_codes.h"
#include "engine/shared_state.h"
#include "platform/main_queue.h"
#include "platform/mainthread.h"
#include "records/option_settings.h"
#include "sim/faults.h"
#include "tests/console/support/station_world.h"
#include "workdir/vendor_cfg.h"

namespace {

using stationtest::CountedWorker;
using stationtest::StationWorld;

class PortRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::MarkMainThread();
        StationWorld::LoadStationFiles();
        LoadOptions(Brand, settings, counter);
        std::memset(FlashIdSelect, 0xFF, sizeof FlashIdSelect);
        MainFlashTypeSel = settings.FlashTypeSel;
        for (auto& flag : StopFlags)
            flag = 0;
    }
    void TearDown() override { CloseSharedFiles(); }

    // Identifies port p (device at letter D + p) as the arrival handling does.
    TIdentifyOutcome Identify(int p)
    {
        ports[p] = TPortRecord(static_cast<uint8_t>(p));
        PreparePortRecord(ports[p], settings, counter);
        return IdentifyPort(static_cast<uint8_t>(p), platform::DevicePath(StationWorld::Letter(p)), Brand, ports[p]);
    }

    // The final report as the window handles it: the result, then the result LED.
    void Finish(IniFlashThrd* t, int port)
    {
        results[port] = FinishPortRun(t, ports[port]);
        ProgramResultLed(ports[port], !results[port].Red, settings);
    }
    std::string Led(int p) { return world.Dir().Open(StationWorld::Name(p))->Led().Text(); }

    // Starts the ports 0..n-1 together and pumps their reports until every worker is gone.
    void RunPorts(int n)
    {
        OpenStartFiles(settings);
        std::vector<IniFlashThrd*> workers;
        for (int p = 0; p < n; p++) {
            workers.push_back(StartPortWorker(
                static_cast<uint8_t>(p), ports[p], platform::DevicePath(StationWorld::Letter(p)), settings, counter,
                false,
                [this](TObject* sender) {
                    auto* t = static_cast<IniFlashThrd*>(sender);
                    const int port = t->PortRecord->PortNo;
                    progress[port].push_back(t->Progress);
                    if (GaugeValue(t->Progress) == 100)
                        Finish(t, port);
                },
                [this] { return new CountedWorker(gone); }));
        }
        for (IniFlashThrd* w : workers)
            w->Resume();
        // Every worker is running at once: each waits with its first report before any is
        // handled.
        ASSERT_TRUE(queue.AwaitPending(static_cast<size_t>(n)));
        ASSERT_TRUE(queue.PumpUntil([&] { return gone.load() == n; }, std::chrono::minutes(5)));
    }

    StationWorld world{4};
    platform::MainQueue queue;
    platform::ScopedMainThreadDispatcher useQueue{queue};
    TOptionSettings settings;
    uint32_t counter = 0;
    TPortRecord ports[kPortCount];
    std::vector<int32_t> progress[kPortCount];
    TPortResult results[kPortCount];
    std::atomic<int> gone{0};
};

TEST_F(PortRun, IdentificationGivesTheIdentityTextAndMakesThePortReady)
{
    for (int p = 0; p < 2; p++) {
        TIdentifyOutcome o = Identify(p);
        EXPECT_EQ(o.Detect, 1);
        EXPECT_EQ(o.State, TPortState::Ready);
        EXPECT_EQ(ports[p].Ready, 1);
        EXPECT_EQ(ports[p].ChipRev, p == 0 ? 3 : 4);
        EXPECT_EQ(ports[p].FamilyFlag, 1);
        EXPECT_EQ(ports[p].PortIndex, p);
        const std::string head = std::string(1, StationWorld::Letter(p)) + " DISK: KV740 V1.2" + (p == 0 ? "B " : "C ");
        EXPECT_EQ(o.Text, head + "ChNum = 1, ( EC F1 80 15 )  K9F1G08U0X        (128M) ");
    }
    // A drive that does not answer is not identified.
    world.Dir().Unplug('F');
    TIdentifyOutcome gone = Identify(2);
    EXPECT_EQ(gone.State, TPortState::Unusable);
    EXPECT_EQ(gone.Text, "F DISK: V?.? Can not get flash information.");
    EXPECT_EQ(ports[2].Ready, 0);
}

TEST_F(PortRun, FourPortsRunTogetherAndEachEndsWithItsPassText)
{
    settings.FlashTest = 1;
    settings.TestPattern = 3;
    for (int p = 0; p < 4; p++)
        ASSERT_EQ(Identify(p).State, TPortState::Ready);
    RunPorts(4);
    for (int p = 0; p < 4; p++) {
        SCOPED_TRACE(p);
        ASSERT_FALSE(progress[p].empty());
        EXPECT_EQ(progress[p].back(), 100);
        EXPECT_TRUE(results[p].Passed);
        EXPECT_FALSE(results[p].Red);
        // 1024 blocks of 64 pages in a 128 MB SLC chip enable; two factory bad blocks, shown doubled.
        EXPECT_EQ(results[p].Text, "Scan Completed, Total Blks: 1024, Bad Blks: 4");
        EXPECT_TRUE(ports[p].Device.IsNone());
        EXPECT_EQ(ports[p].BinResult, 0x11);
        EXPECT_EQ(ports[p].BadBlockCount, 0u);
        // The settings' defaults: idle LED off, busy 2 Hz.
        EXPECT_EQ(Led(p), p % 2 == 0 ? "pass" : "pass (idle off, busy rate 19)");
    }
}

TEST_F(PortRun, StopEndsOnePortWith0x12AndTheOthersPass)
{
    settings.FlashTest = 0;
    for (int p = 0; p < 2; p++)
        ASSERT_EQ(Identify(p).State, TPortState::Ready);
    OpenStartFiles(settings);
    std::vector<IniFlashThrd*> workers;
    for (int p = 0; p < 2; p++)
        workers.push_back(StartPortWorker(
            static_cast<uint8_t>(p), ports[p], platform::DevicePath(StationWorld::Letter(p)), settings, counter, false,
            [this](TObject* sender) {
                auto* t = static_cast<IniFlashThrd*>(sender);
                const int port = t->PortRecord->PortNo;
                if (GaugeValue(t->Progress) == 100)
                    Finish(t, port);
            },
            [this] { return new CountedWorker(gone); }));
    // Port 2's Stop button, pressed as its run begins: the worker sees it at its first check.
    StopFlags[1] = 1;
    for (IniFlashThrd* w : workers)
        w->Resume();
    ASSERT_TRUE(queue.PumpUntil([&] { return gone.load() == 2; }, std::chrono::minutes(5)));
    EXPECT_TRUE(results[0].Passed);
    EXPECT_EQ(results[0].Text, "Erase Flash Complete");
    EXPECT_FALSE(results[1].Passed);
    EXPECT_TRUE(results[1].Red);
    EXPECT_EQ(results[1].Text, "(Error:0x12)Stop format process...!");
    EXPECT_TRUE(ports[1].Device.IsNone());
    EXPECT_EQ(Led(0), "pass");
    EXPECT_EQ(Led(1), "fail (period 100, rate 19)");   // fail 2 Hz
}

TEST_F(PortRun, FastScanShowsItsSizeAndPercentage)
{
    settings.FlashTest = 2;
    settings.TestPattern = 0;
    ASSERT_EQ(Identify(0).State, TPortState::Ready);
    RunPorts(1);
    EXPECT_TRUE(results[0].Passed);
    // (492 data blocks - 2 bad - 3 held back - 30 reserve) / 4 blocks per MB of 128 MB raw.
    EXPECT_EQ(results[0].Text, "Scan (FAST) Completed, Total Disk Size: 114M, Bad Blks: 4   ----> 89 %");
}

TEST_F(PortRun, CompareSetsTheTimingBitsAndWritesNothingAfterAFailedRead)
{
    ASSERT_EQ(Identify(0).State, TPortState::Ready);
    const std::string path = platform::DevicePath('D');
    {
        auto d = world.Dir().Open(StationWorld::Name(0));
        d->WriteRam(0xFE00, {0xA6});
    }
    // The kit's row of this part carries the timing code 0x32 (bit 0).
    SetCompareTiming(ports[0], path);
    {
        auto d = world.Dir().Open(StationWorld::Name(0));
        EXPECT_EQ(d->ReadRam(0xFE00, 1), std::vector<uint8_t>{0xA5});
        d->WriteRam(0xFE00, {0xA6});
        d->SetFaults({1, {sim::ParseFaultRule("fail read-ram attempts 3")}});
    }
    SetCompareTiming(ports[0], path);
    EXPECT_EQ(world.Sink.Texts(), std::vector<std::string>{"Data Compare read R/W parameter error!"});
    {
        auto d = world.Dir().Open(StationWorld::Name(0));
        d->SetFaults({});
        EXPECT_EQ(d->ReadRam(0xFE00, 1), std::vector<uint8_t>{0xA6});
    }
    EXPECT_TRUE(ports[0].Device.IsNone());
}

// Whether another program could share the device's lock now (a shared lock through its own
// descriptor, never waited for).
bool OtherCanShare(sim::SimDir& dir, const std::string& name)
{
    const int fd = ::open(dir.DeviceNodeLock(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const bool shared = fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    return shared;
}

// The drives with every command watched: whether another program could share the lock of the
// named device while the command went.
class LockWatch : public platform::ForwardingDriveBackend {
public:
    LockWatch(platform::IDriveBackend& inner, sim::SimDir& dir, std::string name)
        : ForwardingDriveBackend(inner), dir_(dir), name_(std::move(name))
    {
    }
    bool PassThrough(platform::DeviceHandle handle, platform::ScsiRequest& request) override
    {
        ++Sent;
        if (OtherCanShare(dir_, name_))
            ++Shared;
        return inner_.PassThrough(handle, request);
    }
    std::atomic<int> Sent{0}, Shared{0};

private:
    sim::SimDir& dir_;
    std::string name_;
};

// COMPARE's read and write-back are held against every other program while they go.
TEST_F(PortRun, CompareHoldsTheDeviceAgainstOtherProgramsWhileItsCommandsGo)
{
    ASSERT_EQ(Identify(0).State, TPortState::Ready);
    LockWatch watch(platform::Drives(), world.Dir(), StationWorld::Name(0));
    platform::ScopedDriveBackend useWatch(watch);
    SetCompareTiming(ports[0], platform::DevicePath('D'));
    EXPECT_TRUE(world.Sink.Texts().empty());
    EXPECT_EQ(watch.Sent.load(), 2) << "the read and the write back";
    EXPECT_EQ(watch.Shared.load(), 0) << "another program could share the device during COMPARE";
    EXPECT_TRUE(OtherCanShare(world.Dir(), StationWorld::Name(0))) << "let go after COMPARE";
}

// The commands a device has taken, as last saved.
uint64_t Commands(sim::SimDir& dir, const std::string& name)
{
    uint64_t n = 0;
    for (const auto& [kind, counter] : dir.Snapshot(name)->CommandCounters())
        n += counter.Count;
    return n;
}

// A device that another program runs (its lock on the device's node) gets nothing from the
// station: its identity test finds it held, COMPARE says so, START gives it no serial number
// and no worker while the other ports run; once the other program lets go, the next run takes it.
TEST_F(PortRun, ADeviceAnotherProgramRunsGetsNoCommandUntilItIsFreed)
{
    settings.FlashTest = 0;
    for (int p = 0; p < 2; p++)
        ASSERT_EQ(Identify(p).State, TPortState::Ready);
    const std::string held = platform::DevicePath(StationWorld::Letter(0));
    const int other =
        ::open(world.Dir().DeviceNodeLock(StationWorld::Name(0)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    const uint64_t commands = Commands(world.Dir(), StationWorld::Name(0));

    TPortRecord probe(0);
    const TIdentifyOutcome seen = IdentifyPort(0, held, Brand, probe);
    EXPECT_EQ(seen.State, TPortState::Unusable);
    EXPECT_TRUE(seen.InUse);
    EXPECT_EQ(seen.Text, "D DISK: The device is in use by another program.");

    SetCompareTiming(ports[0], held);
    EXPECT_EQ(world.Sink.Texts(), std::vector<std::string>{"D DISK: The device is in use by another program."});
    EXPECT_TRUE(ports[0].Device.IsNone());

    auto onProgress = [this](TObject* sender) {
        auto* t = static_cast<IniFlashThrd*>(sender);
        if (GaugeValue(t->Progress) == 100)
            Finish(t, t->PortRecord->PortNo);
    };
    auto start = [&](int p) {
        return StartPortWorker(static_cast<uint8_t>(p), ports[p], platform::DevicePath(StationWorld::Letter(p)),
                               settings, counter, false, onProgress, [this] { return new CountedWorker(gone); });
    };
    OpenStartFiles(settings);
    const uint32_t serial = counter;
    EXPECT_EQ(start(0), nullptr);
    EXPECT_EQ(counter, serial) << "no serial number for a device that does not run";
    EXPECT_TRUE(ports[0].Device.IsNone());
    IniFlashThrd* next = start(1);
    ASSERT_NE(next, nullptr);
    // From START to the result LED no other program shares the started device.
    EXPECT_FALSE(OtherCanShare(world.Dir(), StationWorld::Name(1)));
    next->Resume();
    ASSERT_TRUE(queue.AwaitPending(1));
    EXPECT_FALSE(OtherCanShare(world.Dir(), StationWorld::Name(1))) << "while the run goes on";
    ASSERT_TRUE(queue.PumpUntil([&] { return gone.load() == 1; }, std::chrono::minutes(5)));
    EXPECT_TRUE(OtherCanShare(world.Dir(), StationWorld::Name(1))) << "let go after the result LED";
    EXPECT_EQ(results[1].Text, "Erase Flash Complete");
    EXPECT_EQ(Commands(world.Dir(), StationWorld::Name(0)), commands) << "the held device got no command";

    ::close(other);
    IniFlashThrd* freed = start(0);
    ASSERT_NE(freed, nullptr);
    freed->Resume();
    ASSERT_TRUE(queue.PumpUntil([&] { return gone.load() == 2; }, std::chrono::minutes(5)));
    EXPECT_TRUE(results[0].Passed);
    EXPECT_EQ(results[0].Text, "Erase Flash Complete");
    EXPECT_GT(Commands(world.Dir(), StationWorld::Name(0)), commands);
}

// A simulated device whose state another program keeps (a mastrel-sim command or run that
// holds its files) is in use too, once the simulator's wait for it has run out: COMPARE says
// so and START gives it no serial number and no worker.
TEST_F(PortRun, ASimulatedDeviceWhoseStateAnotherProgramKeepsIsInUse)
{
    ASSERT_EQ(Identify(0).State, TPortState::Ready);
    const int other = ::open((world.Dir().DeviceFolder(StationWorld::Name(0)) + "/lock").c_str(),
                             O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    const std::string path = platform::DevicePath(StationWorld::Letter(0));
    SetCompareTiming(ports[0], path);
    EXPECT_EQ(world.Sink.Texts(), std::vector<std::string>{"D DISK: The device is in use by another program."});
    OpenStartFiles(settings);
    const uint32_t serial = counter;
    EXPECT_EQ(StartPortWorker(0, ports[0], path, settings, counter, false, [](TObject*) {}), nullptr);
    EXPECT_EQ(counter, serial);
    EXPECT_TRUE(ports[0].Device.IsNone());
    ::close(other);
}

} // namespace
