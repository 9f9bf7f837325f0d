/*
 * Answers for one drive letter only. Open hands out rising handle ids, and PassThrough sends
 * requests on open handles straight to the device, which gives the error number when it fails.
 */
#include "tests/support/sim_drive/direct_sim_drive.h"

#include "platform/lasterror.h"

namespace testsupport {

uint32_t DirectSimDrive::DriveType(char letter)
{
    return letter == letter_ ? platform::DRIVE_REMOVABLE : platform::DRIVE_NO_ROOT_DIR;
}

platform::DeviceHandle DirectSimDrive::Open(const std::string& devicePath)
{
    // Any other letter fails with error 2.
    if (platform::DeviceLetter(devicePath) != letter_) {
        SetLastError(2);
        return platform::DeviceHandle::None();
    }
    open_.insert(next_);
    return platform::DeviceHandle(next_++);
}

bool DirectSimDrive::PassThrough(platform::DeviceHandle handle, platform::ScsiRequest& request)
{
    // A closed or never-opened handle fails with 6 before the device sees the request.
    if (open_.count(handle.Id()) == 0) {
        SetLastError(6);
        return false;
    }
    uint32_t error = 0;
    if (!device_.Execute(request, error)) {
        SetLastError(error);
        return false;
    }
    return true;
}

} // namespace testsupport
