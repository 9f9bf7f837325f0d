#include "platform/locked_folder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/files.h"
#include "platform/instance_lock.h"

namespace platform {

namespace {

// The pause between two tries of a lock another process holds.
constexpr int kRetryMs = 5;

} // namespace

TLockedFolder::~TLockedFolder() { Release(); }

void TLockedFolder::Release()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void TLockedFolder::Take(const std::string& folder, uint32_t waitMs)
{
    Release();
    path_ = folder;
    int fd;
    while ((fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (fd < 0)
        throw EFOpenError(folder, std::strerror(errno));
    // Real time: the other holder is another process, whatever clock this one's pauses follow.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            break;
        const int error = errno;
        if (error == EINTR)
            continue;
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (error != EWOULDBLOCK || waited >= static_cast<long long>(waitMs)) {
            std::string why = std::strerror(error);
            if (error == EWOULDBLOCK) {
                const InstanceLock::Holder holder = LockHolderOf(fd);
                why = "locked by " +
                      (holder.Pid > 0 ? "process " + std::to_string(holder.Pid) + " of user " + holder.User
                                      : std::string("another program")) +
                      " for " + std::to_string(waited) + " ms";
            }
            ::close(fd);
            throw EFOpenError(folder, why);
        }
        ::poll(nullptr, 0, kRetryMs);
    }
    fd_ = fd;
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
