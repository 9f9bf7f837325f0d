#include "platform/linux/linux_drives.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <map>
#include <set>
#include <memory>
#include <mutex>

#include "platform/device_lock.h"
#include "platform/lasterror.h"
#include "platform/linux/block_disks.h"
#include "platform/linux/device_node.h"
#include "platform/linux/drive_letters.h"
#include "platform/linux/drive_table.h"
#include "platform/linux/sg_io.h"
#include "platform/linux/udev_notifier.h"
#include "platform/linux/usb_eject.h"

namespace platform {
namespace {

using linux_drives::DriveLetters;

// An opened device node. A request holds it while it runs, so a Close on another thread
// cannot close the descriptor under the request (whose number the next open could reuse for
// another device); the node is closed when the last holder lets go.
// It keeps this process's hold on the device's lock (device_lock.h) for as long.
class OpenNode {
public:
    OpenNode(int fd, std::shared_ptr<DeviceLockHold> hold) : fd_(fd), hold_(std::move(hold)) {}
    ~OpenNode() { ::close(fd_); }
    OpenNode(const OpenNode&) = delete;
    OpenNode& operator=(const OpenNode&) = delete;
    int Fd() const { return fd_; }

private:
    int fd_;
    std::shared_ptr<DeviceLockHold> hold_;   // dropped after the node is closed
};

class LinuxDriveBackend : public IDriveBackend {
public:
    LinuxDriveBackend(std::string sysfsRoot, std::string devRoot, std::string tablePath,
                      std::shared_ptr<linux_drives::IDrivePowerOff> powerOff)
        : sysfsRoot_(std::move(sysfsRoot)), devRoot_(std::move(devRoot)),
          eject_(linux_drives::CreateSysfsEjectService(sysfsRoot_, std::move(powerOff), devRoot_)),
          table_(std::move(tablePath))
    {
    }

    uint32_t LogicalDrives() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return RescanLocked().Mask();
    }

    uint32_t DriveType(char letter) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto disk = RescanLocked().DiskAt(letter);
        return disk ? disk->Type : DRIVE_NO_ROOT_DIR;
    }

    DeviceHandle Open(const std::string& devicePath) override { return OpenNodeOf(devicePath, DeviceLockMode::Shared); }

    DeviceHandle OpenExclusive(const std::string& devicePath) override
    {
        return OpenNodeOf(devicePath, DeviceLockMode::Exclusive);
    }

    void Close(DeviceHandle handle) override
    {
        std::shared_ptr<OpenNode> node;   // closed here, outside the lock, unless in use
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = handles_.find(handle.Id());
        if (it == handles_.end())
            return;
        node = std::move(it->second);
        handles_.erase(it);
    }

    bool PassThrough(DeviceHandle handle, ScsiRequest& request) override
    {
        std::shared_ptr<OpenNode> node;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = handles_.find(handle.Id());
            if (it != handles_.end())
                node = it->second;
        }
        if (!node) {
            SetLastError(EBADF);
            return false;
        }
        // The request runs without the lock: it may take its whole time-out, and other
        // ports' requests go on meanwhile.
        return linux_drives::SendSgIo(node->Fd(), request);
    }

    std::unique_ptr<IVolumeNotifier> CreateVolumeNotifier() override
    {
        return linux_drives::CreateUdevVolumeNotifier();
    }

    IEjectService* Eject() override { return eject_.get(); }

private:
    // Opens the node the commands of the drive go through, under the device's lock in `mode`:
    // first on that node, then on the whole-disk node where it is another (where this user
    // may not open the disk node, the first lock stands alone).
    DeviceHandle OpenNodeOf(const std::string& devicePath, DeviceLockMode mode)
    {
        char letter = DeviceLetter(devicePath);
        std::string path;
        std::vector<DeviceLockFile> files;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto disk = letter ? RescanLocked().DiskAt(letter) : std::nullopt;
            if (!disk) {
                SetLastError(ENOENT);
                return DeviceHandle::None();
            }
            // The SCSI generic node where there is one: it carries the vendor commands for
            // whoever may open it read-write (device_node.h).
            bool generic = false;
            path = linux_drives::PassThroughNode(sysfsRoot_, devRoot_, disk->Name, generic);
            files = linux_drives::DiskLockFiles(path, devRoot_, disk->Name);
            if (!generic && disk->Type != DRIVE_CDROM && toldNoGeneric_.insert(disk->Name).second)
                std::cerr << "No SCSI generic node for " << disk->Name << " (is the sg module loaded?): the vendor "
                          << "commands go to " << path << ", which lets only root or CAP_SYS_RAWIO send them.\n";
        }
        DeviceLockResult locked = TakeDeviceLock(files, mode);
        if (!locked.Hold) {
            SetLastError(locked.InUse ? ErrorDeviceInUse : static_cast<uint32_t>(locked.Error));
            return DeviceHandle::None();
        }
        // Shared within the process: never O_EXCL, so identity tests can open a drive a
        // worker is using.
        int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            SetLastError(static_cast<uint32_t>(errno));
            return DeviceHandle::None();
        }
        auto node = std::make_shared<OpenNode>(fd, std::move(locked.Hold));
        std::lock_guard<std::mutex> lock(mutex_);
        int64_t id = nextId_++;
        handles_[id] = std::move(node);
        return DeviceHandle(id);
    }

    // The machine's letters after a fresh scan.
    const DriveLetters& RescanLocked()
    {
        return table_.Update([this] { return linux_drives::ScanBlockDisks(sysfsRoot_); });
    }

    std::string sysfsRoot_;
    std::string devRoot_;
    std::unique_ptr<IEjectService> eject_;
    std::mutex mutex_;
    linux_drives::SharedDriveTable table_;
    std::map<int64_t, std::shared_ptr<OpenNode>> handles_;
    std::set<std::string> toldNoGeneric_;   // disks already said to have no sg node
    int64_t nextId_ = 0;
};

} // namespace

std::unique_ptr<IDriveBackend> CreateLinuxDriveBackend(const std::string& sysfsRoot,
                                                       const std::string& devRoot,
                                                       const std::string& tablePath,
                                                       std::shared_ptr<linux_drives::IDrivePowerOff> powerOff)
{
    return std::make_unique<LinuxDriveBackend>(sysfsRoot, devRoot, tablePath, std::move(powerOff));
}

} // namespace platform
