// Removal of USB devices from the system, so that the operator can unplug them safely: in
// place of the platform's device-setup interface (present devices of the USB class, their
// hardware IDs, removal). A drive backend provides it (IDriveBackend::Eject): on Linux the
// USB devices of sysfs and their "remove" attribute, in the simulator an unplug.
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace platform {

class DeviceLockHold;   // device_lock.h

// This process's hold on a device for the time of its removal (its locks, one per disk).
using RemovalHold = std::vector<std::shared_ptr<DeviceLockHold>>;

// A USB device present on the system.
struct UsbDevice {
    // The backend's name of the device (its sysfs device path, the simulated device's name);
    // the list is sorted by it.
    std::string Path;
    // Whether its hardware ID could be read.
    bool HasHardwareId = false;
    // The first hardware ID of the device, "USB\VID_vvvv&PID_pppp&REV_rrrr", with the hex
    // digits as the system gives them (Linux: lower case).
    std::string HardwareId;
};

class IEjectService {
public:
    virtual ~IEjectService() = default;
    // The USB devices present, in a stable order (sorted by Path). False with the last error
    // when the list cannot be read.
    virtual bool PresentDevices(std::vector<UsbDevice>& devices) = 0;
    // Holds the device against other programs for its removal: the lock a run takes on each of
    // its disks (device_lock.h), exclusively and without waiting, kept in `hold` until the
    // caller lets it go after the removal. False, with nothing held, when another program
    // holds a disk of the device, even shared (another station's run, the viewer's query, the
    // simulator's produce): that device is not removed under it. A disk that cannot be locked
    // for another reason (its node not open to this user) does not stop the removal; the
    // system decides whether it may go.
    virtual bool HoldForRemoval(const UsbDevice& device, RemovalHold& hold) = 0;
    // Removes the device from the system logically, as if it had been unplugged. False with
    // the last error when the system refuses (without the right to, the device gone, a root
    // hub).
    virtual bool RemoveDevice(const UsbDevice& device) = 0;
    // Why the last RemoveDevice that failed was refused, in words for the operator ("" when
    // the service cannot say more than the last error).
    virtual std::string LastRefusal() const { return {}; }
};

// "USB\VID_vvvv&PID_pppp&REV_rrrr" from the three ID texts as given.
std::string UsbHardwareId(const std::string& vendor, const std::string& product, const std::string& revision);

} // namespace platform
