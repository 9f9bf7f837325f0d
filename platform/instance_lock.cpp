#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

} // namespace

InstanceLock::Holder LockHolderOf(int fd)
{
    InstanceLock::Holder holder;
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return holder;
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr)
        return holder;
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
        if (std::string(kind) != "FLOCK" || devMajor != major(st.st_dev) || devMinor != minor(st.st_dev) ||
            inode != static_cast<unsigned long long>(st.st_ino) || pid <= 0 ||
            pid > std::numeric_limits<pid_t>::max())
            continue;
        const int64_t uid = EffectiveUserOf(pid);
        if (uid < 0)
            continue;   // gone in the meantime
        holder.Pid = pid;
        holder.Uid = uid;
        holder.User = UserName(uid);
        break;
    }
    std::fclose(locks);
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

InstanceLock::Outcome InstanceLock::Take(const std::string& folderPath, const std::string& name)
{
    Release();
    why_.clear();
    holder_ = Holder{};
    if (!ValidName(name))
        return Unavailable(EINVAL, "the lock's name cannot name a file");
    if (folderPath.empty())
        return Unavailable(ENOENT, "no private folder to keep it in");
    TPrivateFolder folder;
    if (!folder.Open(folderPath, false))
        return Unavailable(EACCES, "its folder " + folder.Path() + " " + folder.Why());
    return Take(folder, name);
}

InstanceLock::Outcome InstanceLock::Take(const TPrivateFolder& folder, const std::string& name)
{
    Release();
    why_.clear();
    holder_ = Holder{};
    if (!ValidName(name))
        return Unavailable(EINVAL, "the lock's name cannot name a file");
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
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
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

std::string FolderIdentity(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return path;
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
}

} // namespace platform
