/*
 * Finds the folders that runtime files are kept in: the machine's folder, shared by the operators'
 * group, and this user's own folder, taken from XDG_RUNTIME_DIR or else a /tmp fallback. Tests may
 * replace the machine folder's path and the group id, and one mutex guards both overrides. Without
 * an override, the group id is looked up anew on each call. To share a new file, a caller takes
 * OperatorsGroupOf for its folder and hands the result to ShareMadeFile, which does nothing with
 * -1.
 */
#include "platform/runtime_folder.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>
#include <vector>

#include "platform/file_open.h"

namespace platform {

namespace {

constexpr const char* kMachineRuntimeFolder = "/run/mastrel";
constexpr const char* kMachineRuntimeGroup = "mastrel";

std::mutex machineMutex;
std::string machineOverride;
int64_t machineGroupOverride = -1;

} // namespace

void SayOnce(const std::string& text)
{
    // The set holds every text already said, so a warning repeated by each call is printed once,
    // and when two callers race with the same text only one prints it.
    static std::mutex mutex;
    static std::set<std::string> said;
    std::lock_guard<std::mutex> lock(mutex);
    if (said.insert(text).second)
        std::cerr << text;
}

std::string MachineRuntimeFolder()
{
    std::lock_guard<std::mutex> lock(machineMutex);
    return machineOverride.empty() ? kMachineRuntimeFolder : machineOverride;
}

void SetMachineRuntimeFolder(const std::string& path)
{
    std::lock_guard<std::mutex> lock(machineMutex);
    machineOverride = path;
}

std::string MachineRuntimeGroupName() { return kMachineRuntimeGroup; }

int64_t MachineRuntimeGroupId()
{
    {
        // Only the read of the override is locked; the group database lookup below runs without
        // holding the mutex.
        std::lock_guard<std::mutex> lock(machineMutex);
        if (machineGroupOverride >= 0)
            return machineGroupOverride;
    }
    struct group entry{};
    struct group* found = nullptr;
    std::vector<char> buf(16384);
    // A group entry too large for the 16 KiB buffer makes getgrnam_r fail, and that answers -1,
    // the same as a missing group.
    if (::getgrnam_r(kMachineRuntimeGroup, &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr)
        return found->gr_gid;
    return -1;
}

void SetMachineRuntimeGroup(int64_t gid)
{
    std::lock_guard<std::mutex> lock(machineMutex);
    machineGroupOverride = gid;
}

bool InMachineRuntimeGroup()
{
    const int64_t group = MachineRuntimeGroupId();
    if (group < 0)
        return false;
    if (static_cast<int64_t>(::getegid()) == group)
        return true;
    // The first call only counts the other groups; if either call fails, no group is compared and
    // the answer is false.
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<size_t>(count) : 0);
    const int got = count > 0 ? ::getgroups(count, groups.data()) : 0;
    for (int i = 0; i < got; i++)
        if (static_cast<int64_t>(groups[static_cast<size_t>(i)]) == group)
            return true;
    return false;
}

int64_t OperatorsGroupOf(int folderFd, const std::string& folder)
{
    struct stat st{};
    // Cheap first: most folders are no group's to write, and the group database is not asked.
    if (::fstatat(folderFd, folder.empty() ? "." : folder.c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode) ||
        (st.st_mode & S_IWGRP) == 0)
        return -1;
    const int64_t group = MachineRuntimeGroupId();
    // Example: a folder of mode 2770 and group 990, where 990 is the station's group and this
    // process has it, answers 990; the same folder with group 100 answers -1.
    if (group < 0 || static_cast<int64_t>(st.st_gid) != group || !InMachineRuntimeGroup())
        return -1;
    return group;
}

int ShareMadeFile(int fd, int64_t group)
{
    if (group < 0)
        return 0;
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return errno;
    if (static_cast<int64_t>(st.st_gid) != group &&
        ::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(group)) != 0)
        return errno;
    // Keeps the owner's and others' bits, clears setuid and setgid, and adds group read and write:
    // 0644 becomes 0664, and 04755 becomes 0775.
    const mode_t mode = (st.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID)) | S_IRGRP | S_IWGRP;
    if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0)
        return errno;
    return 0;
}

bool EffectiveUserIsRoot() { return ::geteuid() == 0; }

bool OpenMachineRuntimeFolder(TPrivateFolder& folder, std::string& why)
{
    if (folder.Open(MachineRuntimeFolder(), false, TFolderTrust::Group)) {
        // Root's folder of another group is kept for other users: not the station's.
        if (static_cast<int64_t>(folder.Group()) == MachineRuntimeGroupId())
            return true;
        why = "The machine's runtime folder " + folder.Path() + " belongs to group " + std::to_string(folder.Group()) +
              ", not to " + kMachineRuntimeGroup;
        // Resets the folder, so a folder refused for its group is not left open for the caller.
        folder = TPrivateFolder();
        return false;
    }
    why = "The machine's runtime folder " + folder.Path() + " " + folder.Why();
    return false;
}

std::string RuntimeFallbackFolder() { return "/tmp/mastrel-" + std::to_string(::geteuid()); }

std::string UserRuntimeFolder()
{
    const std::string fallback = RuntimeFallbackFolder();
    // An unset or empty XDG_RUNTIME_DIR goes straight to the fallback, with no message.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] != '\0') {
        // The session manager makes it this user's own; a variable that names someone else's
        // folder (as "sudo -E" passes it on) is passed over, and said.
        std::string why = "is not an absolute path";
        if (runtime[0] == '/' && IsPrivateFolder(runtime, &why))
            return runtime;
        SayOnce(std::string("The runtime folder ") + runtime + " " + why + ": " + fallback + " is used instead.\n");
    }
    TPrivateFolder folder;
    // The fallback is the last choice; if it is not private either, the empty answer tells callers
    // there is no folder to share files in.
    if (folder.Open(fallback, true))
        return fallback;
    SayOnce("No runtime folder of this user's own: " + fallback + " " + folder.Why() + ".\n");
    return "";
}

} // namespace platform
