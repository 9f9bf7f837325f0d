#include "console/station/eject.h"

#include <vector>

#include "platform/drives.h"
#include "platform/strings.h"

const char* const kEjectHardwareIdPrefix = "USB\\VID_9E4B&PID_0104";

bool EjectDevices(const std::string& prefix, uint8_t& deviceCount)
{
    platform::IEjectService* eject = platform::Drives().Eject();
    std::vector<platform::UsbDevice> devices;
    if (eject == nullptr || !eject->PresentDevices(devices))
        return false;
    bool failed = false;
    for (const platform::UsbDevice& device : devices) {
        if (!device.HasHardwareId)
            break;
        if (UpperCase(device.HardwareId).compare(0, prefix.size(), prefix) != 0)
            continue;
        failed = !eject->RemoveDevice(device);
        deviceCount--;
        if (failed || deviceCount == 0)
            break;
    }
    return failed;
}
