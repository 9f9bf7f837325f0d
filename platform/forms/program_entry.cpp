#include "platform/forms/program_entry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform::forms {

namespace {

bool IsSet(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// The Qt platforms to be tried, in order: "-platform NAME" of the command line, else
// QT_QPA_PLATFORM ("wayland;xcb" names two); each without its options ("vnc:size=800x600").
// Empty: Qt's own choice.
std::vector<std::string> ChosenPlatforms(int argc, char** argv)
{
    std::string list;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "-platform" || a == "--platform") && i + 1 < argc)
            list = argv[i + 1];
        else if (a.rfind("-platform=", 0) == 0 || a.rfind("--platform=", 0) == 0)
            list = a.substr(a.find('=') + 1);
    }
    if (list.empty() && IsSet("QT_QPA_PLATFORM"))
        list = std::getenv("QT_QPA_PLATFORM");
    std::vector<std::string> platforms;
    for (size_t start = 0; start <= list.size();) {
        const size_t end = std::min(list.find(';', start), list.size());
        std::string name = list.substr(start, end - start);
        name = name.substr(0, name.find(':'));
        if (!name.empty())
            platforms.push_back(name);
        start = end + 1;
    }
    return platforms;
}

// Platforms that draw without a display server: into memory, the frame buffer or a VNC
// client.
bool NeedsNoDisplay(const std::string& platform)
{
    for (const char* p : {"offscreen", "minimal", "minimalegl", "linuxfb", "eglfs", "vnc", "vkkhrdisplay"})
        if (platform == p)
            return true;
    return false;
}

} // namespace

bool HelpAsked(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    return false;
}

std::string NoDisplayReason(int argc, char** argv)
{
    const bool x11 = IsSet("DISPLAY");
    const bool wayland = IsSet("WAYLAND_DISPLAY");
    const std::vector<std::string> platforms = ChosenPlatforms(argc, argv);
    if (platforms.empty())
        return x11 || wayland ? "" : "neither DISPLAY nor WAYLAND_DISPLAY is set";
    std::string tried;
    for (const std::string& p : platforms) {
        if (NeedsNoDisplay(p) || (p == "xcb" && x11) || (p.rfind("wayland", 0) == 0 && wayland))
            return "";
        // A platform this check does not know is left to Qt.
        if (p != "xcb" && p.rfind("wayland", 0) != 0)
            return "";
        tried += (tried.empty() ? "" : ", and ") + std::string("the Qt platform ") + p + " needs " +
                 (p == "xcb" ? "DISPLAY" : "WAYLAND_DISPLAY") + ", which is not set";
    }
    return tried;
}

std::string NoDisplayMessage(const std::string& program, const std::string& reason)
{
    return program + ": there is no display to show the window on (" + reason +
           ").\n"
           "Start it in a desktop session, or on a virtual display, where nothing of it can be seen:\n"
           "  xvfb-run -a " +
           program + "\n(MASTREL_XVFB=1 bash tools/run-sim.sh does that for the simulated devices of the source tree.)\n";
}

} // namespace platform::forms
