#include "platform/locked_folder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/file_open.h"
#include "platform/instance_lock.h"
#include "platform/runtime_folder.h"
#include "platform/system_error.h"
#include "platform/user_names.h"

namespace platform {

namespace {

// The pause between two tries of a lock another process holds.
constexpr int kRetryMs = 5;
constexpr mode_t kOthersRights = S_IRWXO;
constexpr mode_t kGroupRights = S_IRWXG;

std::string ModeText(mode_t mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode & 07777));
    return text;
}

// A lock file another user made, which this one may not lock (or could, as root, only by
// trusting a file its owner may change): who it belongs to and the mend, for the folder's
// operator. A file of the group the folder is shared in is every member's.
std::string OtherUsersLockFile(const struct stat& st, int64_t sharing)
{
    if (st.st_uid == ::geteuid() || (sharing >= 0 && static_cast<int64_t>(st.st_gid) == sharing))
        return "";
    return "belongs to user " + UserName(st.st_uid) + ": remove it, and the next run makes it anew";
}

// What keeps the open lock file from being the folder's own: "" when nothing.
std::string LockFileProblem(int fd, int64_t sharing)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return "cannot be examined";
    std::string why = NotRegularReason(st.st_mode);
    if (!why.empty())
        return why;
    if (st.st_nlink != 1)
        return "a file with another hard link";
    if (const std::string why = OtherUsersLockFile(st, sharing); !why.empty())
        return why;
    const bool groupFile = sharing >= 0 && static_cast<int64_t>(st.st_gid) == sharing;
    if ((st.st_mode & kOthersRights) != 0)
        return "open to other users (mode " + ModeText(st.st_mode) + ")";
    if ((st.st_mode & kGroupRights) != 0 && !groupFile)
        return "open to the group " + GroupName(st.st_gid) + " (mode " + ModeText(st.st_mode) + ")";
    return "";
}

// Opens the lock file, making it where missing; a name that holds anything else than a
// regular file is looked at (O_PATH) and never opened.
int OpenLockFile(int folderFd, const std::string& name, const std::string& shown, int64_t sharing)
{
    const mode_t mode = sharing >= 0 ? 0660 : 0600;
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // Two tries: a file made or removed by someone else between the opens costs one more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::openat(folderFd, name.c_str(), flags | O_CREAT | O_EXCL, mode);
        if (fd >= 0) {
            // Its rights as meant, whatever the umask; in the operators' group where shared.
            if ((sharing >= 0 && ::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(sharing)) != 0) ||
                ::fchmod(fd, mode) != 0) {
                const int error = errno;
                ::close(fd);
                throw EFCreateError(shown, SystemErrorText(error));
            }
            return fd;
        }
        if (errno != EEXIST)
            throw EFCreateError(shown, SystemErrorText(errno));
        const int look = ::openat(folderFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (look < 0) {
            if (errno == ENOENT)
                continue;
            throw EFOpenError(shown, SystemErrorText(errno));
        }
        struct stat seen{};
        const bool known = ::fstat(look, &seen) == 0;
        ::close(look);
        if (!known)
            throw EFOpenError(shown, "cannot be examined");
        if (const std::string why = NotRegularReason(seen.st_mode); !why.empty())
            throw EFOpenError(shown, why);
        // Another user's is refused by its owner's name, not by the open's "Permission denied".
        if (const std::string why = OtherUsersLockFile(seen, sharing); !why.empty())
            throw EFOpenError(shown, why);
        fd = ::openat(folderFd, name.c_str(), flags);
        if (fd < 0) {
            if (errno == ENOENT)
                continue;
            throw EFOpenError(shown, SystemErrorText(errno));
        }
        struct stat opened{};
        if (::fstat(fd, &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
            ::close(fd);
            throw EFOpenError(shown, "replaced while it was opened");
        }
        return fd;
    }
    throw EFOpenError(shown, "made and removed by another program while it was opened");
}

} // namespace

ELockHeld::ELockHeld(const std::string& file, const std::string& holder, uint64_t waitedMs)
    : EStreamError("The lock file " + file + " is held by " + holder + " (waited " + std::to_string(waitedMs) + " ms)")
{
}

TLockedFolder::~TLockedFolder() { Release(); }

void TLockedFolder::Release()
{
    if (lockFd_ >= 0)
        ::close(lockFd_);
    lockFd_ = -1;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void TLockedFolder::Open(const std::string& folder)
{
    Release();
    path_ = folder;
    int fd;
    while ((fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (fd < 0)
        throw EFOpenError(folder, std::strerror(errno));
    fd_ = fd;
}

void TLockedFolder::Take(const std::string& folder, const std::string& lockName, uint32_t waitMs)
{
    Open(folder);
    Lock(lockName, waitMs);
}

void TLockedFolder::Lock(const std::string& lockName, uint32_t waitMs)
{
    if (lockFd_ >= 0)
        ::close(lockFd_);
    lockFd_ = -1;
    if (fd_ < 0)
        throw EFOpenError(path_, std::strerror(EBADF));
    const std::string shown = (path_.empty() || path_.back() == '/' ? path_ : path_ + "/") + lockName;
    const int64_t sharing = OperatorsGroupOf(fd_);
    // Real time: the other holder is another process, whatever clock this one's pauses follow.
    const auto start = std::chrono::steady_clock::now();
    const auto waited = [&start] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    for (;;) {
        const int fd = OpenLockFile(fd_, lockName, shown, sharing);
        if (const std::string why = LockFileProblem(fd, sharing); !why.empty()) {
            ::close(fd);
            throw EFOpenError(shown, why);
        }
        for (;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                break;
            const int error = errno;
            if (error == EINTR)
                continue;
            if (error != EWOULDBLOCK) {
                ::close(fd);
                throw EFOpenError(shown, SystemErrorText(error));
            }
            const long long ms = waited();
            if (ms >= static_cast<long long>(waitMs)) {
                const std::string holder = DescribeHolder(LockHolderOf(fd));
                ::close(fd);
                throw ELockHeld(shown, holder, static_cast<uint64_t>(ms));
            }
            ::poll(nullptr, 0, kRetryMs);
        }
        // A lock on a file no longer under the name (removed, as a refused lock file's mend
        // says, or replaced while this one waited) guards nothing: the next program makes and
        // locks a new one. Take the lock again on the file the name holds now.
        struct stat locked{};
        struct stat named{};
        if (::fstat(fd, &locked) == 0 && ::fstatat(fd_, lockName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
            lockFd_ = fd;
            return;
        }
        ::close(fd);
        if (waited() >= static_cast<long long>(waitMs))
            throw EFOpenError(shown, "removed or replaced each time it was locked");
    }
}

std::string TLockedFolder::WhyNotWritable(const std::string& name) const
{
    if (fd_ < 0)
        return std::strerror(EBADF);
    // The rights of this process as they stand (its effective user, groups and capabilities).
    if (::faccessat(fd_, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return std::string(std::strerror(errno)) + ": the folder " + path_ + " may not be written";
    struct stat st{};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        ::faccessat(fd_, name.c_str(), W_OK, AT_EACCESS) != 0)
        return std::strerror(errno);
    return "";
}

} // namespace platform
