// TComponentUSB tells a form when a volume arrives or goes away. It starts the drive
// backend's volume notifications and has the main loop watch them; every arrival and every
// removal fires its event once, on the main thread. It does not say which volume changed:
// its users rescan all drives.
#pragma once
#include <functional>
#include <memory>

#include "platform/drives.h"
#include "platform/fdwatch.h"

class TComponentUSB;
using TUsbNotifyEvent = std::function<void(TComponentUSB* Sender)>;

class TComponentUSB {
public:
    // Registers for notifications. A failed registration shows "The Error Code: " and the
    // error number; the component is still made, IsRegistered() is false and the form then
    // leaves the events unbound.
    TComponentUSB();
    ~TComponentUSB();
    TComponentUSB(const TComponentUSB&) = delete;
    TComponentUSB& operator=(const TComponentUSB&) = delete;

    bool IsRegistered() const { return FRegistered; }

    TUsbNotifyEvent OnUSBArrival;
    TUsbNotifyEvent OnUSBRemove;

private:
    void RegisterUsbNotification();
    // Called by the main loop when the notifier has events waiting.
    void WMDeviceChange();
    void Fire(TUsbNotifyEvent event);

    std::unique_ptr<platform::IVolumeNotifier> FNotify;
    platform::IFdWatchRegistry* FRegistry = nullptr;
    int FWatchId = -1;
    bool FRegistered = false;
};
