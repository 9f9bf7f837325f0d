#include "platform/runtime_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>

#include "platform/file_open.h"

namespace platform {

namespace {

constexpr const char* kMachineRuntimeFolder = "/run/mastrel";

std::mutex machineMutex;
std::string machineOverride;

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

bool OpenMachineRuntimeFolder(TPrivateFolder& folder, const std::string& instead)
{
    if (folder.Open(MachineRuntimeFolder(), false, TFolderTrust::Group))
        return true;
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
