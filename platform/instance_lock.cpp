#include "platform/instance_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/file_open.h"
#include "platform/files.h"
#include "platform/user_names.h"

namespace platform {

namespace {

constexpr size_t kMaxName = 100;
// /proc/locks lines are short; a longer one is no lock line of the kernel's.
constexpr size_t kMaxLocksLine = 512;
// The kernel lists every lock of the machine; the search ends after this many lines.
constexpr int kMaxLocksLines = 1 << 20;
// A process has at most this many open files looked at.
constexpr int kMaxOpenFiles = 1 << 20;

// The effective user id of a process, from the kernel's /proc/<pid>/status; -1 when it is gone.
int64_t EffectiveUserOf(int64_t pid)
{
    std::FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "re");
    if (status == nullptr)
        return -1;
    int64_t uid = -1;
    char line[kMaxLocksLine];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        long long real = -1, effective = -1;
        if (std::sscanf(line, "Uid: %lld %lld", &real, &effective) == 2) {
            uid = effective;
            break;
        }
    }
    std::fclose(status);
    return uid;
}

enum class Opened { Yes, No, Unknown };

// Whether the process has the file (device and inode) open, from its table of open files
// (/proc/<pid>/fd, each entry looked at without being opened); Unknown where this process may
// not look at that table (another user's process).
Opened HasFileOpen(int64_t pid, dev_t device, ino_t inode)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(folder.c_str());
    if (fds == nullptr)
        return errno == ENOENT ? Opened::No : Opened::Unknown;
    Opened found = Opened::No;
    int seen = 0;
    for (const dirent* entry; found == Opened::No && seen < kMaxOpenFiles && (entry = ::readdir(fds)) != nullptr;
         ++seen) {
        struct stat st{};
        if (entry->d_name[0] != '.' && ::stat((folder + "/" + entry->d_name).c_str(), &st) == 0 &&
            st.st_dev == device && st.st_ino == inode)
            found = Opened::Yes;
    }
    ::closedir(fds);
    return found;
}

// The first process but this one with the file open, among those this process may look at.
int64_t OtherProcessWithFileOpen(dev_t device, ino_t inode)
{
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return 0;
    const int64_t self = ::getpid();
    int64_t found = 0;
    for (const dirent* entry; found == 0 && (entry = ::readdir(proc)) != nullptr;) {
        char* end = nullptr;
        const long long pid = std::strtoll(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid <= 0 || pid == self)
            continue;
        if (HasFileOpen(pid, device, inode) == Opened::Yes)
            found = pid;
    }
    ::closedir(proc);
    return found;
}

// The program a process runs: its executable's file name, else the kernel's name of the
// process; and whether its executable is this process's own.
void NameProgram(InstanceLock::Holder& holder)
{
    const std::string proc = "/proc/" + std::to_string(holder.Pid);
    char target[4096];
    const ssize_t n = ::readlink((proc + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
        std::string path(target, static_cast<size_t>(n));
        // An executable replaced since the process started (a rebuild, an update).
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.erase(path.size() - deleted.size());
        holder.Program = path.substr(path.rfind('/') + 1);
        struct stat theirs{}, ours{};
        holder.RunsThisProgram = ::stat((proc + "/exe").c_str(), &theirs) == 0 && ::stat("/proc/self/exe", &ours) == 0 &&
                                 theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino;
        return;
    }
    std::FILE* comm = std::fopen((proc + "/comm").c_str(), "re");
    if (comm == nullptr)
        return;
    char name[64] = {};
    if (std::fgets(name, sizeof name, comm) != nullptr) {
        holder.Program = name;
        if (!holder.Program.empty() && holder.Program.back() == '\n')
            holder.Program.pop_back();
    }
    std::fclose(comm);
}

} // namespace

std::string EffectiveUserName() { return UserName(::geteuid()); }

std::string DescribeHolder(const InstanceLock::Holder& holder)
{
    if (holder.Pid <= 0)
        return "another program";
    return "process " + std::to_string(holder.Pid) + (holder.Program.empty() ? "" : " (" + holder.Program + ")") +
           " of user " + holder.User;
}

std::vector<int64_t> RecordedLockHolders(int fd)
{
    std::vector<int64_t> recorded;
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return recorded;
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr)
        return recorded;
    // "N: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF", the device numbers in
    // hexadecimal; a waiter's line has "->" after the number and holds nothing.
    char line[kMaxLocksLine];
    for (int n = 0; n < kMaxLocksLines && std::fgets(line, sizeof line, locks) != nullptr; ++n) {
        char kind[16] = {}, mode[16] = {}, access[16] = {};
        long long pid = 0;
        unsigned int devMajor = 0, devMinor = 0;
        unsigned long long inode = 0;
        int index = 0;
        if (std::sscanf(line, "%d: %15s %15s %15s %lld %x:%x:%llu", &index, kind, mode, access, &pid, &devMajor,
                        &devMinor, &inode) != 8)
            continue;
        if (std::string(kind) == "FLOCK" && devMajor == major(st.st_dev) && devMinor == minor(st.st_dev) &&
            inode == static_cast<unsigned long long>(st.st_ino) && pid > 0 && pid <= std::numeric_limits<pid_t>::max())
            recorded.push_back(pid);
    }
    std::fclose(locks);
    return recorded;
}

InstanceLock::Holder LockHolderOf(int fd)
{
    InstanceLock::Holder holder;
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return holder;
    const std::vector<int64_t> recorded = RecordedLockHolders(fd);
    if (recorded.empty())
        return holder;
    // The recorded process, where it lives and has the file open (or may not be looked at);
    // else it has ended, or its number went to another process, and whoever it handed the lock
    // to holds it now.
    int64_t pid = recorded.front();
    if (EffectiveUserOf(pid) < 0 || HasFileOpen(pid, st.st_dev, st.st_ino) == Opened::No)
        pid = OtherProcessWithFileOpen(st.st_dev, st.st_ino);
    const int64_t uid = pid > 0 ? EffectiveUserOf(pid) : -1;
    if (uid < 0)
        return holder;   // gone in the meantime
    holder.Pid = pid;
    holder.Uid = uid;
    holder.User = UserName(uid);
    NameProgram(holder);
    return holder;
}

InstanceLock::~InstanceLock() { Release(); }

void InstanceLock::Release()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

InstanceLock::Outcome InstanceLock::Unavailable(int error, const std::string& why)
{
    error_ = error;
    why_ = why;
    return Outcome::Unavailable;
}

namespace {

bool ValidName(const std::string& name)
{
    return !name.empty() && name.size() <= kMaxName && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

} // namespace

bool InstanceLock::Begin(const std::string& name)
{
    Release();
    why_.clear();
    holder_ = Holder{};
    if (ValidName(name))
        return true;
    Unavailable(EINVAL, "the lock's name cannot name a file");
    return false;
}

InstanceLock::Outcome InstanceLock::Take(const std::string& folderPath, const std::string& name)
{
    if (!Begin(name))
        return Outcome::Unavailable;
    if (folderPath.empty())
        return Unavailable(ENOENT, "no private folder to keep it in");
    TPrivateFolder folder;
    if (!folder.Open(folderPath, false))
        return Unavailable(EACCES, "its folder " + folder.Path() + " " + folder.Why());
    return Take(folder, name);
}

InstanceLock::Outcome InstanceLock::Take(const TPrivateFolder& folder, const std::string& name)
{
    if (!Begin(name))
        return Outcome::Unavailable;
    if (!folder.IsOpen())
        return Unavailable(ENOENT, "no private folder to keep it in");
    const std::string file = name + ".lock";
    int fd = -1;
    if (folder.Trust() == TFolderTrust::Group) {
        // The install's file, never one of this process's making: a file a member made would be
        // that member's to replace or remove while a station holds it.
        try {
            fd = OpenInstalledFileAt(folder.Fd(), file, folder.PathOf(file), folder.Group());
        } catch (const EFOpenError& e) {
            return Unavailable(EACCES, e.what());
        }
    } else {
        try {
            // Never through a link, never anything but a regular file of its own.
            fd = OpenFileForWritingAt(folder.Fd(), file, folder.PathOf(file), WriteOpen::Append);
        } catch (const EStreamError& e) {
            return Unavailable(EACCES, e.what());
        }
    }
    return Lock(fd);
}

InstanceLock::Outcome InstanceLock::TakeShared(const std::string& folderPath, const std::string& name, Mode mode)
{
    if (!Begin(name))
        return Outcome::Unavailable;
    int folder;
    while ((folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (folder < 0) {
        const int error = errno;
        return Unavailable(error, "the folder " + folderPath + " cannot be opened (" + std::strerror(error) + ")");
    }
    const std::string file = name + ".lock";
    const std::string shown = folderPath + "/" + file;
    int fd = -1;
    try {
        // Never through a link, never anything but a regular file with this one name.
        fd = OpenFileForWritingAt(folder, file, shown, WriteOpen::Append);
    } catch (const EFileRefused& e) {
        ::close(folder);
        return Unavailable(EACCES, e.what());
    } catch (const EStreamError& e) {
        // Another user's file, or a folder this user may not write: a lock needs only to read.
        try {
            fd = OpenFileForReadingNoFollowAt(folder, file, shown);
        } catch (const EStreamError&) {
            ::close(folder);
            return Unavailable(EACCES, e.what());
        }
    }
    ::close(folder);
    return Lock(fd, mode);
}

InstanceLock::Outcome InstanceLock::Lock(int fd, Mode mode)
{
    const int operation = (mode == Mode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    int rc;
    while ((rc = ::flock(fd, operation)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK)
            holder_ = LockHolderOf(fd);
        ::close(fd);
        if (error != EWOULDBLOCK)
            return Unavailable(error, "the lock cannot be taken");
        error_ = error;
        return Outcome::Held;
    }
    fd_ = fd;
    error_ = 0;
    return Outcome::Taken;
}

} // namespace platform
