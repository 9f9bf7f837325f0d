/*
 * Checks DetectFlash, LoadFlashParams, GetTimingClass and the capacity and device-info texts
 * against a FakeController that reports, for one drive, whether each channel holds flash and which
 * 6-byte ID it has. Each FlashTest installs a fake clock and a scripted drive backend, resets the
 * global selection state and loads a five-row description table. Most expectations are traced
 * against that table: the first row whose leading IdLength bytes match wins, and the IdLength-0
 * row at the end catches every other ID. Parameterized suites cover detection scenarios, register
 * writes per revision and flash mode, the revision-3 family-flag rule and the built-in timing
 * table.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "device/cmd.h"
#include "device/detect_flash.h"
#include "device/discovery.h"
#include "device/flash_params.h"
#include "device/xram.h"
#include "platform/clock.h"
#include "tests/device/access_fake_controller.h"
#include "tests/support/param_names.h"
#include "workdir/test_programs.h"

namespace {

using accesstest::FakeController;
using accesstest::FakeDevice;

// Six-byte IDs as the fake device reports them per channel; row matching uses at most the first
// four bytes, and the third ID starts with the same two bytes as the 2-byte row of the standard
// table.
const uint8_t IdSamsung[6] = {0xEC, 0xDA, 0x10, 0x95, 0x44, 0x00};
const uint8_t IdGroupA[6] = {0x45, 0xC7, 0x95, 0x32, 0x00, 0x00};
const uint8_t IdToshiba[6] = {0x98, 0xDC, 0x84, 0xA5, 0x54, 0x00};

// Defaults for one description row; a test sets only the fields its case varies, and MakeRow
// copies the spec into a TFlashDesc field by field.
struct RowSpec {
    const char* Name;
    int32_t IdLength;
    uint8_t Id[4];
    uint8_t TimingCode = 0x32;
    uint8_t CellType = 1;
    uint8_t BusWidth = 0;
    uint8_t PageKB = 2;
    uint8_t FlashMode = 6;
    uint8_t AutoFix = 1;
    int32_t CeSizeMB = 256;
    uint8_t FeaturesA[6] = {1, 0, 0, 0, 0, 0};
    uint8_t FeaturesB[6] = {0, 1, 0, 0, 0, 1};
};

// PageKB goes into PageSize unchanged; LoadFlashParams later doubles it, so a spec of 2 shows up
// as 4 in the record.
TFlashDesc MakeRow(const RowSpec& s)
{
    TFlashDesc row;
    row.IdLength = s.IdLength;
    std::memcpy(row.Id, s.Id, 4);
    row.TimingCode = s.TimingCode;
    row.CellType = s.CellType;
    row.BusWidth = s.BusWidth;
    row.PageSize = s.PageKB;
    row.FlashMode = s.FlashMode;
    row.AutoFix = s.AutoFix;
    row.CeSizeMB = s.CeSizeMB;
    std::memcpy(row.Features[0], s.FeaturesA, 6);
    std::memcpy(row.Features[1], s.FeaturesB, 6);
    // strncpy copies at most one byte less than the field, so it never writes the field's last
    // byte.
    std::strncpy(row.Name, s.Name, sizeof row.Name - 1);
    return row;
}

// Names padded with blanks to 18 characters, as the options dialog's selection holds them.
constexpr const char* NameSamsung = "K9F2G08U0A        ";
// Shares the first row's 4-byte ID but has 512 MB, so first-match lookup never reaches it; only
// the forced-name scenario selects it.
constexpr const char* NameSamsungB = "K9F2G08U0A-B      ";
constexpr const char* NameGroupA = "GROUP-A PART      ";
// Name of the IdLength-0 row, the catch-all that ends the standard table.
constexpr const char* NameUnknown = "UNKNOWN FLASH TYPE";

// Row order matters because the first match wins: the duplicate-ID row must follow the first row,
// and the IdLength-0 row must stay last, since tests pop_back it to get a table without a
// catch-all.
void SetStandardTable()
{
    FlashTable().clear();
    FlashTable().push_back(MakeRow({NameSamsung, 4, {0xEC, 0xDA, 0x10, 0x95}}));
    RowSpec second{NameSamsungB, 4, {0xEC, 0xDA, 0x10, 0x95}};
    second.CeSizeMB = 512;
    FlashTable().push_back(MakeRow(second));
    RowSpec groupA{NameGroupA, 4, {0x45, 0xC7, 0x95, 0x32}};
    groupA.CeSizeMB = 2048;
    groupA.PageKB = 4;
    groupA.CellType = 3;
    FlashTable().push_back(MakeRow(groupA));
    // Compares only the first two bytes, so any ID beginning with them lands here; its timing code
    // 0x21 yields timing class 4.
    RowSpec toshiba{"TC58NVG1D4X", 2, {0x98, 0xDC, 0x00, 0x00}};
    toshiba.TimingCode = 0x21;
    FlashTable().push_back(MakeRow(toshiba));
    // IdLength 0 compares no byte and so matches any ID; its timing code 0x42 yields class 12.
    RowSpec unknown{NameUnknown, 0, {0xFF, 0xFF, 0xFF, 0xFF}};
    unknown.TimingCode = 0x42;
    FlashTable().push_back(MakeRow(unknown));
}

// Fixture for every flash test; each test gets its own fake drive E through AddDevice and a
// freshly loaded standard table.
class FlashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Resets the forced selection to the state under which detection uses the IDs each channel
        // reports; only the forced-ID scenario overwrites both fields.
        std::memset(FlashIdSelect, 0xFF, sizeof FlashIdSelect);
        std::memset(FlashNameSelect, ' ', sizeof FlashNameSelect);
        SanDiskFlash = 0;
        SetStandardTable();
        // Fills TestPrograms with one filler byte so every test starts from the same program
        // contents.
        std::memset(TestPrograms, 0x5C, sizeof TestPrograms);
    }
    void TearDown() override
    {
        std::memset(FlashIdSelect, 0xFF, sizeof FlashIdSelect);
        SanDiskFlash = 0;
        // Clearing the global table keeps one test's rows out of tests that do not derive from
        // FlashTest.
        FlashTable().clear();
    }

    // Maps a revision code to the chip-info letter: 2 gives 'A', 3 gives 'B' and anything else
    // gives 'C'. With digits '1' and '2' DecodeChipVersion reads these back as 2, 3 and 4, so a
    // code of 1 still yields a revision-4 device.
    FakeDevice& AddDevice(char letter, uint8_t chipRev)
    {
        FakeDevice& dev = controller.Add(letter);
        accesstest::SetChipInfo(dev, '1', '2', chipRev == 2 ? 'A' : chipRev == 3 ? 'B' : 'C');
        return dev;
    }
    // Marks a channel as holding flash and gives it that ID.
    static void Put(FakeDevice& dev, int channel, const uint8_t (&id)[6])
    {
        dev.Present[channel] = true;
        std::memcpy(dev.Ids[channel], id, 6);
    }
    // Copies all 8 chip-enable slots; unused slots hold 0xFF, as Ce() and kNoCe spell out.
    static std::vector<uint8_t> CeList(const TPortRecord& r) { return {r.CeList, r.CeList + 8}; }

    // Members are built in declaration order and destroyed in reverse, so drives exists before
    // controller takes it, and the scoped clock and drive backend outlive the controller.
    platform::FakeClock clock;
    platform::ScopedClock scopedClock{clock};
    testsupport::ScriptedDrives drives;
    platform::ScopedDriveBackend scopedDrives{drives};
    FakeController controller{drives};
};

// Expected list when no channel answered: every slot holds 0xFF.
const std::vector<uint8_t> kNoCe(8, 0xFF);

// ------------------------------------------------------------------ DetectFlash scenarios

struct Scenario {
    const char* What;
    // Written both into the record and into the fake chip info; the default 4 decodes as revision
    // C.
    uint8_t ChipRev = 4;
    std::vector<std::pair<int, const uint8_t*>> Channels; // channel and its ID
    // A 1-based channel to probe alone; 0 scans all eight.
    uint8_t FixChannel = 0;
    // Index of the probe on which the fake fails a select or a check; -1 means it never fails.
    int FailSelectOn = -1;
    int FailCheckOn = -1;
    // Sets the global SanDiskFlash option before detection.
    bool SanDisk = false;
    // Six-byte ID and 18-character name copied into the forced selection; both must be given
    // together.
    const uint8_t* ForcedId = nullptr;
    const char* ForcedName = nullptr;
    bool FailFlashId = false;
    // Expected DetectFlash result as the scenarios use it: 0 for no flash, 1 when all IDs are
    // equal, 2 when they differ.
    int Result = 1;
    std::vector<uint8_t> CeList;
    int CeCount = -1;                  // -1: untouched (stays 0x77)
    std::vector<uint8_t> FlashId = {};  // empty: not checked
    const char* RowName = nullptr;
    std::vector<uint8_t> Probed = {};   // channels selected, in order (empty: not checked)
};
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.What; }

// Builds the expected 8-slot list from the given channels in order, padded with 0xFF: Ce({1, 5})
// gives 1, 5 and then six 0xFF.
std::vector<uint8_t> Ce(std::initializer_list<uint8_t> used)
{
    std::vector<uint8_t> list(used);
    list.resize(8, 0xFF);
    return list;
}

class DetectFlashScenarioTest : public FlashTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(DetectFlashScenarioTest, Detects)
{
    const Scenario& s = GetParam();
    FakeDevice& dev = AddDevice('E', s.ChipRev);
    for (const auto& [channel, id] : s.Channels) {
        dev.Present[channel] = true;
        std::memcpy(dev.Ids[channel], id, 6);
    }
    dev.FailSelectOn = s.FailSelectOn;
    dev.FailCheckOn = s.FailCheckOn;
    dev.FailFlashId = s.FailFlashId;
    SanDiskFlash = s.SanDisk ? 1 : 0;
    if (s.ForcedId != nullptr) {
        std::memcpy(FlashIdSelect, s.ForcedId, 6);
        std::memcpy(FlashNameSelect, s.ForcedName, 18);
    }

    // The 0x77 counts and the "before" name are sentinels that show which fields DetectFlash
    // leaves alone when it fails.
    TPortRecord record;
    record.ChipRev = s.ChipRev;
    record.Settings.FixChannel = s.FixChannel;
    record.CeCount = 0x77;
    record.DetectedCeCount = 0x77;
    std::strcpy(record.Flash.Name, "before");

    EXPECT_EQ(DetectFlash(platform::DevicePath('E'), record), s.Result) << s.What;
    EXPECT_EQ(CeList(record), s.CeList) << s.What;
    if (s.CeCount < 0) {
        EXPECT_EQ(record.CeCount, 0x77) << s.What;
        EXPECT_EQ(record.DetectedCeCount, 0x77) << s.What;
        EXPECT_STREQ(record.Flash.Name, "before") << s.What;
    } else {
        EXPECT_EQ(record.CeCount, s.CeCount) << s.What;
        EXPECT_EQ(record.DetectedCeCount, s.CeCount) << s.What;
    }
    if (!s.FlashId.empty()) {
        EXPECT_EQ(std::vector<uint8_t>(record.FlashId, record.FlashId + 6), s.FlashId) << s.What;
    }
    if (s.RowName != nullptr) {
        EXPECT_STREQ(record.Flash.Name, s.RowName) << s.What;
    }
    if (!s.Probed.empty()) {
        EXPECT_EQ(dev.ProbedChannels, s.Probed) << s.What;
    }
    // Every path, failures included, must close the handle it opened.
    EXPECT_EQ(drives.OpenHandles(), 0) << s.What;
}

std::vector<uint8_t> V(const uint8_t (&id)[6]) { return {id, id + 6}; }

// The Probed traces show the order: each of the eight channels in turn, then one more select of
// the first channel that held flash. A fixed channel N probes N-1 and reselects it only if flash
// answered there. A failed select or check returns 0 but keeps the chip enables found before it. A
// forced ID makes mixed channels count as equal and picks the row by name instead of by first
// match.
INSTANTIATE_TEST_SUITE_P(Scenarios, DetectFlashScenarioTest, ::testing::Values(
    Scenario{.What = "same IDs on two channels",
             .Channels = {{0, IdSamsung}, {2, IdSamsung}},
             .Result = 1, .CeList = Ce({0, 2}), .CeCount = 2, .FlashId = V(IdSamsung), .RowName = NameSamsung,
             .Probed = {0, 1, 2, 3, 4, 5, 6, 7, 0}},
    Scenario{.What = "mixed IDs",
             .Channels = {{1, IdToshiba}, {5, IdSamsung}, {6, IdToshiba}},
             .Result = 2, .CeList = Ce({1, 5, 6}), .CeCount = 3, .FlashId = V(IdToshiba),
             .RowName = "TC58NVG1D4X", .Probed = {0, 1, 2, 3, 4, 5, 6, 7, 1}},
    Scenario{.What = "fixed channel 2 probes channel 1 only",
             .Channels = {{0, IdSamsung}, {1, IdSamsung}, {2, IdSamsung}}, .FixChannel = 2,
             .Result = 1, .CeList = Ce({1}), .CeCount = 1, .Probed = {1, 1}},
    Scenario{.What = "fixed channel without flash",
             .Channels = {{0, IdSamsung}}, .FixChannel = 4,
             .Result = 0, .CeList = kNoCe, .Probed = {3}},
    Scenario{.What = "a failing channel select stops detection",
             .Channels = {{0, IdSamsung}, {1, IdSamsung}, {4, IdSamsung}}, .FailSelectOn = 3,
             .Result = 0, .CeList = Ce({0, 1})},
    Scenario{.What = "a channel check without an answer is no answer of 0: detection fails",
             .Channels = {{0, IdSamsung}, {1, IdSamsung}}, .FailCheckOn = 1,
             .Result = 0, .CeList = Ce({0}), .Probed = {0, 1}},
    Scenario{.What = "a channel check without an answer on an empty channel fails detection too",
             .Channels = {{0, IdSamsung}}, .FailCheckOn = 5,
             .Result = 0, .CeList = Ce({0}), .Probed = {0, 1, 2, 3, 4, 5}},
    Scenario{.What = "no flash on any channel", .Channels = {}, .Result = 0, .CeList = kNoCe},
    Scenario{.What = "revision B with the SanDisk option uses the first channel",
             .ChipRev = 3, .Channels = {{0, IdSamsung}, {1, IdSamsung}, {2, IdSamsung}}, .SanDisk = true,
             .Result = 1, .CeList = Ce({0}), .CeCount = 1},
    Scenario{.What = "the SanDisk option leaves revision C alone",
             .ChipRev = 4, .Channels = {{0, IdSamsung}, {1, IdSamsung}, {2, IdSamsung}}, .SanDisk = true,
             .Result = 1, .CeList = Ce({0, 1, 2}), .CeCount = 3},
    Scenario{.What = "revision B without the SanDisk option",
             .ChipRev = 3, .Channels = {{0, IdSamsung}, {1, IdSamsung}, {2, IdSamsung}},
             .Result = 1, .CeList = Ce({0, 1, 2}), .CeCount = 3},
    Scenario{.What = "a forced ID is the same on every channel and picks the row by name",
             .Channels = {{0, IdSamsung}, {3, IdToshiba}}, .ForcedId = IdSamsung, .ForcedName = NameSamsungB,
             .Result = 1, .CeList = Ce({0, 3}), .CeCount = 2, .FlashId = V(IdSamsung), .RowName = NameSamsungB},
    Scenario{.What = "a failed flash-ID read leaves 0xFF bytes and the last row",
             .Channels = {{0, IdSamsung}, {1, IdToshiba}}, .FailFlashId = true,
             .Result = 1, .CeList = Ce({0, 1}), .CeCount = 2, .FlashId = std::vector<uint8_t>(6, 0xFF),
             .RowName = NameUnknown}), testsupport::PrintedName());

// Drive Q is never added, so the open fails, and the 0x33 filler in CeList shows that nothing was
// written to the list.
TEST_F(FlashTest, AnUnopenableDeviceLeavesTheRecordUntouched)
{
    TPortRecord record;
    std::memset(record.CeList, 0x33, 8);
    EXPECT_EQ(DetectFlash(platform::DevicePath('Q'), record), DetectNoFlash);
    EXPECT_EQ(CeList(record), std::vector<uint8_t>(8, 0x33));
}

// With no rows, DetectFlash returns without sending the drive any request; LoadFlashParams then
// reports false and leaves the name empty.
TEST_F(FlashTest, AnEmptyFlashTableGivesNoFlashInformation)
{
    FakeDevice& dev = AddDevice('E', 4);
    Put(dev, 0, IdSamsung);
    FlashTable().clear();
    TPortRecord record;
    EXPECT_EQ(DetectFlash(platform::DevicePath('E'), record), DetectNoFlash);
    EXPECT_TRUE(drives.Requests().empty());
    EXPECT_EQ(record.CeCount, 0);
    EXPECT_FALSE(LoadFlashParams(record));
    EXPECT_EQ(record.Flash.Name[0], 0);
}

// ------------------------------------------------------------------- register values

struct RegisterCase {
    uint8_t ChipRev;
    uint8_t FlashMode, BusWidth, AutoFix, PageKB;
    std::vector<std::pair<uint16_t, uint8_t>> Writes;
};
void PrintTo(const RegisterCase& c, std::ostream* os)
{
    *os << "rev " << int(c.ChipRev) << " mode " << int(c.FlashMode);
}

class RegisterTest : public FlashTest, public ::testing::WithParamInterface<RegisterCase> {};

// The table's single row takes its fields from the case. The device always reports revision 4
// while record.ChipRev varies, so the register addresses follow the record's revision, not the
// chip info.
TEST_P(RegisterTest, WritesTheFlashRegistersForRevisionAndMode)
{
    const RegisterCase& c = GetParam();
    FlashTable().clear();
    RowSpec spec{"PART", 4, {0xEC, 0xDA, 0x10, 0x95}};
    spec.FlashMode = c.FlashMode;
    spec.BusWidth = c.BusWidth;
    spec.AutoFix = c.AutoFix;
    spec.PageKB = c.PageKB;
    FlashTable().push_back(MakeRow(spec));
    FakeDevice& dev = AddDevice('E', 4);
    Put(dev, 0, IdSamsung);

    TPortRecord record;
    record.ChipRev = c.ChipRev;
    // Preset to 7 so the check below proves that DetectFlash overwrote it with 0 or 1.
    Bus16Flash = 7;
    ASSERT_EQ(DetectFlash(platform::DevicePath('E'), record), DetectSameIds);

    std::vector<std::pair<uint16_t, uint8_t>> registers;
    for (const auto& w : dev.Writes) {
        if (w.Address == xram::SecondProgramArea)
            continue; // the channel check program
        // A 1-byte register write names length 1 and transfers two bytes, the value first.
        EXPECT_EQ(w.Length, 1) << std::hex << w.Address;
        ASSERT_EQ(w.Data.size(), 2u) << std::hex << w.Address;
        registers.emplace_back(w.Address, w.Data[0]);
    }
    EXPECT_EQ(registers, c.Writes);
    EXPECT_EQ(Bus16Flash.load(), c.BusWidth != 0 ? 1 : 0);
    // PageSectors is twice the page size in kilobytes, so a 4 KB page gives 8.
    EXPECT_EQ(PageSectors.load(), 2 * c.PageKB);
}

// In these cases 0xFE02 takes BusWidth, 0xFE01 is 0x40 when AutoFix is set, and the
// sectors-per-page register gets 2 * PageKB. The mode-code register gets 0x0E for mode 6 and 0x16
// for mode 9. Revision 2 uses 0xA402 and 0xA44F, revision 3 uses 0xA400 and 0xA452, and revisions
// 1 and 4 use 0xA400 and 0xA460.
INSTANTIATE_TEST_SUITE_P(RevisionsAndModes, RegisterTest, ::testing::Values(
    RegisterCase{2, 6, 0, 0, 2, {{0xFE02, 0}, {0xFE01, 0x00}, {0xFE03, 0x00}, {0xA402, 4}, {0xA44F, 0x0E}}},
    RegisterCase{2, 9, 1, 1, 4, {{0xFE02, 1}, {0xFE01, 0x40}, {0xFE03, 0x40}, {0xA402, 8}, {0xA44F, 0x16}}},
    RegisterCase{3, 6, 0, 1, 4, {{0xFE02, 0}, {0xFE01, 0x40}, {0xFE03, 0x00}, {0xA400, 8}, {0xA452, 0x0E}}},
    RegisterCase{3, 9, 0, 0, 2, {{0xFE02, 0}, {0xFE01, 0x00}, {0xFE03, 0x40}, {0xA400, 4}, {0xA452, 0x16}}},
    RegisterCase{4, 9, 0, 1, 8, {{0xFE02, 0}, {0xFE01, 0x40}, {0xFE03, 0x40}, {0xA400, 16}, {0xA460, 0x16}}},
    RegisterCase{4, 6, 1, 0, 2, {{0xFE02, 1}, {0xFE01, 0x00}, {0xFE03, 0x00}, {0xA400, 4}, {0xA460, 0x0E}}},
    RegisterCase{1, 6, 0, 0, 2, {{0xFE02, 0}, {0xFE01, 0x00}, {0xFE03, 0x00}, {0xA400, 4}, {0xA460, 0x0E}}},
    // A flash mode other than 6 or 9 carries the previous register byte along.
    RegisterCase{4, 7, 0, 1, 2, {{0xFE02, 0}, {0xFE01, 0x40}, {0xFE03, 0x40}, {0xA400, 4}, {0xA460, 0x40}}},
    RegisterCase{2, 0, 0, 0, 2, {{0xFE02, 0}, {0xFE01, 0x00}, {0xFE03, 0x00}, {0xA402, 4}, {0xA44F, 0x00}}}), testsupport::PrintedName());

// Revision 5 shares revision 4's registers, and page-buffer sectors lie 0x200 bytes apart: 0xB200
// + 16 * 0x200 = 0xD200.
TEST(XramMap, RevisionDependentRegisters)
{
    EXPECT_EQ(xram::SectorsPerPageRegister(2), 0xA402);
    EXPECT_EQ(xram::FlashModeCodeRegister(2), 0xA44F);
    EXPECT_EQ(xram::SectorsPerPageRegister(3), 0xA400);
    EXPECT_EQ(xram::FlashModeCodeRegister(3), 0xA452);
    EXPECT_EQ(xram::SectorsPerPageRegister(4), 0xA400);
    EXPECT_EQ(xram::FlashModeCodeRegister(4), 0xA460);
    EXPECT_EQ(xram::FlashModeCodeRegister(5), 0xA460);
    EXPECT_EQ(xram::PageBufferSector(0), 0xB200);
    EXPECT_EQ(xram::PageBufferSector(16), 0xD200);
}

// ------------------------------------------------------ revision-B capacity rule

struct CapacityCase {
    // The case gives the revision, the four ID bytes that the row and every listed channel share,
    // the chip-enable size, the page size, the channels with flash and the FamilyFlag expected
    // after detection.
    uint8_t ChipRev;
    const uint8_t* Id;
    int32_t CeSizeMB;
    uint8_t PageKB;
    std::vector<int> Channels;
    uint8_t FamilyFlag;
};
void PrintTo(const CapacityCase& c, std::ostream* os)
{
    *os << "rev " << int(c.ChipRev) << " " << c.CeSizeMB << "MB " << int(c.PageKB) << "KB"
        << (c.Id == IdGroupA ? " group A" : "") << " channels";
    for (int ch : c.Channels)
        *os << " " << ch;
}

class CapacityRuleTest : public FlashTest, public ::testing::WithParamInterface<CapacityCase> {};

// FamilyFlag starts at 1, so an expected 0 means DetectFlash cleared it; every present channel
// reports the row's ID, so detection sees equal IDs.
TEST_P(CapacityRuleTest, ClearsTheFamilyFlag)
{
    const CapacityCase& c = GetParam();
    FlashTable().clear();
    RowSpec spec{"PART", 4, {c.Id[0], c.Id[1], c.Id[2], c.Id[3]}};
    spec.CeSizeMB = c.CeSizeMB;
    spec.PageKB = c.PageKB;
    FlashTable().push_back(MakeRow(spec));
    FakeDevice& dev = AddDevice('E', c.ChipRev);
    uint8_t id[6] = {};
    std::memcpy(id, c.Id, 4);
    for (int ch : c.Channels)
        Put(dev, ch, id);
    TPortRecord record;
    record.ChipRev = c.ChipRev;
    record.FamilyFlag = 1;
    ASSERT_EQ(DetectFlash(platform::DevicePath('E'), record), DetectSameIds);
    EXPECT_EQ(record.FamilyFlag, c.FamilyFlag);
}

// The outcome depends on which channels hold flash and not only on how many: at 4096 MB with 4 KB
// pages, channels 0 and 1 keep the flag, while channels 0 and 4 clear it. The last case is
// revision 4 with four channels, and there the flag is kept.
INSTANTIATE_TEST_SUITE_P(RevisionB, CapacityRuleTest, ::testing::Values(
    CapacityCase{3, IdSamsung, 4096, 4, {0, 1}, 1},
    CapacityCase{3, IdSamsung, 4096, 4, {0, 1, 2}, 0},
    CapacityCase{3, IdSamsung, 4096, 4, {0, 4}, 0},
    CapacityCase{3, IdSamsung, 4096, 2, {0, 1, 2}, 1},
    CapacityCase{3, IdSamsung, 2048, 2, {0, 1, 2, 3}, 1},
    CapacityCase{3, IdSamsung, 2048, 8, {0, 1, 2, 3, 6}, 0},
    CapacityCase{3, IdSamsung, 2048, 2, {3, 7}, 0},
    CapacityCase{3, IdSamsung, 2048, 4, {0, 1, 2, 3, 4}, 1},
    // Group A doubles 2048 to 4096 before the rule is applied.
    CapacityCase{3, IdGroupA, 2048, 4, {0, 1, 2}, 0},
    CapacityCase{4, IdSamsung, 4096, 4, {0, 1, 2, 5}, 1}), testsupport::PrintedName());

// ------------------------------------------------------------------ LoadFlashParams

TEST_F(FlashTest, LoadFlashParamsTakesTheFirstMatchingRowOrTheLast)
{
    // The first ID matches both of the first two rows, and the first row wins; its PageSize of 2
    // is stored as 4, the same value PageSectors takes.
    TPortRecord record;
    std::memcpy(record.FlashId, IdSamsung, 6);
    ASSERT_TRUE(LoadFlashParams(record));
    EXPECT_STREQ(record.Flash.Name, NameSamsung);
    EXPECT_EQ(record.Flash.PageSize, 4);
    EXPECT_EQ(PageSectors.load(), 4);
    EXPECT_EQ(record.CellType, 1);

    const uint8_t twoBytes[6] = {0x98, 0xDC, 0x00, 0x11, 0x22, 0x33};
    std::memcpy(record.FlashId, twoBytes, 6);
    // For the 2-byte row only the first two bytes are compared, so the differing tail bytes do not
    // matter.
    LoadFlashParams(record);
    EXPECT_STREQ(record.Flash.Name, "TC58NVG1D4X");

    const uint8_t other[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    std::memcpy(record.FlashId, other, 6);
    FlashTable().pop_back(); // no IdLength-0 row any more: nothing matches, the last row is taken
    LoadFlashParams(record);
    EXPECT_STREQ(record.Flash.Name, "TC58NVG1D4X");
}

// An IdLength of 200 is compared as 4 bytes. An IdLength of -3 compares no byte, so NEGATIVE takes
// the ID that LONG rejects.
TEST_F(FlashTest, AnIdLengthBeyondTheRowsFourBytesComparesFour)
{
    FlashTable().clear();
    FlashTable().push_back(MakeRow({"LONG", 200, {0xEC, 0xDA, 0x10, 0x95}}));
    FlashTable().push_back(MakeRow({"NEGATIVE", -3, {0x00, 0x00, 0x00, 0x00}}));
    TPortRecord record;
    std::memcpy(record.FlashId, IdSamsung, 6);
    LoadFlashParams(record);
    EXPECT_STREQ(record.Flash.Name, "LONG");
    std::memcpy(record.FlashId, IdToshiba, 6);
    LoadFlashParams(record);
    EXPECT_STREQ(record.Flash.Name, "NEGATIVE");
}

// A group-A ID doubles the row's 2048 MB to 4096 and its 4 KB page to 8. With two chip enables the
// text shows 2 * 4096 = 8192 MB, and RawCapacityMB keeps that value.
TEST_F(FlashTest, GroupPartsCountTwiceTheirChipEnableSize)
{
    TPortRecord record;
    std::memcpy(record.FlashId, IdGroupA, 6);
    LoadFlashParams(record);
    EXPECT_EQ(record.Flash.CeSizeMB, 4096);
    EXPECT_EQ(record.CellType, 3);
    EXPECT_EQ(record.Flash.PageSize, 8);
    record.CeCount = 2;
    EXPECT_EQ(GetCapacityText(record), std::string(NameGroupA) + "(8192M) ");
    EXPECT_EQ(record.RawCapacityMB, 8192u);

    // The two group tests do not overlap on these IDs, and the first ID of the file belongs to
    // neither group A nor group B.
    const uint8_t groupB[4] = {0x45, 0xB7, 0x96, 0xA5};
    EXPECT_TRUE(IsFlashIdGroupB(groupB));
    EXPECT_FALSE(IsFlashIdGroupA(groupB));
    const uint8_t groupA[][4] = {{0x45, 0xC7, 0x95, 0x32}, {0x45, 0xCE, 0x96, 0x32}, {0x45, 0xC5, 0x92, 0x95},
                                 {0x45, 0xC5, 0x92, 0xD5}, {0x45, 0xB5, 0x95, 0xA5}, {0x45, 0xB5, 0x95, 0xE5},
                                 {0x45, 0xC5, 0x95, 0xA5}, {0x45, 0xC5, 0x95, 0xE5}};
    for (const auto& id : groupA) {
        EXPECT_TRUE(IsFlashIdGroupA(id));
        EXPECT_FALSE(IsFlashIdGroupB(id));
    }
    EXPECT_FALSE(IsFlashIdGroupA(IdSamsung));
}

// Set B becomes active only when FlashTypeSel is 1; the values 0, 2 and 255 all fall back to set
// A.
TEST_F(FlashTest, TheFeatureSetFollowsTheFlashTypeUnlessUnlocked)
{
    TPortRecord record;
    std::memcpy(record.FlashId, IdSamsung, 6);
    const uint8_t setA[6] = {1, 0, 0, 0, 0, 0};
    const uint8_t setB[6] = {0, 1, 0, 0, 0, 1};
    auto active = [] {
        std::vector<uint8_t> v;
        for (auto& a : ActiveFeatures)
            v.push_back(a);
        return v;
    };
    for (uint8_t sel : {0, 1, 2, 255}) {
        record.Settings.FlashTypeSel = sel;
        LoadFlashParams(record);
        EXPECT_EQ(active(), sel == 1 ? std::vector<uint8_t>(setB, setB + 6) : std::vector<uint8_t>(setA, setA + 6))
            << int(sel);
    }
    for (int k = 0; k < 6; k++) {
        // FeatureAvailable marks each feature that is on in either set: set A has slot 0 and set B
        // has slots 1 and 5, so slots 0, 1 and 5 read 1.
        EXPECT_EQ(FeatureAvailable[k].load(), (k == 0 || k == 1 || k == 5) ? 1 : 0) << k;
        EXPECT_EQ(FlashFeatureSets[0][k].load(), setA[k]);
        EXPECT_EQ(FlashFeatureSets[1][k].load(), setB[k]);
    }
    // Unlocked advanced settings keep what the options dialog set.
    for (auto& a : ActiveFeatures)
        a = 1;
    record.Settings.AdvancedUnlock = 1;
    record.Settings.FlashTypeSel = 0;
    LoadFlashParams(record);
    EXPECT_EQ(active(), std::vector<uint8_t>(6, 1));
}

// A row CellType of 0 is not copied, so the record keeps the 2 it already held.
TEST_F(FlashTest, ACellTypeTheFileDoesNotKnowLeavesTheRecordsCellType)
{
    FlashTable().clear();
    RowSpec spec{"ODD", 0, {0, 0, 0, 0}};
    spec.CellType = 0;
    FlashTable().push_back(MakeRow(spec));
    TPortRecord record;
    record.CellType = 2;
    LoadFlashParams(record);
    EXPECT_EQ(record.CellType, 2);
}

// ------------------------------------------------------------------- timing class

TEST_F(FlashTest, TimingClassFromTheDescriptionRows)
{
    // The class follows the timing code of the matched row: 0x32 gives 8, 0x21 gives 4 and 0x42
    // gives 12.
    TPortRecord record;
    std::memcpy(record.FlashId, IdSamsung, 6);
    EXPECT_EQ(GetTimingClass(record), 8);
    std::memcpy(record.FlashId, IdToshiba, 6);
    EXPECT_EQ(GetTimingClass(record), 4);
    const uint8_t other[6] = {0xEC, 0xD3, 0x51, 0x95, 0, 0};
    std::memcpy(record.FlashId, other, 6);
    EXPECT_EQ(GetTimingClass(record), 12); // the IdLength-0 row, code 0x42
    FlashTable().pop_back();
    EXPECT_EQ(GetTimingClass(record), 12); // no match: the built-in table is not consulted
}

struct TimingCase {
    uint8_t Id[4];
    uint8_t Class;
};
void PrintTo(const TimingCase& c, std::ostream* os)
{
    *os << std::hex << int(c.Id[0]) << " " << int(c.Id[1]) << " " << int(c.Id[2]) << " " << int(c.Id[3]);
}

class BuiltInTimingTest : public FlashTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(BuiltInTimingTest, WithoutDescriptionRowsTheBuiltInTableDecides)
{
    // With the description table empty, the built-in table decides the class; only the first four
    // ID bytes are set, and the rest stay as a new TPortRecord has them.
    FlashTable().clear();
    TPortRecord record;
    std::memcpy(record.FlashId, GetParam().Id, 4);
    EXPECT_EQ(GetTimingClass(record), GetParam().Class);
}

// An ID that differs from a class-8 ID only in its last byte gets 12, as does an ID that matches
// no row.
INSTANTIATE_TEST_SUITE_P(FlashTypeTable, BuiltInTimingTest, ::testing::Values(
    TimingCase{{0xEC, 0xD3, 0x51, 0x95}, 8}, TimingCase{{0xEC, 0x76, 0xA5, 0xC0}, 8},
    TimingCase{{0xEC, 0xD5, 0x55, 0x25}, 8}, TimingCase{{0x98, 0xF1, 0x12, 0x34}, 12},
    TimingCase{{0x2C, 0xDA, 0x80, 0x15}, 12}, TimingCase{{0xEC, 0xD3, 0x51, 0x96}, 12},
    TimingCase{{0x00, 0x00, 0x00, 0x00}, 12}), testsupport::PrintedName());

// Spot-checks names and fields at fixed indexes, so inserting or reordering rows breaks it.
// Exactly two rows carry Flag, at indexes 3 and 4, 13 rows use timing code 0x32, and every
// IdLength is 2 or 4.
TEST(FlashTypeTable, HoldsTheFortyRowsInSearchOrder)
{
    EXPECT_STREQ(FlashTypeTable[0].Name, "K9F1208U0M");
    EXPECT_STREQ(FlashTypeTable[12].Name, "K9LAG08U0X");
    EXPECT_STREQ(FlashTypeTable[18].Name, "HY27UF082G2X");
    EXPECT_EQ(FlashTypeTable[18].Id[3], 0x1D);
    EXPECT_STREQ(FlashTypeTable[31].Name, "TH58NVG0S3X");
    EXPECT_EQ(FlashTypeTable[31].IdLength, 2);
    EXPECT_STREQ(FlashTypeTable[35].Name, "TC58NVG0D4X");
    EXPECT_STREQ(FlashTypeTable[kFlashTypeCount - 1].Name, "UNKNOWN FLASH TYPE");
    int flagged = 0, samsung = 0;
    for (const TFlashTypeEntry& e : FlashTypeTable) {
        ASSERT_NE(e.Name, nullptr);
        flagged += e.Flag;
        samsung += e.TimingCode == 0x32;
        EXPECT_TRUE(e.IdLength == 4 || e.IdLength == 2);
    }
    EXPECT_EQ(flagged, 2);
    EXPECT_EQ(samsung, 13);
    EXPECT_EQ(FlashTypeTable[3].Flag, 1);
    EXPECT_EQ(FlashTypeTable[4].Flag, 1);
}

// ------------------------------------------------------------------- display texts

TEST(DeviceInfoText, IsTheExactPortText)
{
    // The ID is shown as its first four bytes in two-digit uppercase hex, so 0x07 prints as 07.
    // The capacity is CeCount * CeSizeMB: 8 * 8192 = 65536.
    TPortRecord record;
    record.CeCount = 1;
    std::memcpy(record.FlashId, IdSamsung, 6);
    std::strcpy(record.Flash.Name, NameSamsung);
    record.Flash.CeSizeMB = 256;
    EXPECT_EQ(GetDeviceInfoText(record), "ChNum = 1, ( EC DA 10 95 )  K9F2G08U0A        (256M) ");
    EXPECT_EQ(record.RawCapacityMB, 256u);

    const uint8_t low[6] = {0x07, 0x01, 0x0A, 0x00, 0, 0};
    std::memcpy(record.FlashId, low, 6);
    record.CeCount = 8;
    std::strcpy(record.Flash.Name, "X");
    record.Flash.CeSizeMB = 8192;
    EXPECT_EQ(GetDeviceInfoText(record), "ChNum = 8, ( 07 01 0A 00 )  X(65536M) ");
}

// 8 * 2147483647 = 17179869176 needs 64 bits, and a negative chip-enable size gives 0.
TEST(CapacityText, IsComputedIn64Bits)
{
    TPortRecord record;
    record.CeCount = 8;
    std::strcpy(record.Flash.Name, "BIG");
    record.Flash.CeSizeMB = std::numeric_limits<int32_t>::max();
    EXPECT_EQ(GetCapacityText(record), "BIG(17179869176M) ");
    EXPECT_EQ(record.RawCapacityMB, 17179869176ull);
    record.Flash.CeSizeMB = -5;
    EXPECT_EQ(GetCapacityText(record), "BIG(0M) ");
    // A name of 31 characters without a NUL is read no further than its field.
    std::memset(record.Flash.Name, 'N', sizeof record.Flash.Name);
    record.Flash.CeSizeMB = 1;
    // Yields 32 'N's followed by 8 * 1 = 8 MB.
    EXPECT_EQ(GetCapacityText(record), std::string(32, 'N') + "(8M) ");
}

} // namespace
