/*
 * Builds and runs the station's main window: the constructor lays out every control in code, loads
 * the vendor settings, test programs, flash table and options, and hooks USB arrival and removal.
 * BuildDesign gives each control of a port row that port's number as its tag, and
 * CollectPortControls reads those tags back into the per-port arrays, so the two must stay in
 * step. FormShow paints the window before it identifies the devices already plugged in, and
 * closing is refused while a port runs or START is busy. OPTION compares the forced flash ID and
 * the fixed channel before and after the dialog to decide on a remap, then writes the settings
 * file; the settings are saved again when the form is destroyed.
 */
#include "console/main/main_form.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "console/station/shared_files.h"
#include "console/station/usb_flag.h"
#include "console/texts/station_texts.h"
#include "device/cmd.h"
#include "device/flash_params.h"
#include "platform/messages.h"
#include "records/flash_desc.h"
#include "records/rejected_options.h"
#include "records/saved_serial_counter.h"
#include "workdir/test_program_files.h"
#include "workdir/vendor_cfg.h"

TMainFormEdition MainFormEdition;
TfmMain* fmMain = nullptr;
// Starts at 1, so the dialog offers the CD-ROM autorun option until something clears this flag.
uint8_t SameFamily = 1;

// Empty, and any value outside the enumeration, falls through to white, the same brush every shape
// gets in BuildDesign.
TColor PortStateColor(TPortState state)
{
    switch (state) {
    case TPortState::Ready:
        return RGB(128, 128, 128);
    case TPortState::Unusable:
        return RGB(128, 0, 128);
    case TPortState::Passed:
        return RGB(0, 0, 255);
    case TPortState::Failed:
        return RGB(255, 0, 0);
    case TPortState::Empty:
        break;
    }
    return RGB(255, 255, 255);
}

namespace {

// The version shown: major as one hexadecimal digit, minor as two.
constexpr unsigned kVersionMajor = 0x3;
// Formatted with "%X.%02X", major 0x3 and minor 0x35 print as "3.35".
constexpr unsigned kVersionMinor = 0x35;
// Kept outside the port range 0..kPortCount-1, so CollectPortControls never files a main button as
// a row's Stop button.
constexpr int kMainButtonTag = 20;
// One top per port, indexed by port number; every fourth row is followed by a wider gap (138 to
// 168 is 30 pixels where the others are 22), which splits the rows into groups of four.
constexpr int kRowTops[kPortCount] = {72, 94, 116, 138, 168, 190, 212, 234, 263, 285, 307, 329, 359, 381, 403, 425};

std::string VersionText()
{
    char text[16];
    // With these constants the text is four characters plus its terminator; snprintf truncates
    // anything longer than the buffer rather than overrunning it.
    std::snprintf(text, sizeof text, "%X.%02X", kVersionMajor, kVersionMinor);
    return std::string(Texts().VersionPrefix) + text + "  " + Texts().BuildStamp;
}

// Exact, case-sensitive comparison; any other brand string falls back to the third title.
std::string TitleByBrand(const std::string& brand)
{
    if (brand == "DN4417")
        return Texts().TitleDN4417;
    if (brand == "BRELK")
        return Texts().TitleBRELK;
    return Texts().TitleTavo;
}

// Constructs the control with `parent`, then names and places it; the caller keeps the returned
// raw pointer.
template <class T>
T* Make(TWinControl* parent, const char* name, int left, int top, int width, int height)
{
    T* control = new T(parent);
    control->SetName(name);
    control->SetBounds(left, top, width, height);
    return control;
}

} // namespace

TfmMain::TfmMain(TComponent* AOwner) : TForm(AOwner)
{
    OnShow = [this](TObject* Sender) { FormShow(Sender); };
    OnDestroy = [this](TObject* Sender) { FormDestroy(Sender); };
    OnCloseQuery = [this](TObject* Sender, bool& CanClose) { FormCloseQuery(Sender, CanClose); };
    // Must come first: later steps read and set controls that only exist afterwards (btnClear,
    // lbVersion and the state of cbBCodeSupSanDisk).
    BuildDesign();

    LoadVendorCfg();
    Icon()->LoadFromFile(Brand + ".ico");
    // Filled with 0xFF bytes before any selection; the options dialog writes its forced part into
    // this array, and btnOptionClick compares its bytes before and after the dialog.
    std::memset(FlashIdSelect, 0xFF, sizeof FlashIdSelect);
    CloseSharedFiles();
    SetCaption(TitleByBrand(Brand));
    lbVersion->SetCaption(VersionText());
    btnClear->SetEnabled(false);
    for (int p = 0; p < kPortCount; p++) {
        PortThreads[p] = nullptr;
        States[p] = TPortState::Empty;
    }
    InitPortRecords(Ports);
    // kPortCount is one past the last port index, so at start no entry of the map names a port.
    for (int32_t& entry : CompareMap)
        entry = kPortCount;
    RemovePending = 0;
    RemoveBusy = 0;
    Bus16Flash = 0;
    // Reads the check box in the state BuildDesign left it, before any click handler has run.
    SanDiskFlash = cbBCodeSupSanDisk->Checked() ? 1 : 0;
    ForceRescan = 0;

    FUsb = std::make_unique<TComponentUSB>();
    // The handlers are attached only when registration succeeded; without them FormShow's direct
    // call to UsbArrival is the only arrival handling.
    if (FUsb->IsRegistered()) {
        FUsb->OnUSBArrival = [this](TComponentUSB* Sender) { UsbArrival(Sender); };
        FUsb->OnUSBRemove = [this](TComponentUSB* Sender) { UsbRemoved(Sender); };
    }
    CollectPortControls();
    // PortButtons is filled by CollectPortControls just above; BuildDesign gives the row buttons
    // no caption.
    for (TButton* button : PortButtons)
        button->SetCaption(Texts().Stop);

    LoadTestPrograms();
    LoadFlashTable();
    // A rejected option.cfg is kept under another name and the operator told, before the
    // defaults could ever be written over it; one that cannot be kept ends the start-up.
    if (const TOptionsLoad loaded = LoadOptions(Brand, Settings, SerialCounter); loaded.Rejected)
        ShowMessage(KeepRejectedOptions(loaded.Why));
    // Device access keeps its own copy of the flash type for the Down Grade rule.
    MainFlashTypeSel = Settings.FlashTypeSel;
    // Runs last so that an edition's captions and fonts overwrite both the design and the title
    // and version set above.
    if (MainFormEdition.Hook)
        MainFormEdition.Hook(*this);
}

TfmMain::~TfmMain()
{
    // FormDestroy saves too; the save here reports its own errors, because an exception must not
    // leave a destructor.
    SaveSettingsReporting();
    FUsb.reset();
    DriveList.clear();
    CloseSharedFiles();
    for (TPortRecord& port : Ports)
        if (!port.Device.IsNone()) {
            CloseHandle(port.Device);
            // Each open handle is reset after closing, so a port's device is never closed twice.
            port.Device = HANDLE::None();
        }
    FlashTable().clear();
    // Cleared only when the global still points at this form, so another window's pointer is left
    // alone.
    if (fmMain == this)
        fmMain = nullptr;
}

void TfmMain::BuildDesign()
{
    const TStationTexts& t = Texts();
    SetClientWidth(800);
    SetClientHeight(548);
    SetBorderStyle(bsSingle);
    SetBorderIcons(biSystemMenu | biMinimize);
    SetPosition(poScreenCenter);
    SetColor(clBtnFace);
    Font()->SetName("MS Sans Serif");
    Font()->SetHeight(-11);

    // Header.
    auto headerLabel = [this](const char* name, const char* caption, int left, int top, int width) {
        TLabel* label = Make<TLabel>(this, name, left, top, width, 20);
        label->Font()->SetHeight(-16);
        label->SetCaption(caption);
        return label;
    };
    auto panel = [this](const char* name, int left, int top, int width) {
        TPanel* p = Make<TPanel>(this, name, left, top, width, 20);
        p->SetBevelOuter(bvLowered);
        p->SetAlignment(taLeftJustify);
        p->SetCaption("");
        return p;
    };
    Label12 = headerLabel("Label12", t.LabelSerialNo, 8, 12, 71);
    edSN = panel("edSN", 90, 10, 334);
    Label13 = headerLabel("Label13", t.LabelFormat, 8, 38, 55);
    edFormat = panel("edFormat", 90, 36, 334);
    Label22 = headerLabel("Label22", t.LabelFunction, 440, 12, 66);
    edFunction = panel("edFunction", 528, 10, 252);
    Label23 = headerLabel("Label23", t.LabelTotalTime, 440, 38, 77);
    edTotalTime = panel("edTotalTime", 528, 36, 79);
    Label11 = headerLabel("Label11", t.LabelVersion, 620, 38, 58);
    Label11->SetVisible(false);
    edVersion = panel("edVersion", 680, 36, 100);
    edVersion->SetVisible(false);

    // The sixteen rows.
    for (int p = 0; p < kPortCount; p++) {
        const int top = kRowTops[p];
        // The number label gets no tag; CollectPortControls would skip it anyway, since it is none
        // of the four row types.
        TLabel* number = Make<TLabel>(this, "", 0, top + 1, 18, 18);
        number->SetName("lbPort" + std::to_string(p + 1));
        number->Font()->SetHeight(-16);
        number->SetAlignment(taRightJustify);
        number->SetCaption(std::to_string(p + 1));
        PortLabels[p] = number;
        TShape* shape = Make<TShape>(this, "", 20, top, 41, 20);
        shape->SetName("Shape" + std::to_string(p + 1));
        shape->SetShape(stSquare);
        shape->Brush()->SetColor(clWhite);
        shape->SetTag(p);
        TCGauge* gauge = Make<TCGauge>(this, "", 60, top, 180, 20);
        gauge->SetName("CGauge" + std::to_string(p + 1));
        gauge->SetForeColor(clBlue);
        gauge->SetTag(p);
        TEdit* text = Make<TEdit>(this, "", 245, top, 495, 21);
        text->SetName("Edit" + std::to_string(p + 1));
        text->SetReadOnly(true);
        text->SetTag(p);
        TButton* stop = Make<TButton>(this, "", 747, top, 40, 21);
        stop->SetName("Button" + std::to_string(p + 1));
        stop->SetTag(p);
        // `p` is captured by value, so each Stop button reports its own port.
        stop->OnClick = [this, p](TObject*) { StopClick(p); };
    }

    // The main buttons.
    auto mainButton = [this](const char* name, const char* caption, int left) {
        TButton* b = Make<TButton>(this, name, left, 470, 70, 35);
        b->Font()->SetHeight(-16);
        b->SetCaption(caption);
        b->SetTag(kMainButtonTag);
        return b;
    };
    btnStart = mainButton("btnStart", t.BtnStart, 64);
    btnStart->OnClick = [this](TObject* Sender) { btnStartClick(Sender); };
    btnOption = mainButton("btnOption", t.BtnOption, 216);
    btnOption->OnClick = [this](TObject* Sender) { btnOptionClick(Sender); };
    btnQuit = mainButton("btnQuit", t.BtnQuit, 368);
    btnQuit->OnClick = [this](TObject* Sender) { btnQuitClick(Sender); };
    cbBCodeSupSanDisk = Make<TCheckBox>(this, "cbBCodeSupSanDisk", 216, 520, 120, 17);
    cbBCodeSupSanDisk->SetCaption(t.CheckSanDisk);
    cbBCodeSupSanDisk->OnClick = [this](TObject* Sender) { cbBCodeSupSanDiskClick(Sender); };
    lbVersion = Make<TLabel>(this, "lbVersion", 12, 523, 190, 13);

    // Below the client area: reached only through the accelerators.
    GroupBox1 = Make<TGroupBox>(this, "GroupBox1", 8, 575, 200, 81);
    GroupBox1->SetCaption(t.GroupDataCompare);
    btnRefresh = Make<TButton>(GroupBox1, "btnRefresh", 16, 24, 75, 25);
    btnRefresh->SetCaption(t.BtnRefresh);
    btnRefresh->SetEnabled(false);
    btnRefresh->SetTag(kMainButtonTag);
    btnRefresh->OnClick = [this](TObject* Sender) { btnRefreshClick(Sender); };
    btnDataCompare = Make<TButton>(this, "btnDataCompare", 216, 590, 75, 25);
    btnDataCompare->SetCaption(t.BtnCompare);
    btnDataCompare->SetTag(kMainButtonTag);
    btnDataCompare->OnClick = [this](TObject* Sender) { btnDataCompareClick(Sender); };
    btnEjectAll = Make<TButton>(this, "btnEjectAll", 300, 590, 75, 25);
    btnEjectAll->SetCaption(t.BtnEjectAll);
    btnEjectAll->SetTag(kMainButtonTag);
    btnEjectAll->OnClick = [this](TObject* Sender) { btnEjectAllClick(Sender); };
    btnClear = Make<TButton>(this, "btnClear", 384, 590, 75, 25);
    btnClear->SetCaption(t.BtnClear);
    btnClear->SetTag(kMainButtonTag);
    btnClear->OnClick = [this](TObject* Sender) { btnClearClick(Sender); };

    // Hidden, without behaviour.
    cbHalfCap = Make<TCheckBox>(this, "cbHalfCap", 480, 590, 80, 17);
    cbHalfCap->SetCaption(t.CheckHalfCap);
    cbHalfCap->SetVisible(false);
    lbAdlConf = Make<TLabel>(this, "lbAdlConf", 480, 612, 170, 13);
    lbAdlConf->SetCaption(t.LabelAdlConf);
    lbAdlConf->SetVisible(false);
    edAdlConf = Make<TEdit>(this, "edAdlConf", 660, 608, 50, 21);
    edAdlConf->SetText(t.EditAdlConf);
    // Tags 100 and 101 lie outside the port range, so CollectPortControls does not take these
    // edits for a row's text.
    edAdlConf->SetTag(100);
    edAdlConf->SetVisible(false);
    lbNoiseCount = Make<TLabel>(this, "lbNoiseCount", 480, 636, 70, 13);
    lbNoiseCount->SetCaption(t.LabelNoiseCount);
    lbNoiseCount->SetVisible(false);
    edNoiseCount = Make<TEdit>(this, "edNoiseCount", 660, 632, 50, 21);
    edNoiseCount->SetText(t.EditNoiseCount);
    edNoiseCount->SetTag(101);
    edNoiseCount->SetVisible(false);
    cbByPassSetEccErrBlk = Make<TCheckBox>(this, "cbByPassSetEccErrBlk", 560, 590, 160, 17);
    cbByPassSetEccErrBlk->SetCaption(t.CheckByPassEccErr);
    cbByPassSetEccErrBlk->SetVisible(false);

    Timer1 = new TTimer(this);
    // Both timers start disabled, with a 500 ms tick.
    Timer1->SetEnabled(false);
    Timer1->SetInterval(500);
    Timer1->OnTimer = [this](TObject* Sender) { Timer1Timer(Sender); };
    Timer2 = new TTimer(this);
    Timer2->SetEnabled(false);
    Timer2->SetInterval(500);
    Timer2->OnTimer = [this](TObject* Sender) { Timer2Timer(Sender); };
}

// Every shape, edit, gauge and button whose tag is a port number belongs to that port's row.
void TfmMain::CollectPortControls()
{
    // A control whose type and tag repeat those of an earlier one replaces it in the array; the
    // order of the casts decides which array a control joins.
    for (int i = 0; i < ComponentCount(); i++) {
        TComponent* c = Components(i);
        const int tag = c->Tag();
        if (tag < 0 || tag >= kPortCount)
            continue;
        if (auto* shape = dynamic_cast<TShape*>(c))
            PortShapes[tag] = shape;
        else if (auto* edit = dynamic_cast<TEdit*>(c))
            PortTexts[tag] = edit;
        else if (auto* gauge = dynamic_cast<TCGauge*>(c))
            PortGauges[tag] = gauge;
        else if (auto* button = dynamic_cast<TButton*>(c))
            PortButtons[tag] = button;
    }
}

bool TfmMain::AnyRunning() const
{
    for (bool running : FRunning)
        if (running)
            return true;
    return false;
}

void TfmMain::FormShow(TObject*)
{
    SetUsbFlag();
    // The window is painted before the devices present are identified, which takes seconds
    // with the station's pauses; the arrival handling paints each port as it is done.
    Update();
    // Called directly with no sender, to handle the devices already present when the window
    // appears.
    UsbArrival(nullptr);
    UpdateStatusPanels();
}

void TfmMain::SaveSettingsReporting()
{
    try {
        WriteOptionsKeepingCounter(Settings, SerialCounter, Bus16Flash != 0, false);
        // Settings is replaced by what SavedOptions returns once the write succeeded; on an
        // exception the settings in memory stay as they were.
        Settings = SavedOptions(Settings, SerialCounter, Bus16Flash != 0);
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TfmMain::WriteSettingsFile(bool counterSet)
{
    WriteOptionsKeepingCounter(Settings, SerialCounter, Bus16Flash != 0, counterSet);
}

void TfmMain::FormDestroy(TObject*)
{
    SaveSettingsReporting();
    ClearUsbFlag();
}

// Closing while ports run is refused: the workers still use the port records, the shared
// files and their devices.
void TfmMain::FormCloseQuery(TObject*, bool& CanClose)
{
    // FStartBusy counts as running because START may be waiting in a message box between its
    // steps.
    if (AnyRunning() || FStartBusy) {
        ShowMessage(Texts().CloseWhileRunning);
        CanClose = false;
    }
}

void TfmMain::btnOptionClick(TObject*)
{
    // Snapshots taken before the dialog: the options form writes the forced flash part straight
    // into FlashIdSelect, so a change can only be seen by comparing with this copy.
    uint8_t idSelect[sizeof FlashIdSelect];
    std::memcpy(idSelect, FlashIdSelect, sizeof idSelect);
    const uint8_t fixChannel = Settings.FixChannel;
    // The ISO image is closed even when there is no dialog to show.
    CloseCdromImage();
    if (OptionDialog == nullptr)
        return;
    OptionDialog->SetOptions(Settings);
    const bool ok = OptionDialog->Execute();
    if (ok && OptionDialog->IsChanged())
        OptionDialog->GetOptions(Settings);
    // Device access keeps its own copy of the flash type; it follows every OPTION.
    MainFlashTypeSel = Settings.FlashTypeSel;
    if (!ok)
        return;
    if (OptionDialog->IsChanged()) {
        RefreshPorts();
        UpdateStatusPanels();
        if (OptionDialog->IsSerialChanged())
            SerialCounter = Settings.StartValue;
    }
    // Either change forces a remap, even when IsChanged reports nothing; for example, choosing
    // another forced flash part alone still rescans and refreshes every port.
    if (std::memcmp(idSelect, FlashIdSelect, sizeof idSelect) != 0 || Settings.FixChannel != fixChannel) {
        ForceRemap = 1;
        RescanPorts();
        RefreshPorts();
    }
    // The confirmed settings and the counter are on the disk at once, not only at a clean
    // exit. A file that cannot be written is reported; the settings stay in force.
    try {
        // The counter on disk may only move back when the serial fields changed; an OK that leaves
        // them untouched passes false.
        WriteSettingsFile(OptionDialog->IsChanged() && OptionDialog->IsSerialChanged());
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TfmMain::btnQuitClick(TObject*) { Close(); }
