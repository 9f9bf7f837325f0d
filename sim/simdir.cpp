/*
 * Keeps a simulation in one folder: a drive table "drives", an event log "events", a ".lock" file
 * that serializes edits to the table across processes, and one folder per device under "devices",
 * holding device.conf and a lock file. Open loads a device once per process into a mutex-guarded
 * registry, takes an exclusive flock on the device's lock file, and hands out shared pointers
 * whose deleter counts holders down; the last one saves the device and frees the lock. Plug,
 * AddDrive, Unplug and SyncCdDrive take ".lock", read the table, write it again whole and then
 * append arrival or removal lines to the events. Reads of the table go through a cache that is
 * checked against the open descriptor, so an unchanged table is not parsed again.
 */
#include "sim/simdir.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/clock.h"
#include "platform/drives.h"
#include "platform/file_open.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/system_error.h"
#include "platform/user_names.h"

namespace sim {

// How long Open keeps polling for another process's lock on a device before it throws ESimBusy; it
// is compared with the difference of two Clock().TickCount() readings.
uint32_t SimDir::LockWaitMs = 5000;

namespace {

// Devices held by this process, by folder, with the count of their holders. Taking a device,
// and the last release with its save and the freeing of its lock, happen under one mutex, so
// an Open() never meets a device that is still being put away.
struct Slot {
    // Owns the loaded device; holders get non-owning pointers to it, so it lives until Release
    // erases the slot.
    std::unique_ptr<Device> Dev;
    // Descriptor that carries the flock on the device's lock file; closing it lets other processes
    // open the device.
    int LockFd = -1;
    // Number of Hold calls whose pointers are still alive; Release erases the slot when this
    // reaches zero.
    long Users = 0;
};
// Devices still held when the program ends are saved then, so a program that exits without
// closing its handles loses nothing.
struct Held : std::map<std::string, Slot> {
    // Runs when static objects are destroyed; errors are printed rather than thrown, because an
    // exception escaping a destructor would end the program.
    ~Held()
    {
        for (auto& [folder, slot] : *this) {
            try {
                slot.Dev->Save(folder);
            } catch (const std::exception& e) {
                std::cerr << "mastrel-sim: saving " << folder << " failed: " << e.what() << "\n";
            }
            ::close(slot.LockFd);
        }
    }
};
std::mutex registryMutex;
// A function-local static, so the map is built on first use.
Held& Registry()
{
    static Held r;
    return r;
}

// Deleter of every pointer from Hold; the save, the close and the erase all happen under the
// mutex, so an Open that waits for it loads the device again from what was just saved.
void Release(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    auto it = Registry().find(folder);
    // An unknown folder, or holders that remain (Users going from 2 to 1, say), leaves everything
    // as it is.
    if (it == Registry().end() || --it->second.Users > 0)
        return;
    try {
        it->second.Dev->Save(folder);
    } catch (const std::exception& e) {
        std::cerr << "mastrel-sim: saving " << folder << " failed: " << e.what() << "\n";
    }
    ::close(it->second.LockFd);
    Registry().erase(it);
}

// A holder's pointer; the caller holds registryMutex.
std::shared_ptr<Device> Hold(const std::string& folder, Slot& slot)
{
    ++slot.Users;
    // The deleter does not delete: the slot's unique_ptr stays the owner. Copies of one returned
    // pointer share one control block, so Users counts Hold calls, not copies.
    return std::shared_ptr<Device>(slot.Dev.get(), [folder](Device*) { Release(folder); });
}

void MakeDir(const std::string& path)
{
    // An existing folder is accepted, so making the folder again is harmless.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot make the folder " + path + ": " + platform::SystemErrorText(errno));
}

std::string Absolute(const std::string& path)
{
    char buf[PATH_MAX];
    // realpath resolves links and relative parts but needs the path to exist; if it fails, the
    // path is kept as given.
    if (::realpath(path.c_str(), buf))
        return buf;
    return path;
}

void WriteText(const std::string& path, const std::string& text)
{
    WriteFileReplacing(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// flock() on a file; released when the descriptor is closed. The lock file is opened like
// every file written: never through a link, only a regular file of its own.
class FileLock {
public:
    explicit FileLock(const std::string& path)
    {
        // Append mode opens without truncating, so a lock file left by another process keeps its
        // content.
        fd_ = platform::OpenFileForWriting(path, platform::WriteOpen::Append);
        // Blocks until the lock is granted, trying again only when a signal interrupts the wait.
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() { ::close(fd_); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

// The folder holds a drive table and a devices folder.
bool HoldsSimulation(const std::string& path)
{
    struct stat st {};
    // Both parts are needed: the file "drives" and a real folder "devices".
    return FileExists(path + "/drives") && ::stat((path + "/devices").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// Returns "" for a usable simulation, or else a sentence saying why not. The checks run in order:
// the path exists, it is a folder, and it holds the layout; failing the last, it suggests the sim
// folder inside it when that one holds a simulation.
std::string SimulationProblem(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return path + " holds no simulation: there is no such folder";
    // A simulation is a folder: the one mastrel-kit makes (DIR/sim), not a file in it.
    if (!S_ISDIR(st.st_mode))
        return path + " holds no simulation: it is " +
               (S_ISREG(st.st_mode) ? std::string("a file") : platform::NotRegularReason(st.st_mode)) +
               ", not a folder (mastrel-kit DIR makes the simulation folder DIR/sim)";
    if (!HoldsSimulation(path)) {
        // A working directory that mastrel-kit laid out holds its simulation in sim/.
        const std::string inside = (path.empty() || path.back() != '/' ? path + "/" : path) + "sim";
        if (HoldsSimulation(inside))
            return path + " holds no simulation, but its folder " + inside + " is one (mastrel-kit lays out a working "
                   "directory with its simulation in sim/): give " + inside;
        return path + " holds no simulation (no drive table " + path +
               "/drives): mastrel-kit lays one out, mastrel-sim create makes one";
    }
    return "";
}

// Example: "work/sim/" normalizes with an empty filename, so the trailing part is dropped first;
// "work/sim" then gives "work".
std::string FolderHolding(const std::string& simDir)
{
    std::filesystem::path given = std::filesystem::path(simDir).lexically_normal();
    if (!given.has_filename())
        given = given.parent_path();   // "work/sim/"
    const std::filesystem::path holder = given.parent_path();
    return holder.empty() ? ".." : holder.string();
}

// An unset or empty variable means no simulation is asked for, and that passes; any problem is
// written to err with the program's name.
bool CheckProgramSimulation(const std::string& program, const char* simDir, std::ostream& err)
{
    if (simDir == nullptr || simDir[0] == '\0')
        return true;
    const std::string problem = SimulationProblem(simDir);
    if (!problem.empty())
        err << program << ": MASTREL_SIM: " << problem << "\n";
    return problem.empty();
}

// A nonzero Lun marks the CD-ROM drive entry that a device adds beside its disk.
std::string DriveText(const DriveEntry& drive)
{
    if (drive.Device.empty())
        return "a " + DriveTypeName(drive.Type) + " drive, no simulated device";
    return (drive.Lun != 0 ? "the CD-ROM drive of " : "the disk of ") + drive.Device;
}

// The inverse of ParseDriveType; these words are what the drive table stores.
std::string DriveTypeName(uint32_t type)
{
    switch (type) {
    case platform::DRIVE_REMOVABLE: return "removable";
    case platform::DRIVE_FIXED: return "fixed";
    case platform::DRIVE_REMOTE: return "remote";
    case platform::DRIVE_CDROM: return "cdrom";
    case platform::DRIVE_RAMDISK: return "ramdisk";
    default: return "unknown";
    }
}

bool ParseDriveType(const std::string& w, uint32_t& type)
{
    if (w == "removable") type = platform::DRIVE_REMOVABLE;
    else if (w == "fixed") type = platform::DRIVE_FIXED;
    else if (w == "remote") type = platform::DRIVE_REMOTE;
    else if (w == "cdrom") type = platform::DRIVE_CDROM;
    else if (w == "ramdisk") type = platform::DRIVE_RAMDISK;
    else return false;
    return true;
}

// Next is the generation the next added drive receives; Entries keeps the order of the file.
struct SimDir::Table {
    uint64_t Next = 1;
    std::vector<DriveEntry> Entries;
};

// The folder must exist before Absolute, because realpath needs a real path.
SimDir::SimDir(const std::string& path)
{
    MakeDir(path);
    path_ = Absolute(path);
    MakeDir(path_ + "/devices");
    // A simulation laid out already is only opened: looking at it needs no right to write it
    // (a user who may not use its devices is told so by AccessProblem).
    if (FileExists(path_ + "/drives") && FileExists(path_ + "/events"))
        return;
    // Checked again under the lock, so two processes creating the same simulation do not overwrite
    // a table that the other has already filled.
    FileLock lock(path_ + "/.lock");
    if (!FileExists(path_ + "/drives"))
        WriteText(path_ + "/drives", "# letter type device generation [lun]\nnext 1\n");
    if (!FileExists(path_ + "/events"))
        WriteText(path_ + "/events", "");
}

// Performs no check of the name; HasDevice rejects names that would lead out of "devices".
std::string SimDir::DeviceFolder(const std::string& name) const { return path_ + "/devices/" + name; }

// A device exists once its device.conf exists; the file is written only after validation and the
// check for duplicates.
void SimDir::CreateDevice(const DeviceConfig& config)
{
    std::string problem = config.Problem();
    if (!problem.empty())
        throw std::invalid_argument("device " + config.Name + ": " + problem);
    if (HasDevice(config.Name))
        throw std::invalid_argument("device " + config.Name + " exists already");
    std::string folder = DeviceFolder(config.Name);
    MakeDir(folder);
    WriteText(folder + "/device.conf", config.ToText());
}

bool SimDir::HasDevice(const std::string& name) const
{
    // A name with '/' could point outside "devices", so it never counts as a device.
    return !name.empty() && name.find('/') == std::string::npos && FileExists(DeviceFolder(name) + "/device.conf");
}

std::vector<std::string> SimDir::DeviceNames() const
{
    std::vector<std::string> names;
    DIR* d = ::opendir((path_ + "/devices").c_str());
    if (!d)
        return names;
    // Only folders with a device.conf are listed, sorted so the order does not depend on readdir.
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != ".." && HasDevice(n))
            names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

DeviceConfig SimDir::LoadConfig(const std::string& name) const
{
    if (!HasDevice(name))
        throw std::invalid_argument("no device " + name + " in " + path_);
    // The read is capped at MaxConfigBytes.
    return DeviceConfig::FromText(name, ReadBoundedText(DeviceFolder(name) + "/device.conf", MaxConfigBytes));
}

void SimDir::SaveConfig(const DeviceConfig& config)
{
    std::string problem = config.Problem();
    if (!problem.empty())
        throw std::invalid_argument("device " + config.Name + ": " + problem);
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        // Only this process's registry is checked; a device held here has to be changed through
        // the Device object.
        if (Registry().count(DeviceFolder(config.Name)))
            throw ESimBusy("device " + config.Name + " is in use; change its faults through the device");
    }
    WriteText(DeviceFolder(config.Name) + "/device.conf", config.ToText());
}

// Returns the device shared within the process, loading it and locking it against other processes
// on first use. The mutex is held across loading, so two threads never load the same folder twice.
std::shared_ptr<Device> SimDir::Open(const std::string& name) const
{
    const std::string folder = DeviceFolder(name);
    std::shared_ptr<Device> device;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        auto it = Registry().find(folder);
        if (it != Registry().end()) {
            device = Hold(folder, it->second);
        } else {
            // The config is loaded before any locking, so an unknown name fails without creating a
            // lock file.
            DeviceConfig config = LoadConfig(name);
            const int fd = platform::OpenFileForWriting(folder + "/lock", platform::WriteOpen::Append);
            const uint32_t start = platform::Clock().TickCount();
            // Polled without blocking every 20 ms, so a device held elsewhere gives ESimBusy after
            // LockWaitMs (about 250 tries for 5000) instead of hanging; the unsigned subtraction
            // stays correct when the tick count wraps.
            while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                // Errors other than "held" or "interrupted" fail at once.
                if (errno != EWOULDBLOCK && errno != EINTR) {
                    ::close(fd);
                    throw std::runtime_error("cannot lock device " + name);
                }
                if (platform::Clock().TickCount() - start >= LockWaitMs) {
                    ::close(fd);
                    throw ESimBusy("device " + name + " is held by another process");
                }
                platform::Clock().Sleep(20);
            }
            Slot slot;
            // If the load fails, the descriptor is closed so the lock does not outlive the
            // failure.
            try {
                slot.Dev = Device::Load(folder, config);
            } catch (...) {
                ::close(fd);
                throw;
            }
            slot.LockFd = fd;
            std::string path = path_;
            // The handlers capture the path and the name, not this, so they still work after this
            // SimDir is gone; each one builds a new SimDir on the same folder.
            slot.Dev->SetUnplugHandler([path, name] {
                try {
                    SimDir(path).UnplugDevice(name);
                } catch (const std::exception& e) {
                    std::cerr << "mastrel-sim: unplugging " << name << " failed: " << e.what() << "\n";
                }
            });
            slot.Dev->SetCdromHandler([path, name](bool present) {
                try {
                    SimDir(path).SyncCdDrive(name, present);
                } catch (const std::exception& e) {
                    std::cerr << "mastrel-sim: the CD-ROM drive of " << name << ": " << e.what() << "\n";
                }
            });
            // The slot is moved into the map first, and Hold then counts the stored copy.
            device = Hold(folder, Registry()[folder] = std::move(slot));
        }
    }
    // Done outside the mutex. Each plugging gives the drive a new generation: a device last saved
    // at generation 3 and now plugged with 5 is powered on with 5, and its CD-ROM drive entry is
    // brought in line with what it presents.
    auto drive = DriveOfDevice(name);
    if (drive && device->PowerGeneration() != drive->Generation) {
        device->PowerOn(drive->Generation);
        SyncCdDrive(name, device->HasCdrom());
    }
    return device;
}

namespace {

// "drwxr-xr-x", "-rw-r--r--"
std::string ModeText(mode_t mode)
{
    // Bits 8 to 0 are owner, group and other rwx; (8 - bit) % 3 picks the letter, so 0755 gives
    // "rwxr-xr-x". Setuid, setgid and sticky bits are not shown.
    std::string text = S_ISDIR(mode) ? "d" : "-";
    const char letters[] = "rwx";
    for (int bit = 8; bit >= 0; --bit)
        text += (mode & (1u << bit)) ? letters[(8 - bit) % 3] : '-';
    return text;
}

// Why this user may not use the file or folder as the simulator does (a folder: make and
// rename files in it; a file: open it for reading and writing), "" when it may or when it is
// not there (it is made when needed).
std::string AccessOf(const std::string& path, bool folder)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return "";
    // A folder needs write and search rights to make and rename files; AT_EACCESS checks the
    // effective ids, which are the ones the message names.
    const int want = folder ? (W_OK | X_OK) : (R_OK | W_OK);
    if (::faccessat(AT_FDCWD, path.c_str(), want, AT_EACCESS) == 0)
        return "";
    const int error = errno;
    return (folder ? "the folder " : "the file ") + path + " may not be " + (folder ? "written" : "read and written") +
           " by user " + platform::UserName(::geteuid()) + ": " + ModeText(st.st_mode) + ", owner " +
           platform::UserName(st.st_uid) + ", group " + platform::GroupName(st.st_gid) + " (" +
           platform::SystemErrorText(error) + ")";
}

} // namespace

// Tries DeviceNodeLock first, then the device folder's lock; returns a description of the first
// holder with a positive pid, or "" when neither file names one.
std::string SimDir::DeviceHolder(const std::string& name) const
{
    for (const std::string& file : {DeviceNodeLock(name), DeviceFolder(name) + "/lock"}) {
        // Looked at only: never through a link, never a file that could block its opener.
        const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st {};
        platform::InstanceLock::Holder holder;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            holder = platform::LockHolderOf(fd);
        ::close(fd);
        if (holder.Pid > 0)
            return platform::DescribeHolder(holder);
    }
    return "";
}

// Returns the first refusal found: the device folder, the regular files in it in name order (lstat
// skips links), then the simulation folder, ".lock", "drives" and "events".
std::string SimDir::AccessProblem(const std::string& name) const
{
    // The device's own folder and files first, then those of the whole simulation.
    const std::string device = DeviceFolder(name);
    std::vector<std::pair<std::string, bool>> places = {{device, true}};
    if (DIR* d = ::opendir(device.c_str())) {
        std::vector<std::string> files;
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..")
                files.push_back(n);
        }
        ::closedir(d);
        std::sort(files.begin(), files.end());
        for (const std::string& n : files) {
            struct stat st {};
            if (::lstat((device + "/" + n).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                places.emplace_back(device + "/" + n, false);
        }
    }
    for (const auto& place : std::vector<std::pair<std::string, bool>>{
             {path_, true}, {path_ + "/.lock", false}, {path_ + "/drives", false}, {path_ + "/events", false}})
        places.push_back(place);
    for (const auto& [path, folder] : places)
        if (std::string problem = AccessOf(path, folder); !problem.empty())
            return problem;
    return "";
}

// True when the path lies in the simulation, either by its resolved name or, for a regular file
// with several links, by a name in the folder tree with the same device and inode.
bool SimDir::Holds(const std::string& path) const
{
    std::error_code ec;
    const std::filesystem::path where = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    if (ec)
        return false;
    const std::string text = where.string();
    // The added "/" keeps "/w/sim2/x" from matching a simulation at "/w/sim".
    if (text == path_ || text.rfind(path_ + "/", 0) == 0)
        return true;
    // A file with more than one name may be one of the simulation's under another.
    struct stat out {};
    if (::stat(path.c_str(), &out) != 0 || !S_ISREG(out.st_mode) || out.st_nlink < 2)
        return false;
    // The whole tree is walked; an error during the walk ends it with false.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino)
            return true;
    }
    return false;
}

// A private copy loaded from disk: it takes no lock, is not registered, and its changes are never
// saved.
std::unique_ptr<Device> SimDir::Snapshot(const std::string& name) const
{
    return Device::Load(DeviceFolder(name), LoadConfig(name));
}

// A device held here reports its live identity; otherwise a snapshot is powered on at the drive's
// generation, so the answer matches what a plugged device would present.
UsbIdentity SimDir::PresentedUsb(const std::string& name) const
{
    const std::string folder = DeviceFolder(name);
    std::shared_ptr<Device> held;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        auto it = Registry().find(folder);
        if (it != Registry().end())
            held = Hold(folder, it->second);
    }
    if (held)
        return held->Usb();
    auto probe = Snapshot(name);
    auto drive = DriveOfDevice(name);
    if (drive && probe->PowerGeneration() != drive->Generation)
        probe->PowerOn(drive->Generation);
    return probe->Usb();
}

// Each held device is counted once more so that none is put away during its save; dropping these
// pointers at return runs Release, which does the final save if the other holders let go in the
// meantime.
void SimDir::FlushOpenDevices()
{
    // The pointers are dropped outside the mutex: the last one runs Release, which takes it.
    std::vector<std::pair<std::string, std::shared_ptr<Device>>> held;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        for (auto& [folder, slot] : Registry())
            held.emplace_back(folder, Hold(folder, slot));
    }
    for (auto& [folder, d] : held)
        d->Save(folder);
}

// The drive table as read, with the descriptor it was read from: a request looks at that
// descriptor (fstat) instead of the path. A table written anew is renamed over the old file,
// which leaves the old inode without a link; a change in place moves its size or times. Either
// way the next look reads the file again. (A stat of the path per request cost a path walk,
// and sixteen ports asking at once contended for the same directory entries in the kernel.)
struct SimDir::TableCache {
    // Kept open for as long as the cache entry lives, and closed by its destructor.
    int Fd = -1;
    // The file's state at the time it was read, compared by CurrentTable.
    struct stat Stat {};
    Table Contents;
    TableCache() = default;
    TableCache(const TableCache&) = delete;
    TableCache& operator=(const TableCache&) = delete;
    ~TableCache()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
};

// Lenient: text after '#' is dropped, "next N" sets Next, and a drive line needs a letter A to Z,
// a type word, a device or "-", and a generation; other lines are skipped. "E cdrom cam 7 1" gives
// E, cdrom, cam, generation 7, Lun 1; a "1" after a line with no device gives Lun 0.
SimDir::Table SimDir::ParseTable(const std::string& text)
{
    SimDir::Table t;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line.substr(0, line.find('#')));
        std::string a, b, c, d;
        if (!(w >> a))
            continue;
        if (a == "next") {
            if (w >> b)
                t.Next = std::strtoull(b.c_str(), nullptr, 10);
            continue;
        }
        if (!(w >> b >> c >> d) || a.size() != 1 || a[0] < 'A' || a[0] > 'Z')
            continue;
        DriveEntry e;
        e.Letter = a[0];
        if (!ParseDriveType(b, e.Type))
            continue;
        e.Device = c == "-" ? "" : c;
        e.Generation = std::strtoull(d.c_str(), nullptr, 10);
        std::string lun;
        if (w >> lun)
            e.Lun = lun == "1" && !e.Device.empty() ? 1 : 0;
        t.Entries.push_back(e);
    }
    return t;
}

namespace {

// Size, modification time and change time to the nanosecond; a write in place changes at least the
// change time.
bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

} // namespace

// The cache is copied under the mutex and checked outside it: a table that is still linked and
// unchanged is reused. The returned pointer keeps the descriptor and contents alive even if
// another thread replaces cache_ meanwhile.
std::shared_ptr<const SimDir::TableCache> SimDir::CurrentTable() const
{
    std::shared_ptr<const TableCache> held;
    {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        held = cache_;
    }
    struct stat st {};
    if (held && ::fstat(held->Fd, &st) == 0 && st.st_nlink > 0 && SameFile(st, held->Stat))
        return held;

    auto fresh = std::make_shared<TableCache>();
    const std::string path = path_ + "/drives";
    // Raises as any read of a missing table; a FIFO or a folder there is refused, never
    // waited on.
    fresh->Fd = platform::OpenFileForReading(path);
    // Without a stat there is nothing to compare later, so the table is read by path and parsed
    // but not cached.
    if (::fstat(fresh->Fd, &fresh->Stat) != 0) {
        fresh->Contents = ParseTable(ReadFileText(path));
        return fresh;   // and is not kept
    }
    std::string text;
    char buf[4096];
    ssize_t n;
    // Reads at explicit offsets from 0 to end of file, so the descriptor's position does not
    // matter.
    while ((n = ::pread(fresh->Fd, buf, sizeof buf, static_cast<off_t>(text.size()))) > 0)
        text.append(buf, static_cast<size_t>(n));
    if (n < 0)
        throw std::runtime_error("cannot read " + path);
    fresh->Contents = ParseTable(text);
    // Two threads reloading at once each publish their own read, and the later one stays.
    std::lock_guard<std::mutex> lock(cacheMutex_);
    cache_ = fresh;
    return fresh;
}

// A copy, so callers may edit it and pass it to WriteTable.
SimDir::Table SimDir::ReadTable() const
{
    return CurrentTable()->Contents;
}

// Mirrors ParseTable; Lun is written only when it is set. Callers hold ".lock" around the read,
// the change and this write.
void SimDir::WriteTable(const Table& t) const
{
    std::ostringstream s;
    s << "# letter type device generation [lun]\nnext " << t.Next << "\n";
    for (const DriveEntry& e : t.Entries)
        s << e.Letter << " " << DriveTypeName(e.Type) << " " << (e.Device.empty() ? "-" : e.Device) << " "
          << e.Generation << (e.Lun ? " 1" : "") << "\n";
    WriteText(path_ + "/drives", s.str());
}

void SimDir::AppendEvent(const std::string& line) const
{
    platform::TWrittenFile events(path_ + "/events", platform::WriteOpen::Append);
    if (!events.Write(line + "\n"))
        throw std::runtime_error("cannot write " + path_ + "/events");
}

std::vector<DriveEntry> SimDir::Drives() const
{
    auto entries = ReadTable().Entries;
    // Sorted by letter, while the table itself keeps the order in which drives were added.
    std::sort(entries.begin(), entries.end(), [](const DriveEntry& a, const DriveEntry& b) { return a.Letter < b.Letter; });
    return entries;
}

std::optional<DriveEntry> SimDir::DriveOf(char letter) const
{
    const auto table = CurrentTable();   // held while its entries are looked at
    for (const DriveEntry& e : table->Contents.Entries)
        if (e.Letter == letter)
            return e;
    return std::nullopt;
}

std::optional<DriveEntry> SimDir::DriveOfDevice(const std::string& name) const
{
    const auto table = CurrentTable();   // held while its entries are looked at
    for (const DriveEntry& e : table->Contents.Entries)
        if (!e.Device.empty() && e.Device == name && e.Lun == 0)
            return e;
    return std::nullopt;
}

std::optional<DriveEntry> SimDir::CdDriveOfDevice(const std::string& name) const
{
    const auto table = CurrentTable();   // held while its entries are looked at
    for (const DriveEntry& e : table->Contents.Entries)
        if (!e.Device.empty() && e.Device == name && e.Lun == 1)
            return e;
    return std::nullopt;
}

namespace {

bool LetterUsed(const std::vector<DriveEntry>& entries, char l)
{
    return std::any_of(entries.begin(), entries.end(), [&](const DriveEntry& e) { return e.Letter == l; });
}

char FreeLetter(const std::vector<DriveEntry>& entries)
{
    // Search begins at D, so A to C are used only when asked for by name; 0 means D to Z are all
    // taken.
    for (char l = 'D'; l <= 'Z'; ++l)
        if (!LetterUsed(entries, l))
            return l;
    return 0;
}

std::string EventLine(const char* what, const DriveEntry& e)
{
    // Example: "arrival E cam 7", with "-" for a drive without a device.
    return std::string(what) + " " + std::string(1, e.Letter) + " " + (e.Device.empty() ? "-" : e.Device) + " " +
           std::to_string(e.Generation);
}

// Gives a device's CD-ROM drive the lowest free letter; its arrival line, or "" when no letter
// is free.
std::string AddCdDrive(std::vector<DriveEntry>& entries, const std::string& device, uint64_t generation)
{
    const char letter = FreeLetter(entries);
    if (letter == 0)
        return "";
    // The CD-ROM entry shares the generation of the disk it belongs to.
    entries.push_back(DriveEntry{letter, platform::DRIVE_CDROM, device, generation, 1});
    return EventLine("arrival", entries.back());
}

} // namespace

// Returns the letter of the device's disk, plugging it first if it is not plugged. A letter of 0
// picks the lowest free one; a lowercase letter is raised to uppercase.
char SimDir::Plug(const std::string& device, char letter, uint32_t type)
{
    if (!HasDevice(device))
        throw std::invalid_argument("no device " + device + " in " + path_);
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char>(letter - 'a' + 'A');
    if (letter != 0 && (letter < 'A' || letter > 'Z'))
        throw std::invalid_argument("drive letters run from A to Z");
    // Quick answer without the lock; it is checked again under the lock below.
    if (auto e = DriveOfDevice(device))
        return e->Letter;
    // Whether the firmware presents a CD-ROM drive when the device powers on. A device this
    // process holds is looked at when it is next opened (and powered on).
    bool cdrom = false;
    bool held;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        held = Registry().count(DeviceFolder(device)) != 0;
    }
    // The probe is a snapshot powered on one generation further and is never saved; if it fails,
    // this is only reported and the device is taken to present no CD-ROM drive.
    if (!held) {
        try {
            auto probe = Snapshot(device);
            probe->PowerOn(probe->PowerGeneration() + 1);
            cdrom = probe->HasCdrom();
        } catch (const std::exception& e) {
            std::cerr << "mastrel-sim: looking at " << device << " failed: " << e.what() << "\n";
        }
    }
    // Reading, changing and writing the table happen under ".lock" so that concurrent Plug calls
    // cannot lose each other's entries.
    FileLock lock(path_ + "/.lock");
    Table t = ReadTable();
    for (const DriveEntry& e : t.Entries)
        if (e.Device == device && e.Lun == 0)
            return e.Letter;
    if (letter == 0) {
        letter = FreeLetter(t.Entries);
        if (letter == 0)
            throw std::invalid_argument("no drive letter is free");
    } else {
        for (const DriveEntry& taken : t.Entries)
            if (taken.Letter == letter)
                throw std::invalid_argument(std::string("drive ") + letter + ": is in use: " + DriveText(taken));
    }
    // Example: with "next 5" the entry gets generation 5 and the table is written back with "next
    // 6".
    DriveEntry e{letter, type, device, t.Next++, 0};
    t.Entries.push_back(e);
    std::vector<std::string> events{EventLine("arrival", e)};
    if (cdrom)
        events.push_back(AddCdDrive(t.Entries, device, e.Generation));
    // The table is written before the events, so anyone reading an arrival line finds the drive
    // already in the table.
    WriteTable(t);
    for (const auto& line : events)
        if (!line.empty())
            AppendEvent(line);
    return letter;
}

// Adds the device's CD-ROM entry when the device presents one, its disk is plugged and no such
// entry exists; removes it when the device presents none or the disk is gone. With no change,
// nothing is written and no event is logged.
void SimDir::SyncCdDrive(const std::string& device, bool present) const
{
    FileLock lock(path_ + "/.lock");
    Table t = ReadTable();
    auto disk = std::find_if(t.Entries.begin(), t.Entries.end(),
                             [&](const DriveEntry& e) { return e.Device == device && e.Lun == 0; });
    auto cd = std::find_if(t.Entries.begin(), t.Entries.end(),
                           [&](const DriveEntry& e) { return e.Device == device && e.Lun == 1; });
    std::string event;
    if (present && disk != t.Entries.end() && cd == t.Entries.end()) {
        event = AddCdDrive(t.Entries, device, disk->Generation);
    } else if ((!present || disk == t.Entries.end()) && cd != t.Entries.end()) {
        event = EventLine("removal", *cd);
        t.Entries.erase(cd);
    }
    if (event.empty())
        return;
    WriteTable(t);
    AppendEvent(event);
}

// A drive with no device and Lun 0; unlike Plug, the letter must be given and must already be
// uppercase.
void SimDir::AddDrive(char letter, uint32_t type)
{
    if (letter < 'A' || letter > 'Z')
        throw std::invalid_argument("drive letters run from A to Z");
    FileLock lock(path_ + "/.lock");
    Table t = ReadTable();
    for (const DriveEntry& e : t.Entries)
        if (e.Letter == letter)
            throw std::invalid_argument(std::string("drive ") + letter + ": is in use");
    DriveEntry e{letter, type, "", t.Next++};
    t.Entries.push_back(e);
    WriteTable(t);
    AppendEvent(EventLine("arrival", e));
}

// Removes the drive at the letter and every other entry of the same device, so unplugging a disk
// also removes its CD-ROM drive and the other way round. Returns false when the letter is not in
// use; one removal line is logged per entry, in table order.
bool SimDir::Unplug(char letter)
{
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char>(letter - 'a' + 'A');
    FileLock lock(path_ + "/.lock");
    Table t = ReadTable();
    auto it = std::find_if(t.Entries.begin(), t.Entries.end(), [&](const DriveEntry& e) { return e.Letter == letter; });
    if (it == t.Entries.end())
        return false;
    const std::string device = it->Device;
    std::vector<DriveEntry> gone;
    for (auto e = t.Entries.begin(); e != t.Entries.end();) {
        if (e->Letter == letter || (!device.empty() && e->Device == device)) {
            gone.push_back(*e);
            e = t.Entries.erase(e);
        } else {
            ++e;
        }
    }
    WriteTable(t);
    for (const DriveEntry& e : gone)
        AppendEvent(EventLine("removal", e));
    return true;
}

// Finds the device's disk entry and unplugs it; returns false when the device is not plugged.
bool SimDir::UnplugDevice(const std::string& name)
{
    auto e = DriveOfDevice(name);
    return e && Unplug(e->Letter);
}

} // namespace sim
