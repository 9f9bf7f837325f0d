// The main window on simulated devices, driven through its controls (offscreen): the ports
// as devices come and go, START with one worker per ready port, the results, Stop, a device
// unplugged during its run, a device swapped after a run, and the refusals while ports run.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "console/main/main_form.h"
#include "device/flash_params.h"
#include "engine/shared_state.h"
#include "platform/files.h"
#include "platform/lasterror.h"
#include "platform/messages.h"
#include "platform/registry.h"
#include "tests/console/support/station_world.h"
#include "tests/support/file_rights.h"
#include "tests/support/gui/event_loop.h"
#include "tests/support/iso_maker.h"
#include "workdir/firmware_images.h"

namespace {

using stationtest::StationWorld;

bool RunUntil(const std::function<bool()>& condition) { return guitest::RunUntil(condition, 120000); }

using guitest::Flush;

std::string Identity(char letter, const char* chip, int channels)
{
    return std::string(1, letter) + " DISK: KV740 V1.2" + chip + " ChNum = " + std::to_string(channels) +
           ", ( EC F1 80 15 )  K9F1G08U0X        (" + std::to_string(128 * channels) + "M) ";
}

class MainWindow : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (form != nullptr) {
            RunUntil([this] { return !form->AnyRunning(); });
            form->Free();
        }
        platform::SetRegistryStorePath("");
    }
    // A station with `devices` simulated devices and its window, shown.
    void Open(int devices, int mode = 1)
    {
        world.reset();
        world = std::make_unique<StationWorld>(devices);
        count = devices;
        platform::SetRegistryStorePath(world->Work() + "/state/registry");
        form = new TfmMain(nullptr);
        form->Settings.FlashTest = static_cast<uint8_t>(mode);
        form->Settings.TestPattern = 3;
        form->Show();
        Flush();
    }
    // START, then every port's run to its end.
    void StartAndFinish()
    {
        form->btnStart->Click();
        ASSERT_TRUE(RunUntil([this] { return !form->AnyRunning() && form->btnStart->Enabled(); }));
    }
    std::string Text(int p) const { return form->PortTexts[p]->Text(); }
    TColor Color(int p) const { return form->PortShapes[p]->Brush()->Color(); }
    std::string Caption(int p) const { return form->PortButtons[p]->Caption(); }
    // Device access fills the ports from the highest letter down: port p holds device
    // count - 1 - p (revisions B and C in turn).
    char LetterAt(int p) const { return StationWorld::Letter(count - 1 - p); }
    const char* Chip(int p) const { return (count - 1 - p) % 2 == 0 ? "B" : "C"; }

    std::unique_ptr<StationWorld> world;
    int count = 0;
    TfmMain* form = nullptr;
};

TEST_F(MainWindow, TheDesignAfterConstruction)
{
    world = std::make_unique<StationWorld>(0);
    platform::SetRegistryStorePath(world->Work() + "/state/registry");
    form = new TfmMain(nullptr);
    EXPECT_EQ(form->Caption(), "TAVO KV740 Production Tool");
    EXPECT_EQ(form->lbVersion->Caption(), "Version : 3.35  2009/07/22 1428");
    EXPECT_EQ(form->ClientWidth(), 800);
    EXPECT_EQ(form->ClientHeight(), 548);
    EXPECT_FALSE(form->btnClear->Enabled());
    EXPECT_FALSE(form->btnRefresh->Enabled());
    for (int p = 0; p < kPortCount; p++) {
        EXPECT_EQ(Color(p), clWhite);
        EXPECT_EQ(Caption(p), "Stop");
        EXPECT_EQ(form->Ports[p].PortNo, p);
        EXPECT_EQ(form->PortShapes[p]->Tag(), p);
        EXPECT_EQ(form->PortTexts[p]->Left(), 245);
        EXPECT_EQ(form->PortButtons[p]->Left(), 747);
    }
    EXPECT_EQ(form->PortShapes[15]->Top(), 425);
    // The main buttons and the hidden edits are in no port's row.
    EXPECT_EQ(form->btnStart->Tag(), 20);
    EXPECT_EQ(form->edAdlConf->Tag(), 100);
    for (TButton* b : form->PortButtons)
        EXPECT_NE(b, form->btnStart);
    for (TEdit* e : form->PortTexts) {
        EXPECT_NE(e, form->edAdlConf);
        EXPECT_NE(e, form->edNoiseCount);
    }
}

TEST_F(MainWindow, AMissingIconOrTestProgramEndsTheConstruction)
{
    world = std::make_unique<StationWorld>(0);
    platform::SetRegistryStorePath(world->Work() + "/state/registry");
    std::filesystem::remove("740A_load_module/pr_erase.bin");
    EXPECT_THROW(new TfmMain(nullptr), EFOpenError);
    std::filesystem::remove("Tavo.ico");
    try {
        new TfmMain(nullptr);
        FAIL() << "constructed without its icon";
    } catch (const EFOpenError& e) {
        EXPECT_STREQ(e.what(), "Cannot open file Tavo.ico");
    }
    // Nothing was written on the way out.
    EXPECT_FALSE(std::filesystem::exists("option.cfg"));
}

TEST_F(MainWindow, DevicesAppearAndVanishAsTheyArePluggedAndUnplugged)
{
    Open(4);
    for (int p = 0; p < 4; p++) {
        EXPECT_EQ(Text(p), Identity(LetterAt(p), Chip(p), 1)) << p;
        EXPECT_EQ(Color(p), clGray) << p;
        EXPECT_EQ(form->Ports[p].Ready, 1);
    }
    for (int p = 4; p < kPortCount; p++)
        EXPECT_EQ(Color(p), clWhite);
    EXPECT_EQ(form->DeviceCount, 4);
    EXPECT_EQ(SameFamily, 1);
    EXPECT_EQ(MixedFlash.load(), 0);
    EXPECT_EQ(form->edSN->Caption(), "Auto Serial No.");
    EXPECT_EQ(form->edFormat->Caption(), "Normal Flash: Scan (Level 4) (Ecc 1)");

    // A device plugged in while the window is open goes to the first empty port.
    world->Dir().CreateDevice(stationtest::Device("late", sim::Revision::C, 2, {}));
    world->Dir().Plug("late", 'K');
    ASSERT_TRUE(RunUntil([this] { return Color(4) == clGray; }));
    EXPECT_EQ(Text(4), Identity('K', "C", 2));
    EXPECT_EQ(form->DeviceCount, 5);

    // A KV739 shows its chip text but never becomes ready.
    sim::DeviceConfig old = stationtest::Device("old", sim::Revision::Other, 1, {});
    old.Major = '1';
    old.Minor = '1';
    world->Dir().CreateDevice(old);
    world->Dir().Plug("old", 'L');
    ASSERT_TRUE(RunUntil([this] { return Color(5) == clPurple; }));
    EXPECT_EQ(Text(5).rfind("L DISK: KV739 V1.1 ", 0), 0u) << Text(5);
    EXPECT_EQ(form->Ports[5].Ready, 0);

    // Unplugged: the row is emptied.
    form->edTotalTime->SetCaption("00:07");
    ASSERT_EQ(LetterAt(1), 'F');
    world->Dir().Unplug('F');
    ASSERT_TRUE(RunUntil([this] { return Color(1) == clWhite; }));
    EXPECT_EQ(Text(1), "");
    EXPECT_EQ(Caption(1), "Stop");
    EXPECT_EQ(form->PortGauges[1]->Progress(), 0);
    EXPECT_EQ(form->Ports[1].Ready, 0);
    EXPECT_EQ(form->edTotalTime->Caption(), "");
    EXPECT_EQ(Color(0), clGray);
    EXPECT_EQ(form->DeviceCount, 5);
}

TEST_F(MainWindow, StartRunsEveryReadyPortAtOnceAndShowsEachResult)
{
    for (int devices : {4, 16}) {
        SCOPED_TRACE(devices);
        if (form != nullptr) {
            form->Free();
            form = nullptr;
        }
        Open(devices);
        for (int p = 0; p < kPortCount; p++) {
            EXPECT_EQ(Text(p), p < devices ? Identity(LetterAt(p), Chip(p), 1) : "") << p;
            EXPECT_EQ(Color(p), p < devices ? clGray : clWhite) << p;
        }
        form->btnStart->Click();
        // START has started one worker per ready port; none can end before the window
        // handles its reports.
        for (int p = 0; p < devices; p++)
            EXPECT_TRUE(form->Running(p)) << p;
        EXPECT_FALSE(form->btnStart->Enabled());
        EXPECT_FALSE(form->btnQuit->Enabled());
        EXPECT_FALSE(form->btnOption->Enabled());
        EXPECT_TRUE(form->Timer1->Enabled());
        ASSERT_TRUE(RunUntil([this] { return !form->AnyRunning() && form->btnStart->Enabled(); }));
        for (int p = 0; p < devices; p++) {
            SCOPED_TRACE(p);
            EXPECT_EQ(Text(p), std::string(1, LetterAt(p)) + " DISK: Scan Completed, Total Blks: 1024, Bad Blks: 4");
            EXPECT_EQ(Caption(p), "Pass");
            EXPECT_EQ(Color(p), clBlue);
            EXPECT_EQ(form->PortGauges[p]->Progress(), 100);
            EXPECT_TRUE(form->Ports[p].Device.IsNone());
        }
        EXPECT_FALSE(form->Timer1->Enabled());
        EXPECT_FALSE(form->btnClear->Enabled());
    }
}

TEST_F(MainWindow, StopGives0x12AndAnUnpluggedDeviceFailsOnlyItsPort)
{
    // A scan: each worker waits with its first report until the window's loop runs, so the
    // unplug below comes in the middle of port 1's run.
    Open(4, 1);
    form->btnStart->Click();
    form->PortButtons[2]->Click();
    // The removal is handled while port 1 still runs (its final report needs the event loop,
    // which has not run since START); the system's own removal event is left out so that no
    // later removal handling clears the result before it is looked at.
    form->UsbComponent()->OnUSBRemove = nullptr;
    const std::string path = form->DriveList[1];
    world->Dir().Unplug(LetterAt(1));
    form->UsbRemoved(nullptr);
    EXPECT_TRUE(form->Running(1));
    EXPECT_TRUE(form->Lost(1));
    EXPECT_EQ(form->DriveList[1], path);   // the slot stays with the run
    ASSERT_TRUE(RunUntil([this] { return !form->AnyRunning() && form->btnStart->Enabled(); }));
    EXPECT_EQ(form->DriveList[1], "");
    EXPECT_EQ(Text(2), std::string(1, LetterAt(2)) + " DISK: (Error:0x12)Stop format process...!");
    EXPECT_EQ(Caption(2), "Fail");
    EXPECT_EQ(Color(2), clRed);
    // The unplugged device's port keeps its slot until its result, then shows it without a
    // letter.
    EXPECT_EQ(Text(1).rfind(" DISK: (Error:", 0), 0u) << Text(1);
    EXPECT_EQ(Caption(1), "Fail");
    EXPECT_EQ(Color(1), clRed);
    for (int p : {0, 3}) {
        EXPECT_EQ(Text(p), std::string(1, LetterAt(p)) + " DISK: Scan Completed, Total Blks: 1024, Bad Blks: 4");
        EXPECT_EQ(Caption(p), "Pass");
    }
    // A device plugged in afterwards takes the freed port.
    world->Dir().CreateDevice(stationtest::Device("next", sim::Revision::C, 1, {}));
    world->Dir().Plug("next", 'K');
    ASSERT_TRUE(RunUntil([this] { return Color(1) == clGray; }));
    EXPECT_EQ(Text(1), Identity('K', "C", 1));
}

TEST_F(MainWindow, ADeviceSwappedAfterARunIsIdentifiedAgainAtStart)
{
    Open(2, 0);
    StartAndFinish();
    ASSERT_EQ(Color(0), clBlue);
    // Swapped under the same letter without the window seeing any event.
    const char letter = LetterAt(0);
    world->Dir().Unplug(letter);
    world->Dir().CreateDevice(stationtest::Device("swapped", sim::Revision::C, 2, {}));
    world->Dir().Plug("swapped", letter);
    form->btnStart->Click();
    EXPECT_EQ(form->Ports[0].ChipRev, 4);
    EXPECT_EQ(form->Ports[0].CeCount, 2);
    EXPECT_EQ(Text(0), Identity(letter, "C", 2));
    ASSERT_TRUE(RunUntil([this] { return !form->AnyRunning() && form->btnStart->Enabled(); }));
    EXPECT_EQ(Text(0), std::string(1, letter) + " DISK: Erase Flash Complete");
}

// START meets a device that another program runs (its lock on the device's node): that port
// fails with the text that says so, its device untouched, and the other port runs. Once the
// other program lets go, the next START identifies the device again and runs it.
TEST_F(MainWindow, StartLeavesADeviceAnotherProgramRunsAndTakesItOnceFreed)
{
    Open(2, 0);
    const char letter = LetterAt(0);
    const std::string name = StationWorld::Name(count - 1);
    auto commands = [&] {
        uint64_t n = 0;
        for (const auto& [kind, counter] : world->Dir().Snapshot(name)->CommandCounters())
            n += counter.Count;
        return n;
    };
    const int other = ::open(world->Dir().DeviceNodeLock(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    const uint64_t before = commands();

    form->btnStart->Click();
    EXPECT_FALSE(form->Running(0));
    EXPECT_TRUE(form->Running(1));
    // The started port's device is this station's alone while its run goes on: another
    // program's shared lock is refused.
    {
        const int probe = ::open(world->Dir().DeviceNodeLock(StationWorld::Name(count - 2)).c_str(),
                                 O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(probe, 0);
        EXPECT_NE(::flock(probe, LOCK_SH | LOCK_NB), 0);
        ::close(probe);
    }
    EXPECT_EQ(Text(0), std::string(1, letter) + " DISK: The device is in use by another program.");
    EXPECT_EQ(Caption(0), "Fail");
    EXPECT_EQ(Color(0), clRed);
    ASSERT_TRUE(RunUntil([this] { return !form->AnyRunning() && form->btnStart->Enabled(); }));
    EXPECT_EQ(Text(1), std::string(1, LetterAt(1)) + " DISK: Erase Flash Complete");
    EXPECT_EQ(Text(0), std::string(1, letter) + " DISK: The device is in use by another program.");
    EXPECT_EQ(commands(), before) << "the device another program runs got no command";
    EXPECT_TRUE(world->Sink.Texts().empty());

    ::close(other);
    StartAndFinish();
    EXPECT_EQ(Text(0), std::string(1, letter) + " DISK: Erase Flash Complete");
    EXPECT_EQ(Caption(0), "Pass");
    EXPECT_EQ(Color(0), clBlue);
}

// A device plugged in while another program holds it gets a port all the same: it shows that
// the device is in use by another program (unusable, and not a failure: the Stop button's
// caption stays), and the device hears no command. Once the other program lets go, START
// identifies it again and runs it with the other ports.
TEST_F(MainWindow, ADeviceThatArrivesHeldByAnotherProgramShowsAsInUseUntilFreed)
{
    Open(1, 0);
    world->Dir().CreateDevice(stationtest::Device("late", sim::Revision::C, 1, {}));
    stationtest::OtherProgramHold other(world->Dir().DeviceNodeLock("late"));
    ASSERT_TRUE(other.Held());
    world->Dir().Plug("late", 'K');
    ASSERT_TRUE(RunUntil([this] { return Color(1) == clPurple; }));
    EXPECT_EQ(Text(1), "K DISK: The device is in use by another program.");
    EXPECT_EQ(Caption(1), "Stop");
    EXPECT_EQ(form->Ports[1].Ready, 0);
    EXPECT_EQ(form->DeviceCount, 2);
    EXPECT_EQ(Color(0), clGray);
    uint64_t heard = 0;
    for (const auto& [kind, counter] : world->Dir().Snapshot("late")->CommandCounters())
        heard += counter.Count;
    EXPECT_EQ(heard, 0u) << "the held device got a command";
    EXPECT_TRUE(world->Sink.Texts().empty());

    other.LetGo();
    StartAndFinish();
    EXPECT_EQ(Text(1), "K DISK: Erase Flash Complete");
    EXPECT_EQ(Caption(1), "Pass");
    EXPECT_EQ(Color(1), clBlue);
    EXPECT_EQ(Text(0), std::string(1, LetterAt(0)) + " DISK: Erase Flash Complete");
}

// The drives with another program's hold on a device that it lets go when this station next
// opens a device for a run: the moment between START's identification again and its ports.
class LettingGoAtTheFirstRun : public platform::ForwardingDriveBackend {
public:
    LettingGoAtTheFirstRun(platform::IDriveBackend& inner, int held) : ForwardingDriveBackend(inner), held_(held) {}
    ~LettingGoAtTheFirstRun() override
    {
        if (held_ >= 0)
            ::close(held_);
    }
    platform::DeviceHandle OpenExclusive(const std::string& devicePath) override
    {
        if (held_ >= 0)
            ::close(held_);
        held_ = -1;
        return inner_.OpenExclusive(devicePath);
    }

private:
    int held_;
};

// A finished port whose device another program holds when START identifies it again is not
// started, even where the other program lets go before the ports start (its identity, and so
// its firmware, is unknown): it fails as a device in use, and the other port runs.
TEST_F(MainWindow, StartLeavesAFinishedPortWhoseDeviceWasHeldAtItsIdentificationAgain)
{
    Open(2, 0);
    StartAndFinish();
    ASSERT_EQ(Color(0), clBlue);
    const char letter = LetterAt(0);
    const int other =
        ::open(world->Dir().DeviceNodeLock(StationWorld::Name(count - 1)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    LettingGoAtTheFirstRun lettingGo(platform::Drives(), other);
    platform::ScopedDriveBackend useLettingGo(lettingGo);

    form->btnStart->Click();
    EXPECT_TRUE(world->Sink.Texts().empty());
    EXPECT_FALSE(form->Running(0));
    EXPECT_TRUE(form->Running(1));
    EXPECT_EQ(Text(0), std::string(1, letter) + " DISK: The device is in use by another program.");
    EXPECT_EQ(Caption(0), "Fail");
    EXPECT_EQ(Color(0), clRed);
    ASSERT_TRUE(RunUntil([this] { return !form->AnyRunning() && form->btnStart->Enabled(); }));
    EXPECT_EQ(Text(1), std::string(1, LetterAt(1)) + " DISK: Erase Flash Complete");
    EXPECT_EQ(Text(0), std::string(1, letter) + " DISK: The device is in use by another program.");
    // Let go, the next START identifies it again and runs it.
    StartAndFinish();
    EXPECT_EQ(Text(0), std::string(1, letter) + " DISK: Erase Flash Complete");
    EXPECT_EQ(Color(0), clBlue);
}

TEST_F(MainWindow, ClosingWhileARunGoesOnIsRefused)
{
    Open(2, 0);
    form->btnStart->Click();
    form->Close();
    EXPECT_TRUE(form->Visible());
    EXPECT_EQ(world->Sink.Texts(), std::vector<std::string>{"Ports are still running. Stop them or wait until every port "
                                                            "has its result, then close the window."});
    ASSERT_TRUE(RunUntil([this] { return !form->AnyRunning() && form->btnStart->Enabled(); }));
}

// While START shows a message, the window's events run: a second START and QUIT must wait.
class ReentrantSink : public platform::IMessageSink {
public:
    int Show(const platform::MessageRequest& request) override
    {
        Texts.push_back(request.Text);
        if (Form != nullptr && Texts.size() == 1) {
            Form->btnStartClick(nullptr);
            Form->Close();
            // The ports START had begun finish while the box is open.
            RunUntil([this] { return !Form->AnyRunning(); });
            StartEnabledInBox = Form->btnStart->Enabled();
        }
        return IDOK;
    }
    TfmMain* Form = nullptr;
    std::vector<std::string> Texts;
    bool StartEnabledInBox = true;
};

TEST_F(MainWindow, AMissingModuleStopsStartAndNothingElseBeginsMeanwhile)
{
    Open(3, 0);
    // Ports 1, 2, 3 hold revisions B, C, B. The revision-C module is missing: port 1 runs,
    // ports 2 and 3 stay as they are.
    const TModuleFiles files = ModuleFiles(4, 3, 4, false);
    std::filesystem::remove(WorkPath(files.Module));
    ReentrantSink sink;
    sink.Form = form;
    platform::ScopedMessageSink useSink(sink);
    form->btnStart->Click();
    ASSERT_EQ(sink.Texts.size(), 2u);   // the missing file, then the refused close
    EXPECT_EQ(sink.Texts[0], "Cannot open file " + WorkPath(files.Module) + " (No such file or directory)");
    EXPECT_FALSE(sink.StartEnabledInBox);
    EXPECT_TRUE(form->Visible());
    ASSERT_TRUE(RunUntil([this] { return !form->AnyRunning() && form->btnStart->Enabled(); }));
    EXPECT_EQ(Text(0), std::string(1, LetterAt(0)) + " DISK: Erase Flash Complete");
    EXPECT_EQ(Color(1), clGray);
    EXPECT_EQ(Color(2), clGray);
    EXPECT_EQ(Caption(1), "Stop");
}

TEST_F(MainWindow, AnEmptyModuleStopsStartByItsName)
{
    Open(1, 0);
    // Port 1 holds the revision-B device; its module file is there but empty.
    const TModuleFiles files = ModuleFiles(3, 3, 4, false);
    std::ofstream(WorkPath(files.Module), std::ios::binary | std::ios::trunc);
    world->Sink.Clear();
    form->btnStart->Click();
    EXPECT_EQ(world->Sink.Texts(), std::vector<std::string>{"File " + WorkPath(files.Module) + " is empty"});
    EXPECT_FALSE(form->AnyRunning());
    EXPECT_TRUE(form->btnStart->Enabled());
    EXPECT_EQ(Color(0), clGray);
    EXPECT_EQ(Caption(0), "Stop");
}

// The simulated devices as a production line's: the station takes them for real controllers.
// Every request it sends is counted.
class RealLine : public platform::ForwardingDriveBackend {
public:
    explicit RealLine(platform::IDriveBackend& inner) : ForwardingDriveBackend(inner) {}
    bool Simulated() override { return false; }
    bool PassThrough(platform::DeviceHandle handle, platform::ScsiRequest& request) override
    {
        ++Requests;
        return inner_.PassThrough(handle, request);
    }
    std::atomic<int> Requests{0};
};

const char* const PlaceholderTail =
    " is a placeholder of the working-directory kit, which only the simulator runs: put the controller maker's "
    "image in its place";

// On a real line START refuses the kit's placeholders by name before it sends anything to any
// device, the identification again of finished ports included; the ports stay as they were.
TEST_F(MainWindow, StartRefusesAPlaceholderForARealDeviceBeforeAnyCommand)
{
    Open(2, 0);
    StartAndFinish();   // on the simulator the placeholders run
    ASSERT_EQ(Color(0), clBlue);
    RealLine real(platform::Drives());
    platform::ScopedDriveBackend useReal(real);
    const std::string led = WorkPath(LedCodeFileName(form->Settings.IdleLed, form->Settings.BusyLed));
    const TModuleFiles port1 =
        ModuleFiles(form->Ports[0].ChipRev, form->Ports[0].CellType, form->Ports[0].Flash.PageSize,
                    ModuleTwoPlane(form->Ports[0], MixedFlash != 0, form->Settings.FlashTypeSel));
    for (const std::string& named : {led, WorkPath(port1.Module)}) {
        SCOPED_TRACE(named);
        world->Sink.Clear();
        form->btnStart->Click();
        EXPECT_EQ(world->Sink.Texts(), std::vector<std::string>{"File " + named + PlaceholderTail});
        EXPECT_EQ(real.Requests.load(), 0);
        EXPECT_FALSE(form->AnyRunning());
        EXPECT_TRUE(form->btnStart->Enabled());
        for (int p = 0; p < 2; p++) {
            EXPECT_EQ(Color(p), clBlue) << p;
            EXPECT_EQ(Caption(p), "Pass") << p;
        }
        // The maker's image in its place: the next one is named.
        std::ofstream(named, std::ios::binary | std::ios::trunc) << std::string(512, '\x5A');
    }
}

// The identification again of finished ports may choose other images: on a real line a
// placeholder among them is refused by name before any port starts.
TEST_F(MainWindow, StartRefusesAPlaceholderThatTheIdentificationAgainChoosesBeforeAnyPort)
{
    Open(2, 0);
    StartAndFinish();   // on the simulator the placeholders run
    ASSERT_EQ(Color(1), clBlue);
    RealLine real(platform::Drives());
    platform::ScopedDriveBackend useReal(real);
    // The maker's images for the LED code and for both ports as they were identified.
    std::vector<std::string> makers{WorkPath(LedCodeFileName(form->Settings.IdleLed, form->Settings.BusyLed))};
    for (int p = 0; p < 2; p++) {
        const TModuleFiles files =
            ModuleFiles(form->Ports[p].ChipRev, form->Ports[p].CellType, form->Ports[p].Flash.PageSize,
                        ModuleTwoPlane(form->Ports[p], MixedFlash != 0, form->Settings.FlashTypeSel));
        makers.push_back(WorkPath(files.Module));
        makers.push_back(WorkPath(files.CodeBank));
    }
    for (const std::string& named : makers)
        std::ofstream(named, std::ios::binary | std::ios::trunc) << std::string(512, '\x5A');
    // The second port's device swapped for one of another revision, without the window seeing
    // any event: its firmware is the kit's placeholder.
    const char letter = LetterAt(1);
    world->Dir().Unplug(letter);
    world->Dir().CreateDevice(stationtest::Device("swapped", sim::Revision::A, 1, {}));
    world->Dir().Plug("swapped", letter);
    world->Sink.Clear();

    form->btnStart->Click();
    ASSERT_EQ(form->Ports[1].ChipRev, ChipRevA);
    const TModuleFiles swapped =
        ModuleFiles(form->Ports[1].ChipRev, form->Ports[1].CellType, form->Ports[1].Flash.PageSize,
                    ModuleTwoPlane(form->Ports[1], MixedFlash != 0, form->Settings.FlashTypeSel));
    EXPECT_EQ(world->Sink.Texts(), std::vector<std::string>{"File " + WorkPath(swapped.Module) + PlaceholderTail});
    for (int p = 0; p < 2; p++)
        EXPECT_FALSE(form->Running(p)) << p << " started";
    EXPECT_TRUE(form->btnStart->Enabled());
}

// On a real line a placeholder test program ends the construction, as a missing one does,
// before the first device is looked at.
TEST_F(MainWindow, APlaceholderTestProgramEndsTheConstructionOnARealLine)
{
    world = std::make_unique<StationWorld>(1);
    platform::SetRegistryStorePath(world->Work() + "/state/registry");
    RealLine real(platform::Drives());
    platform::ScopedDriveBackend useReal(real);
    try {
        new TfmMain(nullptr);
        FAIL() << "constructed";
    } catch (const EStreamError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("File ./740A_load_module/pr_chk_badblk_agand.bin") + PlaceholderTail);
    }
    EXPECT_EQ(real.Requests.load(), 0);
}

// The options dialog as OPTION sees it: answers as scripted.
class ScriptedOptions : public IOptionDialog {
public:
    void SetOptions(const TOptionSettings& settings) override { Given = settings; }
    bool Execute() override { return Ok; }
    bool IsChanged() const override { return Changed; }
    void GetOptions(TOptionSettings& settings) const override { settings = Result; }
    bool IsSerialChanged() const override { return SerialChanged; }
    TOptionSettings Given, Result;
    bool Ok = true, Changed = true, SerialChanged = false;
};

TEST_F(MainWindow, OptionTakesTheDialogsSettingsAndPublishesTheFlashType)
{
    Open(2);
    ScriptedOptions dialog;
    form->OptionDialog = &dialog;
    MainFlashTypeSel = 0;
    dialog.Result = form->Settings;
    dialog.Result.FlashTypeSel = 1;
    dialog.Result.StartValue = 0x40;
    dialog.Result.SerialMode = 2;
    dialog.Ok = false;
    form->btnOption->Click();
    EXPECT_EQ(form->Settings.FlashTypeSel, 0);   // Cancel changes nothing
    EXPECT_EQ(MainFlashTypeSel.load(), 0);

    dialog.Ok = true;
    dialog.SerialChanged = true;
    form->btnOption->Click();
    EXPECT_EQ(dialog.Given.FlashTypeSel, 0);
    EXPECT_EQ(form->Settings.FlashTypeSel, 1);
    EXPECT_EQ(MainFlashTypeSel.load(), 1);
    EXPECT_EQ(form->SerialCounter, 0x40u);
    EXPECT_EQ(form->edSN->Caption(), "Fixed Serial No.");
    EXPECT_EQ(form->edFormat->Caption(), "Downgrade Flash: Scan (Level 4) (Ecc 1)");

    // A fixed flash channel identifies every port again.
    dialog.Result = form->Settings;
    dialog.Result.FixChannel = 1;
    dialog.SerialChanged = false;
    form->btnOption->Click();
    for (int p = 0; p < 2; p++) {
        EXPECT_EQ(form->Ports[p].Settings.FixChannel, 1);
        EXPECT_EQ(form->Ports[p].CeList[0], 0);
        EXPECT_EQ(Color(p), clGray);
    }
    MainFlashTypeSel = 0;
}

// ---- option.cfg during the run: START's serial numbers and OPTION's OK ---------------------

std::vector<uint8_t> SettingsFile() { return ReadFileBytes(WorkPath("option.cfg"), kOptionSettingsSize + 1); }

std::vector<uint8_t> ImageOf(const TOptionSettings& settings)
{
    uint8_t image[kOptionSettingsSize];
    SettingsToBytes(settings, image);
    return std::vector<uint8_t>(image, image + sizeof image);
}

uint32_t CounterIn(const std::vector<uint8_t>& file)
{
    return file.size() < 576 ? 0xFFFFFFFFu
                             : file[572] | file[573] << 8 | file[574] << 16 | static_cast<uint32_t>(file[575]) << 24;
}

TEST_F(MainWindow, StartPutsTheSerialNumbersItTookOnTheDisk)
{
    Open(2, 0);
    form->Settings.SerialMode = 1;   // Inc.
    SetFieldText(form->Settings.First11Code, "AB");
    form->Settings.FixChannel = 0;
    std::filesystem::remove(WorkPath("option.cfg"));
    form->SerialCounter = 0x500;
    form->btnStart->Click();
    ASSERT_TRUE(form->Running(0) && form->Running(1));
    // Each port took the next number; the file holds the counter after both, in the bytes the
    // exit would write.
    EXPECT_EQ(FieldText(form->Ports[0].SerialNo), "000000AB00000500");
    EXPECT_EQ(FieldText(form->Ports[1].SerialNo), "000000AB00000501");
    EXPECT_EQ(form->SerialCounter, 0x502u);
    const std::vector<uint8_t> file = SettingsFile();
    EXPECT_EQ(CounterIn(file), 0x502u);
    EXPECT_EQ(file, ImageOf(SavedOptions(form->Settings, form->SerialCounter, Bus16Flash != 0)));
    EXPECT_TRUE(world->Sink.Texts().empty());
    ASSERT_TRUE(RunUntil([this] { return !form->AnyRunning() && form->btnStart->Enabled(); }));

    // A fixed serial number takes nothing from the counter: START writes nothing.
    form->Settings.SerialMode = 2;
    std::filesystem::remove(WorkPath("option.cfg"));
    StartAndFinish();
    EXPECT_EQ(FieldText(form->Ports[0].SerialNo), "0001");
    EXPECT_FALSE(std::filesystem::exists(WorkPath("option.cfg")));
}

// Every command the device has heard.
uint64_t CommandsHeard(StationWorld& world, int index)
{
    uint64_t n = 0;
    for (const auto& [kind, counter] : world.Dir().Open(StationWorld::Name(index))->CommandCounters())
        n += counter.Count;
    return n;
}

const std::string kSerialsNotSaved =
    "No port was started: a serial number is handed out only once the counter past it is saved in option.cfg.";

// A serial number from the counter goes out only once the counter past it is on the disk: where
// option.cfg cannot be written (a working directory the operator may not write, with or without
// the file; a read-only option.cfg; a folder in its place) START starts no port, no device
// hears a command, and the message names the file and says why; the counter and the file stay
// as they were. Once the file can be written, START runs and the counter on the disk is past
// the numbers it handed out.
TEST_F(MainWindow, StartStartsNoPortWhileTheSerialCounterCannotBeSaved)
{
    Open(2, 0);
    form->Settings.SerialMode = 1;   // Inc.
    const std::string work = GetCurrentDir();
    const std::vector<uint8_t> settings = ImageOf(SavedOptions(form->Settings, form->SerialCounter, Bus16Flash != 0));
    const auto writeSettings = [&] { WriteFileReplacing(WorkPath("option.cfg"), settings.data(), settings.size()); };
    struct Case {
        const char* What;
        std::function<void()> Make, Undo;
        std::string Message;
        bool FileStays;
    };
    const std::string folderRefuses = "Cannot create file option.cfg (Permission denied: the folder " + work +
                                      " may not be written).\n" + kSerialsNotSaved;
    const Case cases[] = {
        {"a working directory the operator may not write",
         [&] {
             writeSettings();
             ::chmod(work.c_str(), 0555);
         },
         [&] { ::chmod(work.c_str(), 0700); }, folderRefuses, true},
        {"the same without option.cfg",
         [&] {
             std::filesystem::remove(WorkPath("option.cfg"));
             ::chmod(work.c_str(), 0555);
         },
         [&] { ::chmod(work.c_str(), 0700); }, folderRefuses, false},
        {"a read-only option.cfg",
         [&] {
             writeSettings();
             ::chmod("option.cfg", 0444);
         },
         [&] { ::chmod("option.cfg", 0644); }, "Cannot create file option.cfg (Permission denied).\n" + kSerialsNotSaved,
         true},
        {"a folder in its place",
         [&] {
             std::filesystem::remove(WorkPath("option.cfg"));
             std::filesystem::create_directories("option.cfg/inside");
         },
         [&] { std::filesystem::remove_all("option.cfg"); }, "Stream write error option.cfg (Is a directory).\n" + kSerialsNotSaved,
         false},
    };
    const uint32_t counter = form->SerialCounter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        c.Make();
        const uint64_t heard[2] = {CommandsHeard(*world, 0), CommandsHeard(*world, 1)};
        world->Sink.Clear();
        {
            testsupport::ScopedOperatorFileRights asOperator;
            ASSERT_TRUE(asOperator.Given());
            form->btnStart->Click();
        }
        EXPECT_EQ(world->Sink.Texts(), std::vector<std::string>{c.Message});
        EXPECT_FALSE(form->AnyRunning());
        EXPECT_TRUE(form->btnStart->Enabled());
        for (int p = 0; p < 2; p++) {
            EXPECT_EQ(Color(p), clGray) << p;
            EXPECT_EQ(Caption(p), "Stop") << p;
            EXPECT_EQ(CommandsHeard(*world, p), heard[p]) << p;
        }
        EXPECT_EQ(form->SerialCounter, counter);
        if (c.FileStays) {
            EXPECT_EQ(SettingsFile(), settings);
        }
        c.Undo();
    }

    world->Sink.Clear();
    StartAndFinish();
    EXPECT_TRUE(world->Sink.Texts().empty());
    for (int p = 0; p < 2; p++)
        EXPECT_EQ(Caption(p), "Pass") << p;
    EXPECT_EQ(CounterIn(SettingsFile()), form->SerialCounter);
}

// Settings whose serial numbers would be cut to the 19 characters a device takes (a First 11
// Codes of 12 characters, a Fixed 19 Codes of 20, without their end) give no device a number:
// the arrival handling prepares the ports without a word (it showed one box per port), and
// START says once, with the kind's message, why and what to set, and starts no port; no device
// hears a command and the counter stays. The neighbours at the limit run, and a file holding such
// a code is kept aside at start-up with one message.
TEST_F(MainWindow, StartRefusesSerialNumbersThatWouldBeCutWithOneMessage)
{
    Open(2, 0);
    struct Case {
        const char* What;
        uint8_t Mode;
        std::string Code;   // the field's bytes, no end when it fills it
        std::string Head;
    };
    const Case cases[] = {
        {"Inc.", 1, "ABCDEFGHIJKL", "Serial number increased generation over 19 digits\nFirst 11 Codes holds 12"},
        {"Fixed", 2, std::string(20, '9'), "The Fixed 19 Codes is 19 Bytes Limited\nFixed 19 Codes holds 20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        form->Settings.SerialMode = c.Mode;
        char* field = c.Mode == 1 ? form->Settings.First11Code : form->Settings.Fixed19Code;
        std::memcpy(field, c.Code.data(), c.Code.size());
        world->Sink.Clear();
        form->UsbArrival(nullptr);
        form->RefreshPorts();
        EXPECT_TRUE(world->Sink.Texts().empty());
        const uint64_t heard[2] = {CommandsHeard(*world, 0), CommandsHeard(*world, 1)};
        const TColor colors[2] = {Color(0), Color(1)};
        const uint32_t counter = form->SerialCounter;
        form->btnStart->Click();
        ASSERT_EQ(world->Sink.Texts().size(), 1u);
        const std::string said = world->Sink.Texts()[0];
        EXPECT_EQ(said.rfind(c.Head, 0), 0u) << said;
        EXPECT_TRUE(said.ends_with(" in OPTION.\nNo port was started.")) << said;
        EXPECT_FALSE(form->AnyRunning());
        EXPECT_TRUE(form->btnStart->Enabled());
        EXPECT_EQ(form->SerialCounter, counter);
        for (int p = 0; p < 2; p++) {
            EXPECT_EQ(Color(p), colors[p]) << p;
            EXPECT_EQ(CommandsHeard(*world, p), heard[p]) << p;
        }
        // One character less: the whole code goes out.
        field[c.Code.size() - 1] = '\0';
        world->Sink.Clear();
        StartAndFinish();
        EXPECT_TRUE(world->Sink.Texts().empty());
        const std::string serial = FieldText(form->Ports[0].SerialNo);
        EXPECT_EQ(serial.substr(0, c.Code.size() - 1), c.Code.substr(0, c.Code.size() - 1)) << serial;
        EXPECT_EQ(serial.size(), 19u) << serial;
    }
    form->Free();
    form = nullptr;

    // A file holding such a code: kept aside at start-up with one message, the defaults apply.
    TOptionSettings inc;
    uint32_t ignored = 0;
    OptionsFromImage("Tavo", nullptr, 0, inc, ignored);
    inc.SerialMode = 1;
    std::memcpy(inc.First11Code, "ABCDEFGHIJKL", 12);
    const std::vector<uint8_t> file = ImageOf(SavedOptions(inc, 0x40, false));
    WriteFileReplacing(WorkPath("option.cfg"), file.data(), file.size());
    world->Sink.Clear();
    form = new TfmMain(nullptr);
    form->Show();
    Flush();
    const std::string work = GetCurrentDir();
    EXPECT_EQ(world->Sink.Texts(),
              std::vector<std::string>{"The settings file " + work +
                                       "/option.cfg is rejected: its First 11 Codes has no end within its 12 bytes.\n"
                                       "It is kept as " + work + "/option.cfg.rejected. The default settings apply, "
                                       "and the serial counter restarts at Start Value."});
    EXPECT_EQ(form->Settings.SerialMode, 0);
    EXPECT_EQ(ReadFileBytes("option.cfg.rejected", kOptionSettingsSize + 1), file);
}

// A damaged option.cfg (here its size word 8000, then cut to 4000 bytes) is never used in
// silence nor written over: at start-up the window says which file and why, keeps it under
// another name (never over one kept before) and says that the defaults apply and the counter
// restarts at Start Value; the exit then writes the defaults beside it. One that appears while
// the window runs stops START, named, and stays as it is. A linked option.cfg ends the start-up
// with its name and why, the file it links to untouched; so does a rejected one that cannot be
// kept (a working directory the operator may not write). Before, the defaults were used without
// a word, and the counter of 500 went back to 0.
TEST_F(MainWindow, ARejectedOptionsFileIsKeptAndTheOperatorIsTold)
{
    world = std::make_unique<StationWorld>(2);
    count = 2;
    platform::SetRegistryStorePath(world->Work() + "/state/registry");
    const std::string work = GetCurrentDir();
    TOptionSettings inc;
    uint32_t ignored = 0;
    OptionsFromImage("Tavo", nullptr, 0, inc, ignored);
    inc.SerialMode = 1;
    std::vector<uint8_t> sizeWord = ImageOf(SavedOptions(inc, 500, false));
    sizeWord[0] = 0x40;
    sizeWord[1] = 0x1F;
    const std::vector<uint8_t> whole = ImageOf(SavedOptions(inc, 500, false));
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + 4000);
    const std::string told = ". The default settings apply, and the serial counter restarts at Start Value.";
    const std::string rejected = "The settings file " + work + "/option.cfg is rejected: ";
    const std::string sizeWhy = rejected + "its size word is 8000, not 8636";
    const std::string cutWhy = rejected + "it holds 4000 bytes, fewer than the record's 8636";
    const auto write = [](const std::vector<uint8_t>& bytes) {
        WriteFileReplacing("option.cfg", bytes.data(), bytes.size());
    };

    write(sizeWord);
    form = new TfmMain(nullptr);
    EXPECT_EQ(world->Sink.Texts(),
              std::vector<std::string>{sizeWhy + ".\nIt is kept as " + work + "/option.cfg.rejected" + told});
    EXPECT_EQ(ReadFileBytes("option.cfg.rejected", kOptionSettingsSize + 1), sizeWord);
    EXPECT_FALSE(NameTaken("option.cfg"));
    EXPECT_EQ(form->Settings.SerialMode, 0);
    EXPECT_EQ(form->SerialCounter, 0u);
    form->Show();
    Flush();

    // Damaged while the window runs: START takes no number from it and leaves it as it is.
    form->Settings.SerialMode = 1;
    write(cut);
    world->Sink.Clear();
    form->btnStart->Click();
    EXPECT_EQ(world->Sink.Texts(), std::vector<std::string>{cutWhy + "; it is kept as it is and not written over.\n" +
                                                            kSerialsNotSaved});
    EXPECT_FALSE(form->AnyRunning());
    EXPECT_EQ(ReadFileBytes("option.cfg", kOptionSettingsSize + 1), cut);
    form->Free();
    form = nullptr;
    EXPECT_EQ(ReadFileBytes("option.cfg", kOptionSettingsSize + 1), cut);

    // The next start keeps it beside the first one.
    world->Sink.Clear();
    form = new TfmMain(nullptr);
    EXPECT_EQ(world->Sink.Texts(),
              std::vector<std::string>{cutWhy + ".\nIt is kept as " + work + "/option.cfg.rejected.1" + told});
    EXPECT_EQ(ReadFileBytes("option.cfg.rejected", kOptionSettingsSize + 1), sizeWord);
    EXPECT_EQ(ReadFileBytes("option.cfg.rejected.1", kOptionSettingsSize + 1), cut);
    form->Free();
    form = nullptr;
    EXPECT_EQ(SettingsFile().size(), kOptionSettingsSize);   // the defaults, written at the exit

    // Linked to another working directory's file: the start-up ends, the file untouched.
    std::filesystem::remove("option.cfg");
    write(whole);
    std::filesystem::rename("option.cfg", "shared.cfg");
    ASSERT_EQ(::symlink("shared.cfg", "option.cfg"), 0);
    try {
        new TfmMain(nullptr);
        ADD_FAILURE() << "started on a linked option.cfg";
    } catch (const EFOpenError& e) {
        EXPECT_STREQ(e.what(), "Cannot open file option.cfg (a symbolic link)");
    }
    EXPECT_EQ(ReadFileBytes("shared.cfg", kOptionSettingsSize + 1), whole);

    // Rejected, and it cannot be kept under another name: the start-up ends, the file stays.
    std::filesystem::remove("option.cfg");
    write(sizeWord);
    ASSERT_EQ(::chmod(work.c_str(), 0555), 0);
    {
        testsupport::ScopedOperatorFileRights asOperator;
        ASSERT_TRUE(asOperator.Given());
        try {
            new TfmMain(nullptr);
            ADD_FAILURE() << "started over a rejected option.cfg it could not keep";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), sizeWhy + ".\nIt cannot be kept under another name: Stream write error " +
                                                 work + "/option.cfg (Permission denied).\nThe station does not start, "
                                                 "so that nothing writes over it.");
        }
    }
    ASSERT_EQ(::chmod(work.c_str(), 0700), 0);
    EXPECT_EQ(ReadFileBytes("option.cfg", kOptionSettingsSize + 1), sizeWord);
}

// The number of an Inc. serial number: its last eight hexadecimal digits.
uint32_t NumberOf(const char (&serial)[20])
{
    const std::string text = FieldText(serial);
    return text.size() < 8 ? 0xFFFFFFFFu : static_cast<uint32_t>(std::stoul(text.substr(text.size() - 8), nullptr, 16));
}

// Every number START hands out is behind the counter on the disk at the moment it is handed
// out, before the port's worker exists: a crash right then (a power cut) leaves option.cfg past
// it, so the next start never hands it out again. Where another program in the same working
// directory (mastrel-sim produce) moved the counter on the disk further meanwhile, START goes
// on from there.
TEST_F(MainWindow, EveryNumberStartHandsOutIsBehindTheCounterOnTheDisk)
{
    Open(3, 0);
    form->Settings.SerialMode = 1;   // Inc.
    SetFieldText(form->Settings.First11Code, "AB");
    std::vector<uint32_t> onDisk;   // the counter option.cfg held as each worker was made
    form->WorkerFactory = [&onDisk] {
        try {
            onDisk.push_back(CounterIn(SettingsFile()));
        } catch (const std::exception&) {
            onDisk.push_back(0);   // no option.cfg
        }
        return new IniFlashThrd(true);
    };
    std::filesystem::remove(WorkPath("option.cfg"));
    form->SerialCounter = 0x500;
    form->btnStart->Click();
    ASSERT_EQ(onDisk.size(), 3u);
    for (int p = 0; p < 3; p++) {
        ASSERT_TRUE(form->Running(p)) << p;
        EXPECT_EQ(NumberOf(form->Ports[p].SerialNo), 0x500u + static_cast<uint32_t>(p)) << p;
        EXPECT_GT(onDisk[static_cast<size_t>(p)], NumberOf(form->Ports[p].SerialNo)) << p;
    }
    ASSERT_TRUE(RunUntil([this] { return !form->AnyRunning() && form->btnStart->Enabled(); }));

    // Another program took numbers up to 0x1000 in this working directory.
    TOptionSettings stored = SavedOptions(form->Settings, 0x1000, false);
    const std::vector<uint8_t> moved = ImageOf(stored);
    WriteFileReplacing(WorkPath("option.cfg"), moved.data(), moved.size());
    ASSERT_LT(form->SerialCounter, 0x1000u);
    onDisk.clear();
    StartAndFinish();
    for (int p = 0; p < 3; p++) {
        EXPECT_EQ(FieldText(form->Ports[p].SerialNo), "000000AB0000100" + std::to_string(p)) << p;
        EXPECT_GT(onDisk[static_cast<size_t>(p)], NumberOf(form->Ports[p].SerialNo)) << p;
    }
    EXPECT_EQ(form->SerialCounter, 0x1003u);
    EXPECT_EQ(CounterIn(SettingsFile()), 0x1003u);
    EXPECT_TRUE(world->Sink.Texts().empty());
}

// Another program in the working directory (mastrel-sim produce) took numbers since the window
// read option.cfg. OPTION's OK and the exit write the window's settings, and the counter on the
// disk stays where that program left it (before, the window's older counter was written back,
// and the next start handed those numbers out again). A counter the operator sets in OPTION is
// written as set.
TEST_F(MainWindow, NeitherOptionNorTheExitMovesTheCounterOnTheDiskBack)
{
    Open(1);
    ScriptedOptions dialog;
    form->OptionDialog = &dialog;
    form->Settings.SerialMode = 1;   // Inc.
    auto anotherProgramTookUpTo = [this](uint32_t counter) {
        const std::vector<uint8_t> moved = ImageOf(SavedOptions(form->Settings, counter, false));
        WriteFileReplacing(WorkPath("option.cfg"), moved.data(), moved.size());
    };
    const uint32_t own = form->SerialCounter;
    anotherProgramTookUpTo(own + 0x100);
    dialog.Result = form->Settings;
    SetFieldText(dialog.Result.VolumeLabel, "LINE 6");
    form->btnOption->Click();
    EXPECT_EQ(CounterIn(SettingsFile()), own + 0x100);
    EXPECT_EQ(form->SerialCounter, own + 0x100);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&SettingsFile()[93])), "LINE 6");

    dialog.Result = form->Settings;
    dialog.Result.StartValue = 5;
    dialog.SerialChanged = true;
    form->btnOption->Click();
    EXPECT_EQ(CounterIn(SettingsFile()), 5u);
    EXPECT_EQ(form->SerialCounter, 5u);

    anotherProgramTookUpTo(0x2000);
    form->Free();
    form = nullptr;
    EXPECT_EQ(CounterIn(SettingsFile()), 0x2000u);
    EXPECT_TRUE(world->Sink.Texts().empty());
}

// An image that is no whole ISO 9660 volume is refused as a missing one is: one message that
// names it and says why, before any port starts, so no device hears a command and option.cfg
// stays as it was. A sound image starts every port.
TEST_F(MainWindow, StartRefusesAnImageThatIsNoWholeIsoVolumeBeforeAnyPort)
{
    Open(2, 0);
    form->Settings.SerialMode = 1;   // a started port puts the counter in option.cfg
    form->Settings.CdromAutorun = 1;
    SetFieldText(form->Settings.CdromFile, "image.iso");
    const std::vector<uint8_t> settings = ImageOf(SavedOptions(form->Settings, form->SerialCounter, Bus16Flash != 0));
    WriteFileReplacing(WorkPath("option.cfg"), settings.data(), settings.size());
    const uint32_t counter = form->SerialCounter;
    const std::vector<uint8_t> sound = testsupport::MakeIsoImage("sound.iso", std::vector<uint8_t>(5000, 0x33));
    std::vector<uint8_t> random(sound.size());
    std::mt19937 bytes(7);
    for (uint8_t& b : random)
        b = static_cast<uint8_t>(bytes());
    const std::vector<uint8_t> cut(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(sound.size() / 2));
    struct Case {
        const char* What;
        std::optional<std::vector<uint8_t>> Image;   // none: no file
        std::string Message;
    };
    const Case cases[] = {
        {"missing", std::nullopt, "Cannot open file image.iso (No such file or directory)"},
        {"empty", std::vector<uint8_t>{}, "ISO image image.iso is empty."},
        {"random bytes", random, "ISO image image.iso has no ISO 9660 volume descriptor at byte 32768."},
        {"cut short", cut,
         "ISO image image.iso is shorter than its volume: " + std::to_string(cut.size()) + " of " +
             std::to_string(sound.size()) + " bytes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        std::filesystem::remove("image.iso");
        if (c.Image)
            WriteFileReplacing("image.iso", c.Image->data(), c.Image->size());
        const uint64_t heard[2] = {CommandsHeard(*world, 0), CommandsHeard(*world, 1)};
        world->Sink.Clear();
        form->btnStart->Click();
        EXPECT_EQ(world->Sink.Texts(), std::vector<std::string>{c.Message});
        EXPECT_EQ(CdromImage, nullptr);
        EXPECT_FALSE(form->AnyRunning());
        EXPECT_TRUE(form->btnStart->Enabled());
        for (int p = 0; p < 2; p++) {
            EXPECT_EQ(Color(p), clGray) << p;
            EXPECT_EQ(Caption(p), "Stop") << p;
            EXPECT_EQ(form->PortGauges[p]->Progress(), 0) << p;
            EXPECT_EQ(CommandsHeard(*world, 2 - 1 - p), heard[2 - 1 - p]) << p;
        }
        EXPECT_EQ(form->SerialCounter, counter);
        EXPECT_EQ(SettingsFile(), settings);
    }

    WriteFileReplacing("image.iso", sound.data(), sound.size());
    world->Sink.Clear();
    StartAndFinish();
    EXPECT_TRUE(world->Sink.Texts().empty());
    ASSERT_NE(CdromImage, nullptr);
    EXPECT_EQ(CdromImage->GetSize(), static_cast<int64_t>(sound.size()));
    for (int p = 0; p < 2; p++) {
        EXPECT_EQ(Caption(p), "Pass") << p;
        EXPECT_EQ(Color(p), clBlue) << p;
    }
    EXPECT_EQ(CounterIn(SettingsFile()), counter + 2);
}

// Twelve preload files on the list: START first says which two are not written and why, then
// the ports run with the first ten.
TEST_F(MainWindow, StartNamesThePreloadFilesPastTheTenthBeforeTheRun)
{
    Open(1, 4);
    form->Settings.PreloadCount = 12;
    for (int i = 0; i < 12; i++) {
        const std::string name = "p" + std::to_string(i) + ".txt";
        WriteFileReplacing(name, reinterpret_cast<const uint8_t*>(name.data()), name.size());
        SetFieldText(form->Settings.PreloadNames[i], name);
    }
    world->Sink.Clear();
    StartAndFinish();
    EXPECT_EQ(world->Sink.Texts(),
              std::vector<std::string>{"A disk takes at most ten preload files: the first ten of the list are "
                                       "written, and these are not: p10.txt, p11.txt. Take them off the list in "
                                       "OPTION, or put them in place of others, to have them written."});
    EXPECT_EQ(PreloadCount.load(), 10);
    EXPECT_EQ(Caption(0), "Pass");
}

TEST_F(MainWindow, OptionsOkPutsTheSettingsOnTheDisk)
{
    Open(1);
    ScriptedOptions dialog;
    form->OptionDialog = &dialog;
    std::filesystem::remove(WorkPath("option.cfg"));
    dialog.Result = form->Settings;
    SetFieldText(dialog.Result.VolumeLabel, "LINE 4");
    dialog.Result.FixChannel = 1;
    dialog.Result.AdvancedUnlock = 1;
    dialog.Result.StartValue = 0x77;
    dialog.SerialChanged = true;

    // Cancel writes nothing.
    dialog.Ok = false;
    form->btnOption->Click();
    EXPECT_FALSE(std::filesystem::exists(WorkPath("option.cfg")));

    dialog.Ok = true;
    form->btnOption->Click();
    const std::vector<uint8_t> file = SettingsFile();
    EXPECT_EQ(file, ImageOf(SavedOptions(form->Settings, form->SerialCounter, Bus16Flash != 0)));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[93])), "LINE 4");
    EXPECT_EQ(file[8633], 0);   // as the exit stores them
    EXPECT_EQ(file[541], 0);
    // In force until the program ends, as before.
    EXPECT_EQ(form->Settings.FixChannel, 1);
    EXPECT_EQ(form->Settings.AdvancedUnlock, 1);

    // OK without a change writes too (the counter moves on with every arrival).
    std::filesystem::remove(WorkPath("option.cfg"));
    dialog.Result = form->Settings;
    dialog.Changed = false;
    form->btnOption->Click();
    EXPECT_EQ(CounterIn(SettingsFile()), form->SerialCounter);

    // A file that cannot be written is reported; the settings stay in force.
    std::filesystem::remove(WorkPath("option.cfg"));
    std::filesystem::create_directories(WorkPath("option.cfg") + "/inside");
    world->Sink.Clear();
    dialog.Changed = true;
    SetFieldText(dialog.Result.VolumeLabel, "LINE 5");
    form->btnOption->Click();
    EXPECT_EQ(world->Sink.Texts(),
              std::vector<std::string>{"Stream write error " + WorkPath("option.cfg") + " (Is a directory)"});
    EXPECT_EQ(FieldText(form->Settings.VolumeLabel), "LINE 5");
    std::filesystem::remove_all(WorkPath("option.cfg"));
}

// ---- The periphery: status panels, the run timer, Eject All, Clear, "SanDisk Flash" ---------

// A running one-chip-enable port's text after a tick: its identity up to its last ")", then
// the counts.
std::string Counted(char letter, const char* chip, const char* counts)
{
    const std::string identity = Identity(letter, chip, 1);
    return identity.substr(0, identity.rfind(')') + 1) + counts;
}

// The seconds of "mm:ss" (-1 without a colon).
int Seconds(const std::string& text)
{
    const size_t colon = text.find(':');
    return colon == std::string::npos ? -1 : std::stoi(text.substr(0, colon)) * 60 + std::stoi(text.substr(colon + 1));
}

TEST_F(MainWindow, ThePanelsAndTheRunTimerThroughARunAcrossMidnight)
{
    Open(2, 1);
    EXPECT_EQ(form->edSN->Caption(), "Auto Serial No.");
    EXPECT_EQ(form->edFormat->Caption(), "Normal Flash: Scan (Level 4) (Ecc 1)");
    // The part of the kit's table has the single-plane cache program.
    EXPECT_EQ(form->edFunction->Caption(), " (Single Plane CacheProg) ");
    EXPECT_EQ(form->edVersion->Caption(), "");

    world->Clock.SetNow({2026, 12, 31, 23, 59, 40, 0});
    form->btnStart->Click();
    ASSERT_TRUE(form->Running(0));
    // The workers wait with their first report; the pauses they took before it count as
    // run time, which is why the times below are bounds.
    world->Clock.Advance(45000);
    world->Clock.SetNow({2027, 1, 1, 0, 0, 25, 0});
    form->Timer1Timer(nullptr);
    const int first = Seconds(form->edTotalTime->Caption());
    EXPECT_GE(first, 45) << form->edTotalTime->Caption();
    EXPECT_LT(first, 60) << form->edTotalTime->Caption();
    for (int p = 0; p < 2; p++) {
        // The identity text, then the live counts: no bad block yet of 1024.
        EXPECT_EQ(Text(p), Counted(LetterAt(p), Chip(p), " 0/1024")) << p;
        EXPECT_EQ(Color(p), clWhite) << p;
    }
    // The wall clock is set back an hour, then three hours pass: the time only goes on.
    world->Clock.SetNow({2026, 12, 31, 23, 0, 25, 0});
    world->Clock.Advance(3 * 3600 * 1000);
    form->Timer1Timer(nullptr);
    EXPECT_EQ(Seconds(form->edTotalTime->Caption()), first + 3 * 3600) << form->edTotalTime->Caption();
    EXPECT_EQ(form->edTotalTime->Caption().rfind("180:", 0), 0u) << form->edTotalTime->Caption();
    EXPECT_EQ(Text(0), Counted(LetterAt(0), Chip(0), " 0/1024"));
    EXPECT_EQ(Color(0), clGray);

    ASSERT_TRUE(RunUntil([this] { return !form->AnyRunning() && form->btnStart->Enabled(); }));
    EXPECT_EQ(Color(0), clBlue);
    // The last time stays after the run until a removal handling.
    EXPECT_GE(Seconds(form->edTotalTime->Caption()), first + 3 * 3600);
    // Each device's LED shows its pass (the settings' defaults: idle off, busy 2 Hz).
    for (int p = 0; p < 2; p++) {
        const std::string name = StationWorld::Name(count - 1 - p);
        EXPECT_EQ(world->Dir().Open(name)->Led().Text(), p == 0 ? "pass (idle off, busy rate 19)" : "pass") << p;
    }
    form->UsbRemoved(nullptr);
    EXPECT_EQ(form->edTotalTime->Caption(), "");
}

TEST_F(MainWindow, EjectAllRemovesTheMappedDevicesInOrderAndEmptiesThePorts)
{
    Open(3);
    ASSERT_EQ(form->DeviceCount, 3);
    // Plugged in while the window is busy, so it maps neither: one of another USB ID, which
    // is listed first, and one of the controller's, which is listed after the mapped three.
    sim::DeviceConfig alien = stationtest::Device("alien", sim::Revision::C, 1, {});
    alien.Usb = {0x9E4B, 0x0105, 0x0100};
    world->Dir().CreateDevice(alien);
    world->Dir().Plug("alien", 'K');
    world->Dir().CreateDevice(stationtest::Device("late", sim::Revision::C, 1, {}));
    world->Dir().Plug("late", 'L');
    form->btnEjectAll->Click();
    std::vector<std::string> plugged;
    for (const sim::DriveEntry& e : world->Dir().Drives())
        plugged.push_back(e.Device);
    EXPECT_EQ(plugged, (std::vector<std::string>{"alien", "late"}));
    for (int p = 0; p < 3; p++) {
        EXPECT_EQ(Color(p), clWhite) << p;
        EXPECT_EQ(Text(p), "") << p;
        EXPECT_EQ(form->DriveList[p], "") << p;
    }
    EXPECT_EQ(form->DeviceCount, 0);
    for (TControl* c : std::initializer_list<TControl*>{form->btnStart, form->btnQuit, form->btnOption,
                                                          form->btnDataCompare, form->btnRefresh, form->btnEjectAll})
        EXPECT_TRUE(c->Enabled()) << c->Name();
    EXPECT_FALSE(form->btnClear->Enabled());
    // The two left connected arrive as usual.
    ASSERT_TRUE(RunUntil([this] { return form->DeviceCount == 2; }));
}

// The simulator's drives whose eject service refuses every removal, saying why, as the Linux
// service does when neither the removal nor the disk service's power-off is allowed.
class RefusingEject : public platform::ForwardingDriveBackend, public platform::IEjectService {
public:
    explicit RefusingEject(platform::IDriveBackend& inner) : ForwardingDriveBackend(inner) {}
    platform::IEjectService* Eject() override { return this; }
    bool PresentDevices(std::vector<platform::UsbDevice>& devices) override { return inner_.Eject()->PresentDevices(devices); }
    bool HoldForRemoval(const platform::UsbDevice& device, platform::RemovalHold& hold) override
    {
        return inner_.Eject()->HoldForRemoval(device, hold);
    }
    bool RemoveDevice(const platform::UsbDevice&) override
    {
        ++Asked;
        SetLastError(13);
        return false;
    }
    std::string LastRefusal() const override { return "writing remove failed (Permission denied), and UDisks2 said no"; }
    int Asked = 0;
};

// Without the right to remove a device, Eject All says so once, with why, and the ports stay.
TEST_F(MainWindow, EjectAllWithoutTheRightSaysWhyOnce)
{
    Open(2);
    RefusingEject refusing(platform::Drives());
    platform::ScopedDriveBackend useRefusing(refusing);
    platform::RecordingMessageSink messages;
    platform::ScopedMessageSink useSink(messages);
    form->btnEjectAll->Click();
    EXPECT_EQ(refusing.Asked, 1);
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Eject All could not remove a device: writing remove failed "
                                                         "(Permission denied), and UDisks2 said no."});
    EXPECT_EQ(form->DeviceCount, 2);   // both still there after the removal handling
    EXPECT_NE(form->DriveList[0], "");
    EXPECT_NE(form->DriveList[1], "");
    EXPECT_TRUE(form->btnEjectAll->Enabled());
}

TEST_F(MainWindow, ClearRunsTheRemovalHandlingOnceAndDisablesItself)
{
    Open(2, 0);
    form->UsbComponent()->OnUSBRemove = nullptr;
    form->btnDataCompare->Click();   // the compare program is missing: its message, then Clear
    ASSERT_TRUE(form->btnClear->Enabled());
    world->Dir().Unplug(LetterAt(1));
    EXPECT_EQ(Color(1), clGray);
    form->btnClear->Click();
    EXPECT_EQ(Color(1), clWhite);
    EXPECT_EQ(Text(1), "");
    EXPECT_EQ(Color(0), clGray);
    EXPECT_EQ(form->DeviceCount, 1);
    EXPECT_FALSE(form->btnClear->Enabled());
}

TEST_F(MainWindow, TheFlashMakerBoxIdentifiesEveryPortAgain)
{
    Open(0);
    world->Dir().CreateDevice(stationtest::Device("wideB", sim::Revision::B, 2, {}));
    world->Dir().Plug("wideB", 'D');
    world->Dir().CreateDevice(stationtest::Device("wideC", sim::Revision::C, 2, {}));
    world->Dir().Plug("wideC", 'E');
    ASSERT_TRUE(RunUntil([this] { return form->DeviceCount == 2 && Color(0) == clGray && Color(1) == clGray; }));
    const int b = Text(0)[0] == 'D' ? 0 : 1, c = 1 - b;
    EXPECT_EQ(Text(b), Identity('D', "B", 2));
    // Ticked: a revision-B device uses its first chip enable only.
    form->cbBCodeSupSanDisk->SetChecked(true);
    EXPECT_EQ(SanDiskFlash.load(), 1);
    EXPECT_EQ(Text(b), Identity('D', "B", 1));
    EXPECT_EQ(form->Ports[b].CeCount, 1);
    EXPECT_EQ(Text(c), Identity('E', "C", 2));
    EXPECT_EQ(Color(b), clGray);
    form->cbBCodeSupSanDisk->SetChecked(false);
    EXPECT_EQ(SanDiskFlash.load(), 0);
    EXPECT_EQ(Text(b), Identity('D', "B", 2));
    EXPECT_EQ(form->Ports[b].CeCount, 2);
}

} // namespace
