// The device node the vendor commands of a disk go through.
//
// The SCSI generic node of the disk (<dev>/sgN, found in sysfs as the one entry of
// <sysfs>/block/<disk>/device/scsi_generic/) takes any command from whoever may open it for
// reading and writing, so a udev rule that gives a group that access is all a station needs.
// The whole-disk node (<dev>/sdX) filters the commands: its vendor commands (operation code
// 0xFF) need CAP_SYS_RAWIO. The disk's node is the fall-back where the sg driver is missing
// (module not loaded, no node made): there the vendor commands fail with EPERM unless the
// program runs as root.
#pragma once
#include <string>
#include <vector>

#include "platform/device_lock.h"

namespace platform::linux_drives {

// The name of the disk's SCSI generic device ("sg2"), or "" when sysfs lists none. Takes the
// one entry "sgN" of <sysfsRoot>/block/<disk>/device/scsi_generic/, or an entry
// "scsi_generic:sgN" of <sysfsRoot>/block/<disk>/device/ (the older layout).
std::string ScsiGenericName(const std::string& sysfsRoot, const std::string& disk);

// The node to open for the disk: <devRoot>/sgN when sysfs names one and the node is there,
// else <devRoot>/<disk>. `usedGeneric` says which.
std::string PassThroughNode(const std::string& sysfsRoot, const std::string& devRoot, const std::string& disk,
                            bool& usedGeneric);

// The files of the disk's lock (platform/device_lock.h), in the order they are taken: the
// pass-through node `node` (read-write), then the whole-disk node <devRoot>/<disk> where it is
// another, through a descriptor opened only for reading (one opened for writing makes udev
// probe the disk again when it closes). Every program of the station locks a disk through
// these, its runs and Eject All alike.
std::vector<DeviceLockFile> DiskLockFiles(const std::string& node, const std::string& devRoot, const std::string& disk);

} // namespace platform::linux_drives
