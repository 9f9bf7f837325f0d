/*
 * Ejects the controller's USB devices through the drive backend's eject service and turns a
 * refused removal into the operator's message. EjectDevices walks the present devices, holds and
 * removes each one whose hardware ID matches, and on a failure builds its text through
 * EjectRefusalText.
 */
#include "console/station/eject.h"

#include <vector>

#include "console/texts/station_texts.h"
#include "platform/drives.h"
#include "platform/lasterror.h"
#include "platform/strings.h"

const char* const kEjectHardwareIdPrefix = "USB\\VID_9E4B&PID_0104";

bool EjectDevices(const std::string& prefix, uint8_t& deviceCount, std::string* refusal)
{
    platform::IEjectService* eject = platform::Drives().Eject();
    std::vector<platform::UsbDevice> devices;
    // No service or no readable list means nothing is tried and false comes back.
    if (eject == nullptr || !eject->PresentDevices(devices))
        return false;
    bool failed = false;
    for (const platform::UsbDevice& device : devices) {
        if (!device.HasHardwareId)
            break;
        if (UpperCase(device.HardwareId).compare(0, prefix.size(), prefix) != 0)
            continue;
        // A device that another program works on stays: its hold is kept through the removal,
        // so no program starts on it meanwhile.
        platform::RemovalHold hold;
        if (!eject->HoldForRemoval(device, hold))
            continue;
        failed = !eject->RemoveDevice(device);
        hold.clear();
        if (failed && refusal != nullptr)
            *refusal = EjectRefusalText(eject->LastRefusal(), GetLastError());
        // The count is unsigned 8-bit, so a count of 0 becomes 255 here and at most 255 devices go
        // before the count ends the search.
        deviceCount--;
        if (failed || deviceCount == 0)
            break;
    }
    return failed;
}

std::string EjectRefusalText(const std::string& refusal, uint32_t lastError)
{
    return std::string(Texts().EjectRefused) + (refusal.empty() ? "error " + std::to_string(lastError) : refusal) + ".";
}
