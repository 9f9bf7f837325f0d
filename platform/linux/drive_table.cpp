#include "platform/linux/drive_table.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "platform/clock.h"
#include "platform/file_open.h"
#include "platform/runtime_folder.h"

namespace platform::linux_drives {
namespace {

// A table holds at most 23 lines of a few dozen bytes; anything longer is not ours.
constexpr size_t MaxTableBytes = 64 * 1024;
// Pause between two tries of the lock.
constexpr uint32_t LockRetryMs = 10;

// Holds an opened file and its lock for the length of one update.
class LockedFile {
public:
    LockedFile(int folderFd, const std::string& name, uint32_t lockWaitMs)
    {
        // In the folder held open, never through a link, never blocking, and only a regular
        // file of its own.
        fd_ = ::openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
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

} // namespace

std::string DefaultDriveTablePath()
{
    const std::string folder = UserRuntimeFolder();
    if (folder.empty())
        return "";
    // The session's runtime folder holds other programs' files too; the fallback is ours.
    return folder + (folder == RuntimeFallbackFolder() ? "/drive-letters" : "/mastrel-drive-letters");
}

SharedDriveTable::SharedDriveTable(std::string path, uint32_t lockWaitMs)
    : path_(std::move(path)), lockWaitMs_(lockWaitMs)
{
    if (path_.empty())
        return;
    const size_t slash = path_.rfind('/');
    name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    // The folder is opened once, for the table's life: whatever becomes of its path, the
    // table is read and written in the folder that was checked.
    if (!folder_.Open(folder, false))
        std::cerr << "The drive-letter table " << path_ << " is not shared: its folder " << folder << " "
                  << folder_.Why() << ".\n";
}

const DriveLetters& SharedDriveTable::Update(const std::function<std::vector<BlockDisk>()>& scan)
{
    if (!folder_.IsOpen() || !UpdateFile(scan))
        local_.Update(scan());
    return local_;
}

bool SharedDriveTable::UpdateFile(const std::function<std::vector<BlockDisk>()>& scan)
{
    LockedFile file(folder_.Fd(), name_, lockWaitMs_);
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
