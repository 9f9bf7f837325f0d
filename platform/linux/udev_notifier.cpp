/*
 * Wraps a libudev netlink monitor, filtered to block disks, as an IVolumeNotifier.
 * CreateUdevVolumeNotifier builds the context and the monitor, and the notifier owns both until
 * its destructor releases them. Fd gives the monitor's descriptor to wait on; Read drains every
 * waiting message and keeps those that ClassifyUdevEvent maps to an arrival or a removal.
 */
#include "platform/linux/udev_notifier.h"

#include <libudev.h>

#include <cerrno>

#include "platform/lasterror.h"

namespace platform::linux_drives {
namespace {

// A null property from libudev becomes an empty string, which matches none of the names
// ClassifyUdevEvent compares against.
std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

class UdevVolumeNotifier : public IVolumeNotifier {
public:
    UdevVolumeNotifier(udev* context, udev_monitor* monitor) : udev_(context), monitor_(monitor) {}
    ~UdevVolumeNotifier() override
    {
        // The monitor is released before the context it was made from.
        udev_monitor_unref(monitor_);
        udev_unref(udev_);
    }
    UdevVolumeNotifier(const UdevVolumeNotifier&) = delete;
    UdevVolumeNotifier& operator=(const UdevVolumeNotifier&) = delete;

    int Fd() const override { return udev_monitor_get_fd(monitor_); }

    // The monitor's socket does not block: every message waiting is taken.
    std::vector<VolumeEvent> Read() override
    {
        std::vector<VolumeEvent> events;
        // The loop ends when no message is waiting. Each received device is unreferenced whether
        // or not it became an event.
        while (udev_device* dev = udev_monitor_receive_device(monitor_)) {
            auto event = ClassifyUdevEvent(Text(udev_device_get_action(dev)),
                                           Text(udev_device_get_subsystem(dev)),
                                           Text(udev_device_get_devtype(dev)));
            if (event)
                events.push_back(*event);
            udev_device_unref(dev);
        }
        return events;
    }

private:
    udev* udev_;
    udev_monitor* monitor_;
};

} // namespace

std::optional<VolumeEvent> ClassifyUdevEvent(const std::string& action, const std::string& subsystem,
                                             const std::string& devtype)
{
    // The classifier repeats the monitor's subsystem and devtype filter, so the rule also holds
    // when it is called on its own.
    if (subsystem != "block" || devtype != "disk")
        return std::nullopt;
    if (action == "add")
        return VolumeEvent::Arrival;
    if (action == "remove")
        return VolumeEvent::Removal;
    return std::nullopt;
}

std::unique_ptr<IVolumeNotifier> CreateUdevVolumeNotifier()
{
    // errno is cleared before each call so that a failure which sets no errno falls back to ENOMEM
    // or ENODEV instead of a stale value.
    errno = 0;
    udev* context = udev_new();
    if (context == nullptr) {
        SetLastError(errno ? static_cast<uint32_t>(errno) : ENOMEM);
        return nullptr;
    }
    errno = 0;
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    if (monitor == nullptr) {
        // errno is read before udev_unref, which could change it.
        uint32_t err = errno ? static_cast<uint32_t>(errno) : ENODEV;
        udev_unref(context);
        SetLastError(err);
        return nullptr;
    }
    // The filter is added before receiving is enabled. The first negative return, a negated errno,
    // skips the remaining step and becomes the last error after both objects are released.
    int rc = udev_monitor_filter_add_match_subsystem_devtype(monitor, "block", "disk");
    if (rc >= 0)
        rc = udev_monitor_enable_receiving(monitor);
    if (rc < 0) {
        udev_monitor_unref(monitor);
        udev_unref(context);
        SetLastError(static_cast<uint32_t>(-rc));
        return nullptr;
    }
    return std::make_unique<UdevVolumeNotifier>(context, monitor);
}

} // namespace platform::linux_drives
