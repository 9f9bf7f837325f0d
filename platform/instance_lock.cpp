#include "platform/instance_lock.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace platform {

namespace {

constexpr size_t kMaxName = 100;

} // namespace

InstanceLock::~InstanceLock() { Release(); }

void InstanceLock::Release()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

InstanceLock::Outcome InstanceLock::Take(const std::string& name)
{
    Release();
    if (name.empty() || name.size() > kMaxName || name.find('\0') != std::string::npos) {
        error_ = EINVAL;
        return Outcome::Unavailable;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error_ = errno;
        return Outcome::Unavailable;
    }
    // The abstract namespace: sun_path starts with a NUL, the name follows without one.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        error_ = errno;
        ::close(fd);
        return error_ == EADDRINUSE ? Outcome::Held : Outcome::Unavailable;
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
