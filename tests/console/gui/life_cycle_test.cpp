// The main window's life cycle on simulated devices (offscreen), as its operator and its
// devices see it: the serial numbers made across arrivals, START and REFRESH and the counter
// option.cfg keeps; a format run that matches no volume bin; REFRESH mode from the button to
// the removal of its last device; SameFamily; the removal retry timer; and OPTION identifying
// every port again when only the Flash ID Select changed.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "console/main/main_form.h"
#include "device/cmd.h"
#include "device/discovery.h"
#include "device/flash_params.h"
#include "engine/shared_state.h"
#include "platform/registry.h"
#include "records/flash_desc.h"
#include "records/option_settings.h"
#include "tests/console/support/station_world.h"
#include "tests/support/gui/event_loop.h"

namespace {

using stationtest::StationWorld;

bool RunUntil(const std::function<bool()>& condition) { return guitest::RunUntil(condition, 120000); }

using guitest::Flush;

class LifeCycle : public ::testing::Test {
public:
    void TearDown() override
    {
        Close();
        platform::SetRegistryStorePath("");
        // Device access's globals that the window sets, as a fresh window finds them.
        std::memset(FlashIdSelect, 0xFF, sizeof FlashIdSelect);
        CompareMode = 0;
    }
    // A station with `devices` simulated devices whose option.cfg holds `settings` (changed
    // from the brand's defaults) and the serial counter `counter`; its window, shown.
    void Open(int devices, const std::function<void(TOptionSettings&)>& settings = {}, uint32_t counter = 0)
    {
        world.reset();   // the old world gives the working directory back first
        world = std::make_unique<StationWorld>(devices);
        count = devices;
        platform::SetRegistryStorePath(world->Work() + "/state/registry");
        TOptionSettings s;
        uint32_t ignored = 0;
        LoadOptions("Tavo", s, ignored);
        s.FlashTest = 1;
        s.TestPattern = 3;
        if (settings)
            settings(s);
        SaveOptions(s, counter, false);
        form = new TfmMain(nullptr);
        form->Show();
        Flush();
    }
    void Close()
    {
        if (form == nullptr)
            return;
        RunUntil([this] { return !form->AnyRunning(); });
        form->Free();
        form = nullptr;
    }
    void StartAndFinish()
    {
        form->btnStart->Click();
        ASSERT_TRUE(RunUntil([this] { return !form->AnyRunning() && form->btnStart->Enabled(); }));
    }
    std::string Text(int p) const { return form->PortTexts[p]->Text(); }
    TColor Color(int p) const { return form->PortShapes[p]->Brush()->Color(); }
    std::string Caption(int p) const { return form->PortButtons[p]->Caption(); }
    std::string Serial(int p) const { return form->Ports[p].SerialNo; }
    // Device access fills the ports from the highest letter down: port p holds device
    // count - 1 - p (revisions B and C in turn).
    char LetterAt(int p) const { return StationWorld::Letter(count - 1 - p); }
    std::string NameAt(int p) const { return StationWorld::Name(count - 1 - p); }

    std::unique_ptr<StationWorld> world;
    int count = 0;
    TfmMain* form = nullptr;
};

std::string Identity(char letter, const char* chip, int channels)
{
    return std::string(1, letter) + " DISK: KV740 V1.2" + chip + " ChNum = " + std::to_string(channels) +
           ", ( EC F1 80 15 )  K9F1G08U0X        (" + std::to_string(128 * channels) + "M) ";
}

// ---- Serial numbers ----------------------------------------------------------------------

struct SerialCase {
    const char* What;
    uint8_t Mode;               // SerialMode
    const char* Code;           // First11Code (Inc.) or Fixed19Code (Fixed)
    std::function<std::string(uint32_t)> Serial;   // the serial number made at a counter value
    // The counter after: the window shown, a device plugged in, START, START again with the
    // finished ports, REFRESH; and in option.cfg after the window closed.
    std::vector<uint32_t> Counters;
};
void PrintTo(const SerialCase& c, std::ostream* os) { *os << c.What; }

std::string Hex8(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

class SerialNumbers : public LifeCycle, public ::testing::WithParamInterface<SerialCase> {};

TEST_P(SerialNumbers, AreMadeForEveryPreparedPortAndTheCounterIsKept)
{
    const SerialCase& c = GetParam();
    Open(
        2,
        [&c](TOptionSettings& s) {
            s.FlashTest = 0;
            s.SerialMode = c.Mode;
            if (c.Mode == 2)
                SetFieldText(s.Fixed19Code, c.Code);
            else
                SetFieldText(s.First11Code, c.Code);
        },
        0x100);
    // The first arrival handling prepares all sixteen ports, in port order.
    EXPECT_EQ(form->SerialCounter, c.Counters[0]);
    for (int p = 0; p < kPortCount; p++)
        EXPECT_EQ(Serial(p), c.Serial(0x100 + p)) << p;

    // Every arrival prepares every idle port again.
    world->Dir().CreateDevice(stationtest::Device("late", sim::Revision::C, 1, {}));
    world->Dir().Plug("late", 'K');
    ASSERT_TRUE(RunUntil([this] { return Color(2) == clGray; }));
    EXPECT_EQ(form->SerialCounter, c.Counters[1]);
    for (int p = 0; p < kPortCount; p++)
        EXPECT_EQ(Serial(p), c.Serial(0x110 + p)) << p;

    // START prepares each port it starts, in port order: that number reaches the device.
    StartAndFinish();
    EXPECT_EQ(form->SerialCounter, c.Counters[2]);
    for (int p = 0; p < kPortCount; p++)
        EXPECT_EQ(Serial(p), c.Serial(p < 3 ? 0x120 + p : 0x110 + p)) << p;

    // With finished ports START identifies every port again (sixteen numbers), prepares the
    // ready ones again (three) and then each port it starts (three).
    StartAndFinish();
    EXPECT_EQ(form->SerialCounter, c.Counters[3]);
    for (int p = 0; p < kPortCount; p++)
        EXPECT_EQ(Serial(p), c.Serial(p < 3 ? 0x136 + p : 0x123 + p)) << p;

    // REFRESH's arrival handling prepares the sixteen ports first.
    form->btnRefresh->Click();
    EXPECT_EQ(form->SerialCounter, c.Counters[4]);

    Close();
    TOptionSettings stored;
    uint32_t counter = 0;
    LoadOptions("Tavo", stored, counter);
    EXPECT_EQ(counter, c.Counters[5]);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SerialNumbers,
    ::testing::Values(
        SerialCase{"Inc.: the leading code padded to eight characters, the counter in eight hexadecimal digits", 1,
                   "AB", [](uint32_t n) { return "000000AB" + Hex8(n); },
                   {0x110, 0x120, 0x123, 0x139, 0x149, 0x149}},
        SerialCase{"Auto: the date and time, then the counter's last two decimal digits", 0, "",
                   [](uint32_t n) {
                       char cc[4];
                       std::snprintf(cc, sizeof cc, "%02u", n % 100);
                       return std::string("20260102030405000") + cc;
                   },
                   {0x110, 0x120, 0x123, 0x139, 0x149, 0x149}},
        SerialCase{"Fixed: the same number for every port, the counter unchanged", 2, "FIX-0001",
                   [](uint32_t) { return std::string("FIX-0001"); }, {0x100, 0x100, 0x100, 0x100, 0x100, 0x100}}),
    [](const ::testing::TestParamInfo<SerialCase>& info) { return "Mode" + std::to_string(info.index); });

// ---- Results and the result LED ------------------------------------------------------------

struct BinCase {
    const char* What;
    uint8_t Mode;                  // the format: 3 low level, 4 high level, 5 fast high level
    int32_t Bin;                   // the first volume bin (0: none)
    const char* Result;            // the text after the text head
    TColor Shape;
    const char* Led[2];            // ports 0 (revision C) and 1 (revision B)
};
void PrintTo(const BinCase& c, std::ostream* os) { *os << c.What; }

class FormatResult : public LifeCycle, public ::testing::WithParamInterface<BinCase> {};

TEST_P(FormatResult, ShowsPassAndItsBinOnTheShapeAndTheLed)
{
    const BinCase& c = GetParam();
    Open(2, [&c](TOptionSettings& s) {
        s.FlashTest = c.Mode;
        s.Bins[0] = c.Bin;
        s.IdleLed = 1;   // off
        s.BusyLed = 1;   // 2 Hz
        s.FailLed = 4;   // 16 Hz
    });
    StartAndFinish();
    for (int p = 0; p < 2; p++) {
        SCOPED_TRACE(p);
        EXPECT_EQ(Text(p), std::string(1, LetterAt(p)) + " DISK: " + c.Result);
        EXPECT_EQ(Caption(p), "Pass");
        EXPECT_EQ(Color(p), c.Shape);
        EXPECT_EQ(world->Dir().Open(NameAt(p))->Led().Text(), c.Led[p]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bins, FormatResult,
    ::testing::Values(
        BinCase{"no bin: blue, the pass LED", 4, 0,
                "High Level Format Completed, Total Disk Size: 114M, Bad Blks: 4", clBlue,
                {"pass (idle off, busy rate 19)", "pass"}},
        BinCase{"a bin that fits: blue, its number and size", 4, 100,
                "High Level Format Completed, Total/Fixed Disk Size: 114M/100M, Bad Blks: 4, Bin1: 100", clBlue,
                {"pass (idle off, busy rate 19)", "pass"}},
        BinCase{"no bin fits: Pass on a red shape, the fail LED", 4, 4000,
                "High Level Format Completed, Total/Fixed Disk Size: 114M/114M, Bad Blks: 4, Bin Fail !!", clRed,
                {"fail (period 12, rate 3)", "fail (period 12)"}},
        // The low level format sorts into bins as the high level ones do: a device that fits
        // none must not sit on a blue shape, or sorting by colour would ship it.
        BinCase{"low level, no bin fits: Pass on a red shape, the fail LED", 3, 4000,
                "Low Level Format Completed, Total/Fixed Disk Size: 114M/114M, Bad Blks: 4, Bin Fail !!", clRed,
                {"fail (period 12, rate 3)", "fail (period 12)"}},
        BinCase{"fast high level, no bin fits: Pass on a red shape, the fail LED", 5, 4000,
                "High Level (FAST) Format Completed, Total/Fixed Disk Size: 114M/114M, Bad Blks: 4, Bin Fail !!",
                clRed, {"fail (period 12, rate 3)", "fail (period 12)"}}),
    [](const ::testing::TestParamInfo<BinCase>& info) { return "Case" + std::to_string(info.index); });

// ---- REFRESH -----------------------------------------------------------------------------

TEST_F(LifeCycle, RefreshShowsTheProducedDevicesOnTheirSlotsPortsUntilTheLastIsRemoved)
{
    Open(2, [](TOptionSettings& s) { s.FlashTest = 4; });
    StartAndFinish();
    ASSERT_TRUE(form->btnRefresh->Enabled());
    form->btnRefresh->Click();
    // The drive list is rebuilt: D and E take slots 0 and 1, and each is shown on the port of
    // its slot with its disk size and path.
    EXPECT_EQ(form->RefreshMode, 2);
    EXPECT_EQ(CompareMode, 0);
    for (int p = 0; p < 2; p++) {
        const std::string path = std::string("\\\\.\\") + char('D' + p) + ":";
        EXPECT_EQ(form->DriveList[p], path) << p;
        EXPECT_EQ(Text(p), "114M, Mapping Device Letter:" + path) << p;
        EXPECT_EQ(Color(p), clBlue) << p;
        EXPECT_EQ(form->PortGauges[p]->Progress(), 0) << p;
        EXPECT_EQ(Caption(p), "Pass") << p;
    }
    for (int p = 0; p < kPortCount; p++)
        EXPECT_EQ(form->CompareMap[p], p < 2 ? p : 16) << p;
    for (TControl* c : std::initializer_list<TControl*>{form->btnStart, form->btnQuit, form->btnOption,
                                                          form->btnDataCompare, form->btnRefresh, form->btnEjectAll})
        EXPECT_TRUE(c->Enabled()) << c->Name();
    EXPECT_FALSE(form->btnClear->Enabled());

    // A removal in REFRESH mode empties the port of the slot, and the list is built again:
    // E is now in slot 0 and shown on port 0.
    world->Dir().Unplug('D');
    ASSERT_TRUE(RunUntil([this] { return form->DriveList[0] == "\\\\.\\E:"; }));
    EXPECT_EQ(Text(0), "114M, Mapping Device Letter:\\\\.\\E:");
    EXPECT_EQ(Color(0), clBlue);
    EXPECT_EQ(form->CompareMap[0], 0);
    EXPECT_EQ(form->RefreshMode, 2);
    EXPECT_EQ(CompareMode, 2);

    // The removal of the last device ends REFRESH mode.
    world->Dir().Unplug('E');
    ASSERT_TRUE(RunUntil([this] { return form->RefreshMode == 0; }));
    EXPECT_EQ(CompareMode, 0);
    EXPECT_EQ(form->DeviceCount, 0);
    for (int p = 0; p < kPortCount; p++) {
        EXPECT_EQ(Color(p), clWhite) << p;
        EXPECT_EQ(Text(p), "") << p;
        EXPECT_EQ(form->CompareMap[p], 16) << p;
    }
    EXPECT_TRUE(form->btnRefresh->Enabled());

    // Arrivals identify devices as usual again.
    world->Dir().CreateDevice(stationtest::Device("next", sim::Revision::C, 1, {}));
    world->Dir().Plug("next", 'K');
    ASSERT_TRUE(RunUntil([this] { return Color(0) == clGray; }));
    EXPECT_EQ(Text(0), Identity('K', "C", 1));
}

// REFRESH meets a produced device that another program holds: it cannot be asked, so its slot's
// port says it is in use (and the device hears nothing); once the other program lets go, the
// next REFRESH shows it as produced.
TEST_F(LifeCycle, RefreshShowsADeviceAnotherProgramHoldsAsInUseUntilFreed)
{
    Open(2, [](TOptionSettings& s) { s.FlashTest = 4; });
    StartAndFinish();
    stationtest::OtherProgramHold other(world->Dir().DeviceNodeLock(StationWorld::Name(1)));
    ASSERT_TRUE(other.Held());
    form->btnRefresh->Click();
    EXPECT_EQ(Text(0), "114M, Mapping Device Letter:\\\\.\\D:");
    EXPECT_EQ(Color(0), clBlue);
    EXPECT_EQ(form->DriveList[1], "\\\\.\\E:");
    EXPECT_EQ(Text(1), "E DISK: The device is in use by another program.");
    EXPECT_EQ(Color(1), clPurple);
    EXPECT_EQ(form->CompareMap[1], 1);

    other.LetGo();
    form->btnRefresh->Click();
    EXPECT_EQ(Text(1), "114M, Mapping Device Letter:\\\\.\\E:");
    EXPECT_EQ(Color(1), clBlue);
}

// ---- SameFamily ----------------------------------------------------------------------------

TEST_F(LifeCycle, SameFamilyComparesThePortsThatHoldADevice)
{
    Open(3);   // revisions B, C, B: family 1
    EXPECT_EQ(SameFamily, 1);
    struct Step {
        const char* What;
        std::function<void(LifeCycle&)> Act;
        uint8_t DeviceCount;
        uint8_t Same;
    };
    const Step steps[] = {
        {"a revision-A device (family 0) on port 3",
         [](LifeCycle& t) {
             t.world->Dir().CreateDevice(stationtest::Device("revA", sim::Revision::A, 1, {}));
             t.world->Dir().Plug("revA", 'K');
         },
         4, 0},
        {"a revision-C device on port 4", 
         [](LifeCycle& t) {
             t.world->Dir().CreateDevice(stationtest::Device("revC", sim::Revision::C, 1, {}));
             t.world->Dir().Plug("revC", 'L');
         },
         5, 0},
        {"the revision-A device removed, then any arrival: the white port 3 between does not count",
         [](LifeCycle& t) {
             t.world->Dir().Unplug('K');
             t.world->Dir().CreateDevice(sim::DeviceConfig::ForeignDisk("disk", 4096));
             t.world->Dir().Plug("disk", 'M');
         },
         4, 1},
        {"a KV739 (family 1, purple) on port 3",
         [](LifeCycle& t) {
             sim::DeviceConfig old = stationtest::Device("old", sim::Revision::Other, 1, {});
             old.Major = '1';
             old.Minor = '1';
             t.world->Dir().CreateDevice(old);
             t.world->Dir().Plug("old", 'N');
         },
         5, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.What);
        s.Act(*this);
        ASSERT_TRUE(RunUntil([this, &s] { return form->DeviceCount == s.DeviceCount && SameFamily == s.Same; }))
            << int(form->DeviceCount) << " " << int(SameFamily);
    }
    EXPECT_EQ(Color(3), clPurple);
    EXPECT_EQ(Color(4), clGray);
}

// ---- The removal retry timer -----------------------------------------------------------------

TEST_F(LifeCycle, TheRemovalRetryTimerHandlesWhatWasPendingAndStops)
{
    Open(3);
    form->UsbComponent()->OnUSBRemove = nullptr;   // the removals are delivered by hand
    // A removal while none is handled is handled at once; nothing is left pending.
    world->Dir().Unplug(LetterAt(0));
    form->UsbRemoved(nullptr);
    EXPECT_EQ(Color(0), clWhite);
    EXPECT_EQ(form->RemovePending, 0);
    EXPECT_FALSE(form->Timer2->Enabled());

    // Two removals while a handling is busy are only counted; the timer takes them one by one.
    form->RemoveBusy = 1;
    world->Dir().Unplug(LetterAt(1));
    form->UsbRemoved(nullptr);
    form->UsbRemoved(nullptr);
    EXPECT_EQ(form->RemovePending, 2);
    EXPECT_TRUE(form->Timer2->Enabled());
    EXPECT_EQ(Color(1), clGray);
    form->RemoveBusy = 0;
    struct Tick {
        uint8_t Pending;
        bool Enabled;
    };
    for (const Tick& t : {Tick{1, true}, Tick{0, false}}) {
        form->Timer2->Trigger();
        Flush();
        EXPECT_EQ(Color(1), clWhite);
        EXPECT_EQ(form->RemovePending, t.Pending);
        EXPECT_EQ(form->Timer2->Enabled(), t.Enabled);
    }
    EXPECT_EQ(form->DeviceCount, 1);
    EXPECT_EQ(Color(2), clGray);
}

// ---- OPTION and the Flash ID Select ----------------------------------------------------------

// The options dialog ended with OK and no change of the settings; its OK may have written the
// Flash ID Select (and the part's name), as the real dialog does.
class IdSelectDialog : public IOptionDialog {
public:
    void SetOptions(const TOptionSettings& settings) override { Given = settings; }
    bool Execute() override
    {
        if (Select) {
            const uint8_t id[6] = {0xEC, 0xF1, 0x80, 0x15, 0x00, 0x00};
            std::memcpy(FlashIdSelect, id, sizeof id);
            for (const TFlashDesc& row : FlashTable())
                if (std::string(row.Name).rfind("K9F1G08U0X", 0) == 0)
                    std::memcpy(FlashNameSelect, row.Name, sizeof FlashNameSelect);
        }
        return true;
    }
    bool IsChanged() const override { return false; }
    void GetOptions(TOptionSettings& settings) const override { settings = Given; }
    bool IsSerialChanged() const override { return false; }
    TOptionSettings Given;
    bool Select = false;
};

TEST_F(LifeCycle, OptionIdentifiesEveryPortAgainWhenOnlyTheFlashIdSelectChanged)
{
    for (bool select : {false, true}) {
        SCOPED_TRACE(select ? "Flash ID Select changed" : "nothing changed");
        Close();
        std::memset(FlashIdSelect, 0xFF, sizeof FlashIdSelect);
        Open(2);
        // The device of port 0 is swapped for one of two chip enables without the window
        // seeing it: only an identification of every port shows it.
        form->UsbComponent()->OnUSBArrival = nullptr;
        form->UsbComponent()->OnUSBRemove = nullptr;
        const char letter = LetterAt(0);
        world->Dir().Unplug(letter);
        world->Dir().CreateDevice(stationtest::Device("swapped", sim::Revision::C, 2, {}));
        world->Dir().Plug("swapped", letter);
        IdSelectDialog dialog;
        dialog.Select = select;
        form->OptionDialog = &dialog;
        form->btnOption->Click();
        EXPECT_EQ(Text(0), Identity(letter, "C", select ? 2 : 1));
        EXPECT_EQ(form->Ports[0].CeCount, select ? 2 : 1);
        EXPECT_EQ(Color(0), clGray);
        EXPECT_EQ(Text(1), Identity(LetterAt(1), "B", 1));
        EXPECT_EQ(form->ForceRemap, 0);
        form->OptionDialog = nullptr;
    }
}

} // namespace
