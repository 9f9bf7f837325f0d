#include "platform/linux/drive_table.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform::linux_drives {
namespace {

// A table holds at most 23 lines of a few dozen bytes; anything longer is not ours.
constexpr size_t MaxTableBytes = 64 * 1024;

// Holds an opened file and its lock for the length of one update.
class LockedFile {
public:
    explicit LockedFile(const std::string& path)
    {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0)
            return;
        struct stat st{};
        int rc;
        while ((rc = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~LockedFile()
    {
        if (fd_ >= 0)
            ::close(fd_);   // releases the lock
    }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    bool Ok() const { return fd_ >= 0; }

    bool Read(std::string& text) const
    {
        text.clear();
        char buf[4096];
        for (;;) {
            ssize_t n = ::pread(fd_, buf, sizeof buf, static_cast<off_t>(text.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            text.append(buf, static_cast<size_t>(n));
            if (text.size() > MaxTableBytes) {
                text.clear();   // not a table of ours: start afresh
                return true;
            }
        }
    }

    bool Write(const std::string& text) const
    {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return ::ftruncate(fd_, static_cast<off_t>(text.size())) == 0;
    }

private:
    int fd_ = -1;
};

// A folder that belongs to this user alone: made when missing, refused otherwise.
bool OwnPrivateFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

std::string DefaultDriveTablePath()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
        return std::string(runtime) + "/mastrel-drive-letters";
    const std::string folder = "/tmp/mastrel-" + std::to_string(::geteuid());
    return OwnPrivateFolder(folder) ? folder + "/drive-letters" : std::string();
}

SharedDriveTable::SharedDriveTable(std::string path) : path_(std::move(path)) {}

const DriveLetters& SharedDriveTable::Update(const std::function<std::vector<BlockDisk>()>& scan)
{
    if (path_.empty() || !UpdateFile(scan))
        local_.Update(scan());
    return local_;
}

bool SharedDriveTable::UpdateFile(const std::function<std::vector<BlockDisk>()>& scan)
{
    LockedFile file(path_);
    std::string text;
    if (!file.Ok() || !file.Read(text))
        return false;
    DriveLetters table = DriveLetters::FromText(text);
    table.Update(scan());
    const std::string updated = table.ToText();
    if (updated != text && !file.Write(updated))
        return false;
    local_ = table;
    return true;
}

} // namespace platform::linux_drives
