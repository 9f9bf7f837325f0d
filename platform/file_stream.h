// A file opened read-only once, with its size and last-write date taken from that same open
// file: what the station's shared preload and image files are read through.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

class TReadOnlyFile {
public:
    // Opens the file; EFOpenError ("Cannot open file <path> (<why>)") when it cannot be opened:
    // the system's reason, or what it is when it is no regular file (file_open.h).
    explicit TReadOnlyFile(const std::string& path);
    ~TReadOnlyFile();
    TReadOnlyFile(const TReadOnlyFile&) = delete;
    TReadOnlyFile& operator=(const TReadOnlyFile&) = delete;

    // Size in bytes when it was opened.
    int64_t Size() const { return size_; }
    // Last-write date and time in the packed DOS form (time low, date high; local time), or
    // -1 when the date cannot be given in that form.
    int32_t DosDate() const { return dosDate_; }
    // Reads up to `length` bytes at `offset`; answers the count read (0 at or past the end
    // or on a read failure).
    int64_t ReadAt(int64_t offset, uint8_t* buffer, int64_t length);
    // Whether the file still has the size, the last-write time and the status-change time it
    // had when it was opened (any write changes the last two).
    bool Unchanged() const;

private:
    int fd_ = -1;
    int64_t size_ = 0;
    int32_t dosDate_ = -1;
    int64_t modified_[2] = {};   // seconds, nanoseconds
    int64_t changed_[2] = {};
};

} // namespace platform
