// Only one station runs on a machine: two would map the same devices and could produce a
// device the other is producing. The program entry takes the station's lock first, before
// it touches a device; a second Mastrel (either edition) finds it held, says so and ends.
// The lock dies with the process that holds it (platform::InstanceLock), so a crash or a
// kill never leaves a stale one. GetMastrelInfo only reads and takes no lock.
#pragma once
#include <string>

#include "platform/instance_lock.h"

// The lock's name: one for the machine's own devices; under MASTREL_SIM one per simulation
// directory (named by its identity, whatever path reaches it), since its devices are the
// ones that station drives. A simulated station and a real one do not exclude each other.
std::string StationLockName(const std::string& simDir);

enum class TStationLock {
    Taken,          // this station runs
    AlreadyRunning, // another station holds the lock: the message was shown
    Unavailable     // the lock cannot be tried (the station runs without it)
};

// Takes the station's lock into `lock` (kept by the caller for the life of the program).
// With another station running, shows "Mastrel is already running on this machine.".
TStationLock TakeStationLock(platform::InstanceLock& lock, const std::string& simDir);
