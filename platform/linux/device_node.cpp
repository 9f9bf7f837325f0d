/*
 * Picks the node a disk's commands go through and lists the files of its lock: PassThroughNode
 * asks ScsiGenericName for the sg name found in sysfs and checks that node exists, and
 * DiskLockFiles turns the chosen node into the ordered lock list.
 */
#include "platform/linux/device_node.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace platform::linux_drives {
namespace fs = std::filesystem;

namespace {

// "sg" followed by decimal digits only (a name that goes below the dev root as it is).
bool IsGenericName(const std::string& name)
{
    // Needs at least one digit, and at most ten, after "sg".
    return name.size() > 2 && name.size() <= 12 && name.compare(0, 2, "sg") == 0 &&
           std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::string ScsiGenericName(const std::string& sysfsRoot, const std::string& disk)
{
    std::error_code ec;
    const fs::path device = fs::path(sysfsRoot) / "block" / disk / "device";
    std::string found;
    int count = 0;
    // A missing scsi_generic folder sets ec, so this loop runs no times and count stays 0.
    for (fs::directory_iterator it(device / "scsi_generic", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (IsGenericName(name)) {
            found = name;
            ++count;
        }
    }
    if (count == 1)
        return found;
    if (count > 1)
        return "";   // a SCSI device has one generic device; anything else is not trusted
    // Clears the error left by the first folder; otherwise the older-layout loop would not start.
    ec.clear();
    for (fs::directory_iterator it(device, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string prefix = "scsi_generic:";
        // The first matching entry in directory order is taken.
        if (name.compare(0, prefix.size(), prefix) == 0 && IsGenericName(name.substr(prefix.size())))
            return name.substr(prefix.size());
    }
    return "";
}

std::string PassThroughNode(const std::string& sysfsRoot, const std::string& devRoot, const std::string& disk,
                            bool& usedGeneric)
{
    const std::string generic = ScsiGenericName(sysfsRoot, disk);
    struct stat st{};
    // lstat tests that the name exists without following it; a missing node falls back to the
    // whole-disk node.
    usedGeneric = !generic.empty() && ::lstat((devRoot + "/" + generic).c_str(), &st) == 0;
    return devRoot + "/" + (usedGeneric ? generic : disk);
}

std::vector<DeviceLockFile> DiskLockFiles(const std::string& node, const std::string& devRoot, const std::string& disk)
{
    const std::string diskNode = devRoot + "/" + disk;
    // The whole-disk node is opened for reading in both cases: "/dev/sg2" with "sdb" gives sg2
    // read-write then sdb read-only, and "/dev/sdb" alone gives sdb read-only.
    std::vector<DeviceLockFile> files{{node, node == diskNode ? O_RDONLY : O_RDWR}};
    if (node != diskNode)
        files.push_back({diskNode, O_RDONLY});
    return files;
}

} // namespace platform::linux_drives
