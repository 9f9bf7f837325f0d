#include "platform/linux/drive_table.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "platform/clock.h"
#include "platform/file_open.h"

namespace platform::linux_drives {
namespace {

// A table holds at most 23 lines of a few dozen bytes; anything longer is not ours.
constexpr size_t MaxTableBytes = 64 * 1024;
// Pause between two tries of the lock.
constexpr uint32_t LockRetryMs = 10;

// Holds an opened file and its lock for the length of one update.
class LockedFile {
public:
    LockedFile(const std::string& path, uint32_t lockWaitMs)
    {
        // Never through a link, never blocking, and only a regular file of its own.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd_ < 0)
            return;
        struct stat st{};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
            Drop();
            return;
        }
        // A bounded wait, paced by the platform's clock: a program that holds the table too
        // long (or a stopped one) costs this scan its shared letters, never the window.
        const uint32_t start = GetTickCount();
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
                return;
            if (errno != EWOULDBLOCK && errno != EINTR) {
                Drop();
                return;
            }
            if (GetTickCount() - start >= lockWaitMs) {
                TimedOut = true;
                Drop();
                return;
            }
            Sleep(LockRetryMs);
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
    bool TimedOut = false;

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
    void Drop()
    {
        ::close(fd_);
        fd_ = -1;
    }

    int fd_ = -1;
};

// A folder that belongs to this user alone: made when missing, refused otherwise.
bool OwnPrivateFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return IsPrivateFolder(path);
}

} // namespace

std::string DefaultDriveTablePath()
{
    // The runtime folder only when it is this user's own (the session manager makes it so;
    // a variable naming someone else's folder is passed over).
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && IsPrivateFolder(runtime))
        return std::string(runtime) + "/mastrel-drive-letters";
    const std::string folder = "/tmp/mastrel-" + std::to_string(::geteuid());
    return OwnPrivateFolder(folder) ? folder + "/drive-letters" : std::string();
}

SharedDriveTable::SharedDriveTable(std::string path, uint32_t lockWaitMs)
    : path_(std::move(path)), lockWaitMs_(lockWaitMs)
{
}

const DriveLetters& SharedDriveTable::Update(const std::function<std::vector<BlockDisk>()>& scan)
{
    if (path_.empty() || !UpdateFile(scan))
        local_.Update(scan());
    return local_;
}

bool SharedDriveTable::UpdateFile(const std::function<std::vector<BlockDisk>()>& scan)
{
    LockedFile file(path_, lockWaitMs_);
    if (file.TimedOut)
        std::cerr << "The drive-letter table " << path_ << " stayed locked for " << lockWaitMs_
                  << " ms: this scan's drive letters are this program's own.\n";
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
