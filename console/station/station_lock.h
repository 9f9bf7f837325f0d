// Only one station runs at a time: two would map the same devices and could produce a device
// the other is producing. The program entry takes the station's lock first, before it touches
// a device; a second Mastrel (either edition) finds it held, says so, names the process that
// holds it, and ends. The lock (platform::InstanceLock) is a file lock in the machine's runtime
// folder of the station's operators (/run/mastrel, made by the install: root's, group mastrel,
// nothing for others), so two operators logged in at one station PC do not drive the same
// devices at once; where that folder is missing (no install) or refused, the lock is the
// operator's own, in the operator's runtime folder. No one outside the group can take it first
// and keep the station from starting, and it dies with the process that holds it, so a crash or
// a kill never leaves a stale one.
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
// machine's devices' in the machine's runtime folder (platform::MachineRuntimeFolder) when it
// is there and the install's, else, as a simulation directory's, in the operator's runtime
// folder (platform::UserRuntimeFolder); a machine folder passed over is said once on standard
// error. With another station running,
// shows "Mastrel is already running on this machine." and, on a second line, the process and
// user that run it ("It runs as process 1234 of user alice.") when its record can be read.
TStationLock TakeStationLock(platform::InstanceLock& lock, const std::string& simDir);
