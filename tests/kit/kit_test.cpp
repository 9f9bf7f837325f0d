// The kit lays out every file of the working directory under the names the station reads,
// with placeholders the simulator runs, and a simulation directory with devices.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "console/station/station_lock.h"
#include "device/flash_params.h"
#include "engine/flash_engine.h"
#include "kit/des_rows.h"
#include "kit/layout.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "records/flash_desc.h"
#include "sim/image.h"
#include "sim/simdir.h"
#include "tests/sim/support/host.h"
#include "tests/support/deadline.h"
#include "tests/support/planted_files.h"
#include "tests/support/seeded_bytes.h"

using simtest::TempDir;

namespace {

const std::string Fixture = std::string(MASTREL_SOURCE_DIR) + "/tests/kit/fixture.des";

kit::KitOptions Options()
{
    kit::KitOptions o;
    o.FlashDes = Fixture;
    return o;
}

// The names the station reads, written out here on their own.
std::vector<std::string> ExpectedFiles()
{
    std::vector<std::string> common = {"pr_chk_badblk_agand.bin", "pr_chk_badblk_mlc.bin", "pr_chk_badblk_slc.bin",
                                       "pr_chkecc.bin", "pr_chkecc4page.bin", "pr_chkecc4pagerandom.bin",
                                       "pr_erase.bin", "pr_write00.bin", "pr_write01.bin", "pr_write02.bin",
                                       "pr_write03.bin", "pr_write4Page.bin", "pr_write4PageRandom.bin"};
    std::vector<std::string> files = {"Vendor.cfg", "740flash.des", "Tavo.ico", "DN4417.ico", "BRELK.ico"};
    for (const auto& f : common)
        for (const char* dir : {"740A_load_module/", "740B_load_module/", "740C_load_module/"})
            files.push_back(dir + f);
    files.push_back("740A_load_module/pr_FixIdCode.bin");
    files.push_back("740B_load_module/pr_writeLedSpeed.bin");
    files.push_back("740C_load_module/pr_chk_flashchannel.bin");
    files.push_back("740C_load_module/pr_writeLedSpeed.bin");
    files.push_back("740C_load_module/pr_LedTmr0IdleBusy.bin");
    for (const char* idle : {"ON", "OFF"})
        for (const char* busy : {"1Hz", "2Hz", "4Hz", "8Hz", "16Hz", "OFF"})
            files.push_back(std::string("740C_dynamic_load_module/kv740c_dynamic_code_Led_") + idle + "_" + busy + ".bin");
    files.push_back("740C_dynamic_load_module/kv740c_dynamic_code_Led.bin");
    for (const char* rev : {"A", "B", "C"})
        for (const char* kind : {"module", "codebank"})
            for (const char* cell : {"slc", "mlc"})
                for (const char* page : {"2k", "4k", "8k"})
                    for (const char* plane : {"1p", "2p"})
                        if (std::string(page) != "8k" || std::string(rev) == "C")
                            files.push_back(std::string("740") + rev + "_dynamic_load_module/kv740_" + kind + "_" +
                                            cell + "_" + page + "_" + plane + ".bin");
    return files;
}

// The engine as far as its geometry goes: it reports nothing and runs nothing elsewhere.
class GeometryEngine : public TFlashEngine {
protected:
    void RunSynchronized(const std::function<void()>& fn) override { fn(); }
    void ReportProgress() override {}
};

size_t FileSize(const std::string& path) { return ReadFileBytes(path, 1 << 20).size(); }

} // namespace

TEST(Kit, LaysOutEveryFileTheStationReads)
{
    TempDir tmp;
    std::ostringstream log;
    kit::LayOutWorkingDirectory(tmp.Path(), Options(), log);
    auto expected = ExpectedFiles();
    EXPECT_EQ(5u + 44 + 13 + 56, expected.size());
    auto listed = kit::WorkingDirectoryFiles();
    EXPECT_EQ(std::set<std::string>(expected.begin(), expected.end()), std::set<std::string>(listed.begin(), listed.end()));
    EXPECT_EQ(expected.size(), listed.size());
    for (const auto& f : expected)
        EXPECT_TRUE(FileExists(tmp.Sub(f))) << f;
    EXPECT_EQ("Tavo\r\n", ReadFileText(tmp.Sub("Vendor.cfg")));
    EXPECT_EQ(ReadFileText(Fixture), ReadFileText(tmp.Sub("740flash.des")));
}

TEST(Kit, PlaceholdersNameTheirProcedureAndRevision)
{
    TempDir tmp;
    std::ostringstream log;
    kit::LayOutWorkingDirectory(tmp.Path(), Options(), log);
    struct Case {
        const char* File;
        uint8_t Procedure;
        char Revision;
    } cases[] = {
        {"740A_load_module/pr_chk_badblk_agand.bin", 0, 'A'}, {"740B_load_module/pr_chk_badblk_mlc.bin", 1, 'B'},
        {"740C_load_module/pr_chk_badblk_slc.bin", 2, 'C'},   {"740A_load_module/pr_chkecc.bin", 3, 'A'},
        {"740B_load_module/pr_chkecc4page.bin", 4, 'B'},      {"740C_load_module/pr_chkecc4pagerandom.bin", 5, 'C'},
        {"740A_load_module/pr_erase.bin", 10, 'A'},           {"740B_load_module/pr_write00.bin", 12, 'B'},
        {"740C_load_module/pr_write01.bin", 13, 'C'},         {"740A_load_module/pr_write02.bin", 14, 'A'},
        {"740B_load_module/pr_write4Page.bin", 15, 'B'},      {"740C_load_module/pr_write4PageRandom.bin", 16, 'C'},
        {"740A_load_module/pr_FixIdCode.bin", 21, 'A'},       {"740C_load_module/pr_chk_flashchannel.bin", 22, 'C'},
        {"740B_load_module/pr_write03.bin", 23, 'B'},         {"740B_load_module/pr_writeLedSpeed.bin", sim::ProcLedSpeed, 'B'},
        {"740C_load_module/pr_LedTmr0IdleBusy.bin", sim::ProcLedTimer, 'C'},
    };
    for (const Case& c : cases) {
        auto img = ReadFileBytes(tmp.Sub(c.File), 1 << 20);
        ASSERT_EQ(512u, img.size()) << c.File;
        auto h = sim::ParseImageHeader(img.data(), img.size());
        ASSERT_TRUE(h) << c.File;
        EXPECT_EQ(sim::ImageKind::TestProgram, h->Kind);
        EXPECT_EQ(c.Procedure, h->Procedure) << c.File;
        EXPECT_EQ(c.Revision, h->Revision) << c.File;
    }
    auto module = ReadFileBytes(tmp.Sub("740C_dynamic_load_module/kv740_module_mlc_8k_2p.bin"), 1 << 20);
    ASSERT_EQ(4096u, module.size());
    EXPECT_EQ("740C_MLC_8K_2P", std::string(reinterpret_cast<char*>(&module[4080])));
    EXPECT_EQ(14336u, FileSize(tmp.Sub("740B_dynamic_load_module/kv740_codebank_slc_2k_1p.bin")));
    EXPECT_EQ(512u, FileSize(tmp.Sub("740C_dynamic_load_module/kv740c_dynamic_code_Led.bin")));
}

TEST(Kit, BrandIconsAreValidIconFiles)
{
    TempDir tmp;
    std::ostringstream log;
    kit::LayOutWorkingDirectory(tmp.Path(), Options(), log);
    for (const char* brand : {"Tavo", "DN4417", "BRELK"}) {
        auto ico = ReadFileBytes(tmp.Sub(std::string(brand) + ".ico"), 1 << 20);
        ASSERT_GE(ico.size(), 62u);
        EXPECT_EQ(0, platform::GetLe16(&ico[0]));
        EXPECT_EQ(1, platform::GetLe16(&ico[2]));      // an icon
        EXPECT_EQ(1, platform::GetLe16(&ico[4]));      // one image
        EXPECT_EQ(32, ico[6]);
        EXPECT_EQ(32, ico[7]);
        EXPECT_EQ(32, platform::GetLe16(&ico[12]));    // bits per pixel
        uint32_t bytes = platform::GetLe32(&ico[14]), offset = platform::GetLe32(&ico[18]);
        EXPECT_EQ(ico.size(), static_cast<size_t>(offset) + bytes);
        EXPECT_EQ(40u, platform::GetLe32(&ico[offset]));
        EXPECT_EQ(32u, platform::GetLe32(&ico[offset + 4]));
        EXPECT_EQ(64u, platform::GetLe32(&ico[offset + 8]));   // image and mask
        EXPECT_EQ(40u + 32 * 32 * 4 + 32 * 4, bytes);
    }
    EXPECT_NE(ReadFileBytes(tmp.Sub("Tavo.ico"), 1 << 20), ReadFileBytes(tmp.Sub("BRELK.ico"), 1 << 20));
}

TEST(Kit, SimulationDirectoryHoldsFourPluggedDevices)
{
    TempDir tmp;
    std::ostringstream log;
    kit::LayOutWorkingDirectory(tmp.Path(), Options(), log);
    sim::SimDir dir(tmp.Sub("sim"));
    EXPECT_EQ((std::vector<std::string>{"dev1", "dev2", "dev3", "dev4"}), dir.DeviceNames());
    const char revs[] = {'B', 'C', 'B', 'C'};
    // The first small MLC part of the file twice, then its 4 KB page part; it has no 8 KB one.
    const char* names[] = {"TEST SMALL MLC", "TEST SMALL MLC", "TEST, BIG MLC", "TEST SMALL MLC"};
    const uint8_t sectors[] = {4, 4, 8, 4};
    for (int i = 0; i < 4; ++i) {
        auto cfg = dir.LoadConfig("dev" + std::to_string(i + 1));
        EXPECT_EQ(std::string(1, revs[i]), cfg.RevisionText());
        int channels = 0;
        for (const auto& ch : cfg.Channels) {
            if (!ch.Present)
                continue;
            ++channels;
            EXPECT_EQ(names[i], ch.Part.Name);
            EXPECT_EQ(sectors[i], ch.Part.SectorsPerPage);
            EXPECT_GE(ch.FactoryBad.size(), 2u);
            EXPECT_EQ(0u, ch.FactoryBad.count(0));
        }
        EXPECT_EQ(2, channels);
        auto drive = dir.DriveOfDevice(cfg.Name);
        ASSERT_TRUE(drive);
        EXPECT_EQ('D' + i, drive->Letter);
    }
    EXPECT_EQ(platform::DRIVE_FIXED, dir.DriveOf('C')->Type);

    // The devices run the kit's own images.
    auto dev = dir.Open("dev1");
    simtest::Host h(*dev);
    auto erase = ReadFileBytes(tmp.Sub("740B_load_module/pr_erase.bin"), 512);
    ASSERT_TRUE(h.WriteRam(0xA500, {0, 0, 0, 0, 4, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    ASSERT_TRUE(h.WriteRam(0xA000, erase));
    ASSERT_TRUE(h.Jump(0xA000));
    EXPECT_EQ(0x02, h.ReadRam(0xA501, 3)[1]); // next page 0x200

    // A second layout keeps the devices as they are.
    dev.reset();
    {
        auto d = dir.Open("dev2");
        d->WriteRam(0x1000, {0x77});
    }
    kit::LayOutWorkingDirectory(tmp.Path(), Options(), log);
    EXPECT_EQ(0x77, dir.Open("dev2")->ReadRam(0x1000, 1)[0]);
}

TEST(Kit, ToolLaysOutAWorkingDirectory)
{
    TempDir tmp;
    // The folder and its parents are made.
    std::string cmd = std::string(MASTREL_BINARY_DIR) + "/kit/mastrel-kit " + tmp.Sub("lines/line1/work") +
                      " --flash-des " + Fixture + " --devices 2 --foreign --brand BRELK > " + tmp.Sub("log") + " 2>&1";
    ASSERT_EQ(0, std::system(cmd.c_str())) << ReadFileText(tmp.Sub("log"));
    EXPECT_EQ("BRELK\r\n", ReadFileText(tmp.Sub("lines/line1/work/Vendor.cfg")));
    sim::SimDir dir(tmp.Sub("lines/line1/work/sim"));
    EXPECT_EQ((std::vector<std::string>{"dev1", "dev2", "stick"}), dir.DeviceNames());
    EXPECT_TRUE(dir.LoadConfig("stick").Foreign);
    std::string bad = std::string(MASTREL_BINARY_DIR) + "/kit/mastrel-kit " + tmp.Sub("w2") + " --flash-des " +
                      tmp.Sub("none.des") + " > /dev/null 2>&1";
    int status = std::system(bad.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
}

TEST(Kit, PartsOfTheDescriptionRows)
{
    auto rows = ParseFlashDescriptions(ReadFileText(Fixture));
    ASSERT_EQ(3u, rows.size());
    EXPECT_TRUE(kit::ProducibleRow(rows[0]));  // 1024 MB doubled for group A
    auto part = kit::PartOfRow(rows[1]);
    EXPECT_EQ("TEST, BIG MLC", part.Name);    // a name may hold commas
    EXPECT_EQ(8, part.SectorsPerPage);
    EXPECT_EQ(4096u, part.CeSizeMB);
    EXPECT_EQ(6, part.FlashMode);
    EXPECT_EQ(0x32, part.TimingCode);
    std::string why;
    auto byName = kit::ChooseDefaultPart(rows, "TEST, BIG", why);
    ASSERT_TRUE(byName);
    EXPECT_EQ(8, byName->SectorsPerPage);
    EXPECT_FALSE(kit::ChooseDefaultPart(rows, "NO SUCH", why));
    auto fallback = kit::ChooseDefaultPart({}, "", why);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(0xEC, fallback->Id[0]);
    EXPECT_FALSE(kit::FirstPartWithPage(rows, 8));
}

// Every row the kit lists is one the station can produce: detection makes the port's flash
// from the row as it would for a device of that part, and the engine's own layout table has a
// geometry for it.
TEST(Kit, EveryRowOfTheKitsDescriptionFileHasAGeometry)
{
    const std::string text = ReadFileText(std::string(MASTREL_SOURCE_DIR) + "/kit/740flash.des");
    FlashTable() = ParseFlashDescriptions(text);
    ASSERT_GT(FlashTableCount(), 10);
    for (const TFlashDesc& row : std::vector<TFlashDesc>(FlashTable())) {
        TPortRecord record;
        std::memcpy(record.FlashId, row.Id, 4);
        ASSERT_TRUE(LoadFlashParams(record));
        ASSERT_EQ(std::string(record.Flash.Name), row.Name);
        GeometryEngine engine;
        engine.AttachPort(&record);
        EXPECT_TRUE(engine.GeometryKnown()) << row.Name << ": " << int(row.PageSize) << " KB pages, "
                                            << row.CeSizeMB << " MB";
        EXPECT_TRUE(kit::ProducibleRow(row)) << row.Name;
    }
    FlashTable().clear();

    // Its sample devices include a 4 KB and an 8 KB page device.
    TempDir tmp;
    kit::KitOptions o;
    o.FlashDes = std::string(MASTREL_SOURCE_DIR) + "/kit/740flash.des";
    std::ostringstream log;
    kit::LayOutWorkingDirectory(tmp.Path(), o, log);
    sim::SimDir dir(tmp.Sub("sim"));
    std::set<uint8_t> pages;
    for (const std::string& name : dir.DeviceNames())
        pages.insert(dir.LoadConfig(name).Channels[0].Part.SectorsPerPage);
    EXPECT_EQ((std::set<uint8_t>{4, 8, 16}), pages) << log.str();
}

namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

void Put(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> Get(const std::string& path) { return ReadFileBytes(path, 1 << 20); }

int RunKit(const std::string& args, const std::string& outFile, const std::string& errFile)
{
    const std::string cmd = std::string(MASTREL_BINARY_DIR) + "/kit/mastrel-kit " + args + " > " + outFile + " 2> " +
                            errFile;
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// The operator's files survive a second run byte for byte: the maker's image put in place of a
// placeholder (also under another letter case, which the station finds as well), an edited
// description file and brand file, and a link planted under a missing name. What was deleted
// is written again.
TEST(Kit, ASecondRunKeepsEveryFileThereAndFillsInWhatIsMissing)
{
    TempDir tmp;
    std::ostringstream first;
    kit::LayOutWorkingDirectory(tmp.Path(), Options(), first);
    EXPECT_NE(first.str().find(": 118 files written\n"), std::string::npos) << first.str();
    const std::vector<uint8_t> placeholder = Get(tmp.Sub("740B_load_module/pr_erase.bin"));

    const std::vector<uint8_t> maker(512, 0xA5);
    Put(tmp.Sub("740A_load_module/pr_FixIdCode.bin"), maker);
    const std::vector<uint8_t> des = Bytes(ReadFileText(Fixture) + "; edited by the operator\r\n");
    Put(tmp.Sub("740flash.des"), des);
    Put(tmp.Sub("Vendor.cfg"), Bytes("DN4417\r\n"));
    std::filesystem::remove(tmp.Sub("740C_load_module/pr_erase.bin"));
    Put(tmp.Sub("740C_load_module/PR_ERASE.BIN"), maker);
    std::filesystem::remove(tmp.Sub("740B_load_module/pr_erase.bin"));
    std::filesystem::remove(tmp.Sub("740A_load_module/pr_erase.bin"));
    std::filesystem::create_symlink(tmp.Sub("elsewhere"), tmp.Sub("740A_load_module/pr_erase.bin"));

    std::ostringstream second;
    kit::LayOutWorkingDirectory(tmp.Path(), Options(), second);
    EXPECT_EQ(maker, Get(tmp.Sub("740A_load_module/pr_FixIdCode.bin")));
    EXPECT_EQ(des, Get(tmp.Sub("740flash.des")));
    EXPECT_EQ("DN4417\r\n", ReadFileText(tmp.Sub("Vendor.cfg")));
    EXPECT_EQ(maker, Get(tmp.Sub("740C_load_module/PR_ERASE.BIN")));
    EXPECT_FALSE(std::filesystem::exists(tmp.Sub("740C_load_module/pr_erase.bin")));
    EXPECT_TRUE(std::filesystem::is_symlink(tmp.Sub("740A_load_module/pr_erase.bin")));
    EXPECT_FALSE(std::filesystem::exists(tmp.Sub("elsewhere")));
    EXPECT_EQ(placeholder, Get(tmp.Sub("740B_load_module/pr_erase.bin")));   // written again
    EXPECT_NE(second.str().find(": 1 file written, 117 files already there kept as they were:\n"), std::string::npos)
        << second.str();
    EXPECT_NE(second.str().find("  14 in " + tmp.Sub("740A_load_module") + "\n"), std::string::npos) << second.str();
    EXPECT_NE(second.str().find("  13 in " + tmp.Sub("740B_load_module") + "\n"), std::string::npos) << second.str();

    // A third run writes nothing at all.
    std::ostringstream third;
    kit::LayOutWorkingDirectory(tmp.Path(), Options(), third);
    EXPECT_NE(third.str().find(": 0 files written, 118 files already there kept as they were:\n"), std::string::npos)
        << third.str();
}

// Every argument is checked before anything is written: a wrong one names itself, exits 2 and
// leaves no folder behind. --help is an answer, not an error.
TEST(Kit, TheToolChecksEveryArgumentBeforeWritingAnything)
{
    TempDir tmp;
    struct Case {
        const char* Args;
        const char* Says;
    };
    const Case cases[] = {
        {"--devices 17", "--devices takes 0 to 16, not 17"},
        {"--devices -1", "--devices takes 0 to 16, not -1"},
        {"--devices many", "--devices takes a number, not \"many\""},
        {"--channels 0", "--channels takes 1 to 8, not 0"},
        {"--channels 9", "--channels takes 1 to 8, not 9"},
        {"--brand Acme", "--brand takes Tavo, DN4417 or BRELK, not \"Acme\""},
        {"--part 'NO SUCH PART'", "NO SUCH PART"},
        {"--no-sim --devices 17", "--devices takes 0 to 16, not 17"},
        {"--frobnicate", "unknown option --frobnicate"},
    };
    for (const Case& c : cases) {
        const std::string work = tmp.Sub("work");
        const int code = RunKit(work + " --flash-des " + Fixture + " " + c.Args, tmp.Sub("out"), tmp.Sub("err"));
        EXPECT_EQ(2, code) << c.Args;
        EXPECT_NE(ReadFileText(tmp.Sub("err")).find(c.Says), std::string::npos) << c.Args << "\n"
                                                                                << ReadFileText(tmp.Sub("err"));
        EXPECT_FALSE(std::filesystem::exists(work)) << c.Args;
    }
    // A named part of the description file is taken.
    EXPECT_EQ(0, RunKit(tmp.Sub("named") + " --flash-des " + Fixture + " --part 'TEST, BIG' --devices 1",
                        tmp.Sub("out"), tmp.Sub("err")))
        << ReadFileText(tmp.Sub("err"));

    EXPECT_EQ(0, RunKit("--help", tmp.Sub("out"), tmp.Sub("err")));
    EXPECT_EQ(0u, ReadFileText(tmp.Sub("out")).rfind("usage: mastrel-kit DIR", 0));
    EXPECT_EQ("", ReadFileText(tmp.Sub("err")));

    // The simulation folder given for the working directory that holds it: before, a whole
    // working directory and a second simulation were laid out among its devices.
    const std::string simDir = tmp.Sub("named/sim");
    EXPECT_EQ(2, RunKit(simDir + " --flash-des " + Fixture, tmp.Sub("out"), tmp.Sub("err")));
    EXPECT_EQ(0u, ReadFileText(tmp.Sub("err")).rfind("mastrel-kit: " + simDir + " is a simulation folder, not a working "
                                                         "directory: DIR is the folder that holds the simulation in "
                                                         "sim/ (give " + tmp.Sub("named") + ")\n", 0))
        << ReadFileText(tmp.Sub("err"));
    EXPECT_FALSE(std::filesystem::exists(simDir + "/Vendor.cfg"));
    EXPECT_FALSE(std::filesystem::exists(simDir + "/sim"));
}

namespace {

// A row of the fixture that the station lays out (512 MB MLC, 2 KB pages), with the CESIZE
// and the name given.
std::string Row(const std::string& ceSize, const std::string& name = "TEST ROW")
{
    return name + ",4,0xAD,0xDC,0x84,0x25,0x42,MLC,X08,2KB,6,Auto,OFF," + ceSize +
           ",0|ON,OFF,OFF,OFF,OFF,OFF|OFF,OFF,OFF,OFF,OFF,OFF\r\n";
}

} // namespace

// The --flash-des file is read as the station's loader reads 740flash.des before anything is
// written: one the station would refuse, or one without a part the simulated devices can
// carry, is named (with its line where it has one) and the kit exits with 2 and writes nothing.
// Before, the kit copied such a file into the working directory, failed later with the
// loader's bare message and exit 1, and every later run kept the bad copy.
TEST(Kit, ABadDescriptionFileIsRefusedBeforeAnythingIsWritten)
{
    TempDir tmp;
    struct Case {
        const char* Name;
        std::vector<uint8_t> Bytes;   // empty: the file is missing
        std::string Says;             // after "the flash description file <path>"
    };
    const Case cases[] = {
        {"random bytes", testsupport::SeededBytes(4096, 7), ""},
        {"a bad number", Bytes("// parts\r\n" + Row("512") + Row("5l2", "TEST TYPO")),
         ", line 3: '5l2' is not a valid integer value (the station would refuse the file)"},
        {"a block cut short", Bytes(Row("512") + "[Param,1,2,3,4\r\n5,6,7,8,9\r\n"),
         ", line 2: parameter block cut short"},
        {"no part a device can carry", Bytes(Row("0")),
         " describes no flash part a simulated device can carry (no row of a page size"},
        {"no description line", Bytes("// nothing here\r\n"),
         " describes no flash part a simulated device can carry (no line of it describes a part)"},
        {"missing", {}, "\" does not exist"},
        // A row the station passes over is named by its line: here its ID length is empty.
        {"an empty ID length", Bytes("// parts\r\n" + Row("512").replace(Row("512").find(",4,"), 3, ",,")),
         " describes no flash part a simulated device can carry (no line of it describes a part; the station "
         "passes over line 2 (an ID byte or the ID length is empty or no number, or the ID length is outside "
         "0..4))"},
        {"an unknown page size", Bytes(Row("512").replace(Row("512").find("2KB"), 3, "3KB")),
         " describes no flash part a simulated device can carry (no line of it describes a part; the station "
         "passes over line 1 (its ON/OFF, Auto/Fix, page size, bus or cell word is none the station knows))"},
    };
    for (const Case& c : cases) {
        const std::string des = tmp.Sub("given.des");
        std::filesystem::remove(des);
        if (!c.Bytes.empty())
            Put(des, c.Bytes);
        const std::string work = tmp.Sub("work");
        const int code = RunKit(work + " --flash-des " + des, tmp.Sub("out"), tmp.Sub("err"));
        const std::string err = ReadFileText(tmp.Sub("err"));
        EXPECT_EQ(2, code) << c.Name << "\n" << err;
        EXPECT_EQ(0u, err.find("mastrel-kit: the flash description file " + std::string(c.Bytes.empty() ? "\"" : "") + des))
            << c.Name << "\n" << err;
        EXPECT_NE(err.find(c.Says), std::string::npos) << c.Name << "\n" << err;
        EXPECT_FALSE(std::filesystem::exists(work)) << c.Name;
    }
    // A folder given for the file is said to be one, with the file to name instead.
    const std::string folder = tmp.Sub("desdir");
    std::filesystem::create_directory(folder);
    EXPECT_EQ(2, RunKit(tmp.Sub("work") + " --flash-des " + folder, tmp.Sub("out"), tmp.Sub("err")));
    EXPECT_EQ(0u, ReadFileText(tmp.Sub("err"))
                      .find("mastrel-kit: the flash description file \"" + folder + "\" is a folder: name the file, "
                            "e.g. " + folder + "/740flash.des\n"))
        << ReadFileText(tmp.Sub("err"));
    EXPECT_FALSE(std::filesystem::exists(tmp.Sub("work")));

    // Without simulated devices a file the station takes is enough, rows or none.
    Put(tmp.Sub("given.des"), Bytes(Row("0")));
    EXPECT_EQ(0, RunKit(tmp.Sub("real") + " --no-sim --flash-des " + tmp.Sub("given.des"), tmp.Sub("out"), tmp.Sub("err")))
        << ReadFileText(tmp.Sub("err"));
}

// A 740flash.des that DIR holds already is the one the new devices take their parts from, and
// the kit keeps it: a bad one is named with its line, and nothing is written.
TEST(Kit, ABadDescriptionFileInTheWorkingDirectoryIsNamed)
{
    TempDir tmp;
    const std::string work = tmp.Sub("work");
    ASSERT_EQ(0, RunKit(work + " --no-sim --flash-des " + Fixture, tmp.Sub("out"), tmp.Sub("err")));
    Put(work + "/740flash.des", Bytes(Row("512") + Row("0xZZ")));
    std::filesystem::remove(work + "/Vendor.cfg");
    EXPECT_EQ(1, RunKit(work + " --flash-des " + Fixture, tmp.Sub("out"), tmp.Sub("err")));
    const std::string err = ReadFileText(tmp.Sub("err"));
    EXPECT_EQ("mastrel-kit: the working directory's " + work + "/740flash.des, line 2: '0xZZ' is not a valid integer "
              "value (the station would refuse the file); the kit keeps that file: mend it, or remove it to have the "
              "kit's own written\n",
              err);
    EXPECT_FALSE(std::filesystem::exists(work + "/Vendor.cfg"));
    EXPECT_FALSE(std::filesystem::exists(work + "/sim"));
}

// A folder that cannot be made or a file that cannot be written is said with its reason.
TEST(Kit, WhatCannotBeWrittenIsSaidWithTheReason)
{
    TempDir tmp;
    Put(tmp.Sub("afile"), Bytes("x"));
    EXPECT_EQ(1, RunKit(tmp.Sub("afile") + " --flash-des " + Fixture, tmp.Sub("out"), tmp.Sub("err")));
    EXPECT_EQ("mastrel-kit: cannot make the folder " + tmp.Sub("afile") + ": a file of that name is in the way\n",
              ReadFileText(tmp.Sub("err")));
    EXPECT_EQ(1, RunKit(tmp.Sub("afile") + "/work --flash-des " + Fixture, tmp.Sub("out"), tmp.Sub("err")));
    EXPECT_EQ("mastrel-kit: cannot make the folder " + tmp.Sub("afile") + "/work: the file " + tmp.Sub("afile") +
                  " is in the way\n",
              ReadFileText(tmp.Sub("err")));

    // A folder this user may not write (root's, for the station's user).
    const std::string work = tmp.Sub("locked");
    std::filesystem::create_directory(work);
    ASSERT_EQ(::chmod(tmp.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(work.c_str(), ::geteuid() == 0 ? 0755 : 0555), 0);
    const std::string said = testsupport::AnswerWithin(
        [&] {
            if (!testsupport::AsStationUser())
                return std::string("<cannot become the station's user>");
            std::ostringstream log;
            try {
                kit::KitOptions o = Options();
                o.Sim = false;
                kit::LayOutWorkingDirectory(work, o, log);
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
            return std::string("<written>");
        },
        std::chrono::seconds(30));
    EXPECT_EQ("Cannot create file " + work + "/Vendor.cfg (Permission denied)", said);
}

namespace {

// A program that holds a simulation's station lock, as a station (alone) or a run of
// mastrel-sim produce (shared) holds it, in a process of its own until the object goes.
class SimulationHolder {
public:
    SimulationHolder(const std::string& simDir, platform::InstanceLock::Mode mode)
    {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            platform::InstanceLock lock;
            const bool taken = lock.TakeShared(simDir, "mastrel-station", mode) == platform::InstanceLock::Outcome::Taken;
            (void)!::write(ready[1], taken ? "1" : "0", 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char byte = '0';
        taken_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1 && byte == '1';
        ::close(ready[0]);
    }
    ~SimulationHolder()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    SimulationHolder(const SimulationHolder&) = delete;
    SimulationHolder& operator=(const SimulationHolder&) = delete;
    pid_t Pid() const { return pid_; }
    bool Taken() const { return taken_; }

private:
    pid_t pid_ = -1;
    bool taken_ = false;
};

} // namespace

// --fresh-sim never remakes a simulation in use: while a station or a run holds its station
// lock, the kit refuses with the holder named (exit 1) and changes nothing, the lock file
// included. Once it is free, the kit remakes the simulation holding the lock itself, and the
// lock file stays the one a station locks. Before, the folder was removed under the running
// station or run, its lock file with it.
TEST(Kit, FreshSimNeverRemakesASimulationInUse)
{
    TempDir tmp;
    std::ostringstream log;
    kit::LayOutWorkingDirectory(tmp.Path(), Options(), log);
    const std::string simDir = tmp.Sub("sim");
    const std::string lockFile = StationLockFile(simDir);
    const std::string marker = simDir + "/devices/dev1/device.conf";
    const std::vector<uint8_t> device = Get(marker);
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string program = std::filesystem::path(self).filename().string();
    for (platform::InstanceLock::Mode mode : {platform::InstanceLock::Mode::Exclusive, platform::InstanceLock::Mode::Shared}) {
        SCOPED_TRACE(mode == platform::InstanceLock::Mode::Exclusive ? "a station" : "a run");
        Put(tmp.Sub("sim/devices/dev1/device.conf"), device);
        SimulationHolder holder(simDir, mode);
        ASSERT_TRUE(holder.Taken());
        struct stat before{};
        ASSERT_EQ(::stat(lockFile.c_str(), &before), 0);
        const std::string refusal = "the simulation " + simDir + " is in use: another program holds the station's lock file " +
                                    lockFile + ": process " + std::to_string(holder.Pid()) + " (" + program + ") of user " +
                                    platform::EffectiveUserName() + ", so the kit changes nothing";
        kit::KitOptions fresh = Options();
        fresh.FreshSim = true;
        try {
            std::ostringstream refused;
            kit::LayOutWorkingDirectory(tmp.Path(), fresh, refused);
            ADD_FAILURE() << "remade a simulation in use";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), refusal);
        }
        EXPECT_EQ(1, RunKit(tmp.Path() + " --flash-des " + Fixture + " --fresh-sim", tmp.Sub("out"), tmp.Sub("err")));
        EXPECT_EQ(ReadFileText(tmp.Sub("err")), "mastrel-kit: " + refusal + "\n");
        EXPECT_EQ(Get(marker), device);
        struct stat after{};
        ASSERT_EQ(::stat(lockFile.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
    // Free: remade, its lock file kept, the devices new.
    struct stat before{};
    ASSERT_EQ(::stat(lockFile.c_str(), &before), 0);
    Put(marker, Bytes("edited"));
    kit::KitOptions fresh = Options();
    fresh.FreshSim = true;
    std::ostringstream remade;
    kit::LayOutWorkingDirectory(tmp.Path(), fresh, remade);
    EXPECT_EQ(Get(marker), device);
    struct stat after{};
    ASSERT_EQ(::stat(lockFile.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// Over a simulation it keeps as it is (devices there, no --fresh-sim), the kit adds the missing
// files of the working directory while a station or a run holds the simulation's lock, and
// leaves the simulation alone: its devices and its lock file stay, and nothing waits for or
// names the holder.
TEST(Kit, AKeptSimulationInUseDoesNotStopTheMissingFiles)
{
    TempDir tmp;
    std::ostringstream log;
    kit::LayOutWorkingDirectory(tmp.Path(), Options(), log);
    const std::string simDir = tmp.Sub("sim");
    const std::string lockFile = StationLockFile(simDir);
    const std::string marker = simDir + "/devices/dev1/device.conf";
    Put(marker, Bytes("the operator's device"));
    for (platform::InstanceLock::Mode mode : {platform::InstanceLock::Mode::Exclusive, platform::InstanceLock::Mode::Shared}) {
        SCOPED_TRACE(mode == platform::InstanceLock::Mode::Exclusive ? "a station" : "a run");
        SimulationHolder holder(simDir, mode);
        ASSERT_TRUE(holder.Taken());
        struct stat before{};
        ASSERT_EQ(::stat(lockFile.c_str(), &before), 0);
        for (const bool tool : {false, true}) {
            std::filesystem::remove(tmp.Sub("Vendor.cfg"));
            std::string said;
            if (tool) {
                EXPECT_EQ(0, RunKit(tmp.Path() + " --flash-des " + Fixture, tmp.Sub("out"), tmp.Sub("err")));
                said = ReadFileText(tmp.Sub("out")) + ReadFileText(tmp.Sub("err"));
            } else {
                std::ostringstream kept;
                try {
                    kit::LayOutWorkingDirectory(tmp.Path(), Options(), kept);
                } catch (const std::exception& e) {
                    ADD_FAILURE() << e.what();
                }
                said = kept.str();
            }
            EXPECT_EQ("Tavo\r\n", ReadFileText(tmp.Sub("Vendor.cfg"))) << said;
            EXPECT_NE(said.find(": 1 file written, "), std::string::npos) << said;
            EXPECT_NE(said.find("Simulation directory " + simDir + " kept as it is\n"), std::string::npos) << said;
            EXPECT_EQ(said.find("in use"), std::string::npos) << said;
        }
        EXPECT_EQ(Get(marker), Bytes("the operator's device"));
        struct stat after{};
        ASSERT_EQ(::stat(lockFile.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
}
