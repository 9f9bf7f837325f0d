#include "platform/file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/messages.h"
#include "platform/runtime_folder.h"
#include "platform/system_error.h"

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

namespace {

// How a read file is looked at before it is opened.
enum class ReadCheck {
    Follow,     // through a symbolic link too
    NoFollow,   // the name itself, with no other hard link
    Installed,  // the name itself, root's and of the expected group (other hard links allowed)
};

// Opens a regular file for reading, its kind (and for ReadCheck::Installed its owner and group)
// looked at first.
int OpenRegularForReading(int folderFd, const std::string& name, const std::string& shown, int64_t maxBytes,
                          ReadCheck check, uint32_t group = 0, bool sayWhy = false)
{
    // The refusal of a name that cannot be opened: with the system's reason where asked.
    const auto cannotOpen = [&](int error) {
        return sayWhy && error != 0 ? EFOpenError(shown, SystemErrorText(error)) : EFOpenError(shown);
    };
    const bool follow = check == ReadCheck::Follow;
    const int noFollow = follow ? 0 : O_NOFOLLOW;
    // The kind first, through a descriptor that opens nothing: O_PATH neither waits on a FIFO
    // nor reaches a device's driver (opening a tape rewinds it, a watchdog starts counting).
    // With O_NOFOLLOW it is the link itself that is looked at.
    const int look = ::openat(folderFd, name.c_str(), O_PATH | O_CLOEXEC | noFollow);
    if (look < 0 && errno == ENOENT && check == ReadCheck::Installed)
        throw EFOpenError(shown, "missing");
    if (look < 0)
        throw cannotOpen(errno);
    struct stat looked{};
    if (::fstat(look, &looked) != 0) {
        const int error = errno;
        ::close(look);
        throw cannotOpen(error);
    }
    std::string why = NotRegularReason(looked.st_mode);
    if (why.empty() && check == ReadCheck::NoFollow && looked.st_nlink != 1)
        why = "a file with another hard link";
    // The install's file: made by root, so that no one of the group owns it (and may replace
    // or remove it in a sticky folder). Another hard link to it is the same file.
    if (why.empty() && check == ReadCheck::Installed && looked.st_uid != 0)
        why = "belongs to user " + std::to_string(looked.st_uid) + ", not to root";
    if (why.empty() && check == ReadCheck::Installed && looked.st_gid != group)
        why = "of group " + std::to_string(looked.st_gid) + ", not of group " + std::to_string(group);
    if (why.empty() && maxBytes >= 0 && looked.st_size > maxBytes)
        why = "larger than " + std::to_string(maxBytes) + " bytes";
    if (!why.empty()) {
        ::close(look);
        throw EFOpenError(shown, why);
    }
    RunCheckedHook(shown);
    // The file looked at is the one opened: its inode, through the look's own descriptor in
    // /proc/self/fd, never the name again. Whatever the name holds by now (a FIFO whose writer
    // an open would wake, a terminal master), it is not reached. The open still neither waits
    // nor takes a terminal, and the access check is the file's own, as an open by name makes it.
    const std::string self = "/proc/self/fd/" + std::to_string(look);
    const int fd = ::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const int error = errno;
    // Without /proc (ENOENT: the inode itself is held open) there is no way to the inode; the
    // file is then refused rather than read by name. The same inode is checked all the same.
    struct stat opened{};
    const bool same = fd >= 0 && ::fstat(fd, &opened) == 0 && opened.st_dev == looked.st_dev &&
                      opened.st_ino == looked.st_ino;
    ::close(look);
    if (fd < 0 && error == ENOENT)
        throw EFOpenError(shown, "cannot be reopened: no /proc");
    if (fd < 0)
        throw cannotOpen(error);
    if (!same) {
        ::close(fd);
        throw EFOpenError(shown, "replaced while it was opened");
    }
    return fd;
}

} // namespace

int OpenOperatorFileForReading(const std::string& path)
{
    return OpenRegularForReading(AT_FDCWD, path, path, -1, ReadCheck::Follow, 0, true);
}

int OpenFileForReadingAt(int folderFd, const std::string& name, const std::string& shown, int64_t maxBytes)
{
    return OpenRegularForReading(folderFd, name, shown, maxBytes, ReadCheck::Follow);
}

int OpenFileForReadingNoFollowAt(int folderFd, const std::string& name, const std::string& shown)
{
    return OpenRegularForReading(folderFd, name, shown, -1, ReadCheck::NoFollow);
}

int OpenInstalledFileAt(int folderFd, const std::string& name, const std::string& shown, uint32_t group)
{
    return OpenRegularForReading(folderFd, name, shown, -1, ReadCheck::Installed, group);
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
            // In a folder the station's operators share, the group's too (a log the next
            // operator appends to). Only once made: a failed open's errno is read below.
            if (made) {
                if (const int error = ShareMadeFile(fd, OperatorsGroupOf(folderFd, ::FolderOf(name))); error != 0) {
                    ::close(fd);
                    ::unlinkat(folderFd, name.c_str(), 0);
                    throw EFCreateError(shown, SystemErrorText(error));
                }
            }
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
            // A file that is there and may not be written (left by a run as root, made read-only):
            // said with its reason, so that its owner can be told what to mend.
            if ((error == EACCES || error == EPERM || error == EROFS) &&
                ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                throw EFCreateError(shown, error == EROFS ? "exists on a read-only file system"
                                                          : "exists and may not be written");
            // Otherwise the system's reason: a folder this user may not write, a folder that is
            // missing, a full or read-only file system.
            throw EFCreateError(shown, SystemErrorText(error));
        }
        const std::string why = WrittenFileProblem(fd);
        if (!why.empty()) {
            ::close(fd);
            throw EFileRefused(shown, why);
        }
        if (how == WriteOpen::Truncate && !made && ::ftruncate(fd, 0) != 0) {
            const int error = errno;
            ::close(fd);
            throw EFCreateError(shown, SystemErrorText(error));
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
    TPrivateFolder folder;
    const bool ok = folder.Open(path, false);
    if (why != nullptr)
        *why = folder.Why();
    return ok;
}

namespace {

// The most symbolic links one walk follows, as the kernel's own lookup allows.
constexpr int kMaxLinks = 40;

// The components of a path, without empty ones and ".".
void PushComponents(const std::string& path, std::deque<std::string>& into, bool front)
{
    std::vector<std::string> parts;
    for (size_t start = 0; start <= path.size();) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string part = path.substr(start, slash - start);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = slash + 1;
    }
    if (front)
        into.insert(into.begin(), parts.begin(), parts.end());
    else
        into.insert(into.end(), parts.begin(), parts.end());
}

// No one but root and this user may change the folder: a link in it was put there by one of
// them, so following it hands the walk to no one else.
bool ChangedOnlyByUs(int folderFd)
{
    struct stat st{};
    return ::fstat(folderFd, &st) == 0 && (st.st_uid == 0 || st.st_uid == ::geteuid()) &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The target of the link `name` in the folder; "" when it cannot be read.
std::string ReadLinkAt(int folderFd, const std::string& name)
{
    char buf[4096];
    const ssize_t n = ::readlinkat(folderFd, name.c_str(), buf, sizeof buf);
    return n > 0 && static_cast<size_t>(n) < sizeof buf ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

} // namespace

TPrivateFolder::~TPrivateFolder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

TPrivateFolder::TPrivateFolder(TPrivateFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), why_(std::move(other.why_)),
      trust_(other.trust_), group_(other.group_)
{
}

TPrivateFolder& TPrivateFolder::operator=(TPrivateFolder&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        why_ = std::move(other.why_);
        trust_ = other.trust_;
        group_ = other.group_;
    }
    return *this;
}

std::string TPrivateFolder::PathOf(const std::string& name) const
{
    if (path_.empty() || path_.back() == '/')
        return path_ + name;
    return path_ + "/" + name;
}

bool TPrivateFolder::Open(const std::string& path, bool make, TFolderTrust trust)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    path_ = path;
    why_.clear();
    trust_ = trust;
    group_ = 0;
    make = make && trust == TFolderTrust::Private;
    auto fail = [&](int at, const std::string& text) {
        if (at >= 0)
            ::close(at);
        why_ = text;
        return false;
    };
    if (path.empty())
        return fail(-1, "is missing");
    std::deque<std::string> todo;
    PushComponents(path, todo, false);
    int at = ::open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (at < 0)
        return fail(-1, "cannot be reached");
    int links = 0;
    while (!todo.empty()) {
        const std::string name = todo.front();
        todo.pop_front();
        const bool last = todo.empty();
        const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = ::openat(at, name.c_str(), flags);
        if (next < 0 && errno == ENOENT && make && name != "..") {
            // Nothing is made in another user's folder: a folder of ours there (root's, when
            // root runs with a user's HOME) would keep its owner from making their own.
            struct stat parent{};
            if (::fstat(at, &parent) != 0)
                return fail(at, "cannot be made");
            if (parent.st_uid != ::geteuid() && parent.st_uid != 0)
                return fail(at, "would be made in a folder of user " + std::to_string(parent.st_uid));
            if (::mkdirat(at, name.c_str(), 0700) != 0 && errno != EEXIST)
                return fail(at, "cannot be made");
            next = ::openat(at, name.c_str(), flags);
        }
        if (next >= 0) {
            ::close(at);
            at = next;
            continue;
        }
        const int error = errno;
        struct stat st{};
        const bool link = ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        if (link && last)
            return fail(at, "is a symbolic link");
        if (link) {
            const std::string target = ReadLinkAt(at, name);
            if (!ChangedOnlyByUs(at) || target.empty())
                return fail(at, "is reached through a symbolic link that others may change");
            if (++links > kMaxLinks)
                return fail(at, "is reached through too many symbolic links");
            PushComponents(target, todo, true);
            if (target[0] == '/') {
                ::close(at);
                at = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (at < 0)
                    return fail(-1, "cannot be reached");
            }
            continue;
        }
        if (error == ENOENT)
            return fail(at, "is missing");
        if (error == ENOTDIR)
            return fail(at, last ? "is not a folder" : "cannot be reached (not a folder on the way)");
        return fail(at, "cannot be opened (" + SystemErrorText(error) + ")");
    }
    // The folder reached: checked on the descriptor the walk holds, then opened for use (an
    // O_PATH descriptor cannot be flushed) through it, so no name is looked up again.
    struct stat st{};
    if (::fstat(at, &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(at, "cannot be examined");
    if (trust == TFolderTrust::Private) {
        if (st.st_uid != ::geteuid())
            return fail(at, "belongs to user " + std::to_string(st.st_uid));
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return fail(at, "may be written by others");
    } else {
        if (st.st_uid != 0)
            return fail(at, "belongs to user " + std::to_string(st.st_uid) + ", not to root");
        if ((st.st_mode & S_IWOTH) != 0)
            return fail(at, "may be written by others");
        // Without the sticky bit a member could remove another's lock file and lock a new one
        // beside the held one.
        if ((st.st_mode & S_IWGRP) != 0 && (st.st_mode & S_ISVTX) == 0)
            return fail(at, "may be written by its group but is not sticky");
    }
    // Opening it for reading needs the right to read it: a user outside a group folder's group
    // is refused here.
    const int fd = ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    ::close(at);
    if (fd < 0)
        return fail(-1, "cannot be opened (" + SystemErrorText(error) + ")");
    RunCheckedHook(path_);
    fd_ = fd;
    group_ = st.st_gid;
    return true;
}

} // namespace platform
