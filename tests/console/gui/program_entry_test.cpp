// The entries of both window programs, run as real processes with an emptied environment: an
// operator's mistakes are answered before anything is made, locked or shown. No display ends
// in a message and exit 1 (the toolkit aborted with exit 134); a MASTREL_SIM that names no
// simulation is refused by its name and nothing is made there (the programs made it); --help
// says what they take.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
    };
    for (const Program& p : kPrograms) {
        for (const Case& c : cases) {
            const testsupport::CommandRun r = RunBare(p, c.Variables);
            EXPECT_EQ(r.Code, 1) << p.Name << " " << c.Variables << "\n" << r.Out;
            EXPECT_TRUE(Has(r.Out, std::string(p.Name) + ": there is no display to show the window on (" + c.Reason +
                                       ").\n"))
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
