// Powering off a USB disk's drive through UDisks2 on the system bus, as desktop tools do: the
// disk service may take a device off the bus where the operator's program may not. The block
// object of the disk (/org/freedesktop/UDisks2/block_devices/<disk>) names its drive (property
// "Drive" of org.freedesktop.UDisks2.Block); the drive's org.freedesktop.UDisks2.Drive.PowerOff
// does the rest (the service's policy decides whether the operator may).
#pragma once
#include <memory>
#include <string>

#include "platform/linux/usb_eject.h"

namespace platform {

// `busAddress`: the D-Bus address to use ("" for the system bus; tests give a private bus).
// Each call waits for the service's answer at most `timeoutMs` milliseconds.
std::shared_ptr<linux_drives::IDrivePowerOff> CreateUDisks2PowerOff(const std::string& busAddress = "",
                                                                    int timeoutMs = 30000);

} // namespace platform
