#include "platform/files.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "platform/file_open.h"
#include "platform/runtime_folder.h"
#include "platform/system_error.h"

EFOpenError::EFOpenError(const std::string& fileName) : EStreamError("Cannot open file " + fileName) {}
EFOpenError::EFOpenError(const std::string& fileName, const std::string& why)
    : EStreamError("Cannot open file " + fileName + " (" + why + ")")
{
}
EFCreateError::EFCreateError(const std::string& fileName) : EStreamError("Cannot create file " + fileName) {}
EFCreateError::EFCreateError(const std::string& fileName, const std::string& why)
    : EStreamError("Cannot create file " + fileName + " (" + why + ")")
{
}
EWriteError::EWriteError(const std::string& fileName) : EStreamError("Stream write error " + fileName) {}
EWriteError::EWriteError(const std::string& fileName, const std::string& why)
    : EStreamError("Stream write error " + fileName + " (" + why + ")")
{
}
EReadError::EReadError(const std::string& fileName) : EStreamError("Stream read error " + fileName) {}

EAmbiguousFileName::EAmbiguousFileName(const std::string& fileName, const std::string& first,
                                       const std::string& second)
    : EStreamError("Ambiguous file name " + fileName + ": " + first + " and " + second)
{
}

std::string StationPath(const std::string& stationName)
{
    std::string path = stationName;
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

namespace {

bool Exists(const std::string& path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

// ASCII letters compared without case; every other byte as it is.
bool SameNameNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// The names in a folder that match `name` without regard to case, sorted.
std::vector<std::string> MatchesInFolder(const std::string& folder, const std::string& name)
{
    std::vector<std::string> found;
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (d == nullptr)
        return found;
    while (const dirent* e = ::readdir(d)) {
        std::string entry = e->d_name;
        if (entry != "." && entry != ".." && SameNameNoCase(entry, name))
            found.push_back(entry);
    }
    ::closedir(d);
    std::sort(found.begin(), found.end());
    return found;
}

std::string Join(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    return folder == "/" ? folder + name : folder + "/" + name;
}

} // namespace

std::string MatchPathNoCase(const std::string& path)
{
    if (path.empty() || Exists(path))
        return path;
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        size_t slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    // parts[0] is empty for an absolute path: the folder found so far is then "/".
    std::string done = parts[0].empty() ? "/" : "";
    for (size_t i = parts[0].empty() ? 1 : 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part.empty() || part == "." || part == ".." || Exists(Join(done, part))) {
            done = Join(done, part);
            continue;
        }
        std::vector<std::string> found = MatchesInFolder(done, part);
        if (found.size() > 1)
            throw EAmbiguousFileName(path, Join(done, found[0]), Join(done, found[1]));
        if (found.empty()) {
            // Nothing below a missing name exists: the rest stays as given.
            for (; i < parts.size(); ++i)
                done = Join(done, parts[i]);
            return done;
        }
        done = Join(done, found[0]);
    }
    return done;
}

std::string WorkPath(const std::string& stationName)
{
    return MatchPathNoCase(StationPath(stationName));
}

bool FileExists(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int64_t OpenedFileSize(const std::string& path)
{
    const int fd = platform::OpenFileForReading(path);
    struct stat st{};
    const bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!ok)
        throw EFOpenError(path);
    return static_cast<int64_t>(st.st_size);
}

std::string GetCurrentDir()
{
    std::vector<char> buf(4096);
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr)
            return std::string(buf.data());
        if (errno != ERANGE || buf.size() >= (size_t(1) << 20))
            return "";
        buf.resize(buf.size() * 2);
    }
}

bool SetCurrentDir(const std::string& path) { return !path.empty() && ::chdir(path.c_str()) == 0; }

namespace {

std::vector<uint8_t> ReadOpened(int fd, const std::string& path, size_t maxBytes)
{
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    while (data.size() < maxBytes) {
        size_t want = std::min(sizeof buf, maxBytes - data.size());
        ssize_t got = ::read(fd, buf, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            throw EReadError(path);
        }
        if (got == 0)
            break;
        data.insert(data.end(), buf, buf + got);
    }
    ::close(fd);
    return data;
}

} // namespace

std::vector<uint8_t> ReadFileBytes(const std::string& path, size_t maxBytes)
{
    return ReadOpened(platform::OpenFileForReading(path), path, maxBytes);
}

std::vector<uint8_t> ReadBoundedFile(const std::string& path, int64_t maxBytes)
{
    const int fd = platform::OpenFileForReading(path, maxBytes);
    // A file that grew since it was looked at is read only as far as the bound.
    return ReadOpened(fd, path, static_cast<size_t>(maxBytes));
}

std::string ReadBoundedText(const std::string& path, int64_t maxBytes)
{
    auto bytes = ReadBoundedFile(path, maxBytes);
    return std::string(bytes.begin(), bytes.end());
}

std::string ReadBoundedTextAt(int folderFd, const std::string& name, const std::string& shown, int64_t maxBytes)
{
    const int fd = platform::OpenFileForReadingAt(folderFd, name, shown, maxBytes);
    auto bytes = ReadOpened(fd, shown, static_cast<size_t>(maxBytes));
    return std::string(bytes.begin(), bytes.end());
}

std::string ReadBoundedTextNoFollowAt(int folderFd, const std::string& name, const std::string& shown,
                                      int64_t maxBytes)
{
    const int fd = platform::OpenFileForReadingNoFollowAt(folderFd, name, shown);
    struct stat st{};
    const bool known = ::fstat(fd, &st) == 0;
    if (!known || st.st_size > maxBytes) {
        ::close(fd);
        throw EFOpenError(shown, known ? "larger than " + std::to_string(maxBytes) + " bytes" : "cannot be examined");
    }
    auto bytes = ReadOpened(fd, shown, static_cast<size_t>(maxBytes));
    return std::string(bytes.begin(), bytes.end());
}

std::string ReadBoundedTextNoFollow(const std::string& path, int64_t maxBytes)
{
    return ReadBoundedTextNoFollowAt(AT_FDCWD, path, path, maxBytes);
}

std::string NotOwnFileReason(const std::string& path)
{
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return "";
    if (!S_ISREG(st.st_mode))
        return platform::NotRegularReason(st.st_mode);
    if (st.st_nlink != 1)
        return "a file with another hard link";
    return "";
}

bool NameTaken(const std::string& path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

namespace {

size_t CopyInto(const std::vector<uint8_t>& bytes, uint8_t* image)
{
    if (!bytes.empty())
        std::memcpy(image, bytes.data(), bytes.size());
    return bytes.size();
}

} // namespace

size_t ReadFileInto(const std::string& path, uint8_t* image, size_t size)
{
    return CopyInto(ReadFileBytes(path, size), image);
}

size_t ReadOperatorFileInto(const std::string& path, uint8_t* image, size_t size)
{
    return CopyInto(ReadOpened(platform::OpenOperatorFileForReading(path), path, size), image);
}

std::string ReadFileText(const std::string& path)
{
    auto bytes = ReadFileBytes(path, SIZE_MAX);
    return std::string(bytes.begin(), bytes.end());
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

std::string NameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name of the temporary file's own: the file's name, ".new-" and six characters that differ
// from call to call and from process to process.
std::string TemporaryName(const std::string& name)
{
    static std::atomic<uint64_t> counter{0};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                 (static_cast<uint64_t>(::getpid()) << 32) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    std::string tmp = name + ".new-";
    for (int i = 0; i < 6; ++i, x /= 62)
        tmp += digits[x % 62];
    return tmp;
}

} // namespace

void WriteFileReplacing(const std::string& path, const uint8_t* data, size_t size)
{
    // The folder as the path names it, opened once: the temporary file, the rename and the
    // flush all go through this descriptor.
    const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        throw EFCreateError(path, platform::SystemErrorText(errno));
    try {
        WriteFileReplacingAt(folder, NameOf(path), path, data, size);
    } catch (...) {
        ::close(folder);
        throw;
    }
    ::close(folder);
}

namespace {

// Makes a temporary file of its own name in the folder, holding the bytes and flushed to the
// disk, and answers its name. Exclusive creation: a name someone else holds (a planted link or
// file) is never opened; another name is tried instead. Raises EFCreateError when no file can
// be made, EWriteError when writing fails (nothing is left behind).
std::string WriteTemporaryFile(int folderFd, const std::string& name, const std::string& shown, const uint8_t* data,
                               size_t size)
{
    std::string tmp;
    int fd = -1;
    int error = 0;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = TemporaryName(name);
        fd = ::openat(folderFd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        error = errno;
        if (fd < 0 && error != EEXIST)
            break;
    }
    // The folder may not be written, its file system is read-only or full: said with the
    // system's reason, so that the operator knows what to mend.
    if (fd < 0)
        throw EFCreateError(shown, platform::SystemErrorText(error));
    // In a folder the station's operators share, the file is the group's too, so that the next
    // operator may write it again.
    if (const int shareError = platform::ShareMadeFile(fd, platform::OperatorsGroupOf(folderFd, FolderOf(name)));
        shareError != 0) {
        ::close(fd);
        ::unlinkat(folderFd, tmp.c_str(), 0);
        throw EFCreateError(shown, platform::SystemErrorText(shareError));
    }
    size_t done = 0;
    bool ok = true;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        error = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlinkat(folderFd, tmp.c_str(), 0);
        throw EWriteError(shown, platform::SystemErrorText(error));
    }
    return tmp;
}

// The rename reaches the disk only with its folder. A file system that cannot sync a folder
// (EINVAL) has nothing more to give.
void FlushFolder(int folderFd, const std::string& shown)
{
    if (::fsync(folderFd) != 0 && errno != EINVAL)
        throw EWriteError(shown, platform::SystemErrorText(errno));
}

} // namespace

void WriteFileReplacingAt(int folderFd, const std::string& name, const std::string& shown, const uint8_t* data,
                          size_t size)
{
    const std::string tmp = WriteTemporaryFile(folderFd, name, shown, data, size);
    if (::renameat(folderFd, tmp.c_str(), folderFd, name.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(folderFd, tmp.c_str(), 0);
        throw EWriteError(shown, platform::SystemErrorText(error));
    }
    FlushFolder(folderFd, shown);
}

bool WriteFileIfAbsent(const std::string& path, const uint8_t* data, size_t size)
{
    const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        throw EFCreateError(path, platform::SystemErrorText(errno));
    const std::string name = NameOf(path);
    try {
        struct stat st{};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            ::close(folder);
            return false;
        }
        const std::string tmp = WriteTemporaryFile(folder, name, path, data, size);
        // Into place only where the name is still free: a rename that never replaces, or a
        // second link where the file system has no such rename.
        int placed = ::renameat2(folder, tmp.c_str(), folder, name.c_str(), RENAME_NOREPLACE);
        int why = placed == 0 ? 0 : errno;
        if (placed != 0 && (why == EINVAL || why == ENOSYS)) {
            placed = ::linkat(folder, tmp.c_str(), folder, name.c_str(), 0);
            why = placed == 0 ? 0 : errno;
            ::unlinkat(folder, tmp.c_str(), 0);
        } else if (placed != 0) {
            ::unlinkat(folder, tmp.c_str(), 0);
        }
        if (placed != 0) {
            if (why == EEXIST) {
                ::close(folder);
                return false;
            }
            throw EWriteError(path, platform::SystemErrorText(why));
        }
        FlushFolder(folder, path);
    } catch (...) {
        ::close(folder);
        throw;
    }
    ::close(folder);
    return true;
}

std::string KeepFileAsideAt(int folderFd, const std::string& name, const std::string& suffix, const std::string& shown)
{
    constexpr int kMaxKept = 1000;
    for (int n = 0; n < kMaxKept; ++n) {
        const std::string kept = name + suffix + (n == 0 ? "" : "." + std::to_string(n));
        int moved = ::renameat2(folderFd, name.c_str(), folderFd, kept.c_str(), RENAME_NOREPLACE);
        int why = moved == 0 ? 0 : errno;
        if (moved != 0 && (why == EINVAL || why == ENOSYS)) {
            // No such rename here: a second link, which never replaces either, then the first
            // name goes.
            moved = ::linkat(folderFd, name.c_str(), folderFd, kept.c_str(), 0);
            why = moved == 0 ? 0 : errno;
            if (moved == 0 && ::unlinkat(folderFd, name.c_str(), 0) != 0) {
                why = errno;
                ::unlinkat(folderFd, kept.c_str(), 0);
                moved = -1;
            }
        }
        if (moved == 0) {
            FlushFolder(folderFd, shown);
            return kept;
        }
        if (why != EEXIST)
            throw EWriteError(shown, platform::SystemErrorText(why));
    }
    throw EWriteError(shown, "no free name to keep it under");
}
