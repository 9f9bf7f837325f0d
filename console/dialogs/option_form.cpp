// The options dialog: its design, showing, checking and storing, OK and Cancel, the serial
// number controls, the preload list, the CD-ROM controls and "Bin Configure". The flash
// selection and the advanced section are in option_form_flash.cpp.
#include "console/dialogs/option_form.h"

#include <cstring>
#include <initializer_list>

#include "console/dialogs/bin_form.h"
#include "console/dialogs/core/option_rules.h"
#include "device/cmd.h"
#include "device/flash_params.h"
#include "engine/shared_state.h"   // MixedFlash
#include "platform/file_stream.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/strconv.h"
#include "workdir/vendor_cfg.h"

// Supplies the texts and optional hook every new TfmOption uses. It has to be set before a form is
// constructed, since the constructor reads both.
TOptionFormEdition OptionFormEdition;
// Points at the dialog instance the program shows. Only that instance's destructor clears it.
TfmOption* fmOption = nullptr;

namespace {

TLabel* MakeLabel(TWinControl* parent, const char* name, const std::string& caption, int left, int top)
{
    auto* label = new TLabel(parent);
    label->SetName(name);
    label->SetLeft(left);
    label->SetTop(top);
    label->SetCaption(caption);
    return label;
}

TEdit* MakeEdit(TWinControl* parent, const char* name, int left, int top, int width, int maxLength = 0)
{
    auto* edit = new TEdit(parent);
    edit->SetName(name);
    edit->SetBounds(left, top, width, 21);
    // With the default 0 the edit takes any length. A positive value stops typing at that many
    // characters but does not shorten text set by ShowOptions.
    edit->SetMaxLength(maxLength);
    return edit;
}

TComboBox* MakeCombo(TWinControl* parent, const char* name, TComboBoxStyle style,
                     const std::vector<std::string>& items, int left, int top, int width)
{
    auto* combo = new TComboBox(parent);
    combo->SetName(name);
    combo->SetStyle(style);
    combo->SetBounds(left, top, width, 21);
    for (const std::string& item : items)
        combo->Items()->Add(item);
    return combo;
}

TCheckBox* MakeCheck(TWinControl* parent, const char* name, const std::string& caption, int left, int top,
                     int width)
{
    auto* box = new TCheckBox(parent);
    box->SetName(name);
    box->SetBounds(left, top, width, 17);
    box->SetCaption(caption);
    return box;
}

TRadioGroup* MakeRadio(TWinControl* parent, const char* name, const std::vector<std::string>& items, int left,
                       int top, int width, int height, int columns = 1)
{
    auto* group = new TRadioGroup(parent);
    group->SetName(name);
    group->SetBounds(left, top, width, height);
    group->SetColumns(columns);
    for (const std::string& item : items)
        group->Items()->Add(item);
    return group;
}

TButton* MakeButton(TWinControl* parent, const char* name, const std::string& caption, int left, int top,
                    int width, int height = 25)
{
    auto* button = new TButton(parent);
    button->SetName(name);
    button->SetBounds(left, top, width, height);
    button->SetCaption(caption);
    return button;
}

TGroupBox* MakeGroup(TWinControl* parent, const char* name, const std::string& caption, int left, int top,
                     int width, int height)
{
    auto* box = new TGroupBox(parent);
    box->SetName(name);
    box->SetBounds(left, top, width, height);
    box->SetCaption(caption);
    return box;
}

// A byte-sized setting from a list's item index: no item (-1) gives 255.
uint8_t IndexByte(int index) { return static_cast<uint8_t>(index); }

// The low 32 bits of "0x" followed by the text (the platform's conversion; "0x" alone raises).
uint32_t HexValue(const std::string& text) { return static_cast<uint32_t>(StrToInt64("0x" + text)); }

// Whether the operator changed a text field's edit: an edit that still shows what the field
// holds leaves the field alone, even when that is longer than the edit lets anyone type (only
// a loaded option.cfg brings such values, and they go back unchanged).
template <size_t N>
bool Edited(const TEdit* edit, const char (&field)[N])
{
    // The comparison is on text, so retyping exactly what the field holds also counts as unedited.
    return edit->Text() != FieldText(field);
}

} // namespace

TfmOption::TfmOption(TComponent* AOwner) : TForm(AOwner), texts_(OptionFormEdition.Texts)
{
    // The hook runs after the whole design exists, so it can reach or hide any control through its
    // member pointer.
    BuildDesign();
    Icon()->LoadFromFile(WorkPath(Brand + ".ico"));
    if (OptionFormEdition.Hook)
        OptionFormEdition.Hook(*this);
}

TfmOption::~TfmOption()
{
    if (fmOption == this)
        fmOption = nullptr;
}

// ---- The design ----

void TfmOption::BuildDesign()
{
    SetName("fmOption");
    SetCaption(Texts().Caption);
    SetBorderStyle(bsSingle);
    SetBorderIcons(biSystemMenu | biMinimize);
    SetPosition(poScreenCenter);
    SetClientWidth(753);
    SetClientHeight(558);
    Font()->SetName("MS Sans Serif");
    Font()->SetHeight(-11);

    // Made in tab order: the flash settings, serial numbers, disk, files, vendor, advanced.
    BuildFlashSettings();
    BuildSerialSettings();
    BuildDiskSettings();
    BuildFilesAndCompare();
    BuildVendorSettings();
    BuildAdvancedSettings();
    BuildHiddenAndButtons();

    // The dialog starts with the binary filter. ChooseFile sets a filter again before every use.
    OpenDialog1 = new TOpenDialog(this);
    OpenDialog1->SetName("OpenDialog1");
    OpenDialog1->SetDefaultExt(Texts().DefaultExt);
    OpenDialog1->SetFilter(Texts().BinaryFilter);
}

void TfmOption::BuildFlashSettings()
{
    const TOptionFormTexts& t = Texts();
    GroupBox1 = MakeGroup(this, "GroupBox1", t.GroupBox1, 8, 8, 245, 386);
    Label33 = MakeLabel(GroupBox1, "Label33", t.Label33, 10, 18);
    cbFlashType = MakeCombo(GroupBox1, "cbFlashType", csDropDownList, t.cbFlashType, 10, 34, 225);
    // Index 0 is the design's Auto Detect item, which btnOkClick turns into FlashIdSelect[0] =
    // 0xFF.
    cbFlashType->SetItemIndex(0);
    cbFlashType->OnDropDown = [this](TObject* Sender) { cbFlashTypeDropDown(Sender); };
    Label25 = MakeLabel(GroupBox1, "Label25", t.Label25, 10, 62);
    cbFixChannel = MakeCombo(GroupBox1, "cbFixChannel", csDropDownList, t.cbFixChannel, 10, 78, 105);
    cbScanSpeed = MakeCombo(GroupBox1, "cbScanSpeed", csDropDown, t.cbScanSpeed, 125, 78, 110);
    Label8 = MakeLabel(GroupBox1, "Label8", t.Label8, 10, 106);
    rgFlashTest = MakeRadio(GroupBox1, "rgFlashTest", t.rgFlashTest, 10, 120, 225, 124);
    rgFlashTest->OnClick = [this](TObject* Sender) { rgFlashTestClick(Sender); };
    Label23 = MakeLabel(GroupBox1, "Label23", t.Label23, 10, 252);
    Label34 = MakeLabel(GroupBox1, "Label34", t.Label34, 125, 252);
    cbTestPattern = MakeCombo(GroupBox1, "cbTestPattern", csDropDownList, t.cbTestPattern, 10, 268, 105);
    // cbSpPattern sits exactly over cbTestPattern. rgFlashTestClick keeps only one of them
    // visible, cbSpPattern for Scan(Fast) alone.
    cbSpPattern = MakeCombo(GroupBox1, "cbSpPattern", csDropDownList, t.cbSpPattern, 10, 268, 105);
    cbSpPattern->SetVisible(false);
    cbEccBits = MakeCombo(GroupBox1, "cbEccBits", csDropDownList, t.cbEccBits, 125, 268, 60);
    Label32 = MakeLabel(GroupBox1, "Label32", t.Label32, 10, 298);
    rgFlashTypeSel = MakeRadio(GroupBox1, "rgFlashTypeSel", t.rgFlashTypeSel, 10, 312, 225, 64);
    rgFlashTypeSel->SetItemIndex(0);
    rgFlashTypeSel->OnClick = [this](TObject* Sender) { rgFlashTypeSelClick(Sender); };

    // The check box belongs to the form, not GroupBox1, and sits just under that box (8 + 386 =
    // 394, above 402).
    cbRsvBadBlk = MakeCheck(this, "cbRsvBadBlk", t.cbRsvBadBlk, 16, 402, 200);
}

void TfmOption::BuildSerialSettings()
{
    const TOptionFormTexts& t = Texts();
    GroupBox2 = MakeGroup(this, "GroupBox2", t.GroupBox2, 261, 8, 251, 142);
    // Three columns put Auto, Inc. and Fixed on one row. Their indices 0, 1 and 2 are the stored
    // SerialMode.
    rgSerialNo = MakeRadio(GroupBox2, "rgSerialNo", t.rgSerialNo, 8, 16, 235, 36, 3);
    rgSerialNo->OnClick = [this](TObject* Sender) { rgSerialNoClick(Sender); };
    Label5 = MakeLabel(GroupBox2, "Label5", t.Label5, 8, 64);
    // Eight characters are enough for the hex digits of the 32-bit StartValue. The code edits'
    // caps of 11 and 19 equal the limits ValidateOptions checks.
    edStartVal = MakeEdit(GroupBox2, "edStartVal", 96, 60, 112, 8);
    Label3 = MakeLabel(GroupBox2, "Label3", t.Label3, 214, 64);
    Label6 = MakeLabel(GroupBox2, "Label6", t.Label6, 8, 90);
    edFirst11Code = MakeEdit(GroupBox2, "edFirst11Code", 96, 86, 112, 11);
    Label9 = MakeLabel(GroupBox2, "Label9", t.Label9, 214, 90);
    Label7 = MakeLabel(GroupBox2, "Label7", t.Label7, 8, 116);
    edFixed19Code = MakeEdit(GroupBox2, "edFixed19Code", 96, 112, 112, 19);
    Label11 = MakeLabel(GroupBox2, "Label11", t.Label11, 214, 116);
}

void TfmOption::BuildDiskSettings()
{
    const TOptionFormTexts& t = Texts();
    GroupBox3 = MakeGroup(this, "GroupBox3", t.GroupBox3, 261, 156, 251, 150);
    Label18 = MakeLabel(GroupBox3, "Label18", t.Label18, 8, 24);
    rgFatSetup = MakeRadio(GroupBox3, "rgFatSetup", t.rgFatSetup, 88, 12, 155, 34, 2);
    cbWriteProtect = MakeCheck(GroupBox3, "cbWriteProtect", t.cbWriteProtect, 8, 52, 120);
    Label10 = MakeLabel(GroupBox3, "Label10", t.Label10, 8, 76);
    btnBinConfig = MakeButton(GroupBox3, "btnBinConfig", t.btnBinConfig, 8, 92, 100);
    btnBinConfig->OnClick = [this](TObject* Sender) { btnBinConfigClick(Sender); };
    Label13 = MakeLabel(GroupBox3, "Label13", t.Label13, 114, 97);
    Label12 = MakeLabel(GroupBox3, "Label12", t.Label12, 8, 124);
    edVolLabel = MakeEdit(GroupBox3, "edVolLabel", 96, 120, 112, 11);

    GroupBox9 = MakeGroup(this, "GroupBox9", t.GroupBox9, 261, 312, 251, 62);
    Label27 = MakeLabel(GroupBox9, "Label27", t.Label27, 8, 18);
    // Only ItemIndex is ever stored from these lists. With no item selected it is -1, and
    // IndexByte turns that into 255.
    cbIdleLed = MakeCombo(GroupBox9, "cbIdleLed", csDropDown, t.cbIdleLed, 8, 32, 70);
    Label29 = MakeLabel(GroupBox9, "Label29", t.Label29, 88, 18);
    cbBusyLed = MakeCombo(GroupBox9, "cbBusyLed", csDropDown, t.cbBusyLed, 88, 32, 70);
    Label36 = MakeLabel(GroupBox9, "Label36", t.Label36, 168, 18);
    cbFailLed = MakeCombo(GroupBox9, "cbFailLed", csDropDown, t.cbFailLed, 168, 32, 75);
}

void TfmOption::BuildFilesAndCompare()
{
    const TOptionFormTexts& t = Texts();
    // GroupBox8 gets no caption. The autorun check box inside it names the CD-ROM area.
    GroupBox8 = MakeGroup(this, "GroupBox8", "", 261, 380, 251, 62);
    cbCDROMAutorunSetup = MakeCheck(GroupBox8, "cbCDROMAutorunSetup", t.cbCDROMAutorunSetup, 8, 10, 160);
    cbCDROMAutorunSetup->OnClick = [this](TObject* Sender) { cbCDROMAutorunSetupClick(Sender); };
    // This edit has no length cap. The 200-character limit is checked on OK, and only when the
    // text was edited.
    edCDROMFileStr = MakeEdit(GroupBox8, "edCDROMFileStr", 8, 32, 160);
    btnCDROMFileBrowse = MakeButton(GroupBox8, "btnCDROMFileBrowse", t.btnCDROMFileBrowse, 174, 30, 69);
    btnCDROMFileBrowse->OnClick = [this](TObject* Sender) { btnCDROMFileBrowseClick(Sender); };

    GroupBox4 = MakeGroup(this, "GroupBox4", t.GroupBox4, 8, 448, 504, 102);
    // The list box holds the preload paths while the dialog is open. SetOptions fills it, btnAdd
    // and btnRemove change it, and ValidateOptions writes it back into Options.
    lbFile = new TListBox(GroupBox4);
    lbFile->SetName("lbFile");
    lbFile->SetBounds(8, 16, 408, 78);
    btnAdd = MakeButton(GroupBox4, "btnAdd", t.btnAdd, 424, 16, 72);
    btnAdd->OnClick = [this](TObject* Sender) { btnAddClick(Sender); };
    btnRemove = MakeButton(GroupBox4, "btnRemove", t.btnRemove, 424, 48, 72);
    btnRemove->OnClick = [this](TObject* Sender) { btnRemoveClick(Sender); };
}

void TfmOption::BuildVendorSettings()
{
    const TOptionFormTexts& t = Texts();
    GroupBox5 = MakeGroup(this, "GroupBox5", t.GroupBox5, 520, 8, 225, 182);
    Label1 = MakeLabel(GroupBox5, "Label1", t.Label1, 8, 18);
    Label14 = MakeLabel(GroupBox5, "Label14", t.Label14, 8, 32);
    // The caps of the vendor edits (8, 20, 4, 4, 4) equal the limits ValidateOptions checks, so
    // typed text cannot exceed them. Only a loaded value longer than its cap reaches a check, and
    // Edited lets it pass unchanged.
    edVendorStr = MakeEdit(GroupBox5, "edVendorStr", 104, 20, 113, 8);
    Label16 = MakeLabel(GroupBox5, "Label16", t.Label16, 8, 50);
    Label15 = MakeLabel(GroupBox5, "Label15", t.Label15, 8, 64);
    edProdStr = MakeEdit(GroupBox5, "edProdStr", 104, 52, 113, 20);
    Label17 = MakeLabel(GroupBox5, "Label17", t.Label17, 8, 82);
    Label19 = MakeLabel(GroupBox5, "Label19", t.Label19, 8, 96);
    edProdVerStr = MakeEdit(GroupBox5, "edProdVerStr", 104, 84, 113, 4);
    Label28 = MakeLabel(GroupBox5, "Label28", t.Label28, 8, 114);
    Label20 = MakeLabel(GroupBox5, "Label20", t.Label20, 8, 128);
    edVid = MakeEdit(GroupBox5, "edVid", 104, 116, 113, 4);
    Label31 = MakeLabel(GroupBox5, "Label31", t.Label31, 8, 146);
    Label21 = MakeLabel(GroupBox5, "Label21", t.Label21, 8, 160);
    edPid = MakeEdit(GroupBox5, "edPid", 104, 148, 113, 4);
}

void TfmOption::BuildAdvancedSettings()
{
    const TOptionFormTexts& t = Texts();
    GroupBox6 = MakeGroup(this, "GroupBox6", t.GroupBox6, 520, 196, 225, 216);
    GroupBox6->OnMouseDown = [this](TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y) {
        GroupBox6MouseDown(Sender, Button, Shift, X, Y);
    };
    cbCacheProg = MakeCheck(GroupBox6, "cbCacheProg", t.cbCacheProg, 8, 18, 160);
    cbCacheProg->OnClick = [this](TObject* Sender) { cbCacheProgClick(Sender); };
    cb2Plane = MakeCheck(GroupBox6, "cb2Plane", t.cb2Plane, 8, 38, 160);
    cb2Plane->OnClick = [this](TObject* Sender) { cb2PlaneClick(Sender); };
    cb2PlaneCacheProg = MakeCheck(GroupBox6, "cb2PlaneCacheProg", t.cb2PlaneCacheProg, 8, 58, 160);
    cb2PlaneCacheProg->OnClick = [this](TObject* Sender) { cb2PlaneCacheProgClick(Sender); };
    Label4 = MakeLabel(GroupBox6, "Label4", t.Label4, 8, 84);
    Label22 = MakeLabel(GroupBox6, "Label22", t.Label22, 8, 98);
    ed1PRsvBlk = MakeEdit(GroupBox6, "ed1PRsvBlk", 168, 84, 49);
    Label35 = MakeLabel(GroupBox6, "Label35", t.Label35, 8, 118);
    Label24 = MakeLabel(GroupBox6, "Label24", t.Label24, 8, 132);
    ed2PRsvBlk = MakeEdit(GroupBox6, "ed2PRsvBlk", 168, 118, 49);
    Label2 = MakeLabel(GroupBox6, "Label2", t.Label2, 8, 154);
    edRandomSeed = MakeEdit(GroupBox6, "edRandomSeed", 8, 168, 90);
    Label26 = MakeLabel(GroupBox6, "Label26", t.Label26, 104, 172);
    cbLoadDynamicCode = MakeCheck(GroupBox6, "cbLoadDynamicCode", t.cbLoadDynamicCode, 8, 194, 150);
    // This is called once every control of the advanced section exists, so it can reach all of
    // them.
    EnableAdvanced(false);

    GroupBox7 = MakeGroup(this, "GroupBox7", t.GroupBox7, 520, 418, 225, 48);
    // This edit has no cap. The 20-character limit is applied by StoreText on OK.
    edDataCompareFunctionName = MakeEdit(GroupBox7, "edDataCompareFunctionName", 8, 18, 209);
}

void TfmOption::BuildHiddenAndButtons()
{
    const TOptionFormTexts& t = Texts();
    // Label37, Label38 and Label30 share one spot, as do their controls, because all of them stay
    // hidden. cbTestPlane, edScanCycle and edFileNameStr still carry values through ShowOptions
    // and ValidateOptions.
    Label37 = MakeLabel(this, "Label37", t.Label37, 16, 426);
    cbTestPlane = MakeCombo(this, "cbTestPlane", csDropDownList, t.cbTestPlane, 80, 422, 90);
    Label38 = MakeLabel(this, "Label38", t.Label38, 16, 426);
    edScanCycle = MakeEdit(this, "edScanCycle", 80, 422, 50);
    Label39 = MakeLabel(this, "Label39", t.Label39, 136, 426);
    Label30 = MakeLabel(this, "Label30", t.Label30, 16, 426);
    edFileNameStr = MakeEdit(this, "edFileNameStr", 80, 422, 100);
    Browse = MakeButton(this, "Browse", t.Browse, 186, 420, 60);
    Browse->OnClick = [this](TObject* Sender) { BrowseClick(Sender); };
    Label40 = MakeLabel(this, "Label40", t.Label40, 270, 160);
    for (TControl* c : std::initializer_list<TControl*>{Label37, cbTestPlane, Label38, edScanCycle, Label39, Label30,
                                                        edFileNameStr, Browse, Label40})
        c->SetVisible(false);
    // Below the client area: it can be reached with Tab only.
    edFixVol = MakeEdit(this, "edFixVol", 270, 600, 60);

    btnOk = MakeButton(this, "btnOk", t.btnOk, 548, 506, 80, 28);
    btnOk->OnClick = [this](TObject* Sender) { btnOkClick(Sender); };
    btnCancel = MakeButton(this, "btnCancel", t.btnCancel, 648, 506, 80, 28);
    btnCancel->OnClick = [this](TObject* Sender) { btnCancelClick(Sender); };
}

// ---- Settings in and out ----

void TfmOption::SetOptions(const TOptionSettings& settings)
{
    // Options is the working copy the dialog edits. SavedOptions stays as handed in, for IsChanged
    // and IsSerialChanged to compare against.
    Options = settings;
    SavedOptions = settings;
    lbFile->Clear();
    // Only the first count slots are listed. From here until ValidateOptions, the list box rather
    // than Options holds the preload paths.
    const uint32_t count = PreloadNameCount(Options);
    for (uint32_t i = 0; i < count; i++)
        lbFile->Items()->Add(FieldText(Options.PreloadNames[i]));
    ShowOptions();
}

void TfmOption::GetOptions(TOptionSettings& settings) const { settings = Options; }

bool TfmOption::IsChanged() const
{
    // Comparing the byte form of both records covers every field SettingsToBytes writes without
    // listing them one by one.
    uint8_t now[kOptionSettingsSize];
    uint8_t saved[kOptionSettingsSize];
    SettingsToBytes(Options, now);
    SettingsToBytes(SavedOptions, saved);
    return std::memcmp(now, saved, kOptionSettingsSize) != 0;
}

bool TfmOption::IsSerialChanged() const
{
    // This is narrower than IsChanged: other settings may differ while this stays false.
    return Options.SerialMode != SavedOptions.SerialMode || Options.StartValue != SavedOptions.StartValue ||
           std::memcmp(Options.First11Code, SavedOptions.First11Code, sizeof Options.First11Code) != 0 ||
           std::memcmp(Options.Fixed19Code, SavedOptions.Fixed19Code, sizeof Options.Fixed19Code) != 0;
}

void TfmOption::ShowOptions()
{
    const TOptionSettings& o = Options;
    cbIdleLed->SetItemIndex(o.IdleLed);
    cbBusyLed->SetItemIndex(o.BusyLed);
    cbFailLed->SetItemIndex(o.FailLed);
    cbScanSpeed->SetItemIndex(o.ScanSpeed);
    cbTestPlane->SetItemIndex(o.TestPlane);
    cbFixChannel->SetItemIndex(o.FixChannel);

    rgSerialNo->SetItemIndex(o.SerialMode);
    rgFatSetup->SetItemIndex(o.FatType);
    // Every value but 1 is Normal Flash for the rest of the program; the group shows the same.
    rgFlashTypeSel->SetItemIndex(FeatureSetIndex(o.FlashTypeSel));

    // FlashTest 2 is Scan(Fast), whose pattern list is cbSpPattern. ValidateOptions reads the
    // pattern back from the same list by the same test.
    if (o.FlashTest == 2)
        cbSpPattern->SetItemIndex(o.TestPattern);
    else
        cbTestPattern->SetItemIndex(o.TestPattern);
    cbEccBits->SetItemIndex(o.EccBits);

    // IntToHex pads to at least four digits and shows a longer value in full. For example, 0x1A
    // shows as 001A.
    edStartVal->SetText(IntToHex(o.StartValue, 4));
    edFirst11Code->SetText(FieldText(o.First11Code));
    edFixed19Code->SetText(FieldText(o.Fixed19Code));

    // The rules of the two high-level formats apply even when the selection did not change.
    rgFlashTest->SetItemIndex(o.FlashTest);
    if (o.FlashTest == 4 || o.FlashTest == 5)
        rgFlashTestClick(rgFlashTest);

    edScanCycle->SetText(std::to_string(o.ScanCycles));
    // This runs after rgFlashTestClick, so for modes 4 and 5 the stored flag replaces the forced
    // check mark while the box stays disabled.
    cbRsvBadBlk->SetChecked(o.RsvBadBlkTable != 0);

    // While Bus16Flash is non-zero, write protect is cleared in Options itself and not only in the
    // box. IsChanged then reports a change when the loaded value was non-zero.
    if (Bus16Flash.load() != 0) {
        Options.WriteProtect = 0;
        cbWriteProtect->SetChecked(false);
        cbWriteProtect->SetEnabled(false);
    } else {
        // The low nibble is the on/off state and the high nibble decides whether the box can be
        // used. For example, 0x11 shows checked and enabled, and 0x01 shows checked but disabled.
        cbWriteProtect->SetChecked((o.WriteProtect & 0x0F) != 0);
        cbWriteProtect->SetEnabled(o.WriteProtect > 15);
    }

    cbCDROMAutorunSetup->SetChecked(o.CdromAutorun != 0);
    // With SameFamily zero the box is unchecked on screen only. Options.CdromAutorun is rewritten
    // on OK.
    if (SameFamily != 0) {
        cbCDROMAutorunSetup->SetEnabled(true);
    } else {
        cbCDROMAutorunSetup->SetEnabled(false);
        cbCDROMAutorunSetup->SetChecked(false);
    }
    // The file edit and the browse button follow the final check state, including a check cleared
    // just above.
    edCDROMFileStr->SetEnabled(cbCDROMAutorunSetup->Checked());
    btnCDROMFileBrowse->SetEnabled(cbCDROMAutorunSetup->Checked());

    ShowAdvanced();

    cbLoadDynamicCode->SetChecked(o.LoadDynamicCode != 0);
    // The reserve counts are shown as signed numbers. A stored 0xFFFFFFFF appears as -1, and
    // StrToInt reads that back to the same bits.
    ed1PRsvBlk->SetText(std::to_string(static_cast<int32_t>(o.SinglePlaneRsvBlk)));
    ed2PRsvBlk->SetText(std::to_string(static_cast<int32_t>(o.TwoPlaneRsvBlk)));

    edVolLabel->SetText(FieldText(o.VolumeLabel));
    edPid->SetText(IntToHex(o.Pid, 4));
    edVid->SetText(IntToHex(o.Vid, 4));
    edVendorStr->SetText(FieldText(o.VendorStr));
    edProdStr->SetText(FieldText(o.ProductStr));
    edProdVerStr->SetText(FieldText(o.ProductRev));
    edFileNameStr->SetText(FieldText(o.FileName));
    edCDROMFileStr->SetText(FieldText(o.CdromFile));
    edDataCompareFunctionName->SetText(FieldText(o.CompareProgram));

    // This runs after rgSerialNo received its index, so the serial edits are enabled for the
    // stored mode.
    UpdateSerialControls();
    // Eight digits show the whole 32-bit seed, matching the eight-digit limit ValidateOptions
    // applies.
    edRandomSeed->SetText(IntToHex(o.RandomSeed, 8));
}

void TfmOption::UpdateSerialControls()
{
    // Mode 1 (Inc.) uses the start value and first 11 codes, and mode 2 (Fixed) uses the fixed 19
    // codes. Auto (0) or no selection (-1) disables all three edits.
    const int mode = rgSerialNo->ItemIndex();
    edStartVal->SetEnabled(mode == 1);
    edFirst11Code->SetEnabled(mode == 1);
    edFixed19Code->SetEnabled(mode == 2);
}

bool TfmOption::Refuse(const std::string& message, TControl* focus)
{
    // Refuse always returns false, so callers can end with return Refuse(...). A null focus leaves
    // focus where it is.
    ShowMessage(message);
    if (focus != nullptr)
        focus->SetFocus();
    return false;
}

template <size_t N>
bool TfmOption::StoreText(TEdit* edit, char (&field)[N], size_t limit, const std::string& message)
{
    // An unedited field keeps its bytes even when they are longer than limit. Edited text over the
    // limit is refused with the field untouched.
    if (!Edited(edit, field))
        return true;
    if (edit->Text().size() > limit)
        return Refuse(message, edit);
    SetFieldText(field, edit->Text());
    return true;
}

// Leaves field unchanged when its edit still shows the value in IntToHex form. Otherwise it
// refuses text that is not hex or has more than four digits.
bool TfmOption::StoreHex(TEdit* edit, uint32_t& field, const std::string& message)
{
    // A value of more than 4 digits is shown whole and kept while its edit is not changed.
    if (edit->Text() == IntToHex(field, 4))
        return true;
    // For example, typing "1F" stores 0x1F. A field of 0x12345 shows as "12345" and passes while
    // untouched, but the same text typed anew is refused as five digits.
    if (!IsHexString(edit->Text()) || edit->Text().size() > 4)
        return Refuse(message, edit);
    field = HexValue(edit->Text());
    return true;
}

bool TfmOption::ValidateOptions()
{
    const TOptionFormTexts& t = Texts();
    TOptionSettings& o = Options;

    // Options is written step by step. A refusal further down leaves the fields stored so far
    // already updated, and only SavedOptions still holds the values that were handed in.
    o.SinglePlaneCacheProg = cbCacheProg->Checked() ? 1 : 0;
    o.TwoPlane = cb2Plane->Checked() ? 1 : 0;
    o.TwoPlaneCacheProg = cb2PlaneCacheProg->Checked() ? 1 : 0;
    o.LoadDynamicCode = cbLoadDynamicCode->Checked() ? 1 : 0;
    StoreActiveFeatures();

    o.BusyLed = IndexByte(cbBusyLed->ItemIndex());
    o.IdleLed = IndexByte(cbIdleLed->ItemIndex());
    o.FailLed = IndexByte(cbFailLed->ItemIndex());
    o.ScanSpeed = IndexByte(cbScanSpeed->ItemIndex());
    o.SerialMode = IndexByte(rgSerialNo->ItemIndex());
    o.FatType = IndexByte(rgFatSetup->ItemIndex());
    o.FlashTypeSel = IndexByte(rgFlashTypeSel->ItemIndex());

    // The pattern comes from whichever list is visible for the selected test mode, as
    // rgFlashTestClick arranged.
    o.TestPattern = IndexByte(rgFlashTest->ItemIndex() == 2 ? cbSpPattern->ItemIndex() : cbTestPattern->ItemIndex());
    o.EccBits = IndexByte(cbEccBits->ItemIndex());
    o.FixChannel = IndexByte(cbFixChannel->ItemIndex());
    o.TestPlane = IndexByte(cbTestPlane->ItemIndex());

    // Empty edits are refused only for the mode that uses them. The parsing below still runs on
    // whatever the disabled edits hold.
    if (o.SerialMode == 1 && (edStartVal->Text().empty() || edFirst11Code->Text().empty()))
        return Refuse(t.SerialIncEmpty, nullptr);
    if (o.SerialMode == 2 && edFixed19Code->Text().empty())
        return Refuse(t.SerialFixedEmpty, nullptr);

    // The start value has no length cap here, unlike StoreHex. HexValue keeps only the low 32 bits
    // of the text.
    if (!IsHexString(edStartVal->Text()))
        return Refuse(t.StartValueInvalid, edStartVal);
    o.StartValue = HexValue(edStartVal->Text());

    if (!StoreText(edFirst11Code, o.First11Code, 11, t.First11TooLong) ||
        !StoreText(edFixed19Code, o.Fixed19Code, 19, t.Fixed19TooLong))
        return false;

    // FlashTest is stored only after the serial checks passed, so a refusal above leaves the
    // previous test mode in Options.
    o.FlashTest = IndexByte(rgFlashTest->ItemIndex());

    if (!IsDecString(edScanCycle->Text()))
        return Refuse(t.ScanCyclesInvalid, edScanCycle);
    // Only decimal digits pass, and then the low byte is kept: "300" stores 44.
    o.ScanCycles = static_cast<uint8_t>(StrToInt(edScanCycle->Text()) & 0xFF);

    if (!IsDecString(edFixVol->Text()))
        return Refuse(t.FixVolumeInvalid, edFixVol);

    o.RsvBadBlkTable = cbRsvBadBlk->Checked() ? 1 : 0;
    if (Bus16Flash.load() != 0)
        o.WriteProtect = 0;
    else
        o.WriteProtect = static_cast<uint8_t>((o.WriteProtect & 0xF0) | (cbWriteProtect->Checked() ? 1 : 0));

    if (!StoreText(edVolLabel, o.VolumeLabel, 11, t.VolumeLabelTooLong) || !StoreHex(edPid, o.Pid, t.PidInvalid) ||
        !StoreHex(edVid, o.Vid, t.VidInvalid) || !StoreText(edVendorStr, o.VendorStr, 8, t.VendorTooLong) ||
        !StoreText(edProdStr, o.ProductStr, 20, t.ProductTooLong))
        return false;
    // The file name's length is checked here, but its text is stored only after the product
    // revision and preload list. A refused product revision therefore leaves FileName as it was.
    const bool fileNameEdited = Edited(edFileNameStr, o.FileName);
    if (fileNameEdited && edFileNameStr->Text().size() > 200)
        return Refuse(t.FileNameTooLong, edFileNameStr);
    if (!StoreText(edProdVerStr, o.ProductRev, 4, t.ProductRevTooLong))
        return false;

    const int count = lbFile->Count();
    // PreloadCount is the full list count, and at most kMaxPreloadNames slots are written.
    // btnAddClick refuses to add past that count.
    o.PreloadCount = static_cast<uint32_t>(count);
    for (int i = 0; i < count && i < kMaxPreloadNames; i++)
        StoreSlotText(o.PreloadNames[i], lbFile->Items()->Strings(i));

    if (fileNameEdited)
        SetFieldText(o.FileName, edFileNameStr->Text());

    // The CD-ROM path follows the same pattern: it is checked first and stored only after the
    // compare name passed.
    const bool cdromFileEdited = Edited(edCDROMFileStr, o.CdromFile);
    if (cdromFileEdited && edCDROMFileStr->Text().size() > 200)
        return Refuse(t.FileNameTooLong, edCDROMFileStr);
    if (!StoreText(edDataCompareFunctionName, o.CompareProgram, 20, t.CompareNameTooLong))
        return false;
    if (cdromFileEdited)
        SetFieldText(o.CdromFile, edCDROMFileStr->Text());
    o.CdromAutorun = cbCDROMAutorunSetup->Checked() ? 1 : 0;
    // The image is checked only with autorun on. Its size is read from the file named in the edit
    // at that moment.
    if (cbCDROMAutorunSetup->Checked() && !CheckCdromImage())
        return false;

    // Both ID codes are set to these fixed values on every pass that gets this far, whatever was
    // loaded.
    o.IdCode1 = 0x27;
    o.IdCode2 = 0x37;
    // There is no digit check here. StrToInt raises on non-integer text and accepts a sign, so
    // "-1" stores 0xFFFFFFFF.
    o.SinglePlaneRsvBlk = static_cast<uint32_t>(StrToInt(ed1PRsvBlk->Text()));
    o.TwoPlaneRsvBlk = static_cast<uint32_t>(StrToInt(ed2PRsvBlk->Text()));

    // Up to eight hex digits are accepted, so "FFFFFFFF" is the largest seed.
    if (!IsHexString(edRandomSeed->Text()) || edRandomSeed->Text().size() > 8)
        return Refuse(t.RandomSeedInvalid, edRandomSeed);
    o.RandomSeed = HexValue(edRandomSeed->Text());
    return true;
}

bool TfmOption::CheckCdromImage()
{
    // Opened as START opens it: one that cannot be opened is refused with the system's reason.
    const int64_t size = platform::TReadOnlyFile(edCDROMFileStr->Text()).Size();
    // For example, a 400000000-byte image passes with 8 sectors per page (limit 765460480). With 4
    // sectors it is refused with "400000000Bytes Too Over! ".
    if (size > CdromImageLimit(MixedFlash.load() != 0, PageSectors.load()))
        return Refuse(std::to_string(size) + Texts().ImageTooLarge, edCDROMFileStr);
    return true;
}

// ---- OK and Cancel ----

void TfmOption::btnOkClick(TObject*)
{
    // A refusal leaves ModalResult unset, so the dialog stays open with the failing edit focused.
    if (!ValidateOptions())
        return;
    // Item 0 writes 0xFF to FlashIdSelect[0]. Any other item is handed to ApplyFlashSelection.
    if (cbFlashType->ItemIndex() == 0)
        FlashIdSelect[0] = 0xFF;
    else
        ApplyFlashSelection();
    // The warning does not stop OK. For example, 20 single-plane blocks still closes the dialog
    // with mrOk after the message.
    if (ReserveBlocksBelowMinimum(Options.SinglePlaneRsvBlk, Options.TwoPlaneRsvBlk))
        ShowMessage(Texts().ReserveBlockWarning);
    SetModalResult(mrOk);
}

void TfmOption::btnCancelClick(TObject*) { SetModalResult(mrCancel); }

// ---- Serial numbers, test modes, CD-ROM ----

void TfmOption::rgSerialNoClick(TObject*) { UpdateSerialControls(); }

void TfmOption::rgFlashTestClick(TObject*)
{
    const int mode = rgFlashTest->ItemIndex();
    // A negative index means no item is selected, and every control is left as it is.
    if (mode < 0)
        return;
    const bool fastScan = mode == 2;
    cbTestPattern->SetVisible(!fastScan);
    cbTestPattern->SetEnabled(true);
    cbSpPattern->SetVisible(fastScan);
    // Modes 4 and 5 check and lock the reserve table and disable scan cycles and test plane. The
    // early return keeps the code below from clearing the check.
    if (mode == 4 || mode == 5) {
        cbRsvBadBlk->SetChecked(true);
        cbRsvBadBlk->SetEnabled(false);
        edScanCycle->SetEnabled(false);
        cbTestPlane->SetEnabled(false);
        return;
    }
    // The other modes clear the check. Erase (0) also disables the box and the test plane, while
    // modes 1 to 3 enable both along with the scan cycles.
    cbRsvBadBlk->SetChecked(false);
    cbRsvBadBlk->SetEnabled(mode != 0);
    if (mode != 0)
        edScanCycle->SetEnabled(true);
    cbTestPlane->SetEnabled(mode != 0);
}

void TfmOption::cbCDROMAutorunSetupClick(TObject*)
{
    edCDROMFileStr->SetEnabled(cbCDROMAutorunSetup->Checked());
    btnCDROMFileBrowse->SetEnabled(cbCDROMAutorunSetup->Checked());
}

// ---- Files ----

bool TfmOption::ChooseFile(const std::string& filter, std::string& path)
{
    // The open dialog can change the current directory. Restoring it keeps later relative paths
    // resolving against the same folder.
    const std::string workDir = GetCurrentDir();
    OpenDialog1->SetFilter(filter);
    const bool chosen = OpenDialog1->Execute();
    if (chosen)
        path = OpenDialog1->FileName();
    SetCurrentDir(workDir);
    return chosen;
}

void TfmOption::btnAddClick(TObject*)
{
    // The record holds 40 paths of at most 199 characters: nothing beyond is cut silently.
    if (lbFile->Count() >= kMaxPreloadNames) {
        ShowMessage(Texts().PreloadListFull);
        return;
    }
    std::string path;
    // The empty filter replaces whichever filter the dialog used last.
    if (!ChooseFile("", path))
        return;
    // One byte of each slot is kept for the NUL that StoreSlotText writes, so the longest path
    // accepted is one character shorter than a slot.
    if (path.size() > sizeof Options.PreloadNames[0] - 1) {
        ShowMessage(Texts().PreloadPathTooLong);
        return;
    }
    lbFile->Items()->Add(path);
    // The horizontal scroll range grows to the widest added path plus 20 pixels. It is never
    // reduced when paths are removed.
    const int width = lbFile->Canvas()->TextWidth(path) + 20;
    if (lbFile->ScrollWidth() < width)
        lbFile->SetScrollWidth(width);
}

void TfmOption::btnRemoveClick(TObject*)
{
    // An ItemIndex of -1 means nothing is selected, and Remove then does nothing.
    if (lbFile->Count() > 0 && lbFile->ItemIndex() >= 0)
        lbFile->Items()->Delete(lbFile->ItemIndex());
}

void TfmOption::btnCDROMFileBrowseClick(TObject*)
{
    std::string path;
    if (ChooseFile(Texts().IsoFilter, path))
        edCDROMFileStr->SetText(path);
}

void TfmOption::BrowseClick(TObject*)
{
    std::string path;
    if (ChooseFile(Texts().BinaryFilter, path))
        edFileNameStr->SetText(path);
}

// ---- Volume bins ----

void TfmOption::btnBinConfigClick(TObject*)
{
    // Without a bin dialog assigned to fmBinSet, the button does nothing.
    if (fmBinSet == nullptr)
        return;
    fmBinSet->SetBins(Options.Bins);
    if (fmBinSet->ShowModal() == mrOk && fmBinSet->IsChanged()) {
        // The bins reach Options only after OK with a real change. Cancel or unchanged values
        // leave Options.Bins as it was.
        fmBinSet->GetBins(scratchBins_);
        std::memcpy(Options.Bins, scratchBins_, sizeof Options.Bins);
    }
}
