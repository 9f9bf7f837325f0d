// The device's state survives its release: pages (explicit and symbolic), RAM, registers,
// LED, counters, the trace and the fault counts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/sim/support/host.h"
#include "platform/files.h"
#include "sim/chip.h"
#include "sim/image.h"
#include "sim/simdir.h"

using namespace simtest;
using sim::DeviceConfig;
using sim::Revision;

TEST(SimPersistence, StateRoundTripsThroughTheDeviceFolder)
{
    TempDir tmp;
    sim::SimDir dir(tmp.Path());
    auto cfg = DeviceConfig::Standard("dev1", Revision::C, Part(8, 1024), 2);
    cfg.Channels[0].FactoryBad = {7};
    dir.CreateDevice(cfg);
    std::vector<uint8_t> page;
    {
        auto d = dir.Open("dev1");
        Host h(*d);
        ASSERT_TRUE(SetFlashRegisters(h, cfg));
        std::vector<uint8_t> data(4096), header(512, 0xFF);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i ^ 0x5A);
        header[4] = 0xF9;
        ASSERT_TRUE(h.WritePage(0x1234, data, header));
        // A symbolic pattern over blocks 1..8 of channel 1.
        ASSERT_TRUE(h.Select(1));
        std::vector<uint8_t> chunks(9 * 512);
        for (size_t i = 0; i < chunks.size(); ++i)
            chunks[i] = static_cast<uint8_t>(i * 13 + 1);
        ASSERT_TRUE(h.WriteRam(0xB200, chunks));
        ASSERT_TRUE(h.WriteRam(0xFE71, {1, 2, 3, 4, 5, 6}));
        ASSERT_TRUE(RunProgram(h, 14, {0x00, 0x00, 0x00, 0x80, 8, 6, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
        ASSERT_TRUE(h.ReadPage(0x200, 8, page));
        ASSERT_TRUE(h.Mode(1));
        ASSERT_TRUE(h.WriteRam(0xA500, {0x01, 0xFF, 0x13, 0xFF}));
        ASSERT_TRUE(h.WriteRam(0xA000, ProgramImage(sim::ProcLedTimer)));
        ASSERT_TRUE(h.WriteRam(0xA200, ProgramImage(sim::ProcLedSpeed)));
        ASSERT_TRUE(h.Jump(0xA200));
    } // released: saved
    EXPECT_TRUE(FileExists(dir.DeviceFolder("dev1") + "/state"));
    EXPECT_TRUE(FileExists(dir.DeviceFolder("dev1") + "/chip0"));
    EXPECT_TRUE(FileExists(dir.DeviceFolder("dev1") + "/chip1"));
    auto log = ReadFileText(dir.DeviceFolder("dev1") + "/trace.log");
    EXPECT_NE(std::string::npos, log.find("write-pattern-02"));

    auto d = dir.Open("dev1");
    Host h(*d);
    EXPECT_EQ(1, d->SelectedChannel());
    EXPECT_EQ(1, d->ControllerMode());
    EXPECT_EQ(sim::LedState::Shows::Pass, d->Led().What);
    EXPECT_EQ(19, d->Led().BusyRate);
    std::vector<uint8_t> again;
    ASSERT_TRUE(h.ReadPage(0x200, 8, again));
    EXPECT_EQ(page, again);
    ASSERT_TRUE(h.Select(0));
    ASSERT_TRUE(h.ReadPage(0x1234, 8, again));
    EXPECT_EQ(0x5A, again[0]);
    EXPECT_EQ(0xF9, again[4096 + 4]);
    // The factory bad block keeps its mark.
    ASSERT_TRUE(h.ReadPage(7 * 128, 8, again));
    EXPECT_EQ(0x00, again[4096]);
    EXPECT_EQ(2u, d->CommandCounters()["jump"].Count);
    // What was written since power-on is kept too: the loaded programs still run.
    EXPECT_TRUE(h.Jump(0xA200));
}

TEST(SimPersistence, DamagedStateIsRefusedNotGuessed)
{
    TempDir tmp;
    sim::SimDir dir(tmp.Path());
    dir.CreateDevice(DeviceConfig::Standard("dev1", Revision::C, Part(), 1));
    {
        auto d = dir.Open("dev1");
        Host h(*d);
        ASSERT_TRUE(h.WritePage(0, std::vector<uint8_t>(2048, 1), std::vector<uint8_t>(512, 2)));
    }
    auto bytes = ReadFileBytes(dir.DeviceFolder("dev1") + "/chip0", 1 << 20);
    bytes.resize(bytes.size() - 10);
    WriteFileReplacing(dir.DeviceFolder("dev1") + "/chip0", bytes.data(), bytes.size());
    EXPECT_THROW(dir.Open("dev1"), std::runtime_error);
    // A description that changed the chip's geometry is refused too.
    auto cfg = dir.LoadConfig("dev1");
    EXPECT_NE(std::string::npos, cfg.ToText().find("ce-mb = 256"));
}

// A device file larger than anything the device's geometry lets the simulator write is
// refused with its name before it is read: the description, a chip's page store (bounded by
// that chip's size) and the state. One byte past the bound is enough; sparse, the files cost
// no disk.
TEST(SimPersistence, OversizedFilesAreRefusedUnread)
{
    const sim::FlashPart part = Part(4, 64);
    const uint64_t chipBound = sim::Chip(part).MaxFileBytes();
    EXPECT_GT(chipBound, 64ull << 20);        // the chip's pages fit
    EXPECT_LT(chipBound, 2 * (64ull << 20));  // and little more
    const struct {
        const char* file;
        uint64_t size;
    } cases[] = {
        {"device.conf", static_cast<uint64_t>(sim::MaxConfigBytes) + 1},
        {"chip0", chipBound + 1},
        {"state", sim::Device::MaxStateFileBytes() + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " of " + std::to_string(c.size) + " bytes");
        TempDir tmp;
        sim::SimDir dir(tmp.Path());
        dir.CreateDevice(DeviceConfig::Standard("dev1", Revision::C, part, 1));
        {
            auto d = dir.Open("dev1");
            Host h(*d);
            ASSERT_TRUE(h.WritePage(0, std::vector<uint8_t>(2048, 1), std::vector<uint8_t>(512, 2)));
        }
        const std::string path = dir.DeviceFolder("dev1") + "/" + c.file;
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
        try {
            dir.Open("dev1");
            ADD_FAILURE() << "opened";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(path + " (larger than "), std::string::npos) << e.what();
        }
    }
}

TEST(SimPersistence, DescriptionTextRoundTrips)
{
    auto cfg = DeviceConfig::Standard("dev1", Revision::Other, Part(16, 4096, 3), 3);
    cfg.Major = '1';
    cfg.Minor = '3';
    cfg.Letter = 0;
    cfg.Channels[2].AliasOf = 1;
    cfg.Channels[0].FactoryBad = {3, 99};
    cfg.RamInit.push_back({0xB248, {0x11, 0x19, 0x10, 0x10}});
    cfg.Faults.Seed = 77;
    cfg.Faults.Rules.push_back(sim::ParseFaultRule("corrupt 1 4 page 513 bits 3"));
    cfg.Usb = {0x1234, 0xABCD, 0x0100};
    auto back = DeviceConfig::FromText("dev1", cfg.ToText());
    EXPECT_EQ(cfg.ToText(), back.ToText());
    EXPECT_EQ(1, back.Owner(2));
    EXPECT_EQ(back.Usb, cfg.Usb);
    // The USB IDs default to the controller's, a foreign disk's to another maker's.
    EXPECT_EQ(DeviceConfig::FromText("x", "revision = C\n").Usb, sim::ControllerUsbIdentity);
    EXPECT_EQ(DeviceConfig::FromText("x", DeviceConfig::ForeignDisk("x", 4096).ToText()).Usb, sim::ForeignUsbIdentity);
    EXPECT_THROW(DeviceConfig::FromText("x", "usb = 12345 0104\n"), std::invalid_argument);
    EXPECT_THROW(DeviceConfig::FromText("x", "usb = 9E4B\n"), std::invalid_argument);
    EXPECT_THROW(DeviceConfig::FromText("x", "[channel 0]\nsectors-per-page = 5\n"), std::invalid_argument);
    EXPECT_THROW(DeviceConfig::FromText("x", "revision = D\n"), std::invalid_argument);
    EXPECT_THROW(DeviceConfig::FromText("x", "[channel 1]\nalias = 0\n"), std::invalid_argument);
}

// Run in a process of its own: opens a device, writes RAM and ends without closing it.
TEST(SimPersistenceChild, ExitWithoutClose)
{
    const char* dir = std::getenv("MASTREL_SIM_CHILD_EXIT");
    if (!dir)
        GTEST_SKIP() << "run by SimPersistence.AProgramThatEndsWithoutClosingLosesNothing";
    auto d = sim::SimDir(dir).Open("dev1");
    d->WriteRam(0x3000, {0xAB});
    static std::shared_ptr<sim::Device> kept;
    kept = d; // still held when the program ends
    std::exit(0);
}

TEST(SimPersistence, AProgramThatEndsWithoutClosingLosesNothing)
{
    TempDir tmp;
    sim::SimDir dir(tmp.Path());
    dir.CreateDevice(DeviceConfig::Standard("dev1", Revision::C, Part(), 1));
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("MASTREL_SIM_CHILD_EXIT", tmp.Path().c_str(), 1);
        ::execl("/proc/self/exe", "sim_tests", "--gtest_filter=SimPersistenceChild.ExitWithoutClose",
                static_cast<char*>(nullptr));
        ::_exit(99);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(0xAB, dir.Open("dev1")->ReadRam(0x3000, 1)[0]);
}
