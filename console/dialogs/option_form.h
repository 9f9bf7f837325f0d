// TfmOption, the options dialog: shows one settings record in its controls, checks the edited
// fields on OK and hands the accepted record back. It also chooses the forced flash part
// (FlashIdSelect, FlashNameSelect) and, through its advanced section, the plane and
// cache-program switches in force (ActiveFeatures).
//
// The main window's OPTION button uses it so:
//     fmOption->SetOptions(Settings);
//     if (fmOption->Execute() && fmOption->IsChanged()) {
//         fmOption->GetOptions(Settings);
//         if (fmOption->IsSerialChanged()) SerialCounter = Settings.StartValue;
//     }
// and compares FlashIdSelect (and Settings.FixChannel) with copies taken before, to identify
// every device again when they changed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "console/dialogs/core/dialog_texts.h"
#include "console/main/option_dialog.h"
#include "platform/forms/dialogs.h"
#include "platform/forms/extctrls.h"
#include "platform/forms/forms.h"
#include "platform/forms/stdctrls.h"
#include "records/option_settings.h"

class TfmOption;

// The main window's family flag, kept by its arrival handling: 1 when every identified port
// carries the same FamilyFlag. The dialog offers the CD-ROM autorun option only then.
extern uint8_t SameFamily;

// What an edition of the program gives the options dialog: every text it shows (the texts
// its logic compares included, such as the sixth test mode), and a hook that runs last in
// the constructor, after the design is complete, to set the edition's own captions, fonts
// and widths. The program's main file sets it before the forms are made.
struct TOptionFormEdition {
    const TOptionFormTexts* Texts = &EnglishOptionFormTexts();
    std::function<void(TfmOption&)> Hook;
};
extern TOptionFormEdition OptionFormEdition;

class TfmOption : public TForm, public IOptionDialog {
public:
    // Builds the design and loads the form icon from Brand followed by ".ico" (raises
    // EFOpenError when it is missing), then runs the edition's hook.
    explicit TfmOption(TComponent* AOwner);
    ~TfmOption() override;

    // The design, by group box.
    TGroupBox* GroupBox1;   // "Flash Settings"
    TLabel* Label33;
    TComboBox* cbFlashType;
    TLabel* Label25;
    TComboBox* cbFixChannel;
    TLabel* Label8;
    TRadioGroup* rgFlashTest;
    TLabel* Label23;
    TComboBox* cbTestPattern;
    TComboBox* cbSpPattern;
    TLabel* Label34;
    TComboBox* cbEccBits;
    TComboBox* cbScanSpeed;
    TLabel* Label32;
    TRadioGroup* rgFlashTypeSel;

    TCheckBox* cbRsvBadBlk;
    TLabel* Label37;   // hidden
    TComboBox* cbTestPlane;   // hidden

    TGroupBox* GroupBox2;   // "Serial Number Settings"
    TRadioGroup* rgSerialNo;
    TLabel* Label5;
    TEdit* edStartVal;
    TLabel* Label3;
    TLabel* Label6;
    TEdit* edFirst11Code;
    TLabel* Label9;
    TLabel* Label7;
    TEdit* edFixed19Code;
    TLabel* Label11;

    TGroupBox* GroupBox3;   // "U-Disk Settings"
    TLabel* Label18;
    TRadioGroup* rgFatSetup;
    TCheckBox* cbWriteProtect;
    TLabel* Label10;
    TButton* btnBinConfig;
    TLabel* Label13;
    TLabel* Label12;
    TEdit* edVolLabel;
    TEdit* edFixVol;   // below the client area

    TGroupBox* GroupBox9;   // "LED Signal"
    TLabel* Label27;
    TComboBox* cbIdleLed;
    TLabel* Label29;
    TComboBox* cbBusyLed;
    TLabel* Label36;
    TComboBox* cbFailLed;

    TGroupBox* GroupBox4;   // "PreLoad Files"
    TListBox* lbFile;
    TButton* btnAdd;
    TButton* btnRemove;

    TGroupBox* GroupBox8;   // the CD-ROM area, no caption
    TCheckBox* cbCDROMAutorunSetup;
    TEdit* edCDROMFileStr;
    TButton* btnCDROMFileBrowse;

    TGroupBox* GroupBox7;   // "Input Data Compare Function Name"
    TEdit* edDataCompareFunctionName;

    TGroupBox* GroupBox5;   // "Vendor Settings"
    TLabel* Label1;
    TLabel* Label14;
    TEdit* edVendorStr;
    TLabel* Label16;
    TLabel* Label15;
    TEdit* edProdStr;
    TLabel* Label17;
    TLabel* Label19;
    TEdit* edProdVerStr;
    TLabel* Label28;
    TLabel* Label20;
    TEdit* edVid;
    TLabel* Label31;
    TLabel* Label21;
    TEdit* edPid;

    TGroupBox* GroupBox6;   // "Advanced Settings"
    TCheckBox* cbCacheProg;
    TCheckBox* cb2Plane;
    TCheckBox* cb2PlaneCacheProg;
    TLabel* Label4;
    TLabel* Label22;
    TEdit* ed1PRsvBlk;
    TLabel* Label35;
    TLabel* Label24;
    TEdit* ed2PRsvBlk;
    TLabel* Label2;
    TEdit* edRandomSeed;
    TLabel* Label26;
    TCheckBox* cbLoadDynamicCode;

    // Hidden, without a use in production.
    TLabel* Label38;
    TEdit* edScanCycle;
    TLabel* Label39;
    TLabel* Label30;
    TEdit* edFileNameStr;
    TButton* Browse;
    TLabel* Label40;

    TButton* btnOk;
    TButton* btnCancel;
    TOpenDialog* OpenDialog1;

    // The working copy and the record last handed in.
    TOptionSettings Options{};
    TOptionSettings SavedOptions{};

    // Copies the record into both copies, fills the preload list (at most 40 paths) and shows
    // the record.
    void SetOptions(const TOptionSettings& settings) override;
    // Runs the dialog modally; true when it ended with OK.
    bool Execute() override { return ShowModal() == mrOk; }
    void ShowOptions();
    // Reads and checks the controls into Options, in a fixed order; at the first failing check
    // its message is shown, the focus moves to its control and the answer is false (what the
    // earlier steps stored stays). A number that cannot be converted raises EConvertError, a
    // CD-ROM image that cannot be opened EFOpenError.
    bool ValidateOptions();
    // Hands out the working copy as it is (all zero before the first SetOptions).
    void GetOptions(TOptionSettings& settings) const override;
    // Options differs from the record handed in, in any byte.
    bool IsChanged() const override;
    // The serial mode, start value or either serial code differs.
    bool IsSerialChanged() const override;
    void UpdateSerialControls();

    // The "Flash ID Select" list and the forced flash part.
    void LoadFlashList();
    void ApplyFlashSelection();
    // Sets FlashNameSelect and bytes 0..3 of id from the line; a line whose IDs do not convert
    // raises EConvertError and changes neither.
    void ParseFlashLine(uint8_t (&id)[6], const std::string& line);

    // Event handlers.
    void btnOkClick(TObject* Sender);
    void btnCancelClick(TObject* Sender);
    void rgSerialNoClick(TObject* Sender);
    void rgFlashTestClick(TObject* Sender);
    void BrowseClick(TObject* Sender);
    void btnAddClick(TObject* Sender);
    void btnRemoveClick(TObject* Sender);
    void btnCDROMFileBrowseClick(TObject* Sender);
    void cbCDROMAutorunSetupClick(TObject* Sender);
    void btnBinConfigClick(TObject* Sender);
    void cbFlashTypeDropDown(TObject* Sender);
    void rgFlashTypeSelClick(TObject* Sender);
    // The sixth test mode follows the flash type: removed under Down Grade Flash (when the
    // sixth item is the edition's fast high-level format), appended under Normal Flash to a
    // group of five. Nothing while no flash type is selected.
    void UpdateFastFormatItem();
    void cbCacheProgClick(TObject* Sender);
    void cb2PlaneClick(TObject* Sender);
    void cb2PlaneCacheProgClick(TObject* Sender);
    void GroupBox6MouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);

    // The corner of "Advanced Settings" whose press unlocks it: the last kUnlockZone pixels
    // of the box's width on its first kUnlockZone rows.
    static constexpr int kUnlockZone = 8;

    const TOptionFormTexts& Texts() const { return *texts_; }

private:
    void BuildDesign();
    void BuildFlashSettings();
    void BuildSerialSettings();
    void BuildDiskSettings();
    void BuildFilesAndCompare();
    void BuildVendorSettings();
    void BuildAdvancedSettings();
    void BuildHiddenAndButtons();

    void ShowAdvanced();
    void UnlockAdvanced();
    void LockAdvanced();
    void StoreActiveFeatures();
    bool CheckCdromImage();
    // Runs f on every part line of 740flash.des with its list name; nothing without the file.
    void ForEachFlashListLine(const std::function<void(const std::string& name, const std::string& line)>& f);
    // The operator's file choice, the working directory kept.
    bool ChooseFile(const std::string& filter, std::string& path);
    // Shows the message, moves the focus (when a control is given) and answers false.
    bool Refuse(const std::string& message, TControl* focus);
    // Stores an edited text field, refusing a text longer than limit; an edit that still
    // shows the field's value leaves the field as it is.
    template <size_t N>
    bool StoreText(TEdit* edit, char (&field)[N], size_t limit, const std::string& message);
    // The same for a 4-digit hexadecimal field.
    bool StoreHex(TEdit* edit, uint32_t& field, const std::string& message);
    // Enables or disables the seven controls of the advanced section together.
    void EnableAdvanced(bool enabled);
    // The four that the unlock enables whatever the flash offers.
    void EnableAdvancedValues();

    const TOptionFormTexts* texts_;
    int32_t scratchBins_[8] = {};
};

extern TfmOption* fmOption;
