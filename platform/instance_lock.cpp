#include "platform/instance_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <vector>

#include "platform/file_open.h"
#include "platform/files.h"

namespace platform {

namespace {

constexpr size_t kMaxName = 100;
// A holder's record is one short line; more is not a record of ours.
constexpr int64_t kMaxRecord = 64;

std::string UserName(int64_t uid)
{
    struct passwd entry{};
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (uid >= 0 && ::getpwuid_r(static_cast<uid_t>(uid), &entry, buf.data(), buf.size(), &found) == 0 &&
        found != nullptr && found->pw_name != nullptr && found->pw_name[0] != '\0')
        return found->pw_name;
    return std::to_string(uid);
}

// The record "<pid> <uid>\n" of the lock file's holder; Pid 0 when there is none to read.
InstanceLock::Holder ReadHolder(int folderFd, const std::string& name, const std::string& shown)
{
    InstanceLock::Holder holder;
    int fd = -1;
    try {
        // As the lock itself was opened: no link, one regular file.
        fd = OpenFileForReadingNoFollowAt(folderFd, name, shown);
    } catch (const EStreamError&) {
        return holder;
    }
    char buf[kMaxRecord + 1];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) < 0 && errno == EINTR) {
    }
    ::close(fd);
    if (n <= 0 || n > kMaxRecord)
        return holder;
    const std::string text(buf, static_cast<size_t>(n));
    long long pid = 0, uid = -1;
    char end = 0;
    // A record whose process is gone is an earlier holder's (one that took the lock read-only
    // could not write its own): naming it would name the wrong process.
    if (std::sscanf(text.c_str(), "%lld %lld%c", &pid, &uid, &end) == 3 && end == '\n' && pid > 0 && uid >= 0 &&
        pid <= std::numeric_limits<pid_t>::max() && !(::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) {
        holder.Pid = pid;
        holder.Uid = uid;
        holder.User = UserName(uid);
    }
    return holder;
}

} // namespace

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
    const bool shared = folder.Trust() == TFolderTrust::Group;
    const std::string file = name + ".lock";
    int fd = -1;
    bool existed = true;
    bool writable = true;
    try {
        // Never through a link, never anything but a regular file of its own.
        fd = OpenFileForWritingAt(folder.Fd(), file, folder.PathOf(file), WriteOpen::Append, &existed);
    } catch (const EFileRefused& e) {
        return Unavailable(EACCES, e.what());
    } catch (const EFCreateError& e) {
        // Another member's lock file that its mode keeps this process from writing: reading is
        // enough to lock it.
        if (!shared)
            return Unavailable(EACCES, e.what());
        try {
            fd = OpenFileForReadingNoFollowAt(folder.Fd(), file, folder.PathOf(file));
            writable = false;
        } catch (const EFOpenError& refused) {
            // Said as the file that is there, or as the one that could not be made.
            struct stat st{};
            const bool there = ::fstatat(folder.Fd(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            return Unavailable(EACCES, there ? refused.what() : e.what());
        }
    }
    if (shared && !existed) {
        // Open to the group's other members whatever this process's umask, and the folder's
        // group also where the folder does not pass it on (no setgid bit). The file is this
        // process's own, so neither can fail for want of a right; were they to, the other members
        // find it read-only or not at all, as they would an older holder's.
        (void)::fchmod(fd, 0660);
        struct stat st{};
        if (::fstat(fd, &st) == 0 && st.st_gid != folder.Group())
            (void)::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(folder.Group()));
    }
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        if (error != EWOULDBLOCK)
            return Unavailable(error, "the lock cannot be taken");
        error_ = error;
        holder_ = ReadHolder(folder.Fd(), file, folder.PathOf(file));
        return Outcome::Held;
    }
    // The holder's record, for whoever finds the lock held. Failing to write it costs only the
    // name in their message.
    const std::string record = std::to_string(::getpid()) + " " + std::to_string(::geteuid()) + "\n";
    if (writable && ::ftruncate(fd, 0) == 0) {
        const ssize_t written = ::write(fd, record.data(), record.size());
        (void)written;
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
