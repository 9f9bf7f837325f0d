/*
 * Implements eject through sysfs. SysfsEject lists the USB devices under bus/usb/devices, locks
 * the disks below a chosen device, and removes the device by writing its remove attribute. When
 * that write is refused for lack of rights, it falls back to an IDrivePowerOff. DisksOfUsbDevice
 * connects devices to disks by resolving each block disk's sysfs link and keeping the disks whose
 * real path lies under the device's resolved path. RemoveDevice records its reason in refusal_,
 * which LastRefusal returns until the next RemoveDevice call.
 */
#include "platform/linux/usb_eject.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/device_lock.h"
#include "platform/lasterror.h"
#include "platform/linux/block_disks.h"
#include "platform/linux/device_node.h"
#include "platform/system_error.h"

namespace platform::linux_drives {
namespace fs = std::filesystem;

namespace {

// An ID attribute: its first line, which must be four hexadecimal digits.
bool ReadIdAttribute(const fs::path& path, std::string& value)
{
    std::ifstream in(path);
    // The 8-byte buffer takes at most 7 characters, so getline fails on a longer first line and
    // the attribute is refused. For example, "0781" passes, while "781" and "07g1" fail the length
    // or digit test.
    char line[8] = {};
    if (!in || !in.getline(line, sizeof line))
        return false;
    value = line;
    return value.size() == 4 && std::all_of(value.begin(), value.end(), [](char c) { return std::isxdigit(c) != 0; });
}

class SysfsEject : public IEjectService {
public:
    SysfsEject(std::string sysfsRoot, std::shared_ptr<IDrivePowerOff> powerOff, std::string devRoot)
        : root_(std::move(sysfsRoot)), devRoot_(std::move(devRoot)), powerOff_(std::move(powerOff))
    {
    }

    bool PresentDevices(std::vector<UsbDevice>& devices) override
    {
        devices.clear();
        std::error_code ec;
        fs::directory_iterator it(fs::path(root_) / "bus" / "usb" / "devices", ec);
        if (ec) {
            SetLastError(static_cast<uint32_t>(ec.value()));
            return false;
        }
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) {
                SetLastError(static_cast<uint32_t>(ec.value()));
                return false;
            }
            // Interface entries such as "1-1:1.0" are skipped, while device entries such as "1-1"
            // or "usb1" are kept.
            if (it->path().filename().string().find(':') != std::string::npos)
                continue;
            // A device that went away since the folder was read has no path left.
            const fs::path dir = fs::canonical(it->path(), ec);
            if (ec) {
                ec.clear();
                continue;
            }
            UsbDevice device;
            device.Path = dir.string();
            std::string vendor, product, revision;
            // The && stops at the first unreadable or malformed attribute, so a device has an ID
            // only when all three attributes read as four hex digits.
            device.HasHardwareId = ReadIdAttribute(dir / "idVendor", vendor) &&
                                   ReadIdAttribute(dir / "idProduct", product) &&
                                   ReadIdAttribute(dir / "bcdDevice", revision);
            if (device.HasHardwareId)
                device.HardwareId = UsbHardwareId(vendor, product, revision);
            devices.push_back(std::move(device));
        }
        // Sorting by resolved path makes the order independent of the order in which the folder
        // was listed.
        std::sort(devices.begin(), devices.end(),
                  [](const UsbDevice& a, const UsbDevice& b) { return a.Path < b.Path; });
        return true;
    }

    bool HoldForRemoval(const UsbDevice& device, RemovalHold& hold) override
    {
        // The hold is emptied first, and again on refusal, so a failed call leaves no locks held
        // on part of a device.
        hold.clear();
        for (const std::string& disk : DisksOfUsbDevice(root_, device.Path)) {
            bool generic = false;
            const std::string node = PassThroughNode(root_, devRoot_, disk, generic);
            // The wait of 0 means a disk in use fails at once instead of blocking the eject.
            DeviceLockResult locked = TakeDeviceLock(DiskLockFiles(node, devRoot_, disk), DeviceLockMode::Exclusive, 0);
            if (locked.InUse) {
                hold.clear();
                return false;
            }
            if (locked.Hold)
                hold.push_back(std::move(locked.Hold));
        }
        return true;
    }

    bool RemoveDevice(const UsbDevice& device) override
    {
        // Cleared at the start, so a successful write leaves LastRefusal empty.
        refusal_.clear();
        const std::string attribute = device.Path + "/remove";
        const int error = WriteRemove(attribute);
        if (error == 0)
            return true;
        SetLastError(static_cast<uint32_t>(error));
        refusal_ = "writing " + attribute + " failed (" + SystemErrorText(error) + ")";
        // Without the right to write the attribute: the disk service, which may.
        if (error != EACCES && error != EPERM && error != EROFS)
            return false;
        if (!powerOff_) {
            refusal_ += ", and no disk service is there to power the drive off";
            return false;
        }
        // The disks are found again from the device path. Only the first one in kernel-name order
        // is handed to the service, which takes the whole device off the bus.
        const std::vector<std::string> disks = DisksOfUsbDevice(root_, device.Path);
        if (disks.empty()) {
            refusal_ += ", and the device has no disk whose drive the disk service could power off";
            return false;
        }
        std::string why;
        if (powerOff_->PowerOff(disks.front(), why)) {
            // Success through the service drops the write failure from the refusal text.
            refusal_.clear();
            return true;
        }
        refusal_ += ", and powering off the drive of " + disks.front() + " failed: " + why;
        return false;
    }

    std::string LastRefusal() const override { return refusal_; }

private:
    // Writes "1" to the attribute; 0 or the errno of the failure.
    static int WriteRemove(const std::string& attribute)
    {
        // O_NOFOLLOW refuses a symlink in place of the attribute.
        const int fd = ::open(attribute.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            return errno;
        const bool written = ::write(fd, "1", 1) == 1;
        // A failed or short write that left errno at 0 is still a failure, reported as EIO.
        const int error = written ? 0 : (errno != 0 ? errno : EIO);
        ::close(fd);
        return error;
    }

    std::string root_;
    std::string devRoot_;
    std::shared_ptr<IDrivePowerOff> powerOff_;
    std::string refusal_;
};

} // namespace

std::vector<std::string> DisksOfUsbDevice(const std::string& sysfsRoot, const std::string& usbDevicePath)
{
    std::vector<std::string> disks;
    // The trailing slash keeps a device such as .../1-1 from matching the disks of a sibling such
    // as .../1-10.
    const std::string below = usbDevicePath + "/";
    for (const BlockDisk& disk : ScanBlockDisks(sysfsRoot)) {
        std::error_code ec;
        // A disk whose link cannot be resolved, for example one removed during the scan, is left
        // out.
        const fs::path resolved = fs::canonical(fs::path(sysfsRoot) / "block" / disk.Name, ec);
        if (!ec && resolved.string().compare(0, below.size(), below) == 0)
            disks.push_back(disk.Name);
    }
    return disks;   // in kernel-name order, as the scan gives them
}

std::unique_ptr<IEjectService> CreateSysfsEjectService(const std::string& sysfsRoot,
                                                       std::shared_ptr<IDrivePowerOff> powerOff,
                                                       const std::string& devRoot)
{
    return std::make_unique<SysfsEject>(sysfsRoot, std::move(powerOff), devRoot);
}

} // namespace platform::linux_drives
