#include "console/station/station_lock.h"

#include "console/texts/station_texts.h"
#include "platform/messages.h"
#include "platform/runtime_folder.h"

std::string StationLockName(const std::string& simDir)
{
    if (simDir.empty())
        return "mastrel-station";
    return "mastrel-station-sim:" + platform::FolderIdentity(simDir);
}

TStationLock TakeStationLock(platform::InstanceLock& lock, const std::string& simDir)
{
    // No runtime folder of the operator's own (said on standard error): Take says why too.
    switch (lock.Take(platform::UserRuntimeFolder(), StationLockName(simDir))) {
    case platform::InstanceLock::Outcome::Taken:
        return TStationLock::Taken;
    case platform::InstanceLock::Outcome::Held: {
        std::string message = Texts().AlreadyRunning;
        const platform::InstanceLock::Holder& holder = lock.HeldBy();
        if (holder.Pid > 0)
            message += std::string("\n") + Texts().RunningAsProcess + std::to_string(holder.Pid) +
                       Texts().RunningOfUser + holder.User + ".";
        ShowMessage(message);
        return TStationLock::AlreadyRunning;
    }
    case platform::InstanceLock::Outcome::Unavailable:
        break;
    }
    return TStationLock::Unavailable;
}
