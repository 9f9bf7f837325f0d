// The drive backend of a Linux machine with devices: drives from sysfs with letters, device
// nodes opened for SG_IO pass-through, notifications from udev.
#pragma once
#include <memory>
#include <string>

#include "platform/drives.h"
#include "platform/linux/drive_table.h"
#include "platform/linux/usb_eject.h"

namespace platform {

// Makes the Linux backend. The roots are parameters so that tests can put a small fake tree
// in place of the real ones. Every call of LogicalDrives, DriveType or Open rescans
// <sysfsRoot>/block; a drive opens its SCSI generic node <devRoot>/sgN where sysfs names one
// and the node is there, else <devRoot>/<kernel name> (device_node.h; the fall-back is said
// once per disk on standard error, as it needs root for the vendor commands). The drive letters are the
// machine's table at `tablePath` (the session's own table when not given; an empty path keeps
// them in this process). Eject removes the USB devices of <sysfsRoot>/bus/usb, or where the
// program may not, powers their drives off through `powerOff` (usb_eject.h).
std::unique_ptr<IDriveBackend> CreateLinuxDriveBackend(const std::string& sysfsRoot = "/sys",
                                                       const std::string& devRoot = "/dev",
                                                       const std::string& tablePath = linux_drives::DefaultDriveTablePath(),
                                                       std::shared_ptr<linux_drives::IDrivePowerOff> powerOff = nullptr);

} // namespace platform
