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

namespace {

constexpr const char* kOwnFolder = "the operator's own runtime folder";

// The lock of the machine's devices, on the install's file in the machine's runtime folder;
// Unavailable (said once) when that folder is missing or refused, or its file is missing or
// not the install's.
platform::InstanceLock::Outcome TakeMachineLock(platform::InstanceLock& lock, const std::string& name)
{
    platform::TPrivateFolder machine;
    if (!platform::OpenMachineRuntimeFolder(machine, kOwnFolder))
        return platform::InstanceLock::Outcome::Unavailable;
    const platform::InstanceLock::Outcome outcome = lock.Take(machine, name);
    if (outcome == platform::InstanceLock::Outcome::Unavailable)
        platform::SayOnce("The station's lock in " + machine.Path() + " cannot be taken (" + lock.Why() + "): " +
                          kOwnFolder + " is used instead.\n");
    return outcome;
}

} // namespace

TStationLock TakeStationLock(platform::InstanceLock& lock, const std::string& simDir)
{
    const std::string name = StationLockName(simDir);
    // The machine's devices: one station on the machine, whoever of its operators runs it.
    // Without the install's folder and file (or with either refused), one per operator, as a
    // simulation directory's lock always is.
    platform::InstanceLock::Outcome outcome = platform::InstanceLock::Outcome::Unavailable;
    if (simDir.empty())
        outcome = TakeMachineLock(lock, name);
    // No runtime folder of the operator's own (said on standard error): Take says why too.
    if (outcome == platform::InstanceLock::Outcome::Unavailable)
        outcome = lock.Take(platform::UserRuntimeFolder(), name);
    switch (outcome) {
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
