// Volume arrivals and removals from a libudev monitor: the "udev" event source (events after
// udev has handled them, so the device node and sysfs are in place), block subsystem, whole
// disks only.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/drives.h"

namespace platform::linux_drives {

// The event a udev message stands for: "add" of a block "disk" is an arrival, "remove" a
// removal; partitions, other subsystems and other actions ("change", "bind"...) are none.
std::optional<VolumeEvent> ClassifyUdevEvent(const std::string& action, const std::string& subsystem,
                                             const std::string& devtype);

// A monitor on its own udev context. nullptr with the last error set (errno) when it cannot
// be made.
std::unique_ptr<IVolumeNotifier> CreateUdevVolumeNotifier();

} // namespace platform::linux_drives
