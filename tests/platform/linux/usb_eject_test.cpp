// The USB devices of sysfs and their removal, on a fake tree.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/lasterror.h"
#include "platform/linux/linux_drives.h"
#include "platform/linux/usb_eject.h"
#include "tests/platform/linux/fake_sysfs.h"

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

} // namespace
