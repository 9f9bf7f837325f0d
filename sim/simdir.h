// The simulation directory: the simulated devices, the drive table that says which device is
// plugged in under which letter, and the event file that tells other processes about plugs
// and unplugs.
//
//   <dir>/devices/<name>/   one folder per device (see sim/device.h, Save)
//   <dir>/drives            the drive table: "<letter> <type> <device or -> <generation> [<lun>]"
//   <dir>/events            appended "arrival|removal <letter> <device> <generation>" lines
//   <dir>/.lock             taken while the drive table is changed
//   <dir>/mastrel-station.lock  held by the station that runs on these devices (made by it)
//
// A device's programs lock <dir>/devices/<name>/node.lock as they lock a real device's nodes
// (platform/device_lock.h: exclusive for a run of commands, shared for an identity test), so a
// station's run and `mastrel-sim produce` never drive one device at once; the drive backend
// takes it before Open().
//
// A device is used by one process at a time: Open() takes the lock file of the device's
// folder and keeps it while the process holds the device (every handle and every pointer that
// Open() returned); the last release writes the state back and frees the lock. Within one
// process every Open() of a device shares one in-memory device. A process that finds the
// device held elsewhere waits up to LockWaitMs and then gets ESimBusy.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/config.h"
#include "sim/device.h"

namespace sim {

class ESimBusy : public std::runtime_error {
public:
    explicit ESimBusy(const std::string& what) : std::runtime_error(what) {}
};

struct DriveEntry {
    char Letter = 0;
    uint32_t Type = 0;          // platform DRIVE_* value
    std::string Device;         // "" for a drive without a simulated device (a fixed disk)
    uint64_t Generation = 0;    // the plug: a new plug of a device gets a new number
    int Lun = 0;                // the device's logical unit: 0 the disk, 1 its CD-ROM drive
};

class SimDir {
public:
    // Opens the directory, making its layout when it is missing.
    explicit SimDir(const std::string& path);
    const std::string& Path() const { return path_; }

    // --- devices ---
    // Creates the device's folder with its description; raises std::invalid_argument when the
    // description is inconsistent or the device exists.
    void CreateDevice(const DeviceConfig& config);
    bool HasDevice(const std::string& name) const;
    std::vector<std::string> DeviceNames() const;
    DeviceConfig LoadConfig(const std::string& name) const;
    void SaveConfig(const DeviceConfig& config);
    std::string DeviceFolder(const std::string& name) const;
    // The file that stands for the device's nodes in their lock (made by its first locker).
    std::string DeviceNodeLock(const std::string& name) const { return DeviceFolder(name) + "/node.lock"; }

    // Why this user cannot use the device's files, "" when it can: a file or folder of the
    // simulation (the drive table's, the device's state, chips and locks) that this user may
    // not write, named with its permissions and owner ("... may not be written by user bob:
    // -rw-r--r--, owner alice, group staff"). A simulation made by one operator is another
    // operator's only where its files let the group write them.
    std::string AccessProblem(const std::string& name) const;
    // Who holds the device against other programs (its node lock, else its state files' lock),
    // as the kernel's record of the locks names the holder: "process 1234 (mastrel-sim) of user
    // op"; "" where no holder can be found.
    std::string DeviceHolder(const std::string& name) const;
    // Whether writing `path` would write into the simulation: the path lies inside its folder
    // (also through a symbolic link), or names one of its files under another name (a hard
    // link).
    bool Holds(const std::string& path) const;

    // The device, held by this process until the last pointer goes; powered on for its
    // current plug.
    std::shared_ptr<Device> Open(const std::string& name) const;
    // A copy of the device as last saved, without taking its lock (for listings and dumps
    // while another process may hold it). Changes to it are not saved.
    std::unique_ptr<Device> Snapshot(const std::string& name) const;
    // The USB identity a plugged-in device presents for its current plug (a device this
    // process holds is asked directly, any other is looked at as last saved, without its lock).
    UsbIdentity PresentedUsb(const std::string& name) const;
    // Saves every device this process holds.
    static void FlushOpenDevices();
    static uint32_t LockWaitMs;

    // --- drives ---
    std::vector<DriveEntry> Drives() const;
    std::optional<DriveEntry> DriveOf(char letter) const;
    // The device's disk (logical unit 0).
    std::optional<DriveEntry> DriveOfDevice(const std::string& name) const;
    // The device's CD-ROM drive (logical unit 1), when its firmware presents one.
    std::optional<DriveEntry> CdDriveOfDevice(const std::string& name) const;
    // Plugs a device in under a letter (0: the lowest free letter from D) and returns the
    // letter; a device already plugged in keeps its letter. A device whose firmware presents
    // a CD-ROM drive at power-on also gets a CD-ROM drive at the next free letter. Raises
    // std::invalid_argument.
    char Plug(const std::string& device, char letter = 0, uint32_t type = 2 /* DRIVE_REMOVABLE */);
    // Gives the plugged-in device's CD-ROM drive a letter, or takes it away (the device's
    // firmware found or lost its CD-ROM area).
    void SyncCdDrive(const std::string& device, bool present) const;
    // A drive that is not a simulated device (a fixed disk, a CD-ROM drive).
    void AddDrive(char letter, uint32_t type);
    // Unplugs the device behind a letter: its disk and its CD-ROM drive go together.
    bool Unplug(char letter);
    bool UnplugDevice(const std::string& name);
    std::string EventsFile() const { return path_ + "/events"; }

private:
    struct Table;
    static Table ParseTable(const std::string& text);
    Table ReadTable() const;
    void WriteTable(const Table& table) const;
    void AppendEvent(const std::string& line) const;

    std::string path_;
    // The drive table as last read, kept while the file is unchanged (requests look at it).
    struct TableCache;
    std::shared_ptr<const TableCache> CurrentTable() const;
    mutable std::mutex cacheMutex_;
    mutable std::shared_ptr<const TableCache> cache_;
};

// Why the folder holds no simulation (a mistyped path: no such folder, or a folder without the
// drive table and the devices folder); "" when it holds one. The programs and every mastrel-sim
// command but create refuse such a folder by its name instead of making an empty simulation
// there (SimDir's constructor would make one).
std::string SimulationProblem(const std::string& path);
// The folder that holds a simulation folder, as a path to give: its working directory where
// mastrel-kit laid it out ("work" for "work/sim" or "work/sim/", ".." for ".").
std::string FolderHolding(const std::string& simDir);
// The programs' check of the folder MASTREL_SIM names (`simDir`, null or empty for none: the
// machine's devices): false, with "<program>: MASTREL_SIM: <problem>" written to `err`, when it
// holds no simulation.
bool CheckProgramSimulation(const std::string& program, const char* simDir, std::ostream& err);

std::string DriveTypeName(uint32_t type);
// What a drive of the table is, for messages: "a fixed drive, no simulated device", "the disk
// of dev2", "the CD-ROM drive of dev2".
std::string DriveText(const DriveEntry& drive);
bool ParseDriveType(const std::string& word, uint32_t& type);

} // namespace sim
