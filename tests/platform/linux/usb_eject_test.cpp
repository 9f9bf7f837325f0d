// The USB devices of sysfs and their removal, on a fake tree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "platform/clock.h"
#include "platform/device_lock.h"
#include "platform/lasterror.h"
#include "platform/linux/linux_drives.h"
#include "platform/linux/usb_eject.h"
#include "tests/platform/linux/fake_sysfs.h"

#include <functional>

namespace {

std::string Contents(const std::filesystem::path& p)
{
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SysfsEject, ListsTheDevicesByPathWithTheirHardwareIds)
{
    FakeSysfs fake;
    // Added out of order; interfaces are no devices.
    fake.AddUsbDevice("1-3", "abcd", "0001", "1100");
    fake.AddUsbDevice("1-10", "9e4b", "0104");
    fake.AddUsbDevice("1-2", "9e4b", "0104", "0200");
    auto eject = platform::linux_drives::CreateSysfsEjectService(fake.Sys());
    std::vector<platform::UsbDevice> devices;
    ASSERT_TRUE(eject->PresentDevices(devices));
    ASSERT_EQ(devices.size(), 3u);
    const std::string bus = std::filesystem::canonical(fake.Sys()).string() + "/devices/pci0000:00/0000:00:14.0/usb1/";
    EXPECT_EQ(devices[0].Path, bus + "1-10");
    EXPECT_EQ(devices[0].HardwareId, "USB\\VID_9e4b&PID_0104&REV_0100");
    EXPECT_EQ(devices[1].Path, bus + "1-2");
    EXPECT_EQ(devices[1].HardwareId, "USB\\VID_9e4b&PID_0104&REV_0200");
    EXPECT_EQ(devices[2].Path, bus + "1-3");
    EXPECT_EQ(devices[2].HardwareId, "USB\\VID_abcd&PID_0001&REV_1100");
    for (const auto& d : devices)
        EXPECT_TRUE(d.HasHardwareId);
}

TEST(SysfsEject, ADeviceWithoutReadableIdsHasNoHardwareId)
{
    FakeSysfs fake;
    fake.AddUsbDevice("1-1", "9e4b", "");      // no idProduct
    fake.AddUsbDevice("1-2", "9e4b", "01045"); // not four digits
    fake.AddUsbDevice("1-3", "9e4b", "0104");
    auto eject = platform::linux_drives::CreateSysfsEjectService(fake.Sys());
    std::vector<platform::UsbDevice> devices;
    ASSERT_TRUE(eject->PresentDevices(devices));
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_FALSE(devices[0].HasHardwareId);
    EXPECT_FALSE(devices[1].HasHardwareId);
    EXPECT_TRUE(devices[2].HasHardwareId);
}

TEST(SysfsEject, RemovalWritesOneToTheRemoveAttributeAndReportsARefusal)
{
    FakeSysfs fake;
    const auto kept = fake.AddUsbDevice("1-1", "9e4b", "0104");
    const auto removed = fake.AddUsbDevice("1-2", "9e4b", "0104");
    // A write the system refuses (a privileged process may write any plain file, so the
    // attribute is made something no one can write).
    std::filesystem::remove(kept / "remove");
    std::filesystem::create_directory(kept / "remove");
    auto eject = platform::linux_drives::CreateSysfsEjectService(fake.Sys());
    std::vector<platform::UsbDevice> devices;
    ASSERT_TRUE(eject->PresentDevices(devices));
    ASSERT_EQ(devices.size(), 2u);
    SetLastError(0);
    EXPECT_FALSE(eject->RemoveDevice(devices[0]));
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(EISDIR));
    EXPECT_TRUE(eject->RemoveDevice(devices[1]));
    EXPECT_EQ(Contents(removed / "remove"), "1");
}

TEST(SysfsEject, AMachineWithoutUsbListsNothingAndTheDriveBackendCarriesTheService)
{
    FakeSysfs fake;
    auto eject = platform::linux_drives::CreateSysfsEjectService(fake.Sys());
    std::vector<platform::UsbDevice> devices{platform::UsbDevice{}};
    EXPECT_FALSE(eject->PresentDevices(devices));
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ENOENT));

    fake.AddUsbDevice("1-4", "9e4b", "0104");
    auto backend = platform::CreateLinuxDriveBackend(fake.Sys(), fake.Dev(), fake.Table());
    ASSERT_NE(backend->Eject(), nullptr);
    ASSERT_TRUE(backend->Eject()->PresentDevices(devices));
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].HardwareId, "USB\\VID_9e4b&PID_0104&REV_0100");
}

TEST(SysfsEject, TheDisksOfAUsbDeviceAreTheBlockDisksBelowIt)
{
    FakeSysfs fake;
    const auto two = fake.AddUsbDevice("1-2", "9e4b", "0104");
    const auto three = fake.AddUsbDevice("1-3", "9e4b", "0104");
    fake.AddUsbDevice("1-4", "9e4b", "0104");
    fake.AddUsbDisk("1-2", "sdc", 6, true, 1);
    fake.AddUsbDisk("1-2", "sdb", 5, true, 0);
    fake.AddUsbDisk("1-3", "sdd", 7, true);
    fake.AddDisk("sda", 1, false, FakeSysfs::Bus::Ata);
    using platform::linux_drives::DisksOfUsbDevice;
    const std::string sys = fake.Sys();
    EXPECT_EQ(DisksOfUsbDevice(sys, std::filesystem::canonical(two).string()), (std::vector<std::string>{"sdb", "sdc"}));
    EXPECT_EQ(DisksOfUsbDevice(sys, std::filesystem::canonical(three).string()), std::vector<std::string>{"sdd"});
    EXPECT_TRUE(DisksOfUsbDevice(sys, std::filesystem::canonical(fake.Sys()).string() +
                                          "/devices/pci0000:00/0000:00:14.0/usb1/1-4").empty());
    // "1-2" is no folder above "1-20".
    fake.AddUsbDevice("1-20", "9e4b", "0104");
    fake.AddUsbDisk("1-20", "sde", 8, true);
    EXPECT_EQ(DisksOfUsbDevice(sys, std::filesystem::canonical(two).string()), (std::vector<std::string>{"sdb", "sdc"}));
}

// The hold for a removal takes the lock a run takes on every disk of the device (its SCSI
// generic node and its disk node) without waiting: a device that another program holds on any
// of them, even shared, is not held (Eject All passes it over); the hold keeps every other
// program off each disk until it goes.
TEST(SysfsEject, TheHoldForARemovalLocksEveryDiskOfTheDeviceAsARunDoes)
{
    platform::FakeClock clock;
    platform::ScopedClock useClock(clock);
    FakeSysfs fake;
    fake.AddUsbDevice("1-2", "9e4b", "0104");
    fake.AddUsbDevice("1-3", "9e4b", "0104");   // no disk: nothing to lock
    fake.AddUsbDisk("1-2", "sdb", 5, true, 0);
    fake.AddUsbDisk("1-2", "sdc", 6, true, 1);
    fake.AddScsiGeneric("sdb", "sg2");
    auto backend = platform::CreateLinuxDriveBackend(fake.Sys(), fake.Dev(), fake.Table());
    platform::IEjectService* eject = backend->Eject();
    ASSERT_NE(eject, nullptr);
    std::vector<platform::UsbDevice> devices;
    ASSERT_TRUE(eject->PresentDevices(devices));
    ASSERT_EQ(devices.size(), 2u);
    auto otherCanLock = [](const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const bool taken = fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) == 0;
        ::close(fd);
        return taken;
    };
    const std::vector<std::string> nodes{fake.Dev() + "/sg2", fake.Dev() + "/sdb", fake.Dev() + "/sdc"};

    platform::RemovalHold hold;
    ASSERT_TRUE(eject->HoldForRemoval(devices[0], hold));
    EXPECT_EQ(hold.size(), 2u);
    for (const std::string& node : nodes)
        EXPECT_FALSE(otherCanLock(node)) << node;
    hold.clear();
    for (const std::string& node : nodes)
        EXPECT_TRUE(otherCanLock(node)) << node;
    platform::RemovalHold none;
    EXPECT_TRUE(eject->HoldForRemoval(devices[1], none));
    EXPECT_TRUE(none.empty());

    // Another program on any node of either disk, exclusive or shared: not held, at once.
    for (const std::string& node : nodes)
        for (int operation : {LOCK_EX, LOCK_SH}) {
            SCOPED_TRACE(node + (operation == LOCK_EX ? " exclusive" : " shared"));
            const int other = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(::flock(other, operation | LOCK_NB), 0);
            const uint64_t slept = clock.TotalSlept();
            EXPECT_FALSE(eject->HoldForRemoval(devices[0], hold));
            EXPECT_TRUE(hold.empty());
            EXPECT_EQ(clock.TotalSlept(), slept) << "no wait";
            ::close(other);
            for (const std::string& n : nodes)
                EXPECT_TRUE(otherCanLock(n)) << n << " left locked";
        }
}

// A stand-in for the disk service: records what it was asked and answers as told.
class FakePowerOff : public platform::linux_drives::IDrivePowerOff {
public:
    bool PowerOff(const std::string& disk, std::string& why) override
    {
        Asked.push_back(disk);
        if (!Refuse.empty())
            why = Refuse;
        return Refuse.empty();
    }
    std::vector<std::string> Asked;
    std::string Refuse;
};

// Runs `body` in a child process as a user without privileges (root gives its rights away
// first: the refusal the test needs is the kernel's own, not a mode bit root would pass by) and
// answers its exit status.
int AsAnOrdinaryUser(const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return 101;
    return WEXITSTATUS(status);
}

// Without the right to write "remove" (an operator, not root), the device goes through the disk
// service's power-off of its first disk; when that is refused too, or there is no service or no
// disk, the removal fails and says why.
TEST(SysfsEject, WithoutTheRightToRemoveTheDiskServicePowersTheDriveOff)
{
    FakeSysfs fake;
    fake.AddUsbDevice("1-2", "9e4b", "0104");
    fake.AddUsbDevice("1-3", "9e4b", "0104");   // no disk
    fake.AddUsbDisk("1-2", "sdc", 6, true, 1);
    fake.AddUsbDisk("1-2", "sdb", 5, true, 0);
    for (const char* d : {"1-2", "1-3"})
        ASSERT_EQ(::chmod((fake.Sys() + "/devices/pci0000:00/0000:00:14.0/usb1/" + d + "/remove").c_str(), 0444), 0);
    const std::string removeAt = std::filesystem::canonical(fake.Sys()).string() + "/devices/pci0000:00/0000:00:14.0/usb1/";

    const int status = AsAnOrdinaryUser([&]() -> int {
        int failures = 0;
        auto check = [&](bool ok, const std::string& what) {
            if (!ok) {
                std::cerr << "failed: " << what << "\n";
                ++failures;
            }
        };
        auto powerOff = std::make_shared<FakePowerOff>();
        auto eject = platform::linux_drives::CreateSysfsEjectService(fake.Sys(), powerOff);
        std::vector<platform::UsbDevice> devices;
        check(eject->PresentDevices(devices) && devices.size() == 2, "the two devices listed");
        if (devices.size() != 2)
            return 1;
        // Powered off through the service, by the device's first disk.
        check(eject->RemoveDevice(devices[0]), "removal through the disk service");
        check(powerOff->Asked == std::vector<std::string>{"sdb"}, "the first disk asked for");
        check(eject->LastRefusal().empty(), "no refusal after a success");
        check(Contents(removeAt + "1-2/remove").empty(), "remove left unwritten");
        // A device without a disk.
        check(!eject->RemoveDevice(devices[1]), "no disk: refused");
        check(GetLastError() == EACCES, "the last error is the write's");
        check(eject->LastRefusal() == "writing " + removeAt + "1-3/remove failed (Permission denied), and the device "
                                      "has no disk whose drive the disk service could power off",
              "no disk: " + eject->LastRefusal());
        // The service refuses.
        powerOff->Refuse = "Not authorized";
        check(!eject->RemoveDevice(devices[0]), "service refusal: refused");
        check(eject->LastRefusal() == "writing " + removeAt + "1-2/remove failed (Permission denied), and powering "
                                      "off the drive of sdb failed: Not authorized",
              "service refusal: " + eject->LastRefusal());
        // No service at all.
        auto alone = platform::linux_drives::CreateSysfsEjectService(fake.Sys());
        check(!alone->RemoveDevice(devices[0]), "no service: refused");
        check(alone->LastRefusal() == "writing " + removeAt + "1-2/remove failed (Permission denied), and no disk "
                                      "service is there to power the drive off",
              "no service: " + alone->LastRefusal());
        return failures;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
