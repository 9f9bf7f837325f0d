#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

EFOpenError::EFOpenError(const std::string& fileName) : EStreamError("Cannot open file " + fileName) {}
EFCreateError::EFCreateError(const std::string& fileName) : EStreamError("Cannot create file " + fileName) {}
EWriteError::EWriteError(const std::string& fileName) : EStreamError("Stream write error " + fileName) {}
EReadError::EReadError(const std::string& fileName) : EStreamError("Stream read error " + fileName) {}

std::string WorkPath(const std::string& stationName)
{
    std::string path = stationName;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

bool FileExists(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t OpenedFileSize(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EFOpenError(path);
    struct stat st{};
    const bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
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

std::vector<uint8_t> ReadFileBytes(const std::string& path, size_t maxBytes)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EFOpenError(path);
    struct stat st{};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw EFOpenError(path);
    }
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

size_t ReadFileInto(const std::string& path, uint8_t* image, size_t size)
{
    std::vector<uint8_t> bytes = ReadFileBytes(path, size);
    if (!bytes.empty())
        std::memcpy(image, bytes.data(), bytes.size());
    return bytes.size();
}

std::string ReadFileText(const std::string& path)
{
    auto bytes = ReadFileBytes(path, SIZE_MAX);
    return std::string(bytes.begin(), bytes.end());
}

void WriteFileReplacing(const std::string& path, const uint8_t* data, size_t size)
{
    std::string tmp = path + ".new";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw EFCreateError(path);
    size_t done = 0;
    bool ok = true;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (ok && ::fsync(fd) != 0)
        ok = false;
    if (::close(fd) != 0)
        ok = false;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        throw EWriteError(path);
    }
}
