// The entries of both window programs, run as real processes with an emptied environment: an
// operator's mistakes are answered before anything is made, locked or shown. No display ends
// in a message and exit 1 (the toolkit aborted with exit 134); a MASTREL_SIM that names no
// simulation is refused by its name and nothing is made there (the programs made it); --help
// says what they take.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/forms/program_entry.h"
#include "tests/support/run_command.h"
#include "tests/support/work_dir.h"

namespace {

struct Program {
    const char* Name;
    const char* Path;   // below the build folder
};

const Program kPrograms[] = {
    {"Mastrel", "/console/Mastrel"},
    {"Mastrel_zh_CN", "/console/Mastrel_zh_CN"},
    {"GetMastrelInfo", "/viewer/GetMastrelInfo"},
};

// The program run in the working directory with nothing of this process's environment but the
// variables given. A program that shows its window instead of answering (offscreen) is ended
// after a minute: exit 124.
testsupport::CommandRun RunBare(const Program& p, const std::string& variables, const std::string& args = "")
{
    return testsupport::RunCommand("timeout 60 env -i PATH=/usr/bin:/bin " + variables + " " +
                                   std::string(MASTREL_BINARY_DIR) + p.Path + (args.empty() ? "" : " " + args));
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace

TEST(ProgramEntry, NoDisplayIsSaidAndEndsWithAnError)
{
    testsupport::ScopedWorkDir work;
    struct Case {
        const char* Variables;
        const char* Reason;
    };
    const Case cases[] = {
        {"", "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {"QT_QPA_PLATFORM=xcb", "the Qt platform xcb needs DISPLAY, which is not set"},
        {"QT_QPA_PLATFORM=wayland DISPLAY=:99", "the Qt platform wayland needs WAYLAND_DISPLAY, which is not set"},
        // A display of this machine where no X server listens (the toolkit aborted there too).
        {"DISPLAY=:54321", "DISPLAY is :54321, and no X server answers on /tmp/.X11-unix/X54321: "},
        {"QT_QPA_PLATFORM=xcb DISPLAY=unix:54321.0",
         "DISPLAY is unix:54321.0, and no X server answers on /tmp/.X11-unix/X54321: "},
        // Displays only the toolkit finds missing (it aborted with exit 134 and advice to
        // reinstall): a Wayland display alone, without Qt's Wayland platform, and a display of
        // another host that does not answer. Said the same way, with the toolkit's words.
        {"WAYLAND_DISPLAY=wayland-54321", "the window system did not start: "},
        {"DISPLAY=127.0.0.1:54321", "the window system did not start: "},
    };
    for (const Program& p : kPrograms) {
        for (const Case& c : cases) {
            const testsupport::CommandRun r = RunBare(p, c.Variables);
            EXPECT_EQ(r.Code, 1) << p.Name << " " << c.Variables << "\n" << r.Out;
            const std::string reason = c.Reason;
            const bool open = reason.back() == ' ';   // ends in the system's reason
            EXPECT_TRUE(Has(r.Out, std::string(p.Name) + ": there is no display to show the window on (" + reason +
                                       (open ? "" : ").\n")))
                << p.Name << " " << c.Variables << "\n" << r.Out;
            EXPECT_TRUE(Has(r.Out, std::string("  xvfb-run -a ") + p.Name + "\n")) << r.Out;
            EXPECT_FALSE(Has(r.Out, "Reinstalling")) << r.Out;
        }
    }
    // Nothing was made in the working directory.
    EXPECT_TRUE(std::filesystem::is_empty(work.Path()));
}

TEST(ProgramEntry, AMastrelSimThatHoldsNoSimulationIsRefusedAndNothingIsMadeThere)
{
    testsupport::ScopedWorkDir work;
    const std::string typo = (work.Path() / "simm").string();
    const std::string empty = (work.Path() / "empty").string();
    std::filesystem::create_directory(empty);
    for (const Program& p : kPrograms) {
        testsupport::CommandRun r = RunBare(p, "QT_QPA_PLATFORM=offscreen MASTREL_SIM=" + typo);
        EXPECT_EQ(r.Code, 1) << p.Name << "\n" << r.Out;
        EXPECT_EQ(r.Out, std::string(p.Name) + ": MASTREL_SIM: " + typo + " holds no simulation: there is no such folder\n");
        EXPECT_FALSE(std::filesystem::exists(typo)) << p.Name;

        // Also without a display: the simulation folder is named first.
        r = RunBare(p, "MASTREL_SIM=" + empty);
        EXPECT_EQ(r.Code, 1) << p.Name << "\n" << r.Out;
        EXPECT_EQ(r.Out, std::string(p.Name) + ": MASTREL_SIM: " + empty + " holds no simulation (no drive table " +
                             empty + "/drives): mastrel-kit lays one out, mastrel-sim create makes one\n");
        EXPECT_TRUE(std::filesystem::is_empty(empty)) << p.Name;
    }
    // The working directory given for its simulation (which it holds in sim/): the folder to
    // give is named.
    const std::filesystem::path workDir = work.Path() / "station";
    std::filesystem::create_directories(workDir / "sim" / "devices");
    work.Write("station/sim/drives", "");
    for (const Program& p : kPrograms) {
        const testsupport::CommandRun r = RunBare(p, "MASTREL_SIM=" + workDir.string());
        EXPECT_EQ(r.Code, 1) << p.Name << "\n" << r.Out;
        EXPECT_EQ(r.Out, std::string(p.Name) + ": MASTREL_SIM: " + workDir.string() + " holds no simulation, but its "
                             "folder " + (workDir / "sim").string() + " is one (mastrel-kit lays out a working "
                             "directory with its simulation in sim/): give " + (workDir / "sim").string() + "\n");
    }
}

// Without a display the toolkit never starts to refuse an argument: one that is none of its
// own for certain is refused first (exit 2), where before the display was said to be missing
// and the argument only on a second try. An option of the toolkit's is left to it.
TEST(ProgramEntry, AnArgumentIsRefusedBeforeTheDisplayIsLookedAt)
{
    testsupport::ScopedWorkDir work;
    for (const Program& p : kPrograms) {
        for (const char* args : {"foo", "-style fusion foo", "-reverse foo", "--platform=xcb foo"}) {
            const testsupport::CommandRun r = RunBare(p, "", args);
            EXPECT_EQ(r.Code, 2) << p.Name << " " << args << "\n" << r.Out;
            EXPECT_EQ(r.Out, std::string(p.Name) + ": unknown argument \"foo\": " + p.Name + " takes no arguments (" +
                                 p.Name + " --help says what it reads)\n")
                << args;
        }
        const testsupport::CommandRun r = RunBare(p, "", "-style fusion");
        EXPECT_EQ(r.Code, 1) << p.Name << "\n" << r.Out;
        EXPECT_TRUE(Has(r.Out, "there is no display to show the window on")) << r.Out;
    }
    EXPECT_TRUE(std::filesystem::is_empty(work.Path()));
}

// A file named as the simulation folder is said to be a file; an argument of neither the
// program nor the toolkit is refused (exit 2), before anything is locked or shown.
TEST(ProgramEntry, AFileForMastrelSimAndAnUnknownArgumentAreRefused)
{
    testsupport::ScopedWorkDir work;
    const std::string file = (work.Path() / "drives").string();
    work.Write("drives", "D dev1\n");
    for (const Program& p : kPrograms) {
        testsupport::CommandRun r = RunBare(p, "QT_QPA_PLATFORM=offscreen MASTREL_SIM=" + file);
        EXPECT_EQ(r.Code, 1) << p.Name << "\n" << r.Out;
        EXPECT_EQ(r.Out, std::string(p.Name) + ": MASTREL_SIM: " + file +
                             " holds no simulation: it is a file, not a folder (mastrel-kit DIR makes the simulation "
                             "folder DIR/sim)\n");
        // The toolkit starts here: a runtime folder of this user's own keeps it quiet about one.
        const std::filesystem::path run = work.Path() / "run";
        std::filesystem::create_directory(run);
        std::filesystem::permissions(run, std::filesystem::perms::owner_all);
        for (const char* args : {"foo", "-platform offscreen foo", "--frobnicate"}) {
            const std::string first = std::string(args).substr(std::string(args).rfind(' ') + 1);
            r = RunBare(p, "QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=" + run.string(), args);
            EXPECT_EQ(r.Code, 2) << p.Name << " " << args << "\n" << r.Out;
            EXPECT_EQ(r.Out, std::string(p.Name) + ": unknown argument \"" + first + "\": " + p.Name +
                                 " takes no arguments (" + p.Name + " --help says what it reads)\n")
                << args;
        }
    }
}

TEST(ProgramEntry, HelpSaysWhatTheProgramTakes)
{
    for (const Program& p : kPrograms) {
        for (const char* help : {"--help", "-h"}) {
            const testsupport::CommandRun r = RunBare(p, "", help);
            EXPECT_EQ(r.Code, 0) << p.Name << "\n" << r.Out;
            EXPECT_EQ(r.Out.rfind(std::string("usage: ") + p.Name + "\n", 0), 0u) << r.Out;
            EXPECT_TRUE(Has(r.Out, "takes no arguments")) << r.Out;
            for (const char* variable : {"MASTREL_SIM=FOLDER", "DISPLAY, WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                EXPECT_TRUE(Has(r.Out, variable)) << p.Name << " " << variable << "\n" << r.Out;
        }
    }
}

// A display of this machine counts once an X server takes connections on it, here on the
// abstract socket X servers on Linux listen on beside /tmp/.X11-unix.
TEST(ProgramEntry, ALocalDisplayCountsOnlyWhileAServerListensOnIt)
{
    const std::string name = "/tmp/.X11-unix/X54322";
    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(0, bind(server, reinterpret_cast<const sockaddr*>(&address), length)) << std::strerror(errno);
    ASSERT_EQ(0, listen(server, 4));

    const char* saved = std::getenv("DISPLAY");
    const std::string before = saved != nullptr ? saved : "";
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const std::string waylandBefore = wayland != nullptr ? wayland : "";
    unsetenv("WAYLAND_DISPLAY");
    char program[] = "Mastrel", option[] = "-platform", xcb[] = "xcb";
    char* argv[] = {program, option, xcb, nullptr};
    setenv("DISPLAY", ":54322", 1);
    EXPECT_EQ("", platform::forms::NoDisplayReason(3, argv));
    setenv("DISPLAY", "remote.example:0", 1);   // another host's: left to the toolkit
    EXPECT_EQ("", platform::forms::NoDisplayReason(3, argv));
    close(server);
    setenv("DISPLAY", ":54322.0", 1);
    EXPECT_TRUE(Has(platform::forms::NoDisplayReason(3, argv),
                    "DISPLAY is :54322.0, and no X server answers on /tmp/.X11-unix/X54322: "));

    if (saved != nullptr)
        setenv("DISPLAY", before.c_str(), 1);
    else
        unsetenv("DISPLAY");
    if (wayland != nullptr)
        setenv("WAYLAND_DISPLAY", waylandBefore.c_str(), 1);
}
