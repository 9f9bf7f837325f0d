// The mastrel-sim tool over a simulation directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "sim/faults.h"
#include "sim/simdir.h"
#include "tests/sim/support/hand_made.h"
#include "tests/sim/support/host.h"
#include "tests/support/run_command.h"

using namespace simtest;

namespace {

testsupport::CommandRun Tool(const std::string& args)
{
    return testsupport::RunCommand(std::string(MASTREL_BINARY_DIR) + "/sim/mastrel-sim " + args);
}

// What the command prints on its standard output alone.
std::string Stdout(const std::string& args)
{
    return testsupport::RunCommand("{ " + std::string(MASTREL_BINARY_DIR) + "/sim/mastrel-sim " + args +
                                   " 2>/dev/null; }")
        .Out;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace

TEST(SimTool, ListsPlugsShowsAndDumps)
{
    TempDir tmp;
    const std::string d = tmp.Path();
    auto r = Tool("create " + d + " dev1 --rev B --channels 2 --id \"EC D3 51 95 00 00\" --sectors 8 --ce-mb 1024 --bad 0:5,1:9");
    ASSERT_EQ(0, r.Code) << r.Out;
    ASSERT_EQ(0, Tool("create " + d + " stick --foreign 4096").Code);
    r = Tool("plug " + d + " dev1 G");
    EXPECT_EQ(0, r.Code);
    EXPECT_TRUE(Has(r.Out, "plugged in as G:"));
    r = Tool("list " + d);
    EXPECT_EQ(0, r.Code);
    EXPECT_TRUE(Has(r.Out, "dev1  G:  KV740 revision B"));
    EXPECT_TRUE(Has(r.Out, "channel 1: K9F2G08U0A (EC D3 51 95 00 00), 1024 MB, 4 KB pages, 2048 blocks, 1 factory bad"));
    EXPECT_TRUE(Has(r.Out, "stick  --  removable disk of another kind"));

    {
        // Something to show: a page and the production record.
        sim::SimDir dir(d);
        auto dev = dir.Open("dev1");
        Host h(*dev);
        ASSERT_TRUE(SetFlashRegisters(h, dev->Config()));
        std::vector<uint8_t> data(4096, 0xFF), header(512, 0xFF);
        data[0x200] = 0x0F;
        data[0x201] = 0x9E;
        header[4] = 0xF9;
        ASSERT_TRUE(h.WritePage(128, data, header));
    }
    r = Tool("page " + d + " dev1 0 128");
    EXPECT_EQ(0, r.Code);
    EXPECT_TRUE(Has(r.Out, "header\n000000  FF FF FF FF F9"));
    EXPECT_TRUE(Has(r.Out, "000200  0F 9E FF"));
    // Unplugged and plugged again: a power-on copies the record.
    EXPECT_EQ(0, Tool("unplug " + d + " G:").Code);
    EXPECT_EQ(1, Tool("unplug " + d + " G").Code);
    EXPECT_EQ(0, Tool("plug " + d + " dev1").Code);
    r = Tool("record " + d + " dev1");
    EXPECT_TRUE(Has(r.Out, "00A600  0F 9E FF")) << r.Out;
    EXPECT_TRUE(Has(r.Out, "first area 3998"));
    r = Tool("ram " + d + " dev1 A5F8 16");
    EXPECT_TRUE(Has(r.Out, "00A5F8  00 00 00 00 00 00 00 00 0F 9E")) << r.Out;
    r = Tool("dump " + d + " dev1");
    EXPECT_EQ(0, r.Code);
    EXPECT_TRUE(Has(r.Out, "write-page: 1 (0 failed), 0 bytes in, 4608 bytes out"));
    EXPECT_TRUE(Has(r.Out, "block 1: 1 pages programmed, 1 written by the host"));
    r = Tool("trace " + d + " dev1 1");
    EXPECT_TRUE(Has(r.Out, "write-page [FF 03 01 00 00 80] o 4608 ok"));
    r = Tool("faults " + d + " dev1 --seed 3 \"fail jump attempts 2\"");
    EXPECT_EQ(0, r.Code) << r.Out;
    EXPECT_TRUE(Has(sim::SimDir(d).LoadConfig("dev1").ToText(), "rule = fail jump attempts 2"));
}

TEST(SimTool, RefusesWhatItCannotDo)
{
    TempDir tmp;
    const std::string d = tmp.Path();
    EXPECT_EQ(2, Tool("").Code);
    EXPECT_EQ(2, Tool("frobnicate " + d).Code);
    EXPECT_EQ(2, Tool("page " + d + " dev1").Code);
    EXPECT_EQ(1, Tool("plug " + d + " nodev").Code);
    ASSERT_EQ(0, Tool("create " + d + " dev1 --channels 1").Code);
    EXPECT_EQ(1, Tool("create " + d + " dev1").Code);              // exists already
    EXPECT_EQ(2, Tool("ram " + d + " dev1 FFF0 32").Code);        // past 0xFFFF
    EXPECT_EQ(2, Tool("faults " + d + " dev1 \"explode\"").Code);
    auto r = Tool("page " + d + " dev1 3 0");
    EXPECT_EQ(1, r.Code);
    EXPECT_EQ("mastrel-sim page: channel 3 of dev1 carries no flash (mastrel-sim list " + d +
                  " shows the channels that do)\n",
              r.Out);
    EXPECT_EQ("", Stdout("page " + d + " dev1 3 0"));   // a refusal, on standard error
}

TEST(SimTool, DumpsTheDiskAndTheCdromDriveOrSaysWhyNot)
{
    TempDir tmp;
    const std::string d = tmp.Sub("sim");
    sim::SimDir dir(d);
    HandMadeDevice hm(HandMadeOptions{4, 1, 24, 0, 0});
    hm.Put(0, std::vector<uint8_t>(2048, 0x5A));
    dir.CreateDevice(hm.Config("dev1"));
    hm.WriteTo(*dir.Open("dev1"));
    ASSERT_EQ('D', dir.Plug("dev1"));

    for (const char* who : {"dev1", "D", "d:"}) {
        const std::string out = tmp.Sub("disk.img");
        auto r = Tool("dump-disk " + d + " " + std::string(who) + " " + out);
        EXPECT_EQ(0, r.Code) << r.Out;
        EXPECT_EQ("dev1: disk written to " + out + "\n", r.Out);
        EXPECT_EQ(24u * 1024 * 1024, std::filesystem::file_size(out));
    }
    // No CD-ROM area, a device without production: exit 1 and one line saying why.
    auto r = Tool("dump-cd " + d + " dev1 " + tmp.Sub("cd.iso"));
    EXPECT_EQ(1, r.Code);
    EXPECT_EQ("mastrel-sim dump-cd: dev1: no CD-ROM area\n", r.Out);
    ASSERT_EQ(0, Tool("create " + d + " blank --channels 1").Code);
    r = Tool("dump-disk " + d + " blank " + tmp.Sub("blank.img"));
    EXPECT_EQ(1, r.Code);
    EXPECT_EQ("mastrel-sim dump-disk: blank: no readable disk: no ID page on the flash\n", r.Out);
    EXPECT_FALSE(std::filesystem::exists(tmp.Sub("blank.img")));
    EXPECT_EQ(2, Tool("dump-disk " + d + " Q " + tmp.Sub("q.img")).Code);   // no such letter
    // The FAT volume alone needs a partition in the master boot record (this disk has none).
    r = Tool("dump-disk " + d + " dev1 " + tmp.Sub("fat.img") + " --partition");
    EXPECT_EQ(1, r.Code);
    EXPECT_EQ("mastrel-sim dump-disk: dev1: no partition in the master boot record\n", r.Out);
    EXPECT_FALSE(std::filesystem::exists(tmp.Sub("fat.img")));
    EXPECT_EQ(2, Tool("dump-disk " + d + " dev1 " + tmp.Sub("fat.img") + " --partition x").Code);
}

// A mistyped simulation folder is refused by name by every command but create, and is not
// made: before, each command quietly made an empty simulation there and list printed nothing.
TEST(SimTool, RefusesAFolderThatHoldsNoSimulation)
{
    TempDir tmp;
    const std::string typo = tmp.Sub("simm");
    const std::string empty = tmp.Sub("empty");
    std::filesystem::create_directory(empty);
    const char* commands[] = {"list", "plug dev1", "unplug E", "page dev1 0 0", "ram dev1 A000", "record dev1",
                              "dump dev1", "trace dev1", "faults dev1", "dump-disk E " , "dump-cd E ", "produce E "};
    for (const std::string& folder : {typo, empty}) {
        for (const char* c : commands) {
            std::string command = c;
            const size_t blank = command.find(' ');
            std::string args = blank == std::string::npos ? "" : command.substr(blank + 1);
            if (!args.empty() && args.back() == ' ')
                args += tmp.Sub("out");
            command = command.substr(0, blank) + " " + folder + (args.empty() ? "" : " " + args);
            auto r = Tool(command);
            EXPECT_EQ(1, r.Code) << command << "\n" << r.Out;
            EXPECT_TRUE(Has(r.Out, folder + " holds no simulation")) << command << "\n" << r.Out;
        }
        EXPECT_EQ(folder == empty, std::filesystem::exists(folder));
        EXPECT_FALSE(std::filesystem::exists(folder + "/drives"));
    }
    EXPECT_FALSE(std::filesystem::exists(tmp.Sub("out")));
    // create makes one; then the others work on it.
    ASSERT_EQ(0, Tool("create " + typo + " dev1 --channels 1").Code);
    auto r = Tool("list " + typo);
    EXPECT_EQ(0, r.Code) << r.Out;
    EXPECT_TRUE(Has(r.Out, "dev1  --  KV740 revision C")) << r.Out;
}

// A dump is written outside the simulation folder: a file inside it, or one reached through a
// symbolic or a hard link, is refused before anything is opened. Before, dump-disk wrote over
// any file it was given, the device's own chip file included.
TEST(SimTool, ADumpIntoTheSimulationFolderIsRefused)
{
    TempDir tmp;
    const std::string d = tmp.Sub("sim");
    sim::SimDir dir(d);
    HandMadeDevice hm(HandMadeOptions{4, 1, 24, 0, 0});
    dir.CreateDevice(hm.Config("dev1"));
    hm.WriteTo(*dir.Open("dev1"));
    ASSERT_EQ('D', dir.Plug("dev1"));
    const std::string chip = d + "/devices/dev1/chip0";
    const std::string before = ReadFileText(chip);
    std::filesystem::create_symlink(d + "/devices/dev1", tmp.Sub("into-sim"));
    std::filesystem::create_hard_link(chip, tmp.Sub("chip-link"));
    const std::string targets[] = {chip, d + "/disk.img", tmp.Sub("into-sim") + "/state", tmp.Sub("chip-link"),
                                   d + "/../sim/devices/dev1/trace.img"};
    for (const std::string& out : targets) {
        for (const char* command : {"dump-disk", "dump-cd"}) {
            auto r = Tool(std::string(command) + " " + d + " D " + out);
            EXPECT_EQ(2, r.Code) << command << " " << out << "\n" << r.Out;
            EXPECT_TRUE(Has(r.Out, out + " lies inside the simulation folder " + d)) << r.Out;
        }
    }
    EXPECT_EQ(before, ReadFileText(chip));
    EXPECT_FALSE(std::filesystem::exists(d + "/disk.img"));
    // Outside it, the dump is written.
    EXPECT_EQ(0, Tool("dump-disk " + d + " D " + tmp.Sub("disk.img")).Code);
    // A dump that fails (the device has no CD-ROM drive) leaves a file of that name as it was,
    // and one through a link leaves the link's target alone: the dump takes the name only once
    // it is complete.
    {
        std::ofstream(tmp.Sub("keep.iso")) << "kept";
    }
    EXPECT_NE(0, Tool("dump-cd " + d + " D " + tmp.Sub("keep.iso")).Code);
    EXPECT_EQ("kept", ReadFileText(tmp.Sub("keep.iso")));
    std::filesystem::create_symlink(tmp.Sub("keep.iso"), tmp.Sub("link.img"));
    EXPECT_EQ(0, Tool("dump-disk " + d + " D " + tmp.Sub("link.img")).Code);
    EXPECT_EQ("kept", ReadFileText(tmp.Sub("keep.iso")));
    EXPECT_FALSE(std::filesystem::is_symlink(tmp.Sub("link.img")));
    for (const auto& entry : std::filesystem::directory_iterator(tmp.Path()))
        EXPECT_EQ(entry.path().string().find(".partial-"), std::string::npos) << entry.path();
}

// plug and unplug say what is true: a device the simulation does not hold, a letter that is
// taken and by what, a device that is plugged in already under another letter.
TEST(SimTool, PlugAndUnplugSayWhatIsTrue)
{
    TempDir tmp;
    const std::string d = tmp.Path();
    ASSERT_EQ(0, Tool("create " + d + " dev1 --channels 1").Code);
    ASSERT_EQ(0, Tool("create " + d + " dev2 --channels 1").Code);
    sim::SimDir(d).AddDrive('C', 3 /* fixed */);
    ASSERT_EQ(0, Tool("plug " + d + " dev1 E").Code);
    struct Case {
        std::string Args;
        int Code;
        std::string Says;
        std::string Never;   // a line that is not true
    };
    const Case cases[] = {
        {"plug " + d + " dev9", 1, "no device dev9 in " + d + " (its devices: dev1, dev2)", "plugged in as"},
        {"unplug " + d + " dev9", 1, "no device dev9 in " + d, "not plugged in"},
        {"plug " + d + " dev2 C", 1, "drive C: is in use: a fixed drive, no simulated device", "plugged in as"},
        {"plug " + d + " dev2 e:", 1, "drive E: is in use: the disk of dev1", "plugged in as"},
        {"plug " + d + " dev1 G", 1, "dev1 is plugged in as E: already; unplug it first", "plugged in as G"},
        {"plug " + d + " dev1 E", 0, "dev1 is plugged in as E: already", "plugged in as G"},
        {"unplug " + d + " dev2", 1,
         "dev2 is not plugged in: nothing unplugged (mastrel-sim plug " + d + " dev2 plugs it in)", "unplugged\n"},
        {"unplug " + d + " Q", 1,
         "Q: holds no drive of this simulation; its devices are plugged in as E:; not plugged in: dev2: nothing "
         "unplugged",
         "Q unplugged"},
        {"unplug " + d + " C:", 1, "C: is a fixed drive of the machine, no device of this simulation: nothing unplugged",
         "C unplugged"},
    };
    for (const Case& c : cases) {
        auto r = Tool(c.Args);
        EXPECT_EQ(c.Code, r.Code) << c.Args << "\n" << r.Out;
        EXPECT_TRUE(Has(r.Out, c.Says)) << c.Args << "\n" << r.Out;
        EXPECT_FALSE(Has(r.Out, c.Never)) << c.Args << "\n" << r.Out;
        // A refusal goes to standard error alone, as every command's does.
        if (c.Code != 0) {
            EXPECT_EQ("", Stdout(c.Args)) << c.Args;
        }
    }
    // Nothing changed: dev1 on E:, dev2 not plugged in, C: the fixed drive.
    sim::SimDir dir(d);
    ASSERT_TRUE(dir.DriveOfDevice("dev1"));
    EXPECT_EQ('E', dir.DriveOfDevice("dev1")->Letter);
    EXPECT_FALSE(dir.DriveOfDevice("dev2"));
    ASSERT_TRUE(dir.DriveOf('C'));
    EXPECT_EQ(0, Tool("unplug " + d + " dev1").Code);
    EXPECT_EQ(0, Tool("plug " + d + " dev1 G").Code);
    EXPECT_EQ('G', sim::SimDir(d).DriveOfDevice("dev1")->Letter);
}

// The fault rules' grammar lives where the operator looks: faults --help prints it, and the
// README shows the same text.
TEST(SimTool, FaultsHelpGivesTheRuleGrammar)
{
    auto r = Tool("faults --help");
    EXPECT_EQ(0, r.Code) << r.Out;
    EXPECT_EQ(0u, r.Out.rfind("usage: mastrel-sim faults SIMDIR DEVICE [--seed N] [RULE...]\n", 0)) << r.Out;
    EXPECT_TRUE(Has(r.Out, sim::FaultRuleHelp())) << r.Out;
    std::string shown;
    std::istringstream lines(sim::FaultRuleHelp());
    for (std::string line; std::getline(lines, line);)
        shown += "    " + line + "\n";
    EXPECT_TRUE(Has(ReadFileText(std::string(MASTREL_SOURCE_DIR) + "/README.md"), shown))
        << "the README's grammar differs from faults --help";
    // Every rule the grammar names parses.
    for (const char* rule : {"fail jump attempts 2 after 1", "fail any from 3", "short read-page attempts 1",
                             "random erase 10", "program-fail 0 5", "erase-fail 1 7", "read-fail 0 5 page 640",
                             "corrupt 0 5 page 641 bits 3", "hang from 9", "unplug at 4"})
        EXPECT_NO_THROW(sim::ParseFaultRule(rule)) << rule;
}

// faults takes a device's name: a drive letter given instead is answered with the device
// plugged in there and the names to use, and nothing is set; a name it does not hold lists them
// too.
TEST(SimTool, FaultsGivenALetterNamesTheDevices)
{
    TempDir tmp;
    const std::string d = tmp.Path();
    ASSERT_EQ(0, Tool("create " + d + " dev1 --channels 1").Code);
    ASSERT_EQ(0, Tool("create " + d + " dev2 --channels 1").Code);
    ASSERT_EQ(0, Tool("plug " + d + " dev1 D").Code);
    struct Case {
        const char* Word;
        std::string Says;
    };
    const Case cases[] = {
        {"D", "no device D in " + d + " (a device is named here, not a drive letter: D: is dev1; its devices: dev1, dev2)"},
        {"d:", "no device d: in " + d +
                   " (a device is named here, not a drive letter: D: is dev1; its devices: dev1, dev2)"},
        {"Q", "no device Q in " + d +
                  " (a device is named here, not a drive letter: Q: holds no device of this simulation; its devices: "
                  "dev1, dev2)"},
        {"dev3", "no device dev3 in " + d + " (its devices: dev1, dev2)"},
    };
    for (const Case& c : cases) {
        auto r = Tool("faults " + d + " " + c.Word + " \"unplug at 5\"");
        EXPECT_EQ(1, r.Code) << c.Word;
        EXPECT_EQ("mastrel-sim faults: " + c.Says + "\n", r.Out) << c.Word;
    }
    EXPECT_FALSE(Has(sim::SimDir(d).LoadConfig("dev1").ToText(), "rule ="));
}

// A file named as the simulation folder is said to be a file (the folder is DIR/sim), not
// missing.
TEST(SimTool, AFileNamedAsTheSimulationFolderIsSaidToBeAFile)
{
    TempDir tmp;
    const std::string file = tmp.Sub("drives");
    std::ofstream(file) << "D dev1\n";
    for (const char* command : {"list ", "serial "}) {
        auto r = Tool(command + file + (std::string(command) == "list " ? "" : " D"));
        EXPECT_EQ(1, r.Code) << r.Out;
        EXPECT_TRUE(Has(r.Out, file + " holds no simulation: it is a file, not a folder (mastrel-kit DIR makes the "
                                      "simulation folder DIR/sim)\n"))
            << r.Out;
    }
    EXPECT_EQ(sim::SimulationProblem(tmp.Sub("none")), tmp.Sub("none") + " holds no simulation: there is no such folder");
}

// serial reads back what a produced device presents; one no format wrote says that a format
// writes it and how to run one, and a letter with no device is a usage error that says which
// letters have one.
TEST(SimTool, SerialSaysWhyADeviceHasNone)
{
    TempDir tmp;
    const std::string d = tmp.Path();
    ASSERT_EQ(0, Tool("create " + d + " blank --channels 1").Code);
    ASSERT_EQ(0, Tool("plug " + d + " blank E").Code);
    for (const char* who : {"blank", "E"}) {
        auto r = Tool("serial " + d + " " + who);
        EXPECT_EQ(1, r.Code) << r.Out;
        EXPECT_EQ("mastrel-sim serial: blank presents no serial number of the station: no format has written one that "
                  "is still there (its flash holds no ID page). A scan or an erase leaves no serial number and erases "
                  "the one a format wrote, as a format cut short does (by an unplug or a Stop, for one); a format "
                  "that ends (Low Level Format, High Level Format or High Level Format (Fast)) writes it (mastrel-sim "
                  "produce " + d + " E WORKDIR --mode 4: a High Level Format).\n",
                  r.Out);
    }
    auto r = Tool("serial " + d + " Q");
    EXPECT_EQ(2, r.Code);
    EXPECT_EQ("mastrel-sim serial: Q: holds no drive of this simulation; its devices are plugged in as E:\nusage: "
              "mastrel-sim serial SIMDIR DEVICE|LETTER\n",
              r.Out);
}

// A working directory given where its simulation is meant (it holds the simulation in sim/):
// every command names the folder to give, create makes no second simulation there, and produce
// with the two folders swapped says the order. Before, each said to lay out a simulation with
// mastrel-kit, and create made an empty one in the working directory.
TEST(SimTool, AWorkingDirectoryGivenForItsSimulationNamesTheSimulation)
{
    TempDir tmp;
    const std::string work = tmp.Sub("work");
    const std::string simDir = work + "/sim";
    std::filesystem::create_directory(work);
    ASSERT_EQ(0, Tool("create " + simDir + " dev1 --channels 1").Code);
    ASSERT_EQ(0, Tool("plug " + simDir + " dev1 E").Code);
    const std::string says = work + " holds no simulation, but its folder " + simDir +
                             " is one (mastrel-kit lays out a working directory with its simulation in sim/): give " +
                             simDir;
    for (const char* command : {"list", "unplug E", "serial E", "faults dev1"}) {
        const std::string c = command;
        const size_t blank = c.find(' ');
        auto r = Tool(c.substr(0, blank) + " " + work + (blank == std::string::npos ? "" : c.substr(blank)));
        EXPECT_EQ(1, r.Code) << command << "\n" << r.Out;
        EXPECT_EQ("mastrel-sim " + c.substr(0, blank) + ": " + says + "\n", r.Out) << command;
    }
    auto r = Tool("create " + work + " dev2 --channels 1");
    EXPECT_EQ(1, r.Code) << r.Out;
    EXPECT_EQ("mastrel-sim create: " + says + "; create would make a second simulation in " + work + "\n", r.Out);
    EXPECT_FALSE(std::filesystem::exists(work + "/drives"));
    EXPECT_FALSE(std::filesystem::exists(work + "/devices"));
    r = Tool("produce " + work + " E " + simDir + " --mode 0");
    EXPECT_EQ(1, r.Code) << r.Out;
    EXPECT_EQ("mastrel-sim produce: " + work + " holds no simulation, and " + simDir +
                  ", given as WORKDIR, is one: the simulation comes first and the working directory last (mastrel-sim "
                  "produce " + simDir + " E " + work + ")\n",
              r.Out);
}

// Arguments given in a form the command does not take are answered with the form it takes: a
// fault rule unquoted (its words as several arguments), --seed after the rules, a drive letter
// with its colon for produce, a drive letter where a device's name is asked for.
TEST(SimTool, AnArgumentInAnotherFormSaysTheFormToGive)
{
    TempDir tmp;
    const std::string d = tmp.Path();
    ASSERT_EQ(0, Tool("create " + d + " dev1 --channels 1").Code);
    ASSERT_EQ(0, Tool("plug " + d + " dev1 D").Code);
    struct Case {
        std::string Args;
        int Code;
        std::string Says;
    };
    const Case cases[] = {
        {"faults " + d + " dev1 erase-fail 0 100", 2,
         "mastrel-sim faults: expected a channel and a block in fault rule \"erase-fail\"; a rule is one argument, so "
         "quote it: \"erase-fail 0 100\"\n"},
        {"faults " + d + " dev1 \"hang from 9\" unplug at 4", 2,
         "mastrel-sim faults: expected \"unplug at <k>\" in fault rule \"unplug\"; a rule is one argument, so quote "
         "it: \"unplug at 4\"\n"},
        {"faults " + d + " dev1 \"hang from 9\" --seed 3", 2,
         "mastrel-sim faults: unknown rule \"--seed\" in fault rule \"--seed\"; --seed N comes before the rules\n"},
        {"produce " + d + " D: " + tmp.Sub("work"), 2,
         "mastrel-sim produce: \"D:\" is not a drive letter: give the letter alone, D\n"},
        {"trace " + d + " D", 1,
         "mastrel-sim trace: no device D in " + d +
             " (a device is named here, not a drive letter: D: is dev1; its devices: dev1)\n"},
        {"record " + d + " D", 1,
         "mastrel-sim record: no device D in " + d +
             " (a device is named here, not a drive letter: D: is dev1; its devices: dev1)\n"},
    };
    for (const Case& c : cases) {
        auto r = Tool(c.Args);
        EXPECT_EQ(c.Code, r.Code) << c.Args << "\n" << r.Out;
        EXPECT_EQ(c.Says, r.Out.substr(0, r.Out.find("usage: "))) << c.Args;
    }
    EXPECT_FALSE(Has(sim::SimDir(d).LoadConfig("dev1").ToText(), "rule ="));
}
