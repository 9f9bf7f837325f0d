/*
 * Implements TReadOnlyFile. The constructor opens the file through OpenOperatorFileForReading,
 * then takes its size, DOS date and modification and status-change times from fstat on that same
 * descriptor, so they describe the inode actually read. ReadAt reads with pread, so no shared file
 * position moves, and Unchanged compares a fresh fstat with the stored values. The object owns the
 * descriptor and closes it.
 */
#include "platform/file_stream.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_open.h"
#include "platform/files.h"
#include "platform/system_error.h"

namespace platform {

namespace {

// The year must fit seven bits from 1980, so a year outside 1980 to 2107 answers -1. Example:
// 2000-03-15 10:20:30 packs date 20<<9|3<<5|15 = 10351 and time 10<<11|20<<5|15 = 21135.
int32_t PackDosDate(time_t when)
{
    struct tm t{};
    if (::localtime_r(&when, &t) == nullptr || t.tm_year + 1900 < 1980 || t.tm_year + 1900 > 2107)
        return -1;
    const uint32_t date = static_cast<uint32_t>((t.tm_year + 1900 - 1980) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
    const uint32_t time = static_cast<uint32_t>(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
    return static_cast<int32_t>(date << 16 | time);
}

} // namespace

TReadOnlyFile::TReadOnlyFile(const std::string& path)
{
    // Links followed, never blocking, a regular file only (file_open.h).
    fd_ = OpenOperatorFileForReading(path);
    struct stat st{};
    if (::fstat(fd_, &st) != 0) {
        // errno is kept before close can change it. The descriptor is closed here because a
        // throwing constructor runs no destructor.
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        throw EFOpenError(path, platform::SystemErrorText(error));
    }
    size_ = static_cast<int64_t>(st.st_size);
    dosDate_ = PackDosDate(st.st_mtime);
    modified_[0] = st.st_mtim.tv_sec;
    modified_[1] = st.st_mtim.tv_nsec;
    changed_[0] = st.st_ctim.tv_sec;
    changed_[1] = st.st_ctim.tv_nsec;
}

bool TReadOnlyFile::Unchanged() const
{
    struct stat st{};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return false;
    return st.st_size == size_ && st.st_mtim.tv_sec == modified_[0] && st.st_mtim.tv_nsec == modified_[1] &&
           st.st_ctim.tv_sec == changed_[0] && st.st_ctim.tv_nsec == changed_[1];
}

TReadOnlyFile::~TReadOnlyFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int64_t TReadOnlyFile::ReadAt(int64_t offset, uint8_t* buffer, int64_t length)
{
    // The bound is the size seen at open, so an offset at or past it answers 0 even if the file
    // has grown since.
    if (offset < 0 || length <= 0 || offset >= size_)
        return 0;
    int64_t done = 0;
    while (done < length) {
        ssize_t got = ::pread(fd_, buffer + done, static_cast<size_t>(length - done), static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        // At end of file (0) or on a failure other than EINTR, the count read so far is answered,
        // possibly short.
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

} // namespace platform
