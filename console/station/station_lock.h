// Only one station runs at a time: two would map the same devices and could produce a device
// the other is producing. The program entry takes the station's lock first, before it touches
// a device; a second Mastrel (either edition) finds it held, says so, names the process that
// holds it (from the kernel's record of the lock, which no one can forge), and ends. The lock
// (platform::InstanceLock) is a file lock on the install's file in the machine's runtime folder
// of the station's operators (/run/mastrel/mastrel-station.lock, made by the install with the
// folder: root's, group mastrel, nothing for others), so two operators logged in at one station
// PC do not drive the same devices at once. The station never makes that file: one a member of
// the group made would be the member's to remove while a station holds it. Where the folder or
// its file is missing (no install) or not the install's, the lock is the operator's own, in the
// operator's runtime folder, and the devices are kept apart by their own locks alone. No one
// outside the group can take it first and keep the station from starting, and it dies with the
// process that holds it, so a crash or a kill never leaves a stale one.
// GetMastrelInfo only reads and takes no lock.
#pragma once
#include <string>

#include "platform/instance_lock.h"

// The lock's name: one for the machine's own devices; under MASTREL_SIM one per simulation
// directory (named by its identity, whatever path reaches it), since its devices are the
// ones that station drives, kept in the operator's runtime folder. A simulated station and a
// real one do not exclude each other.
std::string StationLockName(const std::string& simDir);

enum class TStationLock {
    Taken,          // this station runs
    AlreadyRunning, // another station holds the lock: the message was shown
    Unavailable     // the lock cannot be tried (the station runs without it): `lock.Why()`
};

// Takes the station's lock into `lock` (kept by the caller for the life of the program): the
// machine's devices' on the install's file in the machine's runtime folder
// (platform::MachineRuntimeFolder) when both are there and the install's, else, as a simulation
// directory's, in the operator's runtime folder (platform::UserRuntimeFolder); a machine folder
// or lock file passed over is said once on standard error. With another station running,
// shows "Mastrel is already running on this machine." and, on a second line, the process and
// user that run it ("It runs as process 1234 of user alice.") when the kernel names it.
TStationLock TakeStationLock(platform::InstanceLock& lock, const std::string& simDir);
