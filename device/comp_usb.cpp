#include "device/comp_usb.h"

#include <exception>
#include <string>

#include "platform/lasterror.h"
#include "platform/messages.h"

namespace {
// Reported when there is no main loop to watch the notifications (the platform's
// ERROR_CALL_NOT_IMPLEMENTED).
constexpr uint32_t ErrorNoMainLoop = 120;
} // namespace

TComponentUSB::TComponentUSB() { RegisterUsbNotification(); }

TComponentUSB::~TComponentUSB()
{
    if (FRegistry != nullptr)
        FRegistry->Unwatch(FWatchId);
    FNotify.reset();
}

void TComponentUSB::RegisterUsbNotification()
{
    std::unique_ptr<platform::IVolumeNotifier> notifier = platform::Drives().CreateVolumeNotifier();
    platform::IFdWatchRegistry* registry = platform::FdWatchRegistry();
    if (notifier && registry == nullptr)
        SetLastError(ErrorNoMainLoop);
    if (!notifier || registry == nullptr) {
        ShowMessage("The Error Code: " + std::to_string(GetLastError()));
        return;
    }
    FNotify = std::move(notifier);
    FRegistry = registry;
    FWatchId = registry->Watch(FNotify->Fd(), [this] { WMDeviceChange(); });
    FRegistered = true;
}

void TComponentUSB::WMDeviceChange()
{
    std::vector<platform::VolumeEvent> events;
    try {
        events = FNotify->Read();
    } catch (const std::exception& e) {
        ShowException(e);
        return;
    }
    for (platform::VolumeEvent event : events)
        Fire(event == platform::VolumeEvent::Arrival ? OnUSBArrival : OnUSBRemove);
}

// An exception from a handler is shown as the application shows any escaped exception; the
// component goes on with the next event.
void TComponentUSB::Fire(TUsbNotifyEvent event)
{
    // A copy: the handler may rebind the event while it runs.
    if (!event)
        return;
    try {
        event(this);
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowExceptionMessage("Unknown exception");
    }
}
