/*
 * Holds the process-wide drive backend and small helpers over SCSI requests and device paths.
 * Drives() reads an atomic pointer that SetDriveBackend stores, and falls back to a built-in
 * backend without drives when none is set, so a caller always gets a usable backend. The caller of
 * SetDriveBackend must keep its object alive while it is installed.
 */
#include "platform/drives.h"

#include <atomic>

#include "platform/lasterror.h"

namespace platform {
namespace {

// Windows' ERROR_FILE_NOT_FOUND and ERROR_INVALID_HANDLE numbers are what a failed open or
// request reports when no backend is installed.
class NoDrives : public IDriveBackend {
public:
    uint32_t LogicalDrives() override { return 0; }
    uint32_t DriveType(char) override { return DRIVE_NO_ROOT_DIR; }
    DeviceHandle Open(const std::string&) override
    {
        SetLastError(2);
        return DeviceHandle::None();
    }
    void Close(DeviceHandle) override {}
    bool PassThrough(DeviceHandle, ScsiRequest&) override
    {
        SetLastError(6);
        return false;
    }
    std::unique_ptr<IVolumeNotifier> CreateVolumeNotifier() override
    {
        SetLastError(120);
        return nullptr;
    }
};

NoDrives noDrives;
std::atomic<IDriveBackend*> current{nullptr};

} // namespace

IDriveBackend& Drives()
{
    IDriveBackend* b = current.load();
    return b ? *b : noDrives;
}

void SetDriveBackend(IDriveBackend* backend) { current.store(backend); }

std::string UsbHardwareId(const std::string& vendor, const std::string& product, const std::string& revision)
{
    return "USB\\VID_" + vendor + "&PID_" + product + "&REV_" + revision;
}

bool FailedWithoutData(const ScsiRequest& request)
{
    // The status byte's code lies in bits 1..5; the others are reserved.
    return request.Direction == DataDirection::In && request.DataLength > 0 &&
           (request.ScsiStatus & 0x3E) == ScsiStatusCheckCondition && request.Transferred == 0;
}

// Example: a data-in request of 512 bytes that moved 100 is short, while one that moved all 512 is
// not; a data-out request or one with no buffer never is.
bool ShortDataIn(const ScsiRequest& request)
{
    return request.Direction == DataDirection::In && request.DataLength > 0 &&
           request.Transferred < request.DataLength;
}

std::string DevicePath(char letter) { return std::string("\\\\.\\") + letter + ":"; }

// Only six characters pass: two backslashes, a dot, a backslash, a letter and a colon. So "\\.\e:"
// gives 'E', while "\\.\E:\" or "\\.\1:" give 0.
char DeviceLetter(const std::string& path)
{
    if (path.size() != 6 || path.compare(0, 4, "\\\\.\\") != 0 || path[5] != ':')
        return 0;
    char c = path[4];
    if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    return (c >= 'A' && c <= 'Z') ? c : 0;
}

} // namespace platform
