// The simulated drive backend: letters and types, handles, plugs and unplugs with their
// notifications, and a device held by one process at a time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <poll.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/sim/support/host.h"
#include "platform/lasterror.h"
#include "sim/backend.h"
#include "sim/simdir.h"

using namespace simtest;
using sim::DeviceConfig;
using sim::Revision;

namespace {

bool Readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

} // namespace

TEST(SimBackend, DrivesHaveLettersAndTypes)
{
    TempDir tmp;
    sim::SimDir dir(tmp.Path());
    dir.CreateDevice(DeviceConfig::Standard("dev1", Revision::C, Part(), 2));
    dir.CreateDevice(DeviceConfig::Standard("dev2", Revision::B, Part(), 1));
    dir.CreateDevice(DeviceConfig::ForeignDisk("stick", 8192));
    dir.AddDrive('C', platform::DRIVE_FIXED);
    EXPECT_EQ('D', dir.Plug("dev1"));
    EXPECT_EQ('G', dir.Plug("dev2", 'G'));
    EXPECT_EQ('E', dir.Plug("stick"));
    EXPECT_EQ('D', dir.Plug("dev1")); // plugged already
    auto backend = sim::MakeDriveBackend(tmp.Path());
    EXPECT_EQ((1u << 2) | (1u << 3) | (1u << 4) | (1u << 6), backend->LogicalDrives());
    EXPECT_EQ(platform::DRIVE_FIXED, backend->DriveType('C'));
    EXPECT_EQ(platform::DRIVE_REMOVABLE, backend->DriveType('d'));
    EXPECT_EQ(platform::DRIVE_NO_ROOT_DIR, backend->DriveType('F'));
    // The fixed disk is no simulated device; a letter without a drive does not open.
    EXPECT_TRUE(backend->Open(platform::DevicePath('C')).IsNone());
    EXPECT_EQ(5u, GetLastError());
    EXPECT_TRUE(backend->Open(platform::DevicePath('F')).IsNone());
    EXPECT_EQ(2u, GetLastError());
    EXPECT_TRUE(backend->Open("\\\\.\\ZZ:").IsNone());

    auto h = backend->Open("\\\\.\\g:");
    ASSERT_FALSE(h.IsNone());
    Host host(*backend, h);
    std::array<uint8_t, 32> info{};
    ASSERT_TRUE(host.ChipInfo(info));
    EXPECT_EQ('B', info[18]);
    backend->Close(h);
    EXPECT_FALSE(host.ChipInfo(info));
    EXPECT_EQ(6u, host.LastError());
}

TEST(SimBackend, UnplugInvalidatesHandlesAndNotifies)
{
    TempDir tmp;
    sim::SimDir dir(tmp.Path());
    dir.CreateDevice(DeviceConfig::Standard("dev1", Revision::C, Part(), 1));
    auto backend = sim::MakeDriveBackend(tmp.Path());
    auto notifier = backend->CreateVolumeNotifier();
    ASSERT_TRUE(notifier);
    EXPECT_FALSE(Readable(notifier->Fd()));

    // Another process's plug is seen through the event file.
    sim::SimDir other(tmp.Path());
    char letter = other.Plug("dev1");
    EXPECT_TRUE(Readable(notifier->Fd()));
    EXPECT_EQ(std::vector<platform::VolumeEvent>{platform::VolumeEvent::Arrival}, notifier->Read());
    EXPECT_FALSE(Readable(notifier->Fd()));

    auto h = backend->Open(platform::DevicePath(letter));
    ASSERT_FALSE(h.IsNone());
    Host host(*backend, h);
    ASSERT_TRUE(host.WriteRam(0xA500, {1, 2}));
    ASSERT_TRUE(other.Unplug(letter));
    EXPECT_EQ(std::vector<platform::VolumeEvent>{platform::VolumeEvent::Removal}, notifier->Read());
    EXPECT_TRUE(host.ReadRam(0xA500, 2).empty());
    EXPECT_EQ(1167u, host.LastError());
    EXPECT_EQ(0u, backend->LogicalDrives());

    // Plugged in again it is a new power-on: the old handle stays dead, a new one sees a fresh RAM.
    other.Plug("dev1", letter);
    EXPECT_FALSE(host.ReadRam(0xA500, 2).size());
    auto h2 = backend->Open(platform::DevicePath(letter));
    Host host2(*backend, h2);
    EXPECT_EQ((std::vector<uint8_t>{0, 0}), host2.ReadRam(0xA500, 2));
    backend->Close(h);
    backend->Close(h2);
}

// Run in a process of its own by the test below: opens the device plugged in as the letter
// named by MASTREL_SIM_CHILD ("<dir> <letter>") and says by its exit code what it found.
TEST(SimBackendChild, OpenAndReadRam)
{
    const char* arg = std::getenv("MASTREL_SIM_CHILD");
    if (!arg)
        GTEST_SKIP() << "run by SimBackend.ADeviceIsHeldByOneProcessAtATime";
    std::string a = arg;
    sim::SimDir::LockWaitMs = 0;
    auto b = sim::MakeDriveBackend(a.substr(0, a.size() - 2));
    auto h = b->Open(platform::DevicePath(a.back()));
    if (h.IsNone())
        ::_exit(GetLastError() == platform::ErrorDeviceInUse ? 10 : 11);
    Host host(*b, h);
    auto ram = host.ReadRam(0xA500, 2);
    b->Close(h);
    ::_exit(ram == std::vector<uint8_t>{0x42, 0x43} ? 20 : 21);
}

TEST(SimBackend, ADeviceIsHeldByOneProcessAtATime)
{
    TempDir tmp;
    sim::SimDir dir(tmp.Path());
    dir.CreateDevice(DeviceConfig::Standard("dev1", Revision::C, Part(), 1));
    char letter = dir.Plug("dev1");
    auto backend = sim::MakeDriveBackend(tmp.Path());
    auto h = backend->Open(platform::DevicePath(letter));
    ASSERT_FALSE(h.IsNone());
    Host host(*backend, h);
    ASSERT_TRUE(host.WriteRam(0xA500, {0x42, 0x43}));

    // Another process: this test program again, running only the child test above.
    auto childOpens = [&]() -> int {
        std::string arg = tmp.Path() + " " + letter;
        pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("MASTREL_SIM_CHILD", arg.c_str(), 1);
            ::execl("/proc/self/exe", "sim_tests", "--gtest_filter=SimBackendChild.OpenAndReadRam",
                    static_cast<char*>(nullptr));
            ::_exit(99);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // While this process holds the device another one cannot open it: in use, as a device
    // another program holds ...
    EXPECT_EQ(10, childOpens());
    // ... and once the last handle is closed it sees what this process left.
    backend->Close(h);
    EXPECT_EQ(20, childOpens());
}

TEST(SimBackend, UnplugFaultRemovesTheDriveMidRun)
{
    TempDir tmp;
    sim::SimDir dir(tmp.Path());
    auto cfg = DeviceConfig::Standard("dev1", Revision::C, Part(), 1);
    cfg.Faults.Rules.push_back(sim::ParseFaultRule("unplug at 3"));
    dir.CreateDevice(cfg);
    char letter = dir.Plug("dev1");
    auto backend = sim::MakeDriveBackend(tmp.Path());
    auto notifier = backend->CreateVolumeNotifier();
    auto h = backend->Open(platform::DevicePath(letter));
    Host host(*backend, h);
    EXPECT_EQ(1, host.Status());
    EXPECT_EQ(1, host.Status());
    EXPECT_EQ(0xEE, host.Status());
    EXPECT_EQ(1167u, host.LastError());
    EXPECT_EQ(std::vector<platform::VolumeEvent>{platform::VolumeEvent::Removal}, notifier->Read());
    EXPECT_FALSE(dir.DriveOfDevice("dev1"));
    EXPECT_TRUE(backend->Open(platform::DevicePath(letter)).IsNone());
    backend->Close(h);
}

TEST(SimBackend, TwoThreadsOnOneDevice)
{
    // The main thread identifies while a worker runs: both send commands to one device.
    TempDir tmp;
    sim::SimDir dir(tmp.Path());
    dir.CreateDevice(DeviceConfig::Standard("dev1", Revision::C, Part(), 2));
    char letter = dir.Plug("dev1");
    auto backend = sim::MakeDriveBackend(tmp.Path());
    auto work = [&](uint16_t address, int rounds) {
        auto h = backend->Open(platform::DevicePath(letter));
        Host host(*backend, h);
        int ok = 0;
        for (int i = 0; i < rounds; ++i) {
            uint8_t v = static_cast<uint8_t>(i);
            ok += host.WriteRam(address, {v, v}) && host.ReadRam(address, 2) == std::vector<uint8_t>{v, v};
        }
        backend->Close(h);
        return ok;
    };
    int a = 0, b = 0;
    std::thread worker([&] { a = work(0x1000, 300); });
    b = work(0x2000, 300);
    worker.join();
    EXPECT_EQ(300, a);
    EXPECT_EQ(300, b);
    auto d = dir.Open("dev1");
    EXPECT_EQ(600u, d->CommandCounters()["write-ram"].Count);
}

// The backend judges as the Linux one does: a data-in command that ended in CHECK CONDITION
// without data is a failed attempt; a check condition that moves data, or carries none,
// keeps the transport's word.
TEST(SimBackend, ADataInCheckConditionWithoutDataFails)
{
    TempDir tmp;
    sim::SimDir dir(tmp.Path());
    dir.CreateDevice(DeviceConfig::ForeignDisk("stick", 8192));
    dir.CreateDevice(DeviceConfig::Standard("dev1", Revision::C, Part(), 1));
    const char stick = dir.Plug("stick");
    const char dev = dir.Plug("dev1");
    auto backend = sim::MakeDriveBackend(tmp.Path());

    auto h = backend->Open(platform::DevicePath(stick));
    ASSERT_FALSE(h.IsNone());
    Host host(*backend, h);
    std::array<uint8_t, 32> info{};
    EXPECT_FALSE(host.ChipInfo(info)) << "another maker's disk answered the vendor command";
    EXPECT_EQ(31u, host.LastError());
    EXPECT_TRUE(host.Select(0)) << "a command without data keeps the transport's word";
    std::array<uint8_t, 36> inquiry{};
    EXPECT_TRUE(host.Inquiry(inquiry));
    backend->Close(h);

    // A produced disk that presents no medium: READ CAPACITY ends in CHECK CONDITION.
    h = backend->Open(platform::DevicePath(dev));
    ASSERT_FALSE(h.IsNone());
    Host ours(*backend, h);
    std::array<uint8_t, 8> capacity{};
    EXPECT_FALSE(ours.ReadCapacity(capacity));
    EXPECT_TRUE(ours.ChipInfo(info));
    backend->Close(h);
}
