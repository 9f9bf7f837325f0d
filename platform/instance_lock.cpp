#include "platform/instance_lock.h"

#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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
    std::string text;
    try {
        text = ReadBoundedTextAt(folderFd, name, shown, kMaxRecord);
    } catch (const EStreamError&) {
        return holder;
    }
    long long pid = 0, uid = -1;
    char end = 0;
    if (std::sscanf(text.c_str(), "%lld %lld%c", &pid, &uid, &end) == 3 && end == '\n' && pid > 0 && uid >= 0) {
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

InstanceLock::Outcome InstanceLock::Take(const std::string& folderPath, const std::string& name)
{
    Release();
    why_.clear();
    holder_ = Holder{};
    if (name.empty() || name.size() > kMaxName || name == "." || name == ".." ||
        name.find_first_of(std::string("/\0", 2)) != std::string::npos)
        return Unavailable(EINVAL, "the lock's name cannot name a file");
    if (folderPath.empty())
        return Unavailable(ENOENT, "no private folder to keep it in");
    TPrivateFolder folder;
    if (!folder.Open(folderPath, false))
        return Unavailable(EACCES, "its folder " + folder.Path() + " " + folder.Why());
    const std::string file = name + ".lock";
    int fd = -1;
    try {
        // Never through a link, never anything but a regular file of its own.
        fd = OpenFileForWritingAt(folder.Fd(), file, folder.PathOf(file), WriteOpen::Append);
    } catch (const EStreamError& e) {
        return Unavailable(EACCES, e.what());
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
    if (::ftruncate(fd, 0) == 0) {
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
