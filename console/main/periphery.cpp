// The status panels, the result LEDs, COMPARE, Eject All, Clear and the "SanDisk Flash" check
// box of the main window.
#include "console/main/main_form.h"
#include "console/station/data_compare.h"
#include "console/station/eject.h"
#include "console/station/result_led.h"
#include "console/station/status_panels.h"
#include "device/flash_params.h"
#include "engine/shared_state.h"
#include "platform/messages.h"

void TfmMain::UpdateStatusPanels()
{
    const uint8_t features[3] = {ActiveFeatures[0], ActiveFeatures[1], ActiveFeatures[2]};
    const TStatusPanels panels = StatusPanelTexts(Settings, MixedFlash == 1, features);
    edVersion->SetCaption("");
    edSN->SetCaption(panels.SerialMode);
    edFormat->SetCaption(panels.Format);
    edFunction->SetCaption(panels.Function);
}

// Pass is the blue state; a red port (a failed run, or a pass without a matching volume bin)
// shows the fail blinking.
void TfmMain::SetResultLed(int port)
{
    ProgramResultLed(Ports[port], States[port] == TPortState::Passed, Settings, FLost[port]);
}

void TfmMain::btnDataCompareClick(TObject*)
{
    for (int p = 0; p < kPortCount; p++)
        if (!FRunning[p] && Ports[p].Ready == 1 && !DriveList.empty())
            SetCompareTiming(Ports[p], DriveList[p]);
    RunDataCompare(Settings);
    btnClear->SetEnabled(true);
}

// Removes the mapped devices of the controller's own USB ID from the system (at most as many
// as are mapped) so that the operator can unplug them safely, then empties their ports.
void TfmMain::btnEjectAllClick(TObject*)
{
    EnableRunControls(false);
    // Without the right to remove a device (neither the system's removal nor the disk
    // service's power-off), the operator hears once why, and unplugs with care.
    std::string refusal;
    if (EjectDevices(kEjectHardwareIdPrefix, DeviceCount, &refusal))
        ShowMessage(refusal);
    UsbRemoved(nullptr);
    EnableRunControls(true);
}

void TfmMain::btnClearClick(TObject*)
{
    UsbRemoved(nullptr);
    btnClear->SetEnabled(false);
}

void TfmMain::cbBCodeSupSanDiskClick(TObject*)
{
    SanDiskFlash = cbBCodeSupSanDisk->Checked() ? 1 : 0;
    ForceRescan = 1;
    RescanPorts();
    RefreshPorts();
}
