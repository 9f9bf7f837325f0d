// Dumps of the produced disk and the CD-ROM drive into sparse files of their full size: only
// the sectors that hold data are written, the rest stays a hole that reads as zeros. A dump
// that fails leaves no file, and a file that was there before stays as it was.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/bytes.h"
#include "sim/device.h"
#include "sim/fw_view.h"

namespace sim {

namespace {

class OutFile {
public:
    // The dump goes to a new file beside `path`, which takes its name only once it is complete:
    // a file already there stays as it was until then (and is never written through, should it
    // be a link), and a dump that fails leaves nothing.
    explicit OutFile(const std::string& path) : path_(path), temp_(path + ".partial-XXXXXX")
    {
        fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
        error_ = errno;
        if (fd_ >= 0 && ::fchmod(fd_, 0644) != 0) {
            error_ = errno;
            Discard();
        }
    }
    ~OutFile() { Discard(); }
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    bool Open(std::string& why)
    {
        if (fd_ < 0)
            why = "cannot write " + path_ + ": " + std::strerror(error_);
        return fd_ >= 0;
    }
    bool Size(uint64_t bytes, std::string& why)
    {
        if (::ftruncate(fd_, static_cast<off_t>(bytes)) == 0)
            return true;
        why = "cannot size " + path_ + ": " + std::strerror(errno);
        return false;
    }
    // Writes the units of a buffer that are not all zero.
    bool WriteNonZero(uint64_t offset, const uint8_t* p, size_t bytes, size_t unit, std::string& why)
    {
        for (size_t at = 0; at < bytes; at += unit) {
            const uint8_t* u = p + at;
            if (u[0] == 0 && std::memcmp(u, u + 1, unit - 1) == 0)
                continue;
            for (size_t done = 0; done < unit;) {
                ssize_t n = ::pwrite(fd_, u + done, unit - done, static_cast<off_t>(offset + at + done));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    why = "cannot write " + path_ + ": " + std::strerror(errno);
                    return false;
                }
                done += static_cast<size_t>(n);
            }
        }
        return true;
    }
    bool Close(std::string& why)
    {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 || ::rename(temp_.c_str(), path_.c_str()) != 0) {
            why = "cannot write " + path_ + ": " + std::strerror(errno);
            ::unlink(temp_.c_str());
            return false;
        }
        return true;
    }

private:
    void Discard()
    {
        if (fd_ < 0)
            return;
        ::close(fd_);
        fd_ = -1;
        ::unlink(temp_.c_str());
    }

    std::string path_;
    std::string temp_;
    int fd_ = -1;
    int error_ = 0;
};

// The master boot record's first partition entry.
constexpr size_t kPartitionEntry = 446;
constexpr size_t kEntryType = 4;
constexpr size_t kEntryFirstSector = 8;
constexpr size_t kEntrySectors = 12;
constexpr size_t kBootSignature = 510;

// The sectors [first, first + count) of the disk's first partition, as its master boot record
// gives them; false, with the reason, when the record holds no partition that lies on the disk.
bool FirstPartition(const FwDisk& disk, FlashPages& flash, uint32_t& first, uint32_t& count, std::string& why)
{
    uint8_t mbr[512];
    std::string w;
    if (!ReadDiskSectors(disk, flash, 0, 1, mbr, &w)) {
        why = "sector 0 cannot be read: " + w;
        return false;
    }
    const uint8_t* entry = mbr + kPartitionEntry;
    if (platform::GetLe16(mbr + kBootSignature) != 0xAA55 || entry[kEntryType] == 0) {
        why = "no partition in the master boot record";
        return false;
    }
    first = platform::GetLe32(entry + kEntryFirstSector);
    count = platform::GetLe32(entry + kEntrySectors);
    if (first == 0 || count == 0 || first >= disk.Sectors || count > disk.Sectors - first) {
        why = "the master boot record's partition (sector " + std::to_string(first) + ", " + std::to_string(count) +
              " sectors) does not lie on the disk of " + std::to_string(disk.Sectors) + " sectors";
        return false;
    }
    return true;
}

} // namespace

bool Device::DumpDisk(const std::string& path, std::string& why, bool partitionOnly)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (config_.Foreign) {
        why = "a removable disk of another kind";
        return false;
    }
    if (!view_->Disk) {
        why = "no readable disk: " + view_->DiskProblem;
        return false;
    }
    const FwDisk& disk = *view_->Disk;
    // The sectors written: the whole disk, or its first partition alone.
    uint32_t from = 0;
    uint32_t sectors = disk.Sectors;
    if (partitionOnly && !FirstPartition(disk, *flash_, from, sectors, why))
        return false;
    OutFile out(path);
    if (!out.Open(why) || !out.Size(static_cast<uint64_t>(sectors) * 512, why))
        return false;
    const uint32_t s = disk.SectorsPerPage;
    std::vector<uint8_t> page(s * 512u);
    bool ok = true;
    ForEachWrittenDiskPage(disk, [&](uint32_t first) {
        if (!ok)
            return;
        const uint32_t n = std::min(s, disk.Sectors - first);
        // The part of the page within the sectors written.
        const uint64_t lo = std::max<uint64_t>(first, from);
        const uint64_t hi = std::min<uint64_t>(uint64_t{first} + n, uint64_t{from} + sectors);
        if (lo >= hi)
            return;
        std::string w;
        ok = ReadDiskSectors(disk, *flash_, first, n, page.data(), &w);
        if (!ok)
            why = "sector " + std::to_string(first) + " cannot be read: " + w;
        else
            ok = out.WriteNonZero((lo - from) * 512, page.data() + (lo - first) * 512,
                                  static_cast<size_t>(hi - lo) * 512, 512, why);
    });
    return ok && out.Close(why);
}

bool Device::DumpCd(const std::string& path, std::string& why)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (config_.Foreign || !view_->Cd) {
        why = config_.Foreign            ? "a removable disk of another kind"
              : !view_->CdProblem.empty() ? "no readable CD-ROM area: " + view_->CdProblem
                                          : "no CD-ROM area";
        return false;
    }
    const FwCd& cd = *view_->Cd;
    OutFile out(path);
    if (!out.Open(why) || !out.Size(static_cast<uint64_t>(cd.Sectors) * 2048, why))
        return false;
    const uint32_t perPage = cd.SectorsPerPage / 4u;
    std::vector<uint8_t> page(perPage * 2048u);
    bool ok = true;
    cd.Map.ForEachWritten([&](uint32_t q, uint32_t) {
        const uint64_t first = static_cast<uint64_t>(q) * perPage;
        if (!ok || first >= cd.Sectors)
            return;
        const uint32_t n = std::min<uint32_t>(perPage, cd.Sectors - static_cast<uint32_t>(first));
        std::string w;
        ok = ReadCdSectors(cd, *flash_, static_cast<uint32_t>(first), n, page.data(), &w);
        if (!ok)
            why = "CD-ROM sector " + std::to_string(first) + " cannot be read: " + w;
        else
            ok = out.WriteNonZero(first * 2048, page.data(), n * 2048u, 2048, why);
    });
    return ok && out.Close(why);
}

} // namespace sim
