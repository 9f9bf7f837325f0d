// The checks on OK: each message with where the focus goes, the conversion errors, the CD-ROM
// image limit, the reserve-block warning, and what a refused OK leaves behind.
#include <filesystem>
#include <fstream>

#include "dialog_fixture.h"

namespace {

using namespace dialogtest;

// One refused field for the loop below: an optional edit of the settings before showing (nullptr
// keeps the defaults), the operator's actions, the one ShowMessage text expected and the control
// that must then hold the focus.
struct CheckCase {
    const char* Name;
    std::function<void(TOptionSettings&)> Settings;
    std::function<void(TfmOption*)> Act;
    std::string Message;
    std::function<TControl*(TfmOption*)> Focus;   // nullptr: the focus stays on OK
};

// Adds nothing to DialogTest, so each test gets fresh dialogs, a fresh working directory and the
// defaults loaded in SetUp.
class OptionChecks : public DialogTest {};

TEST_F(OptionChecks, EachRefusedFieldShowsItsMessageAndMovesTheFocus)
{
    // 201 characters, one more than the 200 bytes the file name messages allow; the two lambdas
    // that use it capture it by reference, and it lives until the end of the test.
    const std::string long201(201, 'p');
    const CheckCase cases[] = {
        {"inc. without first codes", nullptr, [](TfmOption* f) { Choose(f->rgSerialNo, 1); },
         "The Start Value and First11Code can't be empty!!", nullptr},
        {"inc. without start value",
         [](TOptionSettings& s) {
             // Mode 1 with first codes given, so only the start value emptied by the action can
             // trip the shared message.
             s.SerialMode = 1;
             SetFieldText(s.First11Code, "AB");
         },
         [](TfmOption* f) { Type(f->edStartVal, ""); }, "The Start Value and First11Code can't be empty!!", nullptr},
        {"fixed without fixed codes", nullptr,
         [](TfmOption* f) {
             // Choosing mode 2 and emptying the fixed codes leaves that edit as the only empty
             // one.
             Choose(f->rgSerialNo, 2);
             Type(f->edFixed19Code, "");
         },
         "The Fixed19Codes can't be empty!!", nullptr},
        {"start value with a G", [](TOptionSettings& s) { s.SerialMode = 1; },
         [](TfmOption* f) {
             // The first codes are given so that the start value, which fails the hex check on its
             // G, is the one refused.
             Type(f->edFirst11Code, "AB");
             Type(f->edStartVal, "12G4");
         },
         "The Start Value is Invalid", [](TfmOption* f) -> TControl* { return f->edStartVal; }},
        {"first codes of 12",
         [](TOptionSettings& s) {
             s.SerialMode = 1;
             // The field is filled to its full size with no NUL; ReplaceLast changes its last
             // character but keeps that length, so the refused text is exactly as long as the
             // field.
             FillField(s.First11Code, 'C');
         },
         [](TfmOption* f) { ReplaceLast(f->edFirst11Code, 'D'); }, "The First 11 Codes is 11 Bytes Limited",
         [](TfmOption* f) -> TControl* { return f->edFirst11Code; }},
        {"fixed codes of 20",
         [](TOptionSettings& s) {
             s.SerialMode = 2;
             FillField(s.Fixed19Code, 'F');
         },
         [](TfmOption* f) { ReplaceLast(f->edFixed19Code, 'E'); }, "The Fixed 19 Codes is 19 Bytes Limited",
         [](TfmOption* f) -> TControl* { return f->edFixed19Code; }},
        // The scan cycles edit is hidden: only the program can give it a text, and it cannot
        // take the focus.
        {"scan cycles", nullptr, [](TfmOption* f) { f->edScanCycle->SetText("1a"); },
         "The Scan Cycles Value is Invalid", nullptr},
        {"volume label of 12", [](TOptionSettings& s) { FillField(s.VolumeLabel, 'V'); },
         [](TfmOption* f) { ReplaceLast(f->edVolLabel, 'W'); }, "The Volume Label is 11 Bytes Limited",
         [](TfmOption* f) -> TControl* { return f->edVolLabel; }},
        {"pid 0x10", nullptr, [](TfmOption* f) { Type(f->edPid, "0x10"); }, "The PID Valid is Invalid",
         [](TfmOption* f) -> TControl* { return f->edPid; }},
        {"vid with a G", nullptr, [](TfmOption* f) { Type(f->edVid, "12G4"); }, "The VID Valid is Invalid",
         [](TfmOption* f) -> TControl* { return f->edVid; }},
        {"pid of 5 digits edited", [](TOptionSettings& s) { s.Pid = 0x12345; },
         [](TfmOption* f) { ReplaceLast(f->edPid, '6'); }, "The PID Valid is Invalid",
         [](TfmOption* f) -> TControl* { return f->edPid; }},
        {"vendor of 11", [](TOptionSettings& s) { SetFieldText(s.VendorStr, "Kestrova DN"); },
         [](TfmOption* f) { ReplaceLast(f->edVendorStr, 'X'); }, "The Vendor String is 8 Bytes Limited",
         [](TfmOption* f) -> TControl* { return f->edVendorStr; }},
        {"product of 21", [](TOptionSettings& s) { FillField(s.ProductStr, 'P'); },
         [](TfmOption* f) { ReplaceLast(f->edProdStr, 'Q'); }, "The Product String is 20 Bytes Limited",
         [](TfmOption* f) -> TControl* { return f->edProdStr; }},
        {"hidden file name of 201", nullptr, [&](TfmOption* f) { f->edFileNameStr->SetText(long201); },
         "The File Name String is 200 Bytes Limited", nullptr},
        {"product revision of 5", [](TOptionSettings& s) { FillField(s.ProductRev, '9'); },
         [](TfmOption* f) { ReplaceLast(f->edProdVerStr, '8'); }, "The Product Rev. is 4 Bytes Limited",
         [](TfmOption* f) -> TControl* { return f->edProdVerStr; }},
        {"cd-rom file of 201", nullptr,
         [&](TfmOption* f) {
             Click(f->cbCDROMAutorunSetup);
             Type(f->edCDROMFileStr, long201);
         },
         "The File Name String is 200 Bytes Limited", [](TfmOption* f) -> TControl* { return f->edCDROMFileStr; }},
        {"compare name of 21", nullptr,
         [](TfmOption* f) { Type(f->edDataCompareFunctionName, "ZQXBurnIn-longer.exe1"); },
         "The Data Compare Function Name is 20 Bytes Limited",
         [](TfmOption* f) -> TControl* { return f->edDataCompareFunctionName; }},
        {"random seed of 9 digits", nullptr,
         [](TfmOption* f) {
             // Pressing near the group box's top-right corner unlocks the random seed edit; other
             // tests press one to three pixels from the corner, so the spot is not a single pixel.
             Press(f->GroupBox6, f->GroupBox6->Width() - 2, 2);   // unlock
             Type(f->edRandomSeed, "123456789");
         },
         "The RandomSeed Value is Invalid", [](TfmOption* f) -> TControl* { return f->edRandomSeed; }},
        {"random seed with letters", nullptr,
         [](TfmOption* f) {
             Press(f->GroupBox6, f->GroupBox6->Width() - 2, 2);
             Type(f->edRandomSeed, "XYZ");
         },
         "The RandomSeed Value is Invalid", [](TfmOption* f) -> TControl* { return f->edRandomSeed; }},
        // The fix volume edit lies below the client area; Tab reaches it. Showing does not
        // set it: last, as its text stays for the next showings.
        {"fix volume", nullptr, [](TfmOption* f) { Type(f->edFixVol, "12a"); }, "The Fix Volume Value is Invalid",
         [](TfmOption* f) -> TControl* { return f->edFixVol; }},
    };
    // Each case opens the dialog anew from the defaults, so no case depends on another, except
    // that the fix volume text stays.
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Clearing the sink means Shown() sees only this case's boxes.
        sink.Clear();
        TOptionSettings settings = defaults;
        if (c.Settings)
            c.Settings(settings);
        bool checked = false;
        const TModalResult result = Run(settings, [&] {
            c.Act(form);
            // With the focus put on OK first, a check that moves no focus leaves it there, which
            // the nullptr cases expect.
            form->btnOk->SetFocus();
            ClickButton(form->btnOk);
            // Exactly one box: one check refuses, and no later check adds a second message.
            EXPECT_EQ(Shown(), std::vector<std::string>{c.Message});
            EXPECT_TRUE(Shown(platform::MessageKind::Exception).empty());
            EXPECT_EQ(form->ModalResult(), mrNone);   // the dialog stays open
            TControl* focus = c.Focus ? c.Focus(form) : form->btnOk;
            EXPECT_TRUE(focus->Focused()) << focus->Name();
            checked = true;
        });
        // Proves the action and all its expectations ran to the end inside the modal loop.
        EXPECT_TRUE(checked);
        // Run cancels a dialog still open, so a refused OK ends in mrCancel.
        EXPECT_EQ(result, mrCancel);
    }
    // The fix volume text is not the record's: the next showing keeps it, and OK with it.
    sink.Clear();
    // The defaults do not touch the fix volume edit, so the "12a" typed by the last case is
    // refused again.
    EXPECT_EQ(Run(defaults, [&] { ClickButton(form->btnOk); }), mrCancel);
    EXPECT_EQ(Shown(), std::vector<std::string>{"The Fix Volume Value is Invalid"});
    // An empty fix volume text is accepted, unlike an empty reserve block text, which is a
    // conversion error.
    EXPECT_EQ(Run(defaults, [&] {
                  Type(form->edFixVol, "");
                  ClickButton(form->btnOk);
              }),
              mrOk);
}

TEST_F(OptionChecks, ARefusedOkKeepsWhatTheEarlierStepsStoredAndCancelChangesNothingMore)
{
    // Serial mode 1 and ECC item 3 are chosen, then OK is refused because the mode needs codes
    // that are empty.
    Run(defaults, [&] {
        Choose(form->rgSerialNo, 1);
        Choose(form->cbEccBits, 3);
        ClickButton(form->btnOk);
        EXPECT_EQ(Shown(), std::vector<std::string>{"The Start Value and First11Code can't be empty!!"});
        // The increment mode enables the first codes edit, yet this message moves the focus
        // nowhere.
        EXPECT_TRUE(form->edFirst11Code->Enabled());
        EXPECT_FALSE(form->edFirst11Code->Focused());
    });
    // The working copy holds what the steps before the check stored; nothing of it reaches
    // the caller unless OK succeeds.
    TOptionSettings out = Taken();
    EXPECT_EQ(out.SerialMode, 1);
    EXPECT_EQ(out.EccBits, 3);
    EXPECT_EQ(out.IdCode1, defaults.IdCode1);

    // The next showing starts again from the settings handed in.
    Run(defaults, [&] {
        // Showing resets the controls from the settings handed in: serial index 0 and ECC item 1
        // come from the defaults.
        EXPECT_EQ(form->rgSerialNo->ItemIndex(), 0);
        EXPECT_EQ(form->cbEccBits->ItemIndex(), 1);
        EXPECT_FALSE(form->IsChanged());
    });
}

TEST_F(OptionChecks, NumbersThatDoNotConvertShowTheConversionErrorAndKeepTheDialogOpen)
{
    struct Case {
        const char* Name;
        std::function<void()> Act;
        std::string Error;
    } cases[] = {
        {"empty single-plane reserve", [&] { form->ed1PRsvBlk->SetText(""); }, "'' is not a valid integer value"},
        {"letters in two-plane reserve",
         [&] {
             // Unlocks the reserve block edits before typing in them.
             Press(form->GroupBox6, form->GroupBox6->Width() - 1, 0);
             // A letter O, not a zero.
             Type(form->ed2PRsvBlk, "6O");
         },
         "'6O' is not a valid integer value"},
        {"empty pid", [&] { Type(form->edPid, ""); }, "'0x' is not a valid integer value"},
        {"empty random seed",
         [&] {
             Press(form->GroupBox6, form->GroupBox6->Width() - 1, 0);
             Type(form->edRandomSeed, "");
         },
         "'0x' is not a valid integer value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        sink.Clear();
        Run(defaults, [&] {
            c.Act();
            ClickButton(form->btnOk);
            EXPECT_EQ(form->ModalResult(), mrNone);
        });
        // One exception box per case, and no ShowMessage box with it.
        ASSERT_EQ(Shown(platform::MessageKind::Exception).size(), 1u);
        EXPECT_EQ(Shown(platform::MessageKind::Exception)[0], c.Error);
        EXPECT_TRUE(Shown().empty());
    }
}

TEST_F(OptionChecks, TheCdromImageMustFitTheAreaOfTheFlashInHand)
{
    // Sparse files of the sizes around each limit.
    auto imageOf = [&](int64_t size) {
        const std::string name = "image" + std::to_string(size) + ".iso";
        std::ofstream(dir.Path() / name).close();
        std::filesystem::resize_file(dir.Path() / name, static_cast<uintmax_t>(size));
        return name;
    };
    struct Case {
        bool Mixed;
        uint8_t PageSectors;
        int64_t Size;
        bool Accepted;
    } cases[] = {
        {false, 4, 367001600, true},  {false, 4, 367001601, false}, {false, 8, 765460480, true},
        {false, 8, 765460481, false}, {false, 0, 838860800, true},  {false, 0, 838860801, false},
        {false, 16, 838860801, false}, {true, 16, 367001601, false}, {true, 16, 367001600, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Size) + " mixed " + std::to_string(c.Mixed) + " sectors " +
                     std::to_string(c.PageSectors));
        // The dialog reads these main window globals when it checks, so they are set before each
        // showing.
        MixedFlash = c.Mixed ? 1 : 0;
        PageSectors = c.PageSectors;
        sink.Clear();
        const std::string image = imageOf(c.Size);
        TOptionSettings settings = defaults;
        // The size is checked only while autorun is on.
        settings.CdromAutorun = 1;
        SetFieldText(settings.CdromFile, image);
        const TModalResult result = Run(settings, [&] {
            ClickButton(form->btnOk);
            if (!c.Accepted) {
                // A refused image moves the focus to the file name edit.
                EXPECT_TRUE(form->edCDROMFileStr->Focused());
            }
        });
        if (c.Accepted) {
            EXPECT_EQ(result, mrOk);
            EXPECT_TRUE(Shown().empty());
        } else {
            EXPECT_EQ(result, mrCancel);
            // The size in bytes runs straight into the text, with no blank between them.
            EXPECT_EQ(Shown(), std::vector<std::string>{std::to_string(c.Size) + "Bytes Too Over! "});
        }
    }

    // Not checked while autorun is off; an image that cannot be opened is the file error.
    sink.Clear();
    TOptionSettings settings = defaults;
    SetFieldText(settings.CdromFile, "missing.iso");
    EXPECT_EQ(Run(settings, [&] { ClickButton(form->btnOk); }), mrOk);
    settings.CdromAutorun = 1;
    // With autorun on, the missing image raises the file error, and the dialog stays open until
    // Run cancels it.
    EXPECT_EQ(Run(settings, [&] { ClickButton(form->btnOk); }), mrCancel);
    EXPECT_EQ(Shown(platform::MessageKind::Exception),
              std::vector<std::string>{"Cannot open file missing.iso (No such file or directory)"});
}

TEST_F(OptionChecks, FewReserveBlocksWarnButOkStillCloses)
{
    struct Case {
        const char* Single;
        const char* Two;
        bool Warned;
    } cases[] = {
        {"21", "60", true}, {"30", "43", true}, {"22", "44", false}, {"-1", "-1", false},   // unsigned
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Single) + " " + c.Two);
        sink.Clear();
        const TModalResult result = Run(defaults, [&] {
            // Unlocks the reserve block edits; the press lands three pixels in from the corner.
            Press(form->GroupBox6, form->GroupBox6->Width() - 3, 3);
            Type(form->ed1PRsvBlk, c.Single);
            Type(form->ed2PRsvBlk, c.Two);
            ClickButton(form->btnOk);
        });
        // The warning is only shown; OK still closes with the values taken.
        EXPECT_EQ(result, mrOk);
        const std::vector<std::string> warning{
            "Warning!! The number of Single Plane/Two Plane Reseve Block settings is Smaller than default "
            "settings. The product result may be error!"};
        EXPECT_EQ(Shown(), c.Warned ? warning : std::vector<std::string>{});
        TOptionSettings out = Taken();
        // std::stoi("-1") cast to uint32_t gives 0xFFFFFFFF, the same value the dialog stores.
        EXPECT_EQ(out.SinglePlaneRsvBlk, static_cast<uint32_t>(std::stoi(c.Single)));
        EXPECT_EQ(out.TwoPlaneRsvBlk, static_cast<uint32_t>(std::stoi(c.Two)));
    }
}

} // namespace
