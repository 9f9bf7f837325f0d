// The simulated drive backend: the platform's drives, device handles, SCSI pass-through and
// volume notifications served from a simulation directory (see sim/simdir.h). The programs
// install it when MASTREL_SIM names a simulation directory.
//
// Drive letters and types come from the drive table; opening "\\.\E:" takes the device that
// is plugged in as E (it stays held by this process until its last handle is closed, and is
// powered on for its current plug). A request on a handle whose device has been unplugged
// since fails with the last error 1167 (ERROR_DEVICE_NOT_CONNECTED). An open of a device that
// another process holds, by its node lock or by its state files (SimDir::Open's ESimBusy),
// fails with ErrorDeviceInUse, as a real device another program holds. Volume notifications
// follow the event file with inotify, so a plug by another process (mastrel-sim plug) is seen.
#pragma once
#include <memory>
#include <string>

#include "platform/drives.h"

namespace sim {

std::unique_ptr<platform::IDriveBackend> MakeDriveBackend(const std::string& simDir);

} // namespace sim
