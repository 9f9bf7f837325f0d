// START, the Stop buttons, the progress handler and the run timer of the main window.
#include <algorithm>
#include <exception>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "console/main/main_form.h"
#include "console/station/port_prep.h"
#include "console/station/port_run.h"
#include "console/station/port_texts.h"
#include "console/station/shared_files.h"
#include "console/station/start_images.h"
#include "console/station/status_panels.h"
#include "console/texts/station_texts.h"
#include "device/flash_params.h"
#include "engine/ini_flash_thrd.h"
#include "engine/shared_state.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "records/saved_serial_counter.h"

namespace {

// START counts as busy until it returns, also while it waits in a message box.
class BusyFlag {
public:
    explicit BusyFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~BusyFlag() { flag_ = false; }
    BusyFlag(const BusyFlag&) = delete;
    BusyFlag& operator=(const BusyFlag&) = delete;

private:
    bool& flag_;
};

// option.cfg could not take the serial counter: which file and why, and that no port started,
// each a sentence of its own.
void ShowSerialsNotSaved(const std::exception& e)
{
    std::string why = e.what();
    if (!why.empty() && why.back() != '.' && why.back() != '!' && why.back() != '?')
        why += '.';
    ShowMessage(why + "\n" + Texts().SerialsNotSaved);
}

} // namespace

// The controls START disables and the end of a run gives back. Clear is only ever disabled
// here: COMPARE alone enables it.
void TfmMain::EnableRunControls(bool enable)
{
    for (TControl* c : std::initializer_list<TControl*>{btnStart, btnQuit, btnOption, btnDataCompare, btnRefresh,
                                                          btnEjectAll, cbBCodeSupSanDisk})
        c->SetEnabled(enable);
    if (!enable)
        btnClear->SetEnabled(false);
}

void TfmMain::btnStartClick(TObject*)
{
    if (FStartBusy || AnyRunning())
        return;
    BusyFlag busy(FStartBusy);
    EnableRunControls(false);

    // Ready and finished ports are selected by their state; a port whose device is gone has
    // nothing to produce. A port whose device another program held at its last identification
    // is identified again too, and starts when that makes it ready.
    bool selected[kPortCount] = {};
    bool finished = false;
    for (int p = 0; p < kPortCount; p++) {
        if (DriveList.empty() || DriveList[p].empty())
            continue;
        const TPortState s = States[p];
        if (s == TPortState::Ready || s == TPortState::Passed || s == TPortState::Failed) {
            selected[p] = true;
            finished |= s != TPortState::Ready;
        } else if (FHeldElsewhere[p]) {
            finished = true;
        }
    }
    // With real devices no placeholder image of the kit goes out: refused by name, and START
    // ends, before any command reaches any device (the identification again of finished ports
    // included).
    auto placeholderRefused = [&](auto starts) {
        try {
            std::vector<const TPortRecord*> toStart;
            for (int p = 0; p < kPortCount; p++)
                if (starts(p))
                    toStart.push_back(&Ports[p]);
            RefusePlaceholderImages(Settings, toStart, MixedFlash != 0);
            return false;
        } catch (const std::exception& e) {
            ShowException(e);
            EnableRunControls(true);
            return true;
        }
    };
    if (placeholderRefused([&](int p) { return selected[p]; }))
        return;
    // A serial number from the counter goes out only once the counter past it is on the disk:
    // where option.cfg cannot be written, no port starts, and the operator is told which file
    // and why before any device hears a command (the identification again of finished ports
    // included).
    const bool fromCounter = SerialsFromCounter(Settings);
    const bool anyToStart = finished || std::find(std::begin(selected), std::end(selected), true) != std::end(selected);
    // A number cut to the 19 characters a device takes would be shared or not the one set: one
    // message, and no port starts.
    if (const std::string cut = SerialNumberCutText(Settings); anyToStart && !cut.empty()) {
        ShowMessage(cut + "\n" + Texts().NoPortStarted);
        EnableRunControls(true);
        return;
    }
    if (fromCounter && anyToStart) {
        try {
            CheckOptionsFileWritable();
        } catch (const std::exception& e) {
            ShowSerialsNotSaved(e);
            EnableRunControls(true);
            return;
        }
    }
    // Finished ports are identified again, whether or not a drive changed: a device swapped
    // after a run is never produced with the previous device's record.
    bool held[kPortCount] = {};
    if (finished) {
        ForceRescan = 1;
        RescanPorts();
        RefreshPorts();
        // A device that another program held at its identification is not started: its
        // identity is unknown (no firmware of its own could be chosen), and the other program
        // may still be at work on it.
        for (int p = 0; p < kPortCount; p++) {
            held[p] = selected[p] && FHeldElsewhere[p];
            if (held[p])
                Ports[p].Ready = 0;
        }
    }
    for (int p = 0; p < kPortCount; p++)
        if (selected[p] && !held[p])
            Ports[p].Ready = 1;
    // The identification again may have chosen other images: looked at once more, before any
    // port starts.
    if (finished && placeholderRefused([&](int p) {
            return Ports[p].Ready == 1 && !held[p] && !DriveList.empty() && !DriveList[p].empty();
        }))
        return;
    for (int p = 0; p < kPortCount; p++) {
        StopFlags[p] = 0;
        PortButtons[p]->SetCaption(Texts().Stop);
    }
    for (int p = 0; p < kPortCount; p++)
        if (held[p])
            ShowPortInUse(p);

    // Preload files past the tenth are never written: said before the run, by name.
    if (const std::string leftOut = PreloadLeftOutText(Settings); !leftOut.empty())
        ShowMessage(leftOut);
    int started = 0;
    try {
        OpenStartFiles(Settings);
        // The ports to start, and the serial numbers they will take: from the counter, all of
        // them put on the disk first (a port that then does not start leaves a gap, never a
        // number given twice). A counter that cannot be saved starts no port.
        std::vector<int> toStart;
        for (int p = 0; p < kPortCount; p++)
            if (Ports[p].Ready == 1 && !DriveList.empty() && !DriveList[p].empty())
                toStart.push_back(p);
        uint32_t next = SerialCounter;
        if (fromCounter && !toStart.empty()) {
            try {
                next = TakeSavedSerialNumbers(static_cast<uint32_t>(toStart.size()), SerialCounter, Settings,
                                              Bus16Flash != 0);
            } catch (const std::exception& e) {
                ShowSerialsNotSaved(e);
                toStart.clear();
            }
        }
        for (int p : toStart) {
            // A message box on the way lets the arrival handling in, which may have cleared it.
            if (Ports[p].Ready != 1 || DriveList.empty() || DriveList[p].empty())
                continue;
            IniFlashThrd* worker =
                StartPortWorker(static_cast<uint8_t>(p), Ports[p], DriveList[p], Settings, next, MixedFlash != 0,
                                [this](TObject* Sender) { ThreadProgress(Sender); }, WorkerFactory);
            if (worker == nullptr) {
                // Another program holds the device: it is left alone, its port fails and the
                // other ports run.
                ShowPortInUse(p);
                continue;
            }
            ShowPortInfo(p);
            PortThreads[p] = worker;
            FRunning[p] = true;
            FLost[p] = false;
            PortGauges[p]->SetMinValue(0);
            PortGauges[p]->SetMaxValue(100);
            PortGauges[p]->SetProgress(0);
            SetPortState(p, TPortState::Ready);
            try {
                worker->Resume();
            } catch (...) {
                FRunning[p] = false;
                PortThreads[p] = nullptr;
                CloseHandle(Ports[p].Device);
                Ports[p].Device = HANDLE::None();
                delete worker;
                throw;
            }
            started++;
            // The started port shows at once; its reports wait until START returns.
            Update();
        }
    } catch (const std::exception& e) {
        ShowException(e);
    }
    if (started > 0) {
        Timer1->SetEnabled(true);
        StartClock = MonotonicMs();
        Timer1->SetInterval(1000);
    }
    // Runs that ended while START waited in a message box end the whole run now.
    if (started == 0 || !AnyRunning())
        EnableRunControls(true);
    if (started > 0 && !AnyRunning())
        Timer1->SetEnabled(false);
}

void TfmMain::ShowPortInUse(int port)
{
    PortGauges[port]->SetProgress(0);
    PortButtons[port]->SetCaption(Texts().Fail);
    SetPortState(port, TPortState::Failed);
    PortTexts[port]->SetText(TextHead(DriveList[port]) + Texts().DeviceInUse);
    Update();
}

void TfmMain::StopClick(int port) { StopFlags[port] = 1; }

void TfmMain::ThreadProgress(TObject* Sender)
{
    auto* worker = dynamic_cast<IniFlashThrd*>(Sender);
    if (worker == nullptr || worker->PortRecord == nullptr)
        return;
    const int p = worker->PortRecord->PortNo;
    if (p < 0 || p >= kPortCount || PortThreads[p] != worker || !FRunning[p])
        return;
    const int32_t gauge = GaugeValue(worker->Progress);
    PortGauges[p]->SetProgress(gauge);
    if (gauge != 100)
        return;

    const TPortResult result = FinishPortRun(worker, Ports[p]);
    PortThreads[p] = nullptr;
    if (FLost[p]) {
        // The device went away during the run: its slot is free now and the result is
        // shown without a letter.
        DriveList[p].clear();
        Ports[p].Ready = 0;
    }
    if (result.Passed) {
        SetPortState(p, TPortState::Passed);
        PortTexts[p]->SetText(TextHead(DriveList[p]) + result.Text);
        PortButtons[p]->SetCaption(Texts().Pass);
        if (result.Red)
            SetPortState(p, TPortState::Failed);
    } else {
        PortButtons[p]->SetCaption(Texts().Fail);
        SetPortState(p, TPortState::Failed);
        PortTexts[p]->SetText(TextHead(DriveList[p]) + result.Text);
    }
    SetResultLed(p);
    FRunning[p] = false;
    FLost[p] = false;
    if (!AnyRunning() && !FStartBusy)
        EndOfRun();
}

void TfmMain::EndOfRun()
{
    Sleep(500);
    EnableRunControls(true);
    Timer1->SetEnabled(false);
}

void TfmMain::Timer1Timer(TObject*)
{
    edTotalTime->SetCaption(ElapsedTimeText(MonotonicMs() - StartClock));
    for (int p = 0; p < kPortCount; p++) {
        if (!FRunning[p])
            continue;
        PortTexts[p]->SetText(RunningPortText(PortTexts[p]->Text(), Ports[p]));
        // The blink is the display's alone: the port's state stays.
        TShape* shape = PortShapes[p];
        shape->Brush()->SetColor(shape->Brush()->Color() == clGray ? clWhite : clGray);
    }
}
