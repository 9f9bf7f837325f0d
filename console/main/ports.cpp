// Arrival, removal, REFRESH and the port display of the main window. Everything here works
// on idle ports only: a running port's record, text, colour and drive-list slot belong to
// its run until its final report.
#include <cstring>

#include "console/main/main_form.h"
#include "console/station/identify.h"
#include "console/station/port_prep.h"
#include "console/station/port_texts.h"
#include "console/texts/station_texts.h"
#include "device/detect_flash.h"
#include "engine/shared_state.h"
#include "platform/clock.h"
#include "platform/lasterror.h"
#include "workdir/vendor_cfg.h"

void TfmMain::SetPortState(int port, TPortState state)
{
    States[port] = state;
    PortShapes[port]->Brush()->SetColor(PortStateColor(state));
}

void TfmMain::ClearPort(int port)
{
    SetPortState(port, TPortState::Empty);
    Ports[port].Ready = 0;
    FHeldElsewhere[port] = false;
    PortGauges[port]->SetProgress(0);
    PortTexts[port]->SetText("");
    PortButtons[port]->SetCaption(Texts().Stop);
}

void TfmMain::PreparePort(int port) { PreparePortRecord(Ports[port], Settings, SerialCounter); }

bool TfmMain::ScanDrives()
{
    if (ForceRemap == 1)
        return true;
    if (DriveList.empty())
        DriveList.assign(kPortCount, std::string());
    return AddNewDevices(DriveList);
}

void TfmMain::IdentifyPortAt(int port)
{
    const TIdentifyOutcome outcome = IdentifyPort(static_cast<uint8_t>(port), DriveList[port], Brand, Ports[port]);
    FHeldElsewhere[port] = outcome.InUse;
    PortTexts[port]->SetText(outcome.Text);
    SetPortState(port, outcome.State);
}

void TfmMain::ShowPortInfo(int port)
{
    bool ready = false;
    PortTexts[port]->SetText(PortInfoText(DriveList[port], Brand, Ports[port], ready));
    Ports[port].Ready = ready ? 1 : 0;
}

// The flags compare the ports that hold a device, by their state (never by a colour that
// may be mid-blink), each with the previous such port.
void TfmMain::ComputeFamilyFlags()
{
    SameFamily = 1;
    int previous = -1;
    for (int p = 0; p < kPortCount; p++) {
        if (States[p] == TPortState::Empty)
            continue;
        if (previous >= 0 && Ports[p].FamilyFlag != Ports[previous].FamilyFlag) {
            SameFamily = 0;
            break;
        }
        previous = p;
    }
}

void TfmMain::ComputeMixedFlash()
{
    uint8_t mixed = 0;
    int previous = -1;
    for (int p = 0; p < kPortCount && mixed == 0; p++) {
        if (States[p] == TPortState::Empty)
            continue;
        if (previous >= 0 && std::memcmp(Ports[p].FlashId, Ports[previous].FlashId, 4) != 0)
            mixed = 1;
        previous = p;
    }
    MixedFlash = mixed;
}

void TfmMain::UsbArrival(TComponentUSB*)
{
    for (int p = 0; p < kPortCount; p++)
        if (!FRunning[p])
            PreparePort(p);
    if (CompareMode != 0) {
        RefreshArrival();
        return;
    }
    if (ScanDrives() || ForceRescan == 1) {
        for (int p = 0; p < kPortCount; p++) {
            if (FRunning[p])
                continue;
            Ports[p].DiskSizeMB = 0xFFFF;
            if (Ports[p].Ready == 0 && !DriveList[p].empty()) {
                IdentifyPortAt(p);
                // Each port shows its identity as soon as it has one (the window paints; no
                // input or other handler runs).
                Update();
            }
        }
    }
    ForceRescan = 0;
    DeviceCount = 0;
    for (const std::string& entry : DriveList)
        DeviceCount += entry.empty() ? 0 : 1;
    ComputeFamilyFlags();
    ComputeMixedFlash();
    UpdateStatusPanels();
}

void TfmMain::RefreshPorts()
{
    for (int p = 0; p < kPortCount; p++) {
        if (FRunning[p] || Ports[p].Ready != 1)
            continue;
        PreparePort(p);
        if (Ports[p].DetectedCeCount != 0xFF)
            Ports[p].CeCount = Ports[p].DetectedCeCount;
        ShowPortInfo(p);
    }
}

void TfmMain::RescanPorts()
{
    for (int p = 0; p < kPortCount; p++)
        if (!FRunning[p])
            Ports[p].Ready = 0;
    UsbArrival(nullptr);
    ForceRemap = 0;
}

// Device access empties the slots of drives that are gone; a running port keeps its slot
// (its device path stays, so no other device is put there) and is marked lost, so that its
// result is shown without a drive letter and nothing is sent to whatever takes the letter.
bool TfmMain::RemoveLost()
{
    const TDriveList before = DriveList;
    RemoveLostDevices(DriveList);
    bool anyEmpty = false;
    for (int p = 0; p < kPortCount; p++) {
        if (FRunning[p] && DriveList[p].empty() && !before[p].empty()) {
            DriveList[p] = before[p];
            FLost[p] = true;
        }
        anyEmpty |= DriveList[p].empty();
    }
    return anyEmpty;
}

void TfmMain::UsbRemoved(TComponentUSB*)
{
    if (DriveList.empty())
        return;
    RemovePending++;
    Timer2->SetEnabled(true);
    if (RemoveBusy == 1)
        return;
    RemovalHandling();
}

// The removal handling from the point where it takes one pending event.
void TfmMain::RemovalHandling()
{
    RemoveBusy = 1;
    RemovePending--;
    if (RefreshMode == 2) {
        RefreshRemoval();
    } else if (RemoveLost()) {
        for (int p = 0; p < kPortCount; p++)
            if (!FRunning[p] && DriveList[p].empty())
                ClearPort(p);
        ComputeMixedFlash();
        UpdateStatusPanels();
    }
    DeviceCount = 0;
    for (const std::string& entry : DriveList)
        DeviceCount += entry.empty() ? 0 : 1;
    if (DeviceCount == 0 && RefreshMode == 2) {
        RefreshMode = 0;
        CompareMode = 0;
        btnRefresh->SetEnabled(true);
    }
    edTotalTime->SetCaption("");
    RemoveBusy = 0;
    if (RemovePending == 0)
        Timer2->SetEnabled(false);
}

void TfmMain::Timer2Timer(TObject*)
{
    if (RemoveBusy == 0 && RemovePending != 0)
        RemovalHandling();
}

void TfmMain::btnRefreshClick(TObject*)
{
    EnableRunControls(false);
    RefreshMode = 2;
    CompareMode = CompareModeRefresh;
    UsbArrival(nullptr);
    CompareMode = 0;
    EnableRunControls(true);
}

// REFRESH maps the devices this station produced, each onto the port of its slot. The drive
// list is rebuilt, except the slots of running ports, which stay with their runs.
void TfmMain::RefreshArrival()
{
    TDriveList kept(kPortCount);
    for (int p = 0; p < kPortCount; p++)
        if (FRunning[p] && p < static_cast<int>(DriveList.size()))
            kept[p] = DriveList[p];
    DriveList = kept;
    if (!ScanDrives())
        return;
    for (int n = 0; n < kPortCount; n++) {
        const std::string path = DriveList[n];
        if (path.empty() || FRunning[n])
            continue;
        // A device of this station's making answers the identification; REFRESH's device
        // scan took only drives whose identity is the one production gives.
        TPortRecord scratch(static_cast<uint8_t>(n));
        scratch.Settings = Settings;
        SetLastError(0);
        if (DetectFlash(path, scratch) == DetectNoFlash) {
            // A drive that another program holds, taken for its slot unasked: its port says so,
            // and the next REFRESH identifies it once it is free.
            if (DeviceInUse())
                ShowHeldAtRefresh(n);
            continue;
        }
        Sleep(500);
        CompareMap[n] = n;
        Ports[n].ChipRev = GetChipVersion(path);
        if (DetectFlash(path, Ports[n]) != DetectNoFlash) {
            PortTexts[n]->SetText(std::to_string(Ports[n].DiskSizeMB) + Texts().Megabytes + ", " +
                                  Texts().MappingDeviceLetter + path);
            SetPortState(n, TPortState::Passed);
            PortGauges[n]->SetProgress(0);
            Update();
        }
    }
}

void TfmMain::ShowHeldAtRefresh(int port)
{
    CompareMap[port] = port;
    Ports[port].Ready = 0;
    FHeldElsewhere[port] = true;
    PortTexts[port]->SetText(TextHead(DriveList[port]) + Texts().DeviceInUse);
    SetPortState(port, TPortState::Unusable);
    PortGauges[port]->SetProgress(0);
    Update();
}

void TfmMain::RefreshRemoval()
{
    CompareMode = CompareModeRefresh;
    if (RemoveLost()) {
        for (int n = 0; n < kPortCount; n++) {
            const int32_t p = CompareMap[n];
            if (!DriveList[n].empty() || p < 0 || p >= kPortCount || FRunning[p])
                continue;
            ClearPort(p);
            CompareMap[n] = kPortCount;
        }
    }
    UsbArrival(nullptr);
}
