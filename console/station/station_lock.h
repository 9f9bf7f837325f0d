// One station on one set of devices, never two: two would map the same devices, and the second
// would produce again a device the first had just passed, so that the first one's Pass describes
// a disk that is no longer there. The program entry takes the station's lock first, before it
// touches a device, and holds it until the program ends; the kernel drops it with the process,
// so a crash or a kill never leaves a stale one. A station that cannot take it does not start.
//
// The machine's devices: the lock is the install's file in the machine's runtime folder of the
// station's operators (/run/mastrel/mastrel-station.lock, made at boot by the install's
// tmpfiles.d entry with the folder: root's, group mastrel, nothing for others), one for the
// machine whichever operator starts the station. The station never makes that file (one a
// member of the group made would be the member's to remove while a station holds it) and takes
// no lock of its own instead: where the folder or the file is missing or not the install's, or
// the operator may not open them, it says what is wrong and the command that mends it, and
// ends. No one outside the group can take the lock first.
//
// A simulation's devices: the lock is the simulation's own, the file mastrel-station.lock in the
// simulation folder, whoever runs the station (made where missing, locked also where another
// operator made it), so a second station on one simulation is turned away however its folder is
// reached. A simulated station and a real one do not exclude each other. A run of a port
// beside the station (mastrel-sim produce) holds the same file's lock shared for the whole run:
// several runs go on at once, but none while a station runs on the simulation, and no station
// starts while one of them runs.
//
// Whoever finds the lock held is told truly who holds it: that the station is already running
// only when the holder is a station (a live process running this program or its other
// edition), else that another program holds the lock file, with the process and user where the
// kernel's records name them. GetMastrelInfo only reads and takes no lock.
#pragma once
#include <string>

#include "platform/instance_lock.h"

// The lock file: the install's in the machine's runtime folder (platform::MachineRuntimeFolder)
// for the machine's devices (`simDir` empty), else mastrel-station.lock in the simulation
// folder.
std::string StationLockFile(const std::string& simDir);

// The install's tmpfiles.d entry, which makes the machine's runtime folder and its lock file:
// the command that mends them runs it.
std::string InstalledTmpfilesEntry();

enum class TStationLock {
    Taken,       // this station runs
    Held,        // another station or program holds the lock: the message was shown
    Unavailable  // the lock cannot be had: the message was shown (what is wrong, and the mend)
};

// Takes the station's lock into `lock` (kept by the caller for the life of the program). Held:
// with a station holding it, shows "Mastrel is already running on this machine." and, on a
// second line, "It runs as process 1234 of user alice."; with another program, "Another
// program holds the station's lock file FILE: process 1234 (NAME) of user alice." (the process
// where it is known). Unavailable: shows why the lock cannot be had and, for the machine's
// devices, the command that mends it. The station does not start unless Taken.
TStationLock TakeStationLock(platform::InstanceLock& lock, const std::string& simDir);

// Takes a simulation's station lock shared into `lock`, as a run of a port without a station
// holds it (mastrel-sim produce): Taken beside other such runs, Held while a station (or another
// program) holds it alone, Unavailable as for the station. Shows nothing; the caller names the
// holder (HeldByStation) or says why (lock.Why()).
platform::InstanceLock::Outcome TakeSimulationLockShared(platform::InstanceLock& lock, const std::string& simDir);

// The command lines that mend the machine's lock, by what is missing: the group (`groupExists`),
// this user's membership of it (`member`), else the install's folder and file. Root reaches the
// folder without the group, so root is never told to join it.
std::string StationLockMend(const std::string& user, bool groupExists, bool member, bool root);

// Whether the holder runs a station, by its program's name (either edition).
bool HeldByStation(const platform::InstanceLock::Holder& holder);

// Takes a simulation's station lock alone into `lock`, as a station takes it, showing nothing:
// for a tool that remakes the simulation (mastrel-kit --fresh-sim), which must not while a
// station or a run uses it. The caller names the holder (SimulationLockHolderText).
platform::InstanceLock::Outcome TakeSimulationLockExclusive(platform::InstanceLock& lock, const std::string& simDir);

// Who holds a simulation's station lock, as the tools without a window say it: "Mastrel is
// running on this simulation as process 1234 of user alice" for a station (either edition),
// else "another program holds the station's lock file FILE: process 1234 (NAME) of user alice"
// (the process where the kernel's records name it).
std::string SimulationLockHolderText(const platform::InstanceLock::Holder& holder, const std::string& simDir);
