#include "platform/runtime_folder.h"

#include <grp.h>
#include <unistd.h>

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

// The operators' group id: the test's, else "mastrel" from the group database; -1 when the
// machine has no such group.
int64_t MachineGroupId()
{
    {
        std::lock_guard<std::mutex> lock(machineMutex);
        if (machineGroupOverride >= 0)
            return machineGroupOverride;
    }
    struct group entry{};
    struct group* found = nullptr;
    std::vector<char> buf(16384);
    if (::getgrnam_r(kMachineRuntimeGroup, &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr)
        return found->gr_gid;
    return -1;
}

} // namespace

void SayOnce(const std::string& text)
{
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

void SetMachineRuntimeGroup(int64_t gid)
{
    std::lock_guard<std::mutex> lock(machineMutex);
    machineGroupOverride = gid;
}

bool OpenMachineRuntimeFolder(TPrivateFolder& folder, const std::string& instead)
{
    std::string why;
    if (folder.Open(MachineRuntimeFolder(), false, TFolderTrust::Group)) {
        // Root's folder of another group is kept for other users: not the station's.
        if (static_cast<int64_t>(folder.Group()) == MachineGroupId())
            return true;
        why = "belongs to group " + std::to_string(folder.Group()) + ", not to " + kMachineRuntimeGroup;
        const std::string path = folder.Path();
        folder = TPrivateFolder();
        SayOnce("The machine's runtime folder " + path + " " + why + ": " + instead + " is used instead.\n");
        return false;
    }
    // No install on this machine (a development machine): nothing to say.
    if (folder.Why() != "is missing")
        SayOnce("The machine's runtime folder " + folder.Path() + " " + folder.Why() + ": " + instead +
                " is used instead.\n");
    return false;
}

std::string RuntimeFallbackFolder() { return "/tmp/mastrel-" + std::to_string(::geteuid()); }

std::string UserRuntimeFolder()
{
    const std::string fallback = RuntimeFallbackFolder();
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] != '\0') {
        // The session manager makes it this user's own; a variable that names someone else's
        // folder (as "sudo -E" passes it on) is passed over, and said.
        std::string why = "is not an absolute path";
        if (runtime[0] == '/' && IsPrivateFolder(runtime, &why))
            return runtime;
        SayOnce(std::string("The runtime folder ") + runtime + " " + why + ": " + fallback + " is used instead.\n");
    }
    TPrivateFolder folder;
    if (folder.Open(fallback, true))
        return fallback;
    SayOnce("No runtime folder of this user's own: " + fallback + " " + folder.Why() + ".\n");
    return "";
}

} // namespace platform
