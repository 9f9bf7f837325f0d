/*
 * Takes the station's single lock and turns the outcome into the message shown. An empty simDir
 * means the machine's runtime folder, where the folder must open before the file is locked;
 * otherwise the lock is on the simulation folder's file. The same file is also offered to port
 * runs, shared, and to tools, exclusive; those two paths show nothing. A held lock is described by
 * who holds it. An unavailable one is described by why and, for the machine only, by the commands
 * that mend it.
 */
#include "console/station/station_lock.h"

#include "console/texts/station_texts.h"
#include "platform/messages.h"
#include "platform/runtime_folder.h"

#ifndef MASTREL_TMPFILES_ENTRY
// A build may define another entry path; InstalledTmpfilesEntry returns the text as given.
#define MASTREL_TMPFILES_ENTRY "/usr/local/lib/tmpfiles.d/mastrel.conf"
#endif

namespace {

// The lock file's name, in the machine's runtime folder and in a simulation folder alike.
constexpr const char* kLockName = "mastrel-station";

// The programs that are a station: either edition by its name, or this very program under
// another name.
bool IsStation(const platform::InstanceLock::Holder& holder)
{
    // A pid of 0 or less means no live process is known, so a program name or RunsThisProgram flag
    // alone never makes a holder a station.
    return HeldByStation(holder) || (holder.Pid > 0 && holder.RunsThisProgram);
}

std::string HeldText(const platform::InstanceLock::Holder& holder, const std::string& file)
{
    const TStationTexts& t = Texts();
    if (IsStation(holder))
        return std::string(t.AlreadyRunning) + "\n" + t.RunningAsProcess + std::to_string(holder.Pid) +
               t.RunningOfUser + holder.User + ".";
    // Any holder that is not a station gets the file name, plus its process, program name and user
    // only when a pid is known.
    std::string text = t.LockHeldElsewhere + file;
    if (holder.Pid > 0)
        text += t.LockHeldByProcess + std::to_string(holder.Pid) +
                (holder.Program.empty() ? "" : " (" + holder.Program + ")") + t.RunningOfUser + holder.User;
    return text + ".";
}

// The command lines that mend the machine's lock for this user.
std::string MendText()
{
    // A group id below zero means the machine has no such group, which sends StationLockMend down
    // its no-group branch.
    return StationLockMend(platform::EffectiveUserName(), platform::MachineRuntimeGroupId() >= 0,
                           platform::InMachineRuntimeGroup(), platform::EffectiveUserIsRoot());
}

// The lock of the machine's devices, on the install's file in the machine's runtime folder; with
// the folder or the file missing or refused, `why` says what is wrong.
platform::InstanceLock::Outcome TakeMachineLock(platform::InstanceLock& lock, std::string& why)
{
    platform::TPrivateFolder machine;
    // Without the folder no lock is tried; OpenMachineRuntimeFolder has already filled why.
    if (!platform::OpenMachineRuntimeFolder(machine, why))
        return platform::InstanceLock::Outcome::Unavailable;
    const platform::InstanceLock::Outcome outcome = lock.Take(machine, kLockName);
    // Only Unavailable needs a reason; Taken and Held leave why as it was.
    if (outcome == platform::InstanceLock::Outcome::Unavailable)
        why = lock.Why();
    return outcome;
}

} // namespace

std::string StationLockFile(const std::string& simDir)
{
    // For example, simDir "/tmp/sim" gives "/tmp/sim/mastrel-station.lock".
    return (simDir.empty() ? platform::MachineRuntimeFolder() : simDir) + "/" + kLockName + ".lock";
}

std::string InstalledTmpfilesEntry() { return MASTREL_TMPFILES_ENTRY; }

std::string StationLockMend(const std::string& user, bool groupExists, bool member, bool root)
{
    const TStationTexts& t = Texts();
    const std::string join = std::string(t.LockMendMember) + user + t.LockMendMemberTail;
    const std::string tmpfiles = t.LockMendTmpfiles + InstalledTmpfilesEntry() + t.LockMendTmpfilesTail;
    // Without the group: the no-group line, the join line unless root, then the tmpfiles line. If
    // the group exists and the user is neither a member nor root, only the join line follows.
    // Otherwise only the tmpfiles line follows.
    if (!groupExists)
        return std::string(t.LockMendNoGroup) + "\n" + (root ? "" : join + "\n") + tmpfiles;
    if (!member && !root)
        return join;
    return tmpfiles;
}

bool HeldByStation(const platform::InstanceLock::Holder& holder)
{
    // Only the two edition names count; a pid must also be known.
    return holder.Pid > 0 && (holder.Program == "Mastrel" || holder.Program == "Mastrel_zh_CN");
}

platform::InstanceLock::Outcome TakeSimulationLockShared(platform::InstanceLock& lock, const std::string& simDir)
{
    return lock.TakeShared(simDir, kLockName, platform::InstanceLock::Mode::Shared);
}

platform::InstanceLock::Outcome TakeSimulationLockExclusive(platform::InstanceLock& lock, const std::string& simDir)
{
    // This is the mode TakeStationLock uses for a simulation, so a tool holding it turns away both
    // stations and port runs.
    return lock.TakeShared(simDir, kLockName, platform::InstanceLock::Mode::Exclusive);
}

std::string SimulationLockHolderText(const platform::InstanceLock::Holder& holder, const std::string& simDir)
{
    if (HeldByStation(holder))
        return "Mastrel is running on this simulation as process " + std::to_string(holder.Pid) + " of user " +
               holder.User;
    std::string text = "another program holds the station's lock file " + StationLockFile(simDir);
    // The holder is described only when a pid is known; otherwise only the file is named.
    if (holder.Pid > 0)
        text += ": " + platform::DescribeHolder(holder);
    return text;
}

TStationLock TakeStationLock(platform::InstanceLock& lock, const std::string& simDir)
{
    std::string why;
    platform::InstanceLock::Outcome outcome;
    if (simDir.empty()) {
        outcome = TakeMachineLock(lock, why);
    } else {
        // A simulation station takes its lock exclusive, so it can never run beside a shared port
        // run. Why is read whatever the outcome, since the switch needs it only when the outcome
        // is Unavailable.
        outcome = lock.TakeShared(simDir, kLockName, platform::InstanceLock::Mode::Exclusive);
        why = lock.Why();
    }
    switch (outcome) {
    case platform::InstanceLock::Outcome::Taken:
        return TStationLock::Taken;
    case platform::InstanceLock::Outcome::Held:
        ShowMessage(HeldText(lock.HeldBy(), StationLockFile(simDir)));
        return TStationLock::Held;
    case platform::InstanceLock::Outcome::Unavailable:
        break;
    }
    // Only Unavailable reaches this line.
    ShowMessage(std::string(Texts().StationLockRefused) + why + "." + (simDir.empty() ? "\n" + MendText() : ""));
    return TStationLock::Unavailable;
}
