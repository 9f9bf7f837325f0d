// Device access against the simulated controller: discovery, identity, revision and flash
// detection over the simulator's drive backend, in a working directory laid out by the kit.
#include <gtest/gtest.h>

#include <poll.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>

#include "device/cmd.h"
#include "device/comp_usb.h"
#include "device/detect_flash.h"
#include "device/discovery.h"
#include "device/flash_params.h"
#include "device/xram.h"
#include "kit/layout.h"
#include "platform/clock.h"
#include "platform/fdwatch.h"
#include "records/flash_desc.h"
#include "sim/backend.h"
#include "sim/simdir.h"
#include "tests/support/param_names.h"
#include "tests/support/work_dir.h"
#include "workdir/test_program_files.h"

namespace {

// Row names as the flash table stores them, padded with spaces; Row matches them with strcmp, so
// the padding must match exactly.
constexpr const char* NameK9F2G = "K9F2G08U0A        ";
constexpr const char* NameK9LAG = "K9LAG08U0X        ";
constexpr const char* NameTC58G3 = "TC58NVG3D4X       ";
constexpr const char* NameHynix = "HY27UF082G2X      ";

class SimAccessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kit::KitOptions options;
        options.FlashDes = MASTREL_SOURCE_DIR "/kit/740flash.des";
        options.Sim = false;
        std::ostringstream log;
        // Lays out the kit's working directory; the log output is not checked.
        kit::LayOutWorkingDirectory(work.Path().string(), options, log);
        simPath = (work.Path() / "simdir").string();
        simDir = std::make_unique<sim::SimDir>(simPath);
        // The backend and simDir share the same simdir path, so devices created and plugged
        // through simDir become drives for the device code.
        backend = sim::MakeDriveBackend(simPath);
        platform::SetDriveBackend(backend.get());
        // The kit's placeholders are images for the simulator's drives only.
        LoadTestPrograms();
        // Fills FlashTable(), which Row and Part search.
        LoadFlashTable();
        // FlashIdSelect is global and the forced-ID scenario writes it, so each test starts from
        // 0xFF.
        std::memset(FlashIdSelect, 0xFF, sizeof FlashIdSelect);
    }
    // Restores the globals that tests set (backend, table, CompareMode, SanDiskFlash,
    // FlashIdSelect) so settings do not carry into the next test. The backend is unregistered
    // before it is destroyed.
    void TearDown() override
    {
        platform::SetDriveBackend(nullptr);
        backend.reset();
        FlashTable().clear();
        CompareMode = 0;
        SanDiskFlash = 0;
        std::memset(FlashIdSelect, 0xFF, sizeof FlashIdSelect);
    }

    static const TFlashDesc& Row(const char* name)
    {
        for (const TFlashDesc& row : FlashTable())
            if (std::strcmp(row.Name, name) == 0)
                return row;
        // Throws on a missing name, so a misspelt row fails the test instead of matching nothing.
        throw std::runtime_error(std::string("no row ") + name);
    }
    // Builds the simulated part from the table row, so the simulator answers with that row's ID.
    static sim::FlashPart Part(const char* name) { return sim::PartFromFlashDesc(Row(name)); }

    // A controller of that revision with `channels` channels of the part, plugged in as letter.
    sim::DeviceConfig Config(const std::string& name, sim::Revision rev, const char* part, int channels)
    {
        return sim::DeviceConfig::Standard(name, rev, Part(part), channels);
    }
    void Plug(const sim::DeviceConfig& config, char letter)
    {
        simDir->CreateDevice(config);
        ASSERT_EQ(simDir->Plug(config.Name, letter), letter);
    }
    std::shared_ptr<sim::Device> Device(const std::string& name) { return simDir->Open(name); }

    testsupport::ScopedWorkDir work;
    platform::FakeClock clock;
    platform::ScopedClock scopedClock{clock};
    std::string simPath;
    std::unique_ptr<sim::SimDir> simDir;
    std::unique_ptr<platform::IDriveBackend> backend;
};

std::string Path(char letter) { return platform::DevicePath(letter); }

// ------------------------------------------------------------------------- discovery

TEST_F(SimAccessTest, DrivesEAndFArrivingTogetherLandFInSlot0AndEInSlot1)
{
    Plug(Config("dev-e", sim::Revision::C, NameK9F2G, 2), 'E');
    Plug(Config("dev-f", sim::Revision::B, NameK9F2G, 2), 'F');
    Plug(sim::DeviceConfig::ForeignDisk("stick", 2048), 'G'); // removable, not this controller
    simDir->AddDrive('C', platform::DRIVE_FIXED);
    // Sixteen slots; an empty string marks a free one.
    TDriveList list(16);
    EXPECT_TRUE(AddNewDevices(list));
    // E and F are found in one scan, and F takes slot 0. The foreign stick G and the fixed disk C
    // are not listed.
    EXPECT_EQ(list[0], Path('F'));
    EXPECT_EQ(list[1], Path('E'));
    for (int i = 2; i < 16; i++)
        EXPECT_EQ(list[i], "") << i;
    // The second scan finds only drives already listed and returns false.
    EXPECT_FALSE(AddNewDevices(list)); // nothing new
}

TEST_F(SimAccessTest, AProducedDevicesCdromDriveIsNoPort)
{
    Plug(Config("dev-e", sim::Revision::C, NameK9F2G, 2), 'E');
    simDir->SyncCdDrive("dev-e", true);   // its firmware presents the CD-ROM area as a drive
    auto cd = simDir->CdDriveOfDevice("dev-e");
    ASSERT_TRUE(cd);
    // The device's CD-ROM drive reports DRIVE_CDROM, and the scan below lists only E.
    EXPECT_EQ(platform::DRIVE_CDROM, platform::Drives().DriveType(cd->Letter));
    TDriveList list(16);
    EXPECT_TRUE(AddNewDevices(list));
    EXPECT_EQ(list[0], Path('E'));
    for (int i = 1; i < 16; i++)
        EXPECT_EQ(list[i], "") << i;
}

TEST_F(SimAccessTest, AFullPortListDropsTheNewcomerUntilASlotIsFree)
{
    // Letters D to S, sixteen devices, fill every slot.
    for (int i = 0; i < 16; i++) {
        char letter = static_cast<char>('D' + i);
        Plug(Config("dev-" + std::string(1, letter), sim::Revision::C, NameK9F2G, 1), letter);
    }
    TDriveList list(16);
    EXPECT_TRUE(AddNewDevices(list));
    // Slots fill in reverse letter order, S in slot 0 down to D in slot 15.
    EXPECT_EQ(list[0], Path('S'));
    EXPECT_EQ(list[15], Path('D'));

    Plug(Config("late", sim::Revision::C, NameK9F2G, 1), 'T');
    // T arrives when no slot is free: it is not added and the scan returns false.
    EXPECT_FALSE(AddNewDevices(list));
    EXPECT_EQ(std::count(list.begin(), list.end(), Path('T')), 0);

    ASSERT_TRUE(simDir->Unplug('H'));
    // Unplugging H frees only its slot. The next scan puts T into that freed slot, and the other
    // entries keep their places.
    EXPECT_TRUE(RemoveLostDevices(list));
    EXPECT_EQ(list[11], ""); // H sat in slot 11 (S down to D)
    EXPECT_TRUE(AddNewDevices(list));
    EXPECT_EQ(list[11], Path('T'));
    EXPECT_FALSE(RemoveLostDevices(list)); // all sixteen present, none empty
}

struct InquiryCase {
    const char* Vendor;
    const char* Product;
    bool Accepted;
};
void PrintTo(const InquiryCase& c, std::ostream* os) { *os << c.Vendor << "/" << c.Product; }

class SimRefreshTest : public SimAccessTest, public ::testing::WithParamInterface<InquiryCase> {};

TEST_P(SimRefreshTest, RefreshAcceptsTavoKV740InAnyCase)
{
    sim::DeviceConfig config = Config("produced", sim::Revision::C, NameK9F2G, 1);
    config.InquiryVendor = GetParam().Vendor;
    config.InquiryProduct = GetParam().Product;
    Plug(config, 'E');
    // CompareMode is global and is reset in TearDown.
    CompareMode = CompareModeRefresh;
    EXPECT_EQ(IsSupportedDevice(Path('E')), GetParam().Accepted);
    TDriveList list(16);
    EXPECT_EQ(AddNewDevices(list), GetParam().Accepted);
    EXPECT_EQ(list[0], GetParam().Accepted ? Path('E') : "");
}

// The table accepts a vendor beginning with TAVO and a product beginning with KV740 in any letter
// case, and rejects shorter names and other names.
INSTANTIATE_TEST_SUITE_P(Inquiry, SimRefreshTest, ::testing::Values(
    InquiryCase{"TAVO", "KV740", true}, InquiryCase{"tavo", "kv740", true},
    InquiryCase{"Tavo", "Kv740 USB Disk", true}, InquiryCase{"TAVOTECH", "KV740-8G", true},
    InquiryCase{"TAV", "KV740", false}, InquiryCase{"Brelk", "KV740", false},
    InquiryCase{"TAVO", "KV74", false}, InquiryCase{"TAVO", "DN4417", false}), testsupport::PrintedName());

TEST_F(SimAccessTest, RefreshSkipsOnlyDriveAAndAsksNoChipInfo)
{
    Plug(Config("a", sim::Revision::C, NameK9F2G, 1), 'A');
    Plug(Config("b", sim::Revision::C, NameK9F2G, 1), 'B');
    Plug(Config("e", sim::Revision::C, NameK9F2G, 1), 'E');
    sim::DeviceConfig foreignIdentity = Config("x", sim::Revision::C, NameK9F2G, 1);
    foreignIdentity.IdentityText = "SOME PENDRIVE";
    Plug(foreignIdentity, 'F');
    CompareMode = CompareModeRefresh;
    TDriveList list(16);
    // In refresh mode only A is skipped, so B is listed, and F is accepted without its identity
    // text being asked.
    EXPECT_TRUE(AddNewDevices(list));
    EXPECT_EQ(list[0], Path('B'));
    EXPECT_EQ(list[1], Path('E'));
    EXPECT_EQ(list[2], Path('F')); // REFRESH goes by INQUIRY only
    EXPECT_EQ(Device("e")->CommandCounters().count("chip-info"), 0u);

    CompareMode = 0;
    // A fresh list, so the refresh scan's entries do not count as already known.
    TDriveList normal(16);
    EXPECT_TRUE(AddNewDevices(normal));
    EXPECT_EQ(normal[0], Path('E')); // A and B skipped, F fails the identity text
    EXPECT_EQ(normal[1], "");
}

// --------------------------------------------------------------------- revision decode

struct SimRevisionCase {
    sim::Revision Rev;
    char Major, Minor, Letter;
    uint8_t Code;
};
void PrintTo(const SimRevisionCase& c, std::ostream* os) { *os << "code " << int(c.Code) << " " << c.Major << c.Minor << c.Letter; }

class SimRevisionTest : public SimAccessTest, public ::testing::WithParamInterface<SimRevisionCase> {};

TEST_P(SimRevisionTest, GetChipVersionDecodesTheIdentityAnswer)
{
    sim::DeviceConfig config = Config("dev", GetParam().Rev, NameK9F2G, 1);
    config.Major = GetParam().Major;
    config.Minor = GetParam().Minor;
    config.Letter = GetParam().Letter;
    Plug(config, 'E');
    TDriveList list(16);
    EXPECT_TRUE(AddNewDevices(list)); // every identity-text answer is taken, whatever its digits
    // E is the only drive, so it sits in slot 0.
    EXPECT_EQ(GetChipVersion(list[0]), GetParam().Code);
}

// Per the rows, 1.0 gives 0, 1.1 gives 1, and 1.2 with A, B or C gives 2, 3 or 4. 1.2 with another
// letter gives 2, and any other major or minor digit gives 5.
INSTANTIATE_TEST_SUITE_P(Table, SimRevisionTest, ::testing::Values(
    SimRevisionCase{sim::Revision::KV738, '1', '0', ' ', 0}, SimRevisionCase{sim::Revision::KV739, '1', '1', ' ', 1},
    SimRevisionCase{sim::Revision::A, '1', '2', 'A', 2}, SimRevisionCase{sim::Revision::B, '1', '2', 'B', 3},
    SimRevisionCase{sim::Revision::C, '1', '2', 'C', 4},
    SimRevisionCase{sim::Revision::Other, '1', '2', 'D', 2},
    SimRevisionCase{sim::Revision::Other, '1', '3', 'C', 5},
    SimRevisionCase{sim::Revision::Other, '2', '2', 'C', 5}), testsupport::PrintedName());

TEST_F(SimAccessTest, AnUnpluggedOrForeignDriveHasNoRevision)
{
    Plug(sim::DeviceConfig::ForeignDisk("stick", 2048), 'E');
    // A foreign disk and an unplugged letter both give ChipRevUnknown.
    EXPECT_EQ(GetChipVersion(Path('E')), ChipRevUnknown);
    EXPECT_EQ(GetChipVersion(Path('K')), ChipRevUnknown);
}

// ------------------------------------------------------------------- flash detection

struct SimScenario {
    const char* What;
    sim::Revision Rev = sim::Revision::C;
    std::vector<const char*> Channels;   // part per channel 0, 1, ... (nullptr: none)
    uint8_t FixChannel = 0;
    const char* Fault = nullptr;
    bool SanDisk = false;
    const char* Forced = nullptr;        // the forced part's row name
    // DetectFlash's expected return: per the rows, 1 when all IDs found match, 2 when they differ,
    // and 0 when nothing usable is found.
    int Result = 1;
    std::vector<uint8_t> CeList;
    int CeCount = -1;                    // -1: untouched
    const char* RowName = nullptr;
};
void PrintTo(const SimScenario& s, std::ostream* os) { *os << s.What; }

// Pads the used channels to eight entries with 0xFF: Ce({1, 2}) gives 1, 2 and six 0xFF.
std::vector<uint8_t> Ce(std::initializer_list<uint8_t> used)
{
    std::vector<uint8_t> list(used);
    list.resize(8, 0xFF);
    return list;
}

class SimDetectTest : public SimAccessTest, public ::testing::WithParamInterface<SimScenario> {};

TEST_P(SimDetectTest, Detects)
{
    const SimScenario& s = GetParam();
    // Starts with no channels; each scenario marks its own channels present.
    sim::DeviceConfig config = Config("dev", s.Rev, NameK9F2G, 0);
    for (size_t c = 0; c < s.Channels.size(); c++)
        if (s.Channels[c] != nullptr) {
            config.Channels[c].Present = true;
            config.Channels[c].Part = Part(s.Channels[c]);
        }
    if (s.Fault != nullptr)
        config.Faults.Rules.push_back(sim::ParseFaultRule(s.Fault));
    Plug(config, 'E');
    SanDiskFlash = s.SanDisk ? 1 : 0;
    if (s.Forced != nullptr) {
        const TFlashDesc& row = Row(s.Forced);
        // The forced ID takes the row's first four bytes with bytes 4 and 5 zeroed, and the row's
        // name.
        std::memcpy(FlashIdSelect, row.Id, 4);
        FlashIdSelect[4] = FlashIdSelect[5] = 0;
        std::memcpy(FlashNameSelect, s.Forced, kFlashNameSelectSize);
    }

    TPortRecord record;
    record.ChipRev = GetChipVersion(Path('E'));
    record.Settings.FixChannel = s.FixChannel;
    // Preset so that rows with CeCount -1 can check that DetectFlash left it untouched.
    record.CeCount = 0x77;
    EXPECT_EQ(DetectFlash(Path('E'), record), s.Result);
    EXPECT_EQ(std::vector<uint8_t>(record.CeList, record.CeList + 8), s.CeList);
    EXPECT_EQ(record.CeCount, s.CeCount < 0 ? 0x77 : s.CeCount);
    if (s.RowName != nullptr) {
        EXPECT_STREQ(record.Flash.Name, s.RowName);
        EXPECT_EQ(std::memcmp(record.FlashId, Row(s.RowName).Id, 4), 0);
    }
}

// FixChannel counts from 1 with 0 meaning all: 3 probes only channel 2, and 2 finds nothing when
// only channel 0 has flash. With a select that fails after two, the list keeps channels 0 and 1
// but the result is 0. Revision B with SanDisk keeps only channel 0. In the mixed row, the record
// takes the Hynix row of channel 1. A forced ID overrides the parts found.
INSTANTIATE_TEST_SUITE_P(Scenarios, SimDetectTest, ::testing::Values(
    SimScenario{.What = "same IDs", .Channels = {NameK9F2G, NameK9F2G, nullptr, NameK9F2G},
                .Result = 1, .CeList = Ce({0, 1, 3}), .CeCount = 3, .RowName = NameK9F2G},
    SimScenario{.What = "mixed IDs", .Channels = {nullptr, NameHynix, NameK9F2G},
                .Result = 2, .CeList = Ce({1, 2}), .CeCount = 2, .RowName = NameHynix},
    SimScenario{.What = "fixed channel", .Channels = {NameK9F2G, NameK9F2G, NameK9F2G}, .FixChannel = 3,
                .Result = 1, .CeList = Ce({2}), .CeCount = 1, .RowName = NameK9F2G},
    SimScenario{.What = "fixed channel without flash", .Channels = {NameK9F2G}, .FixChannel = 2,
                .Result = 0, .CeList = Ce({})},
    SimScenario{.What = "failing channel select",
                .Channels = {NameK9F2G, NameK9F2G, NameK9F2G}, .Fault = "fail select-channel attempts 3 after 2",
                .Result = 0, .CeList = Ce({0, 1})},
    SimScenario{.What = "revision B with the SanDisk option", .Rev = sim::Revision::B,
                .Channels = {NameK9F2G, NameK9F2G, NameK9F2G}, .SanDisk = true,
                .Result = 1, .CeList = Ce({0}), .CeCount = 1, .RowName = NameK9F2G},
    SimScenario{.What = "revision C ignores the SanDisk option",
                .Channels = {NameK9F2G, NameK9F2G, NameK9F2G}, .SanDisk = true,
                .Result = 1, .CeList = Ce({0, 1, 2}), .CeCount = 3, .RowName = NameK9F2G},
    SimScenario{.What = "forced ID", .Channels = {NameK9F2G, NameHynix}, .Forced = NameK9LAG,
                .Result = 1, .CeList = Ce({0, 1}), .CeCount = 2, .RowName = NameK9LAG},
    SimScenario{.What = "no flash", .Channels = {}, .Result = 0, .CeList = Ce({})}), testsupport::PrintedName());

struct SimRegisterCase {
    sim::Revision Rev;
    const char* PartName;
    std::vector<std::pair<uint16_t, uint8_t>> Registers;
};
void PrintTo(const SimRegisterCase& c, std::ostream* os) { *os << c.PartName << " rev " << int(c.Rev); }

class SimRegisterTest : public SimAccessTest, public ::testing::WithParamInterface<SimRegisterCase> {};

TEST_P(SimRegisterTest, DetectionSetsTheFlashRegistersOfTheRevision)
{
    sim::DeviceConfig config = Config("dev", GetParam().Rev, GetParam().PartName, 1);
    // Every register starts at 0xEE, so any register that detection leaves alone still reads 0xEE.
    for (uint16_t address : {xram::FlashAutoFix, xram::FlashBus16, xram::FlashModeReg, xram::SectorsPerPage,
                             xram::SectorsPerPageRevA, xram::FlashModeCodeRevA, xram::FlashModeCodeRevB,
                             xram::FlashModeCode})
        config.RamInit.push_back({address, {0xEE, 0xEE}});
    Plug(config, 'E');
    TPortRecord record;
    record.ChipRev = GetChipVersion(Path('E'));
    ASSERT_EQ(DetectFlash(Path('E'), record), DetectSameIds);
    auto device = Device("dev");
    for (const auto& [address, value] : GetParam().Registers)
        EXPECT_EQ(device->ReadRam(address, 1)[0], value) << std::hex << address;
}

// Revision A writes 0xA402 and 0xA44F, B writes 0xA400 and 0xA452, and C writes 0xA400 and 0xA460.
// In each row the other revisions' addresses stay 0xEE.
INSTANTIATE_TEST_SUITE_P(RevisionsAndModes, SimRegisterTest, ::testing::Values(
    // K9F2G08U0A: 8-bit bus, 2 KB pages, mode 6, Auto.
    SimRegisterCase{sim::Revision::A, NameK9F2G,
                    {{0xFE01, 0x40}, {0xFE02, 0}, {0xFE03, 0x00}, {0xA402, 4}, {0xA44F, 0x0E},
                     {0xA400, 0xEE}, {0xA452, 0xEE}, {0xA460, 0xEE}}},
    // K9LAG08U0X: 8 KB pages, mode 9, Auto.
    SimRegisterCase{sim::Revision::B, NameK9LAG,
                    {{0xFE01, 0x40}, {0xFE02, 0}, {0xFE03, 0x40}, {0xA400, 16}, {0xA452, 0x16},
                     {0xA402, 0xEE}, {0xA44F, 0xEE}, {0xA460, 0xEE}}},
    // TC58NVG3D4X: 16-bit bus, 4 KB pages, mode 9.
    SimRegisterCase{sim::Revision::C, NameTC58G3,
                    {{0xFE01, 0x40}, {0xFE02, 1}, {0xFE03, 0x40}, {0xA400, 8}, {0xA460, 0x16},
                     {0xA402, 0xEE}, {0xA44F, 0xEE}, {0xA452, 0xEE}}},
    // HY27UF082G2X: Fix, mode 6.
    SimRegisterCase{sim::Revision::C, NameHynix,
                    {{0xFE01, 0x00}, {0xFE02, 0}, {0xFE03, 0x00}, {0xA400, 4}, {0xA460, 0x0E}}}), testsupport::PrintedName());

TEST_F(SimAccessTest, TheDeviceInfoTextOfADetectedDevice)
{
    Plug(Config("dev", sim::Revision::C, NameK9F2G, 2), 'E');
    TPortRecord record;
    record.ChipRev = GetChipVersion(Path('E'));
    ASSERT_EQ(DetectFlash(Path('E'), record), DetectSameIds);
    // The text holds the channel count, the first four ID bytes in hex, the padded row name and
    // the capacity shown in parentheses.
    EXPECT_EQ(GetDeviceInfoText(record), "ChNum = 2, ( EC DA 10 95 )  K9F2G08U0A        (512M) ");
    EXPECT_EQ(record.RawCapacityMB, 512u);
    EXPECT_EQ(GetTimingClass(record), 8);
    EXPECT_EQ(record.CellType, 3);
    EXPECT_EQ(Bus16Flash.load(), 0);
}

TEST_F(SimAccessTest, AnUnknownFlashTakesTheLastRow)
{
    sim::FlashPart odd = Part(NameK9F2G);
    // Matches no row, so detection takes the table's last row, whose name reads UNKNOWN FLASH
    // TYPE.
    const uint8_t id[6] = {0x12, 0x34, 0x56, 0x78, 0x00, 0x00};
    std::memcpy(odd.Id, id, 6);
    sim::DeviceConfig config = Config("dev", sim::Revision::C, NameK9F2G, 0);
    config.Channels[0].Present = true;
    config.Channels[0].Part = odd;
    Plug(config, 'E');
    TPortRecord record;
    record.ChipRev = GetChipVersion(Path('E'));
    ASSERT_EQ(DetectFlash(Path('E'), record), DetectSameIds);
    EXPECT_NE(GetDeviceInfoText(record).find("UNKNOWN FLASH TYPE"), std::string::npos);
    EXPECT_EQ(GetDeviceInfoText(record), "ChNum = 1, ( 12 34 56 78 )  UNKNOWN FLASH TYPE(128M) ");
}

// ------------------------------------------------------------ arrival and removal

// The main loop's side: one watched descriptor, run when poll() says it is readable.
class PollingRegistry : public platform::IFdWatchRegistry {
public:
    // Holds one descriptor: a later Watch replaces the earlier one, and Unwatch ignores its id
    // argument.
    int Watch(int fd, std::function<void()> onReadable) override
    {
        fd_ = fd;
        callback_ = std::move(onReadable);
        return 1;
    }
    void Unwatch(int) override { fd_ = -1; }
    // Runs the callback when the descriptor is readable; false when it was not.
    bool Pump()
    {
        // A timeout of 0 makes this a check that never blocks; with no descriptor watched it
        // returns false.
        pollfd p{fd_, POLLIN, 0};
        if (fd_ < 0 || ::poll(&p, 1, 0) <= 0)
            return false;
        callback_();
        return true;
    }

private:
    int fd_ = -1;
    std::function<void()> callback_;
};

TEST_F(SimAccessTest, PlugAndUnplugReachTheComponentsEvents)
{
    PollingRegistry registry;
    // Installed before TComponentUSB is built so its Watch lands here. The inner scope destroys
    // usb before the registry is cleared.
    platform::SetFdWatchRegistry(&registry);
    {
        TComponentUSB usb;
        ASSERT_TRUE(usb.IsRegistered());
        TDriveList list(16);
        int arrivals = 0, removals = 0;
        usb.OnUSBArrival = [&](TComponentUSB*) {
            arrivals++;
            AddNewDevices(list);
        };
        usb.OnUSBRemove = [&](TComponentUSB*) {
            removals++;
            RemoveLostDevices(list);
        };
        EXPECT_FALSE(registry.Pump());

        Plug(Config("dev-e", sim::Revision::C, NameK9F2G, 1), 'E');
        Plug(Config("dev-f", sim::Revision::C, NameK9F2G, 1), 'F');
        // A single readable callback handles both plugs.
        ASSERT_TRUE(registry.Pump());
        EXPECT_EQ(arrivals, 2); // one event per plug; each handling rescans all drives
        EXPECT_EQ(list[0], Path('F'));
        EXPECT_EQ(list[1], Path('E'));

        ASSERT_TRUE(simDir->Unplug('F'));
        ASSERT_TRUE(registry.Pump());
        EXPECT_EQ(removals, 1);
        // F's slot 0 becomes empty, and E stays in slot 1.
        EXPECT_EQ(list[0], "");
        EXPECT_EQ(list[1], Path('E'));
    }
    platform::SetFdWatchRegistry(nullptr);
}

} // namespace
