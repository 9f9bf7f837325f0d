#include "console/station/station_lock.h"

#include "console/texts/station_texts.h"
#include "platform/messages.h"

std::string StationLockName(const std::string& simDir)
{
    if (simDir.empty())
        return "mastrel-station";
    return "mastrel-station-sim:" + platform::FolderIdentity(simDir);
}

TStationLock TakeStationLock(platform::InstanceLock& lock, const std::string& simDir)
{
    switch (lock.Take(StationLockName(simDir))) {
    case platform::InstanceLock::Outcome::Taken:
        return TStationLock::Taken;
    case platform::InstanceLock::Outcome::Held:
        ShowMessage(Texts().AlreadyRunning);
        return TStationLock::AlreadyRunning;
    case platform::InstanceLock::Outcome::Unavailable:
        break;
    }
    return TStationLock::Unavailable;
}
