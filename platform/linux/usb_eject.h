// Eject on Linux: the USB devices of sysfs and their "remove" attribute.
#pragma once
#include <memory>
#include <string>

#include "platform/eject.h"

namespace platform::linux_drives {

// The USB devices are the entries of <sysfsRoot>/bus/usb/devices that are devices, not
// interfaces (an interface's name holds a ":"), each under its resolved device path, sorted
// by that path. The hardware ID is built from the idVendor, idProduct and bcdDevice
// attributes (four hexadecimal digits each, as the kernel writes them); a device whose
// attributes cannot be read has none. Removal writes "1" to the device's "remove"
// attribute, which the kernel lets only a privileged process write; it takes the device off
// the bus as an unplug would, until it is plugged in again.
std::unique_ptr<IEjectService> CreateSysfsEjectService(const std::string& sysfsRoot);

} // namespace platform::linux_drives
