/*
 * The tests drive whole production runs against a simulated device and check the requests it
 * received. The controller set-up is checked against a golden table over chip revision, flash
 * mode, flash type and bus width. Failures injected at single transport operations must map to
 * fixed error codes. StepEngine replaces the large steps with scripted ones, so the tests can pin
 * which steps each test mode (FlashTest) runs and in what order, the progress reports, the retried
 * file-system check, and the restart. XramWrites decodes external-RAM write commands from the
 * recorded requests, and Kinds lists the simulated operations as one letter each, in order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/error_codes.h"
#include "platform/messages.h"
#include "tests/engine/device_fixture.h"

using namespace enginetest;

namespace {

// An engine whose larger steps are scripted: each reports like the real one and passes or
// fails as the test says; the calls are recorded.
class StepEngine : public TestEngine {
public:
    // Each scripted step appends its name here in call order; a scan also records its weight.
    std::vector<std::string> Calls;
    // One entry per EraseAll call: whether every byte of the bitmap was 0xFF, which means all
    // blocks good, at that moment.
    std::vector<bool> AllGoodAtErase;
    bool IdentifyPasses = true;
    bool StepsPass = true;
    // These are the verdicts of successive VerifyFileSystem calls; any call past the end of the
    // list passes.
    std::vector<bool> ChecksPass = {true};
    int Checks = 0;

    // A failed identification only sets the result with ErrNoValidBlock; there is no return value,
    // so the engine has to check the result to stop.
    void IdentifyAndLocateTables() override
    {
        Calls.push_back("identify");
        if (!IdentifyPasses)
            SetResult(false, ErrNoValidBlock);
    }
    // On failure it stores ErrLoadProgram before returning false, which lets tests see that code
    // in the port record.
    bool EraseAll(TBlockBitmap& bitmap) override
    {
        Calls.push_back("erase");
        bool allGood = true;
        for (uint8_t b : bitmap.Bits)
            allGood = allGood && b == 0xFF;
        AllGoodAtErase.push_back(allGood);
        if (!StepsPass)
            SetResult(false, ErrLoadProgram);
        return StepsPass;
    }
    bool BadBlockCheck(TBlockBitmap&) override
    {
        Calls.push_back("check blocks");
        return StepsPass;
    }
    // Progress is reported inside the range set by the weight, so with weight 95, 50 percent is
    // reported as 47 and 100 percent as 95.
    bool ScanDriver(uint8_t weight) override
    {
        Calls.push_back("scan " + std::to_string(weight));
        SetProgressRange(weight);
        SetProgress(50);
        SetProgress(100);
        return StepsPass;
    }
    bool RealFormat = false;   // the engine's own format and check instead of the script

    // The two reports land inside whatever slice the run gives the format. In a 50..80 slice, 40
    // becomes 62 and 80 becomes 74.
    bool LowLevelFormat() override
    {
        if (RealFormat)
            return TestEngine::LowLevelFormat();
        Calls.push_back("format");
        SetProgress(40);
        SetProgress(80);
        return StepsPass;
    }
    bool VerifyFileSystem() override
    {
        Calls.push_back("verify");
        // Checks counts every call, including those past the list, so tests can assert how often
        // the check ran.
        bool pass = Checks < static_cast<int>(ChecksPass.size()) ? ChecksPass[Checks] : true;
        Checks++;
        if (!pass)
            SetResult(false, ErrFileSystem);
        return pass;
    }
};

// The defaulted equality lets whole vectors of writes be compared, and PrintTo makes gtest show a
// mismatch as a hex address and its bytes.
struct XramWrite {
    uint16_t Address;
    std::vector<uint8_t> Bytes;
    bool operator==(const XramWrite&) const = default;
};

void PrintTo(const XramWrite& w, std::ostream* os)
{
    *os << std::hex << w.Address << ":";
    for (uint8_t b : w.Bytes)
        *os << " " << int(b);
}

class Run : public DeviceTest {
protected:
    // The default port has one chip enable, flash mode 6, AutoFix on and test mode 4. The two
    // registers that set-up reads before writing start at 0xFF, the "before" values of the first
    // flash-type and bus-width row.
    void SetUp() override
    {
        DeviceTest::SetUp();
        rec = MakePort(8, 0x800, 1, {0});
        rec.Flash.FlashMode = 6;
        rec.Flash.AutoFix = 1;
        rec.Settings.FlashTest = 4;
        nand.Xram[0xB11F] = 0xFF;
        nand.Xram[0xB1D9] = 0xFF;
    }
    void AttachTo(TFlashEngine& e)
    {
        // Setting the device handle routes the engine's commands to the simulated drive.
        rec.Device = handle;
        e.AttachPort(&rec);
    }
    // The external-RAM writes of the run, with the bytes they carried.
    std::vector<XramWrite> XramWrites() const
    {
        // Only commands starting FF 0E are external-RAM writes. The address is in bytes 2-3 and
        // the length in bytes 4-5, both high byte first, and that many bytes of the outgoing data
        // are kept. For example, FF 0E B8 00 00 03 is a 3-byte write at 0xB800.
        std::vector<XramWrite> out;
        for (const auto& r : drives.Requests())
            if (r.Cdb.size() >= 6 && r.Cdb[0] == 0xFF && r.Cdb[1] == 0x0E) {
                uint16_t address = static_cast<uint16_t>((r.Cdb[2] << 8) | r.Cdb[3]);
                uint32_t length = (uint32_t(r.Cdb[4]) << 8) | r.Cdb[5];
                out.push_back({address, std::vector<uint8_t>(r.DataOut.begin(), r.DataOut.begin() + length)});
            }
        return out;
    }
    std::string Kinds() const
    {
        std::string s;
        for (const NandOp& op : nand.Ops)
            s += op.Kind;
        return s;
    }
    TPortRecord rec;
};

// ---- Controller set-up: golden table over revision x flash mode x flash type x bus width.

struct RevisionModeRow {
    // In this table, FE01 is 0x40 exactly when AutoFix is set. The sectors register and the code
    // register depend only on the revision, while the mode code depends on both the flash mode and
    // the revision: mode 7 gives 0x00 on revision 2 but 0x40 on 3 and 4.
    uint8_t ChipRev;
    uint8_t FlashMode;
    uint8_t AutoFix;
    uint8_t FE01;
    uint8_t FE03;
    uint16_t SectorsRegister;
    uint16_t CodeRegister;
    uint8_t Code;
};

const RevisionModeRow kRevisionModes[] = {
    {2, 6, 1, 0x40, 0x00, 0xA402, 0xA44F, 0x0E}, {2, 9, 1, 0x40, 0x40, 0xA402, 0xA44F, 0x16},
    {2, 7, 0, 0x00, 0x00, 0xA402, 0xA44F, 0x00}, {3, 6, 0, 0x00, 0x00, 0xA400, 0xA452, 0x0E},
    {3, 9, 1, 0x40, 0x40, 0xA400, 0xA452, 0x16}, {3, 7, 1, 0x40, 0x40, 0xA400, 0xA452, 0x40},
    {4, 6, 1, 0x40, 0x00, 0xA400, 0xA460, 0x0E}, {4, 9, 0, 0x00, 0x40, 0xA400, 0xA460, 0x16},
    {4, 7, 1, 0x40, 0x40, 0xA400, 0xA460, 0x40}, {5, 9, 1, 0x40, 0x40, 0xA400, 0xA460, 0x16},
};

struct TypeBusRow {
    uint8_t FlashTypeSel;
    uint8_t BusWidth;
    // Set-up reads B11F and B1D9 before writing them, so each row gives the value seeded
    // beforehand and the value expected afterwards. FE02 equals the bus width in every row.
    uint8_t B11FBefore;
    uint8_t B11FAfter;
    uint8_t B1D9Before;
    uint8_t B1D9After;
    uint8_t FE02;
};

const TypeBusRow kTypeBus[] = {
    {0, 0, 0xFF, 0xE7, 0xFF, 0xEF, 0x00},
    {1, 0, 0xFF, 0xF7, 0x10, 0x00, 0x00},
    {0, 1, 0x18, 0x00, 0x00, 0x00, 0x01},
    {1, 1, 0x08, 0x10, 0xEF, 0xEF, 0x01},
};

// All 40 combinations run on a fresh engine, with requests and operations cleared each time, so
// each comparison sees only its own set-up.
TEST_F(Run, ControllerSetupGoldenTable)
{
    const uint8_t setupCode[13] = {0xC2, 0x8C, 0xC2, 0xA9, 0x78, 0x7C, 0xE6, 0x44, 0x08, 0xF6, 0xD2, 0x91, 0x22};
    for (const RevisionModeRow& rm : kRevisionModes) {
        for (const TypeBusRow& tb : kTypeBus) {
            SCOPED_TRACE(::testing::Message() << "rev " << int(rm.ChipRev) << " mode " << int(rm.FlashMode)
                                              << " type " << int(tb.FlashTypeSel) << " bus " << int(tb.BusWidth));
            rec.ChipRev = rm.ChipRev;
            rec.Flash.FlashMode = rm.FlashMode;
            rec.Flash.AutoFix = rm.AutoFix;
            rec.Flash.BusWidth = tb.BusWidth;
            rec.Settings.FlashTypeSel = tb.FlashTypeSel;
            nand.Xram[0xB11F] = tb.B11FBefore;
            nand.Xram[0xB1D9] = tb.B1D9Before;
            drives.ClearRequests();
            nand.Ops.clear();
            TestEngine e;
            AttachTo(e);
            ASSERT_TRUE(e.ControllerSetup());
            std::vector<XramWrite> expected = {
                {0xA000, std::vector<uint8_t>(setupCode, setupCode + 13)},
                {0xB11F, {tb.B11FAfter}},
                {0xB1D9, {tb.B1D9After}},
                {0xFE02, {tb.FE02}},
                {0xFE01, {rm.FE01}},
                {0xFE03, {rm.FE03}},
                {rm.SectorsRegister, {8}},
                {rm.CodeRegister, {rm.Code}},
                {0xB123, {0x9B}},   // 1 GB+ chip enable (3), timing class 8, no cache program, MLC
                {0xB125, {0xFC}},
            };
            EXPECT_EQ(XramWrites(), expected);
            // The set-up program is written and started at 0xA000. B11F and B1D9 are each read and
            // then written. The remaining eight writes follow with no reads in between.
            EXPECT_EQ(Kinds(), "XJxXxXXXXXXXX");
            EXPECT_EQ(nand.OpsOfKind('J')[0].Address, 0xA000u);
        }
    }
}

TEST_F(Run, SetupFailures)
{
    struct Case {
        std::function<bool(const NandOp&)> Fail;
        uint8_t Code;
    };
    // Each case fails exactly one transport operation. The run must stop, clear Passed, and leave
    // that step's error code.
    const Case cases[] = {
        {[](const NandOp& op) { return op.Kind == 'X' && op.Address == 0xA000; }, ErrWriteXram},
        {[](const NandOp& op) { return op.Kind == 'J'; }, ErrLoadProgram},
        {[](const NandOp& op) { return op.Kind == 'x' && op.Address == 0xB1D9; }, ErrReadXram},
        {[](const NandOp& op) { return op.Kind == 'X' && op.Address == 0xB125; }, ErrWriteXram},
    };
    for (const Case& c : cases) {
        nand.FailTransport = c.Fail;
        rec.Passed = 1;
        rec.ErrorCode = 0xFF;
        TestEngine e;
        AttachTo(e);
        EXPECT_FALSE(e.RunProduction());
        EXPECT_EQ(rec.ErrorCode, c.Code);
        EXPECT_EQ(rec.Passed, 0);
    }
}

TEST_F(Run, UnknownGeometryOrChipEnableListEndsBeforeAnyCommand)
{
    // These checks happen before any command, so an unsupported size or a chip-enable list that is
    // empty, too long (9) or names enable 8 never reaches the device.
    rec.Flash.CeSizeMB = 0x200;   // 4 KB pages of 512 MB: no layout
    TestEngine e;
    AttachTo(e);
    EXPECT_FALSE(e.RunProduction());
    EXPECT_EQ(rec.ErrorCode, ErrFlashType);
    EXPECT_TRUE(nand.Ops.empty());

    for (auto [count, first] : {std::pair<uint8_t, uint8_t>{0, 0}, {1, 8}, {9, 0}}) {
        TPortRecord bad = MakePort(8, 0x800, 1, {0});
        bad.CeCount = count;
        bad.CeList[0] = first;
        bad.Device = handle;
        TestEngine e2;
        e2.AttachPort(&bad);
        EXPECT_FALSE(e2.RunProduction());
        EXPECT_EQ(bad.ErrorCode, ErrFlashType);
    }
    EXPECT_TRUE(nand.Ops.empty());
}

TEST_F(Run, EveryFormatModeRunsTheFormatAndEndsWithItsCode)
{
    // No good block: the format finds no capacity and writes nothing.
    std::memset(rec.Bitmaps[0].Bits, 0x00, sizeof rec.Bitmaps[0].Bits);
    for (uint8_t mode : {3, 4, 5, 7}) {
        rec.Settings.FlashTest = mode;
        rec.Passed = 1;
        rec.ErrorCode = 0xFF;
        StepEngine e;
        e.RealFormat = true;
        AttachTo(e);
        nand.Ops.clear();
        EXPECT_FALSE(e.RunProduction()) << int(mode);
        EXPECT_EQ(rec.ErrorCode, ErrNoSpace) << int(mode);
        EXPECT_EQ(rec.Passed, 0);
        EXPECT_TRUE(nand.OpsOfKind('W').empty()) << int(mode);
        // Mode 3 ends on identification because it does not erase after its scan; the other modes
        // reach the erase.
        EXPECT_EQ(e.Calls.back(), mode == 3 ? "identify" : "erase") << int(mode);
    }
}

TEST_F(Run, EraseReportsPerChipEnableAndOnce100)
{
    rec.Settings.FlashTest = 0;
    {
        StepEngine e;
        AttachTo(e);
        ASSERT_TRUE(e.RunProduction());
        // With a single chip enable, only the final 100 is reported.
        EXPECT_EQ(e.Reports, (std::vector<int32_t>{100}));
    }
    TPortRecord four = MakePort(8, 0x800, 1, {1, 3, 4, 6});
    four.Settings.FlashTest = 0;
    four.Device = handle;
    // Part of bitmap 3 is marked bad so the test can show it was reset before its erase.
    std::memset(four.Bitmaps[3].Bits, 0x00, 200);
    StepEngine e;
    e.AttachPort(&four);
    nand.Ops.clear();
    ASSERT_TRUE(e.RunProduction());
    // The four chip enables get equal quarters of the gauge.
    EXPECT_EQ(e.Reports, (std::vector<int32_t>{25, 50, 75, 100}));
    // Every bitmap is made all good before its erase; the first channel comes back last.
    EXPECT_EQ(e.Calls, std::vector<std::string>(4, "erase"));
    EXPECT_EQ(e.AllGoodAtErase, std::vector<bool>(4, true));
    std::vector<uint32_t> channels;
    for (const NandOp& op : nand.OpsOfKind('C'))
        channels.push_back(op.Address);
    EXPECT_EQ(channels, (std::vector<uint32_t>{1, 3, 4, 6, 1}));
}

TEST_F(Run, AFailedSelectEndsTheStepWithLinkError)
{
    struct Case {
        int Mode;
        // The re-select case fails only the second select of chip enable 0, so the loop completes
        // and the failure comes from the select after it.
        bool Reselect;   // the select of the first chip enable after the loop fails, else the second's
        std::vector<std::string> Calls;
    };
    const Case cases[] = {
        {0, false, {"erase"}},
        {0, true, {"erase", "erase"}},
        {4, false, {"identify", "erase"}},
        {4, true, {"identify", "erase", "erase"}},
        {6, false, {"identify", "check blocks"}},
        {6, true, {"identify", "check blocks", "check blocks"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.Mode << (c.Reselect ? ", re-select" : ""));
        TPortRecord port = MakePort(8, 0x800, 1, {0, 2});
        port.Settings.FlashTest = static_cast<uint8_t>(c.Mode);
        port.Device = handle;
        int selectsOfFirst = 0;
        // Only 'C' operations, the chip-enable selects, can fail here.
        nand.FailTransport = [&](const NandOp& op) {
            if (op.Kind != 'C')
                return false;
            if (c.Reselect)
                return op.Address == 0 && ++selectsOfFirst > 1;
            return op.Address == 2;
        };
        StepEngine e;
        e.AttachPort(&port);
        EXPECT_FALSE(e.RunProduction());
        EXPECT_EQ(port.Passed, 0);
        EXPECT_EQ(port.ErrorCode, ErrLink);
        // Nothing ran on the chip enable that was still selected.
        EXPECT_EQ(e.Calls, c.Calls);
    }
}

TEST_F(Run, ScanFastPassesThrough95)
{
    rec.Settings.FlashTest = 2;
    StepEngine e;
    AttachTo(e);
    ASSERT_TRUE(e.RunProduction());
    // Scan-fast mode gives the scan 95 of the gauge, so its half and full reports become 47 and
    // 95, and the run's end adds 100.
    EXPECT_EQ(e.Reports, (std::vector<int32_t>{47, 95, 100}));
    EXPECT_EQ(e.Calls, (std::vector<std::string>{"scan 95"}));
}

TEST_F(Run, LowLevelFormatSegments)
{
    rec.Settings.FlashTest = 3;
    StepEngine e;
    AttachTo(e);
    ASSERT_TRUE(e.RunProduction());
    // Scan 0..40, preparation 40..50 (no erase after the scan), format 50..80, restart to 90.
    EXPECT_EQ(e.Reports, (std::vector<int32_t>{20, 40, 50, 62, 74, 90, 100}));
    EXPECT_EQ(e.Calls, (std::vector<std::string>{"scan 40", "identify", "format", "verify"}));
    EXPECT_EQ(rec.Passed, 1);
    // The run waits once more after the format, and the simulated clock adds the time up rather
    // than sleeping.
    EXPECT_EQ(clock.TotalSlept(), 1000u);
}

TEST_F(Run, HighLevelFormatSegmentsAndPreparation)
{
    struct Case {
        std::vector<uint8_t> Ces;
        std::vector<int32_t> Reports;
    };
    // Preparation 0..30: per chip enable the middle of its slice when its erase starts and
    // the end of its slice after it, then the step's end of slice; the gauge never goes back.
    const Case cases[] = {
        {{0, 2}, {7, 15, 22, 30, 30, 50, 70, 90, 100}},
        {{0, 1, 2, 3}, {3, 7, 11, 15, 18, 22, 26, 30, 30, 50, 70, 90, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Ces.size() << " chip enables");
        TPortRecord port = MakePort(8, 0x800, 1, c.Ces);
        port.Settings.FlashTest = 5;
        port.Device = handle;
        StepEngine e;
        e.AttachPort(&port);
        ASSERT_TRUE(e.RunProduction());
        EXPECT_EQ(e.Reports, c.Reports);
        EXPECT_TRUE(std::is_sorted(e.Reports.begin(), e.Reports.end()));
        std::vector<std::string> calls{"identify"};
        calls.insert(calls.end(), c.Ces.size(), "erase");
        calls.insert(calls.end(), {"format", "verify"});
        EXPECT_EQ(e.Calls, calls);
    }
    // Eight 0xFF bytes at 0xFE30 end the preparation.
    bool fill = false;
    // Requests are not cleared between the two cases above, so this search covers writes from both
    // runs.
    for (const XramWrite& w : XramWrites())
        if (w.Address == 0xFE30 && w.Bytes == std::vector<uint8_t>(8, 0xFF))
            fill = true;
    EXPECT_TRUE(fill);
}

TEST_F(Run, StoredModeSevenRunsTheHighLevelFormat)
{
    rec.Settings.FlashTest = 7;
    StepEngine e;
    AttachTo(e);
    ASSERT_TRUE(e.RunProduction());
    EXPECT_EQ(e.Calls, (std::vector<std::string>{"identify", "erase", "format", "verify"}));
    // A stored mode outside the known numbers runs the same steps as mode 7.
    rec.Settings.FlashTest = 0xF0;   // -16 as a signed byte
    StepEngine e2;
    AttachTo(e2);
    ASSERT_TRUE(e2.RunProduction());
    EXPECT_EQ(e2.Calls, e.Calls);
}

TEST_F(Run, PreparationStopsWhenIdentificationFails)
{
    StepEngine e;
    e.IdentifyPasses = false;
    AttachTo(e);
    // When identification fails, nothing after it runs, not even the erase.
    EXPECT_FALSE(e.RunProduction());
    EXPECT_EQ(rec.ErrorCode, ErrNoValidBlock);
    EXPECT_EQ(e.Calls, (std::vector<std::string>{"identify"}));
}

TEST_F(Run, PreloadFilesSkipTheCheck)
{
    // With preload files, the file-system check is skipped, and the device is restarted once, as
    // the single 'B' operation shows.
    PreloadCount = 2;
    StepEngine e;
    AttachTo(e);
    ASSERT_TRUE(e.RunProduction());
    EXPECT_EQ(e.Calls, (std::vector<std::string>{"identify", "erase", "format"}));
    EXPECT_EQ(nand.OpsOfKind('B').size(), 1u);
}

TEST_F(Run, SecondCheckPassing)
{
    StepEngine e;
    // A failed first check is followed by a second check and a second restart. Only the pass flag
    // decides the result, and 100 is still reported once.
    e.ChecksPass = {false, true};
    AttachTo(e);
    ASSERT_TRUE(e.RunProduction());
    EXPECT_EQ(rec.Passed, 1);
    EXPECT_EQ(rec.ErrorCode, ErrFileSystem);   // the first check's code stays; the flag decides
    EXPECT_EQ(nand.OpsOfKind('B').size(), 2u);
    EXPECT_EQ(e.Reports.back(), 100);
    EXPECT_EQ(std::count(e.Reports.begin(), e.Reports.end(), 100), 1);
}

TEST_F(Run, SecondCheckFailingIsFinal)
{
    StepEngine e;
    e.ChecksPass = {false, false};
    AttachTo(e);
    EXPECT_FALSE(e.RunProduction());
    EXPECT_EQ(rec.Passed, 0);
    EXPECT_EQ(rec.ErrorCode, ErrFileSystem);
    // Two checks are the limit: a second failure ends the run without a third.
    EXPECT_EQ(e.Checks, 2);
}

// A format whose unexamined steps failed (the pass flag already 0) stays failed when the
// retried check passes.
class FailedFormatEngine : public StepEngine {
public:
    // The format reports success but leaves the result failed with ErrWriteData. A later passing
    // check must not overwrite that.
    bool LowLevelFormat() override
    {
        StepEngine::LowLevelFormat();
        SetResult(false, ErrWriteData);
        return true;
    }
};

TEST_F(Run, RetryKeepsAnEarlierFailure)
{
    FailedFormatEngine e;
    e.ChecksPass = {false, true};
    AttachTo(e);
    e.RunProduction();
    EXPECT_EQ(rec.Passed, 0);
    EXPECT_EQ(rec.ErrorCode, ErrWriteData);
    EXPECT_EQ(e.Checks, 2);
}

TEST_F(Run, RestartBlockAndCommands)
{
    StepEngine e;
    AttachTo(e);
    e.SystemZone = 1;
    e.SystemPage0 = 0x1234;
    // The byte written at 0xB800 comes from FirstBlocks of chip enable 0 in the system zone,
    // followed by SystemPage0 high byte first.
    e.FirstBlocks[0][1] = 0x42;   // chip enable 0, zone 1
    e.IdPageAddr = 0x40080;
    rec.Flash.BusWidth = 1;
    ASSERT_TRUE(e.RestartDevice());
    std::vector<XramWrite> writes = XramWrites();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), (XramWrite{0xB800, {0x42, 0x12, 0x34}}));
    // The single read goes to 0x40000, while the restart command goes to IdPageAddr itself,
    // 0x40080.
    auto reads = nand.OpsOfKind('R');
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].Address, 0x40000u);
    auto restarts = nand.OpsOfKind('B');
    ASSERT_EQ(restarts.size(), 1u);
    EXPECT_EQ(restarts[0].Address, 0x40080u);
    EXPECT_EQ(restarts[0].Length, 1u);   // the bus-width flag
}

TEST_F(Run, RestartFailures)
{
    struct Case {
        std::function<bool(const NandOp&)> Fail;
        uint8_t Status;
        uint8_t Code;
    };
    // Each step of the restart after the XRAM write fails with ErrReboot. So does a restart status
    // of 0 when no operation fails.
    const Case cases[] = {
        {[](const NandOp& op) { return op.Kind == 'X' && op.Address == 0xB800; }, 1, ErrWriteXram},
        {[](const NandOp& op) { return op.Kind == 'R'; }, 1, ErrReboot},
        {[](const NandOp& op) { return op.Kind == 'B'; }, 1, ErrReboot},
        {[](const NandOp& op) { return op.Kind == 'S'; }, 1, ErrReboot},
        {nullptr, 0, ErrReboot},
    };
    for (const Case& c : cases) {
        nand.FailTransport = c.Fail;
        nand.RestartStatus = c.Status;
        rec.Passed = 1;
        rec.ErrorCode = 0xFF;
        StepEngine e;
        AttachTo(e);
        EXPECT_FALSE(e.RestartDevice());
        EXPECT_EQ(rec.ErrorCode, c.Code);
    }
}

TEST_F(Run, BadBlockCheckMode)
{
    TPortRecord two = MakePort(8, 0x800, 1, {2, 5});
    two.Settings.FlashTest = 6;
    // The bad-block check mode resets BadBlockCount to 0. It reports only the final 100, waits
    // 2000 on the simulated clock over the two chip enables, and selects the first enable again at
    // the end.
    two.BadBlockCount = 17;
    two.Device = handle;
    StepEngine e;
    e.AttachPort(&two);
    ASSERT_TRUE(e.RunProduction());
    EXPECT_EQ(e.Calls, (std::vector<std::string>{"identify", "check blocks", "check blocks"}));
    EXPECT_EQ(static_cast<uint32_t>(two.BadBlockCount), 0u);
    EXPECT_EQ(e.Reports, (std::vector<int32_t>{100}));
    EXPECT_EQ(clock.TotalSlept(), 2000u);
    std::vector<uint32_t> channels;
    for (const NandOp& op : nand.OpsOfKind('C'))
        channels.push_back(op.Address);
    EXPECT_EQ(channels, (std::vector<uint32_t>{2, 5, 2}));

    // A failing check ends the run with its code.
    StepEngine failing;
    failing.StepsPass = false;
    TPortRecord one = MakePort(8, 0x800, 1, {0});
    one.Settings.FlashTest = 6;
    one.Device = handle;
    failing.AttachPort(&one);
    EXPECT_FALSE(failing.RunProduction());
    // A failing check ends the run before any progress is reported.
    EXPECT_TRUE(failing.Reports.empty());
}

TEST_F(Run, AssignFlashIdCodeOnlyForAForcedIdOnRevisionA)
{
    TestEngine e;
    AttachTo(e);
    rec.ChipRev = 2;
    // Without a forced ID, and with a forced ID on revisions other than 2, no operation reaches
    // the device.
    EXPECT_TRUE(e.AssignFlashIdCode());   // automatic flash ID
    EXPECT_TRUE(nand.Ops.empty());

    const uint8_t forced[6] = {0xEC, 0xD3, 0x51, 0x95, 0x01, 0x02};
    std::memcpy(FlashIdSelect, forced, 6);
    rec.ChipRev = 4;
    EXPECT_TRUE(e.AssignFlashIdCode());
    EXPECT_TRUE(nand.Ops.empty());
    // Revision A: the six bytes go to the parameter block, then its program is started.
    rec.ChipRev = 2;
    platform::RecordingMessageSink sink;
    platform::ScopedMessageSink useSink(sink);
    EXPECT_TRUE(e.AssignFlashIdCode());
    std::vector<XramWrite> writes = XramWrites();
    ASSERT_EQ(writes.size(), 2u);
    // The six forced bytes go to 0xA500, a 512-byte program goes to 0xA000, and then the program
    // is started.
    EXPECT_EQ(writes[0], (XramWrite{0xA500, std::vector<uint8_t>(forced, forced + 6)}));
    EXPECT_EQ(writes[1].Address, 0xA000);
    EXPECT_EQ(writes[1].Bytes.size(), 512u);
    EXPECT_EQ(Kinds(), "XXJ");

    // A program that cannot be started fails the step with ErrLoadProgram.
    nand.FailTransport = [](const NandOp& op) { return op.Kind == 'J'; };
    EXPECT_FALSE(e.AssignFlashIdCode());
    EXPECT_EQ(rec.ErrorCode, ErrLoadProgram);
    // The failed start also reports the text "Jump failed" through the message sink installed
    // above.
    EXPECT_EQ(sink.Texts(), (std::vector<std::string>{"Jump failed"}));
    // FlashIdSelect is shared state, so it is set back to 0xFF, which makes the flash ID automatic
    // again for later tests.
    std::memset(FlashIdSelect, 0xFF, 6);
}

} // namespace
