#include "platform/forms/program_entry.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "platform/system_error.h"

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

// The display number of a DISPLAY on this machine's X socket (":0", ":1.0", "unix:2"), or -1
// for any other (a host's, as ssh's forwarding gives, is left to the toolkit).
int LocalDisplayNumber(const std::string& display)
{
    std::string rest;
    if (display.rfind(':', 0) == 0)
        rest = display.substr(1);
    else if (display.rfind("unix:", 0) == 0)
        rest = display.substr(5);
    else
        return -1;
    rest = rest.substr(0, rest.find('.'));
    if (rest.empty() || rest.size() > 6 || rest.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::atoi(rest.c_str());
}

// Whether an X server takes connections on display `number`: its socket in /tmp/.X11-unix, or
// the abstract socket of the same name that X servers on Linux also listen on. "" when one
// does, else why not. The connection is closed at once; the server sees a client that left.
std::string XServerAbsent(int number)
{
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    int pathError = 0;
    for (const bool abstract : {false, true}) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const size_t offset = abstract ? 1 : 0;   // abstract: a name after a zero byte
        std::memcpy(address.sun_path + offset, path.data(), path.size());
        const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() +
                                                        (abstract ? 0 : 1));
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return "";   // nothing to learn from here: left to the toolkit
        const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
        const int error = errno;
        close(fd);
        if (connected)
            return "";
        if (!abstract)
            pathError = error;
    }
    return path + ": " + platform::SystemErrorText(pathError);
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
    // DISPLAY names this machine's display N, and no X server listens there: the toolkit
    // would abort ("could not connect to display").
    const auto x11Absent = [] {
        const std::string display = std::getenv("DISPLAY");
        if (const int number = LocalDisplayNumber(display); number >= 0)
            if (const std::string why = XServerAbsent(number); !why.empty())
                return "DISPLAY is " + display + ", and no X server answers on " + why;
        return std::string();
    };
    if (platforms.empty())
        return wayland ? "" : x11 ? x11Absent() : "neither DISPLAY nor WAYLAND_DISPLAY is set";
    std::string tried;
    for (const std::string& p : platforms) {
        if (NeedsNoDisplay(p) || (p.rfind("wayland", 0) == 0 && wayland))
            return "";
        if (p == "xcb" && x11) {
            const std::string absent = x11Absent();
            if (absent.empty())
                return "";
            tried += (tried.empty() ? "" : ", and ") + absent;
            continue;
        }
        // A platform this check does not know is left to Qt.
        if (p != "xcb" && p.rfind("wayland", 0) != 0)
            return "";
        tried += (tried.empty() ? "" : ", and ") + std::string("the Qt platform ") + p + " needs " +
                 (p == "xcb" ? "DISPLAY" : "WAYLAND_DISPLAY") + ", which is not set";
    }
    return tried;
}

std::string UnknownArgumentMessage(const std::string& program, int argc, char** argv)
{
    if (argc < 2 || argv[1] == nullptr)
        return "";
    return program + ": unknown argument \"" + argv[1] + "\": " + program + " takes no arguments (" + program +
           " --help says what it reads)\n";
}

std::string ArgumentRefusedBeforeToolkit(const std::string& program, int argc, char** argv)
{
    // The toolkit's options that take no value: the word after one is an argument of its own.
    const auto takesNoValue = [](std::string option) {
        const size_t name = option.find_first_not_of('-');
        option = name == std::string::npos ? "" : option.substr(name);
        for (const char* flag : {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"})
            if (option == flag)
                return true;
        return false;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i] != nullptr ? argv[i] : "";
        if (!word.empty() && word[0] == '-')
            continue;
        const std::string before = i > 1 && argv[i - 1] != nullptr ? argv[i - 1] : "";
        const bool valueOfOption = !before.empty() && before[0] == '-' && before.find('=') == std::string::npos &&
                                   !takesNoValue(before);
        if (!valueOfOption) {
            char* left[] = {argv[0], argv[i], nullptr};
            return UnknownArgumentMessage(program, 2, left);
        }
    }
    return "";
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
