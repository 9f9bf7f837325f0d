#include "platform/file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>

#include "platform/files.h"
#include "platform/messages.h"

namespace platform {

std::string NotRegularReason(uint32_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG: return "";
    case S_IFDIR: return "a folder";
    case S_IFIFO: return "a FIFO";
    case S_IFCHR:
    case S_IFBLK: return "a device";
    case S_IFSOCK: return "a socket";
    case S_IFLNK: return "a symbolic link";
    default: return "not a regular file";
    }
}

namespace {

std::atomic<TCheckedHook> checkedHook{nullptr};

void RunCheckedHook(const std::string& path)
{
    if (const TCheckedHook hook = checkedHook.load())
        hook(path);
}

} // namespace

void SetCheckedHook(TCheckedHook hook) { checkedHook.store(hook); }

int OpenFileForReading(const std::string& path, int64_t maxBytes)
{
    return OpenFileForReadingAt(AT_FDCWD, path, path, maxBytes);
}

int OpenFileForReadingAt(int folderFd, const std::string& name, const std::string& shown, int64_t maxBytes)
{
    // The kind first, through a descriptor that opens nothing: O_PATH neither waits on a FIFO
    // nor reaches a device's driver (opening a tape rewinds it, a watchdog starts counting).
    const int look = ::openat(folderFd, name.c_str(), O_PATH | O_CLOEXEC);
    if (look < 0)
        throw EFOpenError(shown);
    struct stat looked{};
    if (::fstat(look, &looked) != 0) {
        ::close(look);
        throw EFOpenError(shown);
    }
    std::string why = NotRegularReason(looked.st_mode);
    if (why.empty() && maxBytes >= 0 && looked.st_size > maxBytes)
        why = "larger than " + std::to_string(maxBytes) + " bytes";
    if (!why.empty()) {
        ::close(look);
        throw EFOpenError(shown, why);
    }
    RunCheckedHook(shown);
    // Whatever the name holds by now, the open neither waits nor takes a terminal, and only the
    // file looked at is kept (the look's descriptor keeps its inode from being reused).
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat opened{};
    const bool same = fd >= 0 && ::fstat(fd, &opened) == 0 && opened.st_dev == looked.st_dev &&
                      opened.st_ino == looked.st_ino;
    ::close(look);
    if (fd < 0)
        throw EFOpenError(shown);
    if (!same) {
        ::close(fd);
        throw EFOpenError(shown, "replaced while it was opened");
    }
    return fd;
}

namespace {

// The checks of a file opened for writing: a regular file with this one name.
std::string WrittenFileProblem(int fd)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return "cannot be examined";
    std::string why = NotRegularReason(st.st_mode);
    if (why.empty() && st.st_nlink != 1)
        why = "a file with another hard link";
    return why;
}

} // namespace

int OpenFileForWriting(const std::string& path, WriteOpen how, bool* existed)
{
    return OpenFileForWritingAt(AT_FDCWD, path, path, how, existed);
}

int OpenFileForWritingAt(int folderFd, const std::string& name, const std::string& shown, WriteOpen how,
                         bool* existed)
{
    const int append = how == WriteOpen::Append ? O_APPEND : 0;
    const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | append;
    // Two tries: a file made or removed by someone else between the two opens costs one more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool made = false;
        int fd = ::openat(folderFd, name.c_str(), flags);
        if (fd < 0 && errno == ENOENT) {
            fd = ::openat(folderFd, name.c_str(), flags | O_CREAT | O_EXCL, 0644);
            made = fd >= 0;
            if (fd < 0 && errno == EEXIST)
                continue;
        }
        if (fd < 0) {
            const int error = errno;
            // ELOOP: the name is a symbolic link. ENXIO: a FIFO without a reader. EISDIR: a
            // folder. Anything else (no right, no such folder) is a file that cannot be made.
            struct stat st{};
            if (error == ELOOP || error == ENXIO || error == EISDIR || error == ENODEV || error == ETXTBSY) {
                const bool known = ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
                throw EFileRefused(shown, known ? NotRegularReason(st.st_mode) : "not a regular file");
            }
            throw EFCreateError(shown);
        }
        const std::string why = WrittenFileProblem(fd);
        if (!why.empty()) {
            ::close(fd);
            throw EFileRefused(shown, why);
        }
        if (how == WriteOpen::Truncate && !made && ::ftruncate(fd, 0) != 0) {
            ::close(fd);
            throw EFCreateError(shown);
        }
        if (existed != nullptr)
            *existed = !made;
        return fd;
    }
    throw EFCreateError(shown);
}

TWrittenFile::TWrittenFile(const std::string& path, WriteOpen how, bool* existed)
    : fd_(OpenFileForWriting(path, how, existed))
{
}

TWrittenFile::~TWrittenFile() { ::close(fd_); }

bool TWrittenFile::Write(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void ShowFileRefusalOnce(const std::string& path, const std::string& message)
{
    static std::mutex mutex;
    static std::set<std::string> shown;
    // Keyed by the file's place: the same relative name in another working directory is
    // another file.
    std::string key = path;
    if (key.empty() || key[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) != nullptr)
            key = std::string(cwd) + "/" + key;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!shown.insert(key).second)
            return;
    }
    ShowMessage(message);
}

bool IsPrivateFolder(const std::string& path, std::string* why)
{
    auto fail = [&](const std::string& text) {
        if (why != nullptr)
            *why = text;
        return false;
    };
    struct stat st{};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0)
        return fail("is missing");
    if (S_ISLNK(st.st_mode))
        return fail("is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        return fail("is not a folder");
    if (st.st_uid != ::geteuid())
        return fail("belongs to user " + std::to_string(st.st_uid));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return fail("may be written by others");
    return true;
}

} // namespace platform
