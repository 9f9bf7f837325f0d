// Eject All's search through the drive backend: on simulated devices (a removal is an
// unplug), in the order of the device list, up to the mapped count, past devices of other USB
// IDs, and ending at a refusal or at a device without a readable hardware ID.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>

#include "console/station/eject.h"
#include "platform/lasterror.h"
#include "tests/console/support/station_world.h"

namespace {

using stationtest::StationWorld;

// The simulator's drives with its eject service watched: the removals asked for, in order;
// a device that refuses its removal; a device whose hardware ID cannot be read;
// lower-case IDs as Linux gives them; no service at all.
class WatchedBackend : public platform::ForwardingDriveBackend, public platform::IEjectService {
public:
    explicit WatchedBackend(platform::IDriveBackend& inner) : ForwardingDriveBackend(inner) {}
    platform::IEjectService* Eject() override { return NoService ? nullptr : this; }

    bool PresentDevices(std::vector<platform::UsbDevice>& devices) override
    {
        if (!inner_.Eject()->PresentDevices(devices))
            return false;
        for (platform::UsbDevice& d : devices)
        {
            if (d.Path == Unreadable)
                d.HasHardwareId = false;
            if (LowerCase)
                std::transform(d.HardwareId.begin(), d.HardwareId.end(), d.HardwareId.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        }
        return true;
    }
    bool HoldForRemoval(const platform::UsbDevice& device, platform::RemovalHold& hold) override
    {
        return inner_.Eject()->HoldForRemoval(device, hold);
    }
    bool RemoveDevice(const platform::UsbDevice& device) override
    {
        Asked.push_back(device.Path);
        if (OnRemove)
            OnRemove(device);
        if (device.Path == Refusing) {
            SetLastError(13);
            return false;
        }
        return inner_.Eject()->RemoveDevice(device);
    }
    std::string LastRefusal() const override { return Why; }

    std::string Refusing, Unreadable, Why;
    bool LowerCase = false, NoService = false;
    std::vector<std::string> Asked;
    std::function<void(const platform::UsbDevice&)> OnRemove;
};

class Eject : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Sorted by name: "alien" (another VID/PID) comes first, the foreign disk last.
        sim::DeviceConfig alien = stationtest::Device("alien", sim::Revision::C, 1, {});
        alien.Usb = {0x1234, 0x0104, 0x0100};
        world.Dir().CreateDevice(alien);
        world.Dir().Plug("alien", 'J');
        world.Dir().CreateDevice(sim::DeviceConfig::ForeignDisk("zip", 4096));
        world.Dir().Plug("zip", 'K');
    }
    std::set<std::string> Plugged()
    {
        std::set<std::string> names;
        for (const sim::DriveEntry& e : world.Dir().Drives())
            if (!e.Device.empty())
                names.insert(e.Device);
        return names;
    }

    StationWorld world{4};   // dev1 .. dev4 at D: .. G:
    WatchedBackend watched{platform::Drives()};
    platform::ScopedDriveBackend useWatched{watched};
};

TEST_F(Eject, RemovesTheMatchingDevicesInOrderUpToTheMappedCount)
{
    uint8_t count = 3;
    EXPECT_FALSE(EjectDevices(kEjectHardwareIdPrefix, count));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(watched.Asked, (std::vector<std::string>{"dev1", "dev2", "dev3"}));
    EXPECT_EQ(Plugged(), (std::set<std::string>{"alien", "dev4", "zip"}));
}

TEST_F(Eject, ACountOfZeroRemovesEveryMatchingDevice)
{
    uint8_t count = 0;
    EXPECT_FALSE(EjectDevices(kEjectHardwareIdPrefix, count));
    EXPECT_EQ(count, 252);
    EXPECT_EQ(watched.Asked, (std::vector<std::string>{"dev1", "dev2", "dev3", "dev4"}));
    EXPECT_EQ(Plugged(), (std::set<std::string>{"alien", "zip"}));
}

TEST_F(Eject, AnUnreadableHardwareIdOrARefusalEndsTheSearch)
{
    // The device without a hardware ID ends the search before it: the two before are gone.
    watched.Unreadable = "dev3";
    uint8_t count = 4;
    EXPECT_FALSE(EjectDevices(kEjectHardwareIdPrefix, count));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(Plugged(), (std::set<std::string>{"alien", "dev3", "dev4", "zip"}));
    // A refused removal counts, ends the search and is the result; the device after it
    // stays connected.
    watched.Unreadable.clear();
    watched.Refusing = "dev3";
    watched.Asked.clear();
    count = 4;
    EXPECT_TRUE(EjectDevices(kEjectHardwareIdPrefix, count));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(watched.Asked, std::vector<std::string>{"dev3"});
    EXPECT_EQ(Plugged(), (std::set<std::string>{"alien", "dev3", "dev4", "zip"}));
}

// A refused removal comes with the service's words, or the last error where it has none.
TEST_F(Eject, ARefusalSaysWhy)
{
    watched.Refusing = "dev1";
    struct Case {
        std::string why, shown;
    };
    const Case cases[] = {
        {"writing /sys/x/remove failed (Permission denied), and powering off the drive of sdb failed: no",
         "Eject All could not remove a device: writing /sys/x/remove failed (Permission denied), and powering off "
         "the drive of sdb failed: no."},
        {"", "Eject All could not remove a device: error 13."},
    };
    for (const Case& c : cases) {
        watched.Why = c.why;
        uint8_t count = 4;
        std::string refusal;
        EXPECT_TRUE(EjectDevices(kEjectHardwareIdPrefix, count, &refusal));
        EXPECT_EQ(refusal, c.shown);
    }
    // Nothing refused: nothing said.
    watched.Refusing.clear();
    uint8_t count = 1;
    std::string refusal;
    EXPECT_FALSE(EjectDevices(kEjectHardwareIdPrefix, count, &refusal));
    EXPECT_EQ(refusal, "");
}

TEST_F(Eject, TheSimulatedDevicesPresentTheirUsbIdsAndTheIdIsComparedInUpperCase)
{
    std::vector<platform::UsbDevice> devices;
    ASSERT_TRUE(watched.PresentDevices(devices));
    ASSERT_EQ(devices.size(), 6u);
    EXPECT_EQ(devices[0].HardwareId, "USB\\VID_1234&PID_0104&REV_0100");
    EXPECT_EQ(devices[1].HardwareId, "USB\\VID_9E4B&PID_0104&REV_0100");
    EXPECT_EQ(devices[5].HardwareId, "USB\\VID_1234&PID_5678&REV_0100");
    // Linux gives lower-case hexadecimal digits.
    watched.LowerCase = true;
    uint8_t count = 1;
    EXPECT_FALSE(EjectDevices(kEjectHardwareIdPrefix, count));
    EXPECT_EQ(watched.Asked, std::vector<std::string>{"dev1"});
}

// Another program's hold on a device (a station's run, the viewer's query, produce: its lock
// on the device's node, exclusive or shared) keeps that device plugged in and uncounted; the
// others go, each held against every other program until its removal is done.
TEST_F(Eject, ADeviceAnotherProgramHoldsStaysAndTheOthersGoHeld)
{
    // Whether another program could lock the device's node now.
    auto otherCanLock = [this](const std::string& name) {
        const int fd = ::open(world.Dir().DeviceNodeLock(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        const bool taken = fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) == 0;
        ::close(fd);
        return taken;
    };
    std::vector<std::string> freeWhileRemoved;
    watched.OnRemove = [&](const platform::UsbDevice& device) {
        if (otherCanLock(device.Path))
            freeWhileRemoved.push_back(device.Path);
    };
    for (int operation : {LOCK_EX, LOCK_SH}) {
        SCOPED_TRACE(operation == LOCK_EX ? "exclusive" : "shared");
        for (const char* name : {"dev1", "dev3"})
            if (!world.Dir().DriveOfDevice(name))
                world.Dir().Plug(name);
        const int other =
            ::open(world.Dir().DeviceNodeLock("dev2").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(other, 0);
        ASSERT_EQ(::flock(other, operation | LOCK_NB), 0);
        watched.Asked.clear();
        freeWhileRemoved.clear();
        uint8_t count = 2;
        EXPECT_FALSE(EjectDevices(kEjectHardwareIdPrefix, count));
        EXPECT_EQ(count, 0);
        EXPECT_EQ(watched.Asked, (std::vector<std::string>{"dev1", "dev3"}));
        EXPECT_EQ(Plugged(), (std::set<std::string>{"alien", "dev2", "dev4", "zip"}));
        EXPECT_TRUE(freeWhileRemoved.empty()) << freeWhileRemoved.front() << " was not held during its removal";
        EXPECT_TRUE(otherCanLock("dev1")) << "the hold ends with the removal";
        ::close(other);
    }
    // Let go, the device goes with the next Eject All.
    uint8_t count = 0;
    EXPECT_FALSE(EjectDevices(kEjectHardwareIdPrefix, count));
    EXPECT_EQ(Plugged(), (std::set<std::string>{"alien", "zip"}));
}

TEST_F(Eject, ABackendWithoutUsbDevicesRemovesNothing)
{
    watched.NoService = true;
    uint8_t count = 4;
    EXPECT_FALSE(EjectDevices(kEjectHardwareIdPrefix, count));
    EXPECT_EQ(count, 4);
    EXPECT_EQ(Plugged().size(), 6u);
}

} // namespace
