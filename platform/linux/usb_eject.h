// Eject on Linux: the USB devices of sysfs and their "remove" attribute, and where the
// program may not write that attribute (it runs as the operator, not root), the system's disk
// service powering the device's drive off, as desktop tools do.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/eject.h"

namespace platform::linux_drives {

// The second way to take a USB device off the system: ask the disk service (UDisks2 on
// D-Bus, platform/linux/udisks2/) to power off the drive of one of the device's disks. The
// service then takes the device off the bus.
class IDrivePowerOff {
public:
    virtual ~IDrivePowerOff() = default;
    // Powers off the drive the block disk `disk` ("sdb") belongs to. False with `why` in words
    // for the operator.
    virtual bool PowerOff(const std::string& disk, std::string& why) = 0;
};

// The block disks of <sysfsRoot>/block that lie below the USB device folder `usbDevicePath`
// (a resolved sysfs path), in kernel-name order.
std::vector<std::string> DisksOfUsbDevice(const std::string& sysfsRoot, const std::string& usbDevicePath);

// The USB devices are the entries of <sysfsRoot>/bus/usb/devices that are devices, not
// interfaces (an interface's name holds a ":"), each under its resolved device path, sorted
// by that path. The hardware ID is built from the idVendor, idProduct and bcdDevice
// attributes (four hexadecimal digits each, as the kernel writes them); a device whose
// attributes cannot be read has none. Removal writes "1" to the device's "remove"
// attribute, which the kernel lets only a privileged process write; it takes the device off
// the bus as an unplug would, until it is plugged in again. When that write is refused for
// want of the right (EACCES, EPERM, EROFS) and `powerOff` is given, the drive of the device's
// first disk is powered off through it instead. When neither works, LastRefusal says why.
// HoldForRemoval locks each disk of the device as a run locks it (its node below `devRoot`
// that carries the commands and its whole-disk node, device_node.h), without waiting.
std::unique_ptr<IEjectService> CreateSysfsEjectService(const std::string& sysfsRoot,
                                                       std::shared_ptr<IDrivePowerOff> powerOff = nullptr,
                                                       const std::string& devRoot = "/dev");

} // namespace platform::linux_drives
