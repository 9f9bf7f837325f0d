#include "platform/linux/block_disks.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/drives.h"

namespace platform::linux_drives {
namespace fs = std::filesystem;

namespace {

// The first line of a small sysfs attribute file, or "" when it cannot be read.
std::string ReadAttribute(const fs::path& path)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        return "";
    return line;
}

bool ParseUnsigned(const std::string& text, uint64_t& value)
{
    if (text.empty() || text.size() > 19)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    value = v;
    return true;
}

// "sd" or "sr" followed by lower-case letters only (sda, sdab, sr0 is digits).
bool IsScsiDiskName(const std::string& name)
{
    if (name.size() < 3)
        return false;
    std::string rest = name.substr(2);
    if (name.compare(0, 2, "sd") == 0)
        return std::all_of(rest.begin(), rest.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (name.compare(0, 2, "sr") == 0)
        return std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
    return false;
}

// Kernel-name order: shorter names first (sdz before sdaa), then alphabetical.
bool KernelNameLess(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

} // namespace

uint32_t ClassifyDisk(const std::string& name, bool removableFlag, bool onUsb)
{
    if (name.compare(0, 2, "sr") == 0)
        return DRIVE_CDROM;
    if (removableFlag && onUsb)
        return DRIVE_REMOVABLE;
    return DRIVE_FIXED;
}

bool PathIsOnUsb(const std::string& resolvedPath)
{
    for (const auto& part : fs::path(resolvedPath)) {
        std::string s = part.string();
        if (s.size() > 3 && s.compare(0, 3, "usb") == 0 &&
            std::all_of(s.begin() + 3, s.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return true;
    }
    return false;
}

std::vector<BlockDisk> ScanBlockDisks(const std::string& sysfsRoot)
{
    std::vector<BlockDisk> disks;
    std::error_code ec;
    fs::path blockDir = fs::path(sysfsRoot) / "block";
    // Device paths are judged below the root only: the root's own location does not count.
    fs::path root = fs::canonical(sysfsRoot, ec);
    if (ec)
        return disks;
    fs::directory_iterator it(blockDir, ec);
    if (ec)
        return disks;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::string name = it->path().filename().string();
        if (!IsScsiDiskName(name))
            continue;
        fs::path entry = it->path();
        // A partition carries a "partition" attribute; it does not belong at this level.
        if (fs::exists(entry / "partition", ec))
            continue;
        BlockDisk disk;
        disk.Name = name;
        uint64_t seq = 0;
        if (ParseUnsigned(ReadAttribute(entry / "diskseq"), seq))
            disk.DiskSeq = seq;
        bool removable = ReadAttribute(entry / "removable") == "1";
        fs::path resolved = fs::canonical(entry, ec);
        bool onUsb = !ec && PathIsOnUsb(resolved.lexically_relative(root).string());
        ec.clear();
        disk.Type = ClassifyDisk(name, removable, onUsb);
        disks.push_back(disk);
    }
    std::sort(disks.begin(), disks.end(),
              [](const BlockDisk& a, const BlockDisk& b) { return KernelNameLess(a.Name, b.Name); });
    return disks;
}

} // namespace platform::linux_drives
