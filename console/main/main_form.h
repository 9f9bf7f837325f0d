// TfmMain, Mastrel's main window: sixteen ports side by side (number, state shape, gauge,
// text, Stop button), the status panels, START, OPTION and QUIT, and below the visible area
// the data-compare group. It keeps the ports in step with the devices plugged in, starts
// one worker per ready port and shows each port's result.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "console/main/option_dialog.h"
#include "console/station/port_run.h"
#include "console/station/port_state.h"
#include "device/comp_usb.h"
#include "device/discovery.h"
#include "platform/forms/extctrls.h"
#include "platform/forms/forms.h"
#include "platform/forms/gauges.h"
#include "platform/forms/stdctrls.h"
#include "records/option_settings.h"
#include "records/port_record.h"

class IniFlashThrd;
class TfmMain;

// What an edition of the program adds to the main window: a hook that runs last in the
// constructor, after the settings were loaded, to set the edition's own captions, fonts and
// widths over the design. The program's main file sets it before the forms are made.
struct TMainFormEdition {
    std::function<void(TfmMain&)> Hook;
};
extern TMainFormEdition MainFormEdition;

// 1 when every port with a device carries the same family flag: the options dialog offers
// the CD-ROM autorun option only then.
extern uint8_t SameFamily;

// The shape colour of each port state.
TColor PortStateColor(TPortState state);

class TfmMain : public TForm {
public:
    explicit TfmMain(TComponent* AOwner);
    ~TfmMain() override;

    // ---- Controls -----------------------------------------------------------------
    TLabel* PortLabels[kPortCount];
    TShape* PortShapes[kPortCount];
    TCGauge* PortGauges[kPortCount];
    TEdit* PortTexts[kPortCount];
    TButton* PortButtons[kPortCount];
    TLabel* Label11;   // "Version:" (hidden)
    TLabel* Label12;   // "Serial NO:"
    TLabel* Label13;   // "Format:"
    TLabel* Label22;   // "Function:"
    TLabel* Label23;   // "Total Time:"
    TPanel* edSN;
    TPanel* edFormat;
    TPanel* edFunction;
    TPanel* edTotalTime;
    TPanel* edVersion;   // hidden
    TButton* btnStart;
    TButton* btnOption;
    TButton* btnQuit;
    TCheckBox* cbBCodeSupSanDisk;
    TLabel* lbVersion;
    TGroupBox* GroupBox1;
    TButton* btnRefresh;
    TButton* btnDataCompare;
    TButton* btnEjectAll;
    TButton* btnClear;
    TCheckBox* cbHalfCap;             // hidden
    TEdit* edAdlConf;                 // hidden
    TEdit* edNoiseCount;              // hidden
    TLabel* lbAdlConf;                // hidden
    TLabel* lbNoiseCount;             // hidden
    TCheckBox* cbByPassSetEccErrBlk;  // hidden
    TTimer* Timer1;   // the run timer
    TTimer* Timer2;   // the removal retry

    // ---- State --------------------------------------------------------------------
    TDriveList DriveList;          // empty until the first drive scan, then 16 entries
    TPortRecord Ports[kPortCount];
    TPortState States[kPortCount];
    TOptionSettings Settings;
    uint32_t SerialCounter = 0;
    uint8_t DeviceCount = 0;
    uint8_t ForceRemap = 0;
    uint8_t ForceRescan = 0;
    uint8_t RefreshMode = 0;
    uint8_t RemovePending = 0;
    uint8_t RemoveBusy = 0;
    int32_t CompareMap[kPortCount];
    IniFlashThrd* PortThreads[kPortCount] = {};
    // The monotonic clock's milliseconds at START (MonotonicMs): the run timer never steps
    // with the wall clock or wraps.
    uint64_t StartClock = 0;
    // The options dialog OPTION shows; none: OPTION only closes the ISO image.
    IOptionDialog* OptionDialog = nullptr;
    // Makes the workers START creates (none: IniFlashThrd itself); a test may make its own.
    TWorkerFactory WorkerFactory;

    // A port is running from the creation of its worker to its final report; its slot of
    // the drive list stays occupied until then.
    bool Running(int port) const { return FRunning[port]; }
    bool AnyRunning() const;
    // The device of a running port went away during its run.
    bool Lost(int port) const { return FLost[port]; }
    // START is between its first and last step (it may wait in a message box).
    bool StartBusy() const { return FStartBusy; }
    TComponentUSB* UsbComponent() const { return FUsb.get(); }

    // ---- Handlers -----------------------------------------------------------------
    void FormShow(TObject* Sender);
    void FormDestroy(TObject* Sender);
    void FormCloseQuery(TObject* Sender, bool& CanClose);
    void btnOptionClick(TObject* Sender);
    void btnQuitClick(TObject* Sender);
    void UsbArrival(TComponentUSB* Sender);
    void UsbRemoved(TComponentUSB* Sender);
    void Timer2Timer(TObject* Sender);
    void btnRefreshClick(TObject* Sender);
    void btnStartClick(TObject* Sender);
    void StopClick(int port);
    void ThreadProgress(TObject* Sender);
    void Timer1Timer(TObject* Sender);
    void btnDataCompareClick(TObject* Sender);
    void btnEjectAllClick(TObject* Sender);
    void btnClearClick(TObject* Sender);
    void cbBCodeSupSanDiskClick(TObject* Sender);

    // ---- Port work ----------------------------------------------------------------
    void PreparePort(int port);
    bool ScanDrives();
    void IdentifyPortAt(int port);
    void ShowPortInfo(int port);
    void RefreshPorts();
    void RescanPorts();
    void UpdateStatusPanels();
    // The result LED of a port whose run has just ended, on the device that ran (through the
    // run's own handle, which it closes); a device lost during its run gets nothing.
    void SetResultLed(int port);

private:
    void BuildDesign();
    void CollectPortControls();
    void SetPortState(int port, TPortState state);
    void ClearPort(int port);
    void ComputeFamilyFlags();
    void ComputeMixedFlash();
    void RemovalHandling();
    void RefreshArrival();
    void RefreshRemoval();
    // REFRESH met a drive that another program holds: its port says the device is in use.
    void ShowHeldAtRefresh(int port);
    bool RemoveLost();
    void EnableRunControls(bool enable);
    // START leaves the port's device to the other program that holds it: Fail, red, the text
    // that says so.
    void ShowPortInUse(int port);
    void EndOfRun();
    void SaveSettingsReporting();
    // Writes option.cfg as the exit would (the settings in force stay as they are), never
    // moving the counter on the disk back unless `counterSet` (the operator set it in OPTION).
    // Raises the file error.
    void WriteSettingsFile(bool counterSet);

    std::unique_ptr<TComponentUSB> FUsb;
    bool FRunning[kPortCount] = {};
    bool FLost[kPortCount] = {};
    // The port's last identification found its device held by another program.
    bool FHeldElsewhere[kPortCount] = {};
    bool FStartBusy = false;
};

extern TfmMain* fmMain;
