// START's share of a port and the final report, without a window, on simulated devices:
// identification, the shared files, one worker per port running at the same time, and the
// result each port then shows. The workers' reports run in the main thread from a pumped
// queue, so this runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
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

} // namespace
