// Whole-disk SCSI block devices as sysfs lists them, with the drive type each one has for
// the station.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform::linux_drives {

struct BlockDisk {
    std::string Name;      // kernel name, e.g. "sdb" (the device node is <dev root>/<Name>)
    uint64_t DiskSeq = 0;  // the kernel's disk sequence number; 0 when the kernel has none
    uint32_t Type = 0;     // DRIVE_REMOVABLE, DRIVE_CDROM or DRIVE_FIXED
    bool operator==(const BlockDisk&) const = default;
};

// The drive type of a SCSI whole disk: "sr" disks are CD-ROMs; an "sd" disk is removable
// when its removable flag is set and it hangs below a USB bus; every other one is fixed.
uint32_t ClassifyDisk(const std::string& name, bool removableFlag, bool onUsb);

// True when one of the components of a resolved sysfs device path (below the sysfs root) is
// a USB bus ("usb1").
bool PathIsOnUsb(const std::string& resolvedPath);

// Lists <sysfsRoot>/block: the whole disks of the SCSI disk ("sd") and CD-ROM ("sr")
// drivers, in kernel-name order. Other block devices (loop, nvme, virtio, mmc...) are not
// drives of the station; partitions never appear at this level. A missing or unreadable
// tree gives an empty list.
std::vector<BlockDisk> ScanBlockDisks(const std::string& sysfsRoot);

} // namespace platform::linux_drives
