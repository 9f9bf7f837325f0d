/*
 * Serves the platform's drive backend from a simulation directory (SimDir). Drive letters and
 * types come from its drive table, and Open or OpenExclusive turn a letter's device into a
 * numbered handle held under the device's node lock. PassThrough runs SCSI requests on the device
 * behind a handle until Close drops it. Volume events are read from the directory's event file,
 * and eject is an unplug. The handle table `handles_`, guarded by `mutex_`, is the only state
 * shared between calls, so the order is open, pass-through any number of times, then close.
 */
#include "sim/backend.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>

#include "platform/device_lock.h"
#include "platform/file_open.h"
#include "platform/files.h"
#include "platform/lasterror.h"
#include "sim/simdir.h"

namespace sim {

namespace {

// Last-error values set through SetLastError when a call below fails; callers read them after a
// false or empty return.
constexpr uint32_t ErrorFileNotFound = 2;
constexpr uint32_t ErrorAccessDenied = 5;
constexpr uint32_t ErrorInvalidHandle = 6;
constexpr uint32_t ErrorNotReady = 21;
constexpr uint32_t ErrorNotConnected = 1167;
constexpr uint32_t ErrorTooManyOpenFiles = 4;

// The file a simulated device is locked through, as a real device's nodes are: made where
// missing, never through a link.
std::vector<platform::DeviceLockFile> NodeLockFiles(const SimDir& dir, const std::string& device)
{
    return {{dir.DeviceNodeLock(device), O_RDWR | O_CREAT | O_NOFOLLOW}};
}
constexpr uint32_t ErrorGeneralFailure = 31;

// Follows the event file: inotify makes Fd() readable when lines were appended, Read() hands
// out the complete lines that came since the last call.
class EventFileNotifier : public platform::IVolumeNotifier {
public:
    explicit EventFileNotifier(std::string path) : path_(std::move(path)) {}
    ~EventFileNotifier() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    // Returns false when inotify cannot be set up or the event file cannot be watched, so a
    // missing event file gives no notifier.
    bool Start()
    {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0)
            return false;
        if (::inotify_add_watch(fd_, path_.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB) < 0)
            return false;
        struct stat st {};
        // Starts at the file's current end, so lines written before Start are never reported; a
        // file that cannot be stat'ed is read from its start.
        offset_ = ::stat(path_.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
        return true;
    }

    int Fd() const override { return fd_; }

    std::vector<platform::VolumeEvent> Read() override
    {
        char buf[4096];
        // Drains the queued inotify events: only their arrival matters, to make Fd() readable, and
        // the lines are read from the file itself.
        while (::read(fd_, buf, sizeof buf) > 0) {
        }
        std::vector<platform::VolumeEvent> events;
        int f = -1;
        try {
            // The file is reopened on each call, so a file replaced under the same path is still
            // followed.
            f = platform::OpenFileForReading(path_);   // a regular file, never waited on
        } catch (const EStreamError&) {
            return events;
        }
        struct stat st {};
        if (::fstat(f, &st) == 0 && static_cast<uint64_t>(st.st_size) < offset_)
            offset_ = 0; // the file was made anew
        std::string text;
        ssize_t n;
        // Reads from offset_ to the end of the file, each pread continuing where the text gathered
        // so far ends.
        while ((n = ::pread(f, buf, sizeof buf, static_cast<off_t>(offset_ + text.size()))) > 0)
            text.append(buf, static_cast<size_t>(n));
        ::close(f);
        // Only complete lines are consumed. With offset_ 10 and new text "arrival E\nrem", offset_
        // moves by 10 and "rem" is read again on the next call once its line ends.
        size_t end = text.rfind('\n');
        if (end == std::string::npos)
            return events;
        offset_ += end + 1;
        std::istringstream lines(text.substr(0, end + 1));
        for (std::string line; std::getline(lines, line);) {
            // Lines are matched by prefix; any other line is skipped without an event.
            if (line.rfind("arrival ", 0) == 0)
                events.push_back(platform::VolumeEvent::Arrival);
            else if (line.rfind("removal ", 0) == 0)
                events.push_back(platform::VolumeEvent::Removal);
        }
        return events;
    }

private:
    std::string path_;
    int fd_ = -1;
    uint64_t offset_ = 0;
};

// Four upper-case hex digits, 0x1A2B giving "1A2B"; the buffer leaves room for the terminating
// zero.
std::string Hex4(uint16_t v)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v);
    return text;
}

// Eject as an unplug: the USB devices are the simulated devices plugged in, listed by name.
class SimEject : public platform::IEjectService {
public:
    explicit SimEject(SimDir& dir) : dir_(dir) {}

    bool PresentDevices(std::vector<platform::UsbDevice>& devices) override
    {
        devices.clear();
        for (const DriveEntry& e : dir_.Drives()) {
            // Each device is listed once, from its LUN 0 entry, so a device that shows both a disk
            // and a CD-ROM drive is not doubled; entries without a device are not USB devices.
            if (e.Device.empty() || e.Lun != 0)
                continue;
            platform::UsbDevice device;
            device.Path = e.Device;
            try {
                const UsbIdentity id = dir_.PresentedUsb(e.Device);
                device.HardwareId = platform::UsbHardwareId(Hex4(id.Vendor), Hex4(id.Product), Hex4(id.Release));
                device.HasHardwareId = true;
            } catch (const std::exception& ex) {
                std::cerr << "mastrel-sim: the USB identity of " << e.Device << ": " << ex.what() << "\n";
            }
            devices.push_back(std::move(device));
        }
        // Sorted by path, so the order does not depend on the drive table's order.
        std::sort(devices.begin(), devices.end(),
                  [](const platform::UsbDevice& a, const platform::UsbDevice& b) { return a.Path < b.Path; });
        return true;
    }

    // The node lock that a run takes on the device (SimDir::DeviceNodeLock).
    bool HoldForRemoval(const platform::UsbDevice& device, platform::RemovalHold& hold) override
    {
        hold.clear();
        if (!dir_.HasDevice(device.Path))
            return true;
        // A zero wait: a device another process holds is reported at once as not removable, rather
        // than waited for.
        platform::DeviceLockResult locked = platform::TakeDeviceLock(
            NodeLockFiles(dir_, device.Path), platform::DeviceLockMode::Exclusive, 0);
        if (locked.InUse)
            return false;
        // The exclusive hold stays in `hold`, so no run in any process can open the device until
        // the caller lets it go.
        if (locked.Hold)
            hold.push_back(std::move(locked.Hold));
        return true;
    }

    bool RemoveDevice(const platform::UsbDevice& device) override
    {
        // An unknown device and a failed unplug both fail with ErrorNotConnected.
        if (dir_.HasDevice(device.Path) && dir_.UnplugDevice(device.Path))
            return true;
        SetLastError(ErrorNotConnected);
        return false;
    }

private:
    SimDir& dir_;
};

class SimDriveBackend : public platform::IDriveBackend {
public:
    explicit SimDriveBackend(const std::string& path) : dir_(path), eject_(dir_) {}

    uint32_t LogicalDrives() override
    {
        uint32_t mask = 0;
        // One bit per drive letter, A as bit 0: drives C and E give 0x14.
        for (const DriveEntry& e : dir_.Drives())
            mask |= 1u << (e.Letter - 'A');
        return mask;
    }

    uint32_t DriveType(char letter) override
    {
        // Lower-case letters are folded, since the drive table is looked up by upper-case letter.
        if (letter >= 'a' && letter <= 'z')
            letter = static_cast<char>(letter - 'a' + 'A');
        auto e = dir_.DriveOf(letter);
        return e ? e->Type : platform::DRIVE_NO_ROOT_DIR;
    }

    platform::DeviceHandle Open(const std::string& devicePath) override
    {
        return OpenDevice(devicePath, platform::DeviceLockMode::Shared);
    }

    platform::DeviceHandle OpenExclusive(const std::string& devicePath) override
    {
        return OpenDevice(devicePath, platform::DeviceLockMode::Exclusive);
    }

    void Close(platform::DeviceHandle handle) override
    {
        // The device is put away (saved by its last holder) before its lock goes.
        std::shared_ptr<platform::DeviceLockHold> hold;
        std::shared_ptr<Device> last;
        // `hold` and `last` are declared before the guard, so they are destroyed after it unlocks:
        // the device is released outside the backend's mutex, then its node lock.
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = handles_.find(handle.Id());
        if (it == handles_.end())
            return;
        hold = std::move(it->second.Hold);
        last = std::move(it->second.Dev); // released after the backend's lock
        handles_.erase(it);
    }

    bool PassThrough(platform::DeviceHandle handle, platform::ScsiRequest& request) override
    {
        // The handle is copied under the mutex and used after it is released. The copied shared
        // pointers keep the device and its lock alive through Execute even if Close runs
        // meanwhile.
        Handle h;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = handles_.find(handle.Id());
            if (it == handles_.end()) {
                SetLastError(ErrorInvalidHandle);
                return false;
            }
            h = it->second;
        }
        auto entry = dir_.DriveOf(h.Letter);
        // The drive entry must still show the same generation, device and LUN as at open; any
        // change since then fails the request.
        if (!entry || entry->Generation != h.Generation || entry->Device != h.Dev->Name() || entry->Lun != h.Lun) {
            SetLastError(ErrorNotConnected);
            return false;
        }
        uint32_t error = 0;
        if (!h.Dev->Execute(request, error, h.Lun)) {
            SetLastError(error);
            return false;
        }
        // The transport rule of the Linux backend: a data-in command that ended in CHECK
        // CONDITION without data fails.
        if (platform::FailedWithoutData(request)) {
            SetLastError(ErrorGeneralFailure);
            return false;
        }
        return true;
    }

    std::unique_ptr<platform::IVolumeNotifier> CreateVolumeNotifier() override
    {
        auto n = std::make_unique<EventFileNotifier>(dir_.EventsFile());
        if (!n->Start()) {
            // A zero errno is reported as 1, so the caller always sees a nonzero last error.
            SetLastError(static_cast<uint32_t>(errno ? errno : 1));
            return nullptr;
        }
        return n;
    }

    platform::IEjectService* Eject() override { return &eject_; }
    bool Simulated() override { return true; }

private:
    // One open handle: the node lock and the device it keeps alive, plus the drive entry's letter,
    // generation and LUN as they were at open, which PassThrough compares.
    struct Handle {
        std::shared_ptr<platform::DeviceLockHold> Hold;
        std::shared_ptr<Device> Dev;
        char Letter = 0;
        uint64_t Generation = 0;
        int Lun = 0;   // 0 the disk, 1 the CD-ROM drive
    };

    // Opens the device behind the letter under its node lock in `mode`, as the machine's
    // backend locks a real device's nodes: a device that another process runs is refused
    // (ErrorDeviceInUse) before this process loads or powers it.
    platform::DeviceHandle OpenDevice(const std::string& devicePath, platform::DeviceLockMode mode)
    {
        // A path that names no drive letter gives 0 and is refused as not found.
        char letter = platform::DeviceLetter(devicePath);
        auto entry = letter ? dir_.DriveOf(letter) : std::nullopt;
        if (!entry) {
            SetLastError(ErrorFileNotFound);
            return platform::DeviceHandle::None();
        }
        if (entry->Device.empty()) {
            SetLastError(ErrorAccessDenied);
            return platform::DeviceHandle::None();
        }
        // The node lock is taken before dir_.Open, so a device another process holds is refused
        // before this process loads its state.
        platform::DeviceLockResult locked = platform::TakeDeviceLock(
            NodeLockFiles(dir_, entry->Device), mode);
        if (!locked.Hold) {
            if (!locked.InUse) {
                // Only a lock that failed for another reason than use is logged, with the
                // directory's own explanation when it has one.
                const std::string problem = dir_.AccessProblem(entry->Device);
                std::cerr << "mastrel-sim: locking " << devicePath << ": "
                          << (problem.empty() ? std::strerror(locked.Error) : problem) << "\n";
            }
            SetLastError(locked.InUse ? platform::ErrorDeviceInUse : ErrorNotReady);
            return platform::DeviceHandle::None();
        }
        std::shared_ptr<Device> device;
        try {
            device = dir_.Open(entry->Device);
        } catch (const ESimBusy&) {
            // Another process keeps the device's state files (a run of another program, or a
            // mastrel-sim command that changes the device): in use, as its nodes' lock says.
            SetLastError(platform::ErrorDeviceInUse);
            return platform::DeviceHandle::None();
        } catch (const std::exception& e) {
            std::cerr << "mastrel-sim: opening " << devicePath << ": " << e.what() << "\n";
            SetLastError(ErrorNotReady);
            return platform::DeviceHandle::None();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // At the cap, returning drops the lock hold and the device just taken, so the refused open
        // keeps nothing.
        if (handles_.size() >= 4096) {
            SetLastError(ErrorTooManyOpenFiles);
            return platform::DeviceHandle::None();
        }
        // Ids start at 1 and are never reused while the backend lives, so a closed handle's id
        // stays unknown.
        int64_t id = next_++;
        handles_[id] = Handle{std::move(locked.Hold), std::move(device), entry->Letter, entry->Generation, entry->Lun};
        return platform::DeviceHandle(id);
    }

    // Declared before `eject_`, which takes a reference to it in the constructor; members are
    // built in this order.
    SimDir dir_;
    SimEject eject_;
    std::mutex mutex_;
    std::map<int64_t, Handle> handles_;
    int64_t next_ = 1;
};

} // namespace

std::unique_ptr<platform::IDriveBackend> MakeDriveBackend(const std::string& simDir)
{
    return std::make_unique<SimDriveBackend>(simDir);
}

} // namespace sim
