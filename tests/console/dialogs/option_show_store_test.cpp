// Showing a record in the options dialog and storing it back: the design, display forms,
// test-mode, serial, write-protect and CD-ROM rules, the preload list, values only a loaded
// file can bring, and every accepted change on its way to option.cfg and back.
#include <QClipboard>
#include <QGuiApplication>
#include <filesystem>
#include <sstream>

#include "dialog_fixture.h"
#include "platform/files.h"
#include "tests/support/run_command.h"

namespace {

using namespace dialogtest;

// Adds no members of its own. Each test shows the dialog through DialogTest's Run, which takes a
// settings record and returns the modal result, and reads the record the dialog stored back with
// Taken.
class OptionShowStore : public DialogTest {};

// Checks the form's fixed design without calling Run: size, border, font, filters, combo styles,
// edit limits and the rule that every visible control fits inside its parent.
TEST_F(OptionShowStore, TheDesign)
{
    EXPECT_EQ(form->Caption(), "Option");
    EXPECT_EQ(form->ClientWidth(), 753);
    EXPECT_EQ(form->ClientHeight(), 558);
    EXPECT_EQ(form->BorderStyle(), bsSingle);
    EXPECT_EQ(form->BorderIcons(), biSystemMenu | biMinimize);
    EXPECT_EQ(form->Position(), poScreenCenter);
    EXPECT_EQ(form->Font()->Name(), "MS Sans Serif");
    EXPECT_FALSE(form->Icon()->Empty());
    EXPECT_EQ(form->GroupBox6->Width(), 225);
    EXPECT_EQ(form->Label8->DisplayText(), "Flash Test & Format");
    EXPECT_EQ(form->OpenDialog1->DefaultExt(), "bin");
    EXPECT_EQ(form->OpenDialog1->Filter(), "Binary files (*.bin)|*.bin|All files (*.*)|*.*");
    EXPECT_EQ(form->cbFlashType->Style(), csDropDownList);
    EXPECT_EQ(form->cbScanSpeed->Style(), csDropDown);
    EXPECT_EQ(form->rgSerialNo->Columns(), 3);
    // The edit below the client area, and the hidden controls.
    EXPECT_GE(form->edFixVol->Top(), form->ClientHeight());
    // Streaming the control's name makes a failing check say which hidden control became visible.
    for (TControl* c : std::vector<TControl*>{form->cbTestPlane, form->edScanCycle, form->edFileNameStr,
                                              form->Browse, form->Label37, form->Label40})
        EXPECT_FALSE(c->Visible()) << c->Name();
    // Pairs an edit with the MaxLength it must carry. The CD-ROM file and random-seed edits carry
    // 0, and a later test shows the CD-ROM edit holding 201 characters, so 0 does not cap the text
    // at nothing.
    struct Limit {
        TEdit* Edit;
        int Max;
    } limits[] = {{form->edStartVal, 8}, {form->edFirst11Code, 11}, {form->edFixed19Code, 19},
                  {form->edVolLabel, 11}, {form->edVendorStr, 8},    {form->edProdStr, 20},
                  {form->edProdVerStr, 4}, {form->edVid, 4},         {form->edPid, 4},
                  {form->edCDROMFileStr, 0}, {form->edRandomSeed, 0}};
    for (const Limit& l : limits)
        EXPECT_EQ(l.Edit->MaxLength(), l.Max) << l.Edit->Name();
    // Every control lies inside its parent (the edit below the form excepted).
    for (int i = 0; i < form->ComponentCount(); i++) {
        // Not every component is a control; OpenDialog1, for one, yields nullptr here and is
        // skipped.
        auto* c = dynamic_cast<TControl*>(form->Components(i));
        // Only visible controls are measured, and edFixVol is left out because it sits below the
        // client area on purpose.
        if (c == nullptr || c == form->edFixVol || !c->Visible())
            continue;
        // Left and Top are relative to the parent, so the right and bottom edges are compared with
        // the parent's client size, not the form's.
        const TControl* p = c->Parent();
        EXPECT_LE(c->Left() + c->Width(), p->ClientWidth()) << c->Name();
        EXPECT_LE(c->Top() + c->Height(), p->ClientHeight()) << c->Name();
    }
}

// One record is shown, its edits and combos are read, and then OK stores it back, so both the
// display forms and the stored values are checked.
TEST_F(OptionShowStore, TheRecordIsShownInItsDisplayForms)
{
    TOptionSettings s = defaults;
    // 255 shows as "00FF": four upper-case hex digits, zero-padded.
    s.StartValue = 255;
    // The random seed gets eight hex digits, so 0xAB shows as "000000AB".
    s.RandomSeed = 0xAB;
    s.Pid = 0x10;
    // Stored unsigned, but the edit shows the value as signed, so it reads "-5".
    s.SinglePlaneRsvBlk = static_cast<uint32_t>(-5);
    s.ScanCycles = 7;
    s.IdleLed = 0;
    s.BusyLed = 5;
    s.FailLed = 9;   // no such item: none selected
    // Test mode 2 is the one that shows cbSpPattern in place of cbTestPattern, so TestPattern 1
    // appears there as "Random".
    s.FlashTest = 2;
    s.TestPattern = 1;
    SetFieldText(s.VolumeLabel, "LABEL");
    Run(s, [&] {
        EXPECT_EQ(form->edStartVal->Text(), "00FF");
        EXPECT_EQ(form->edRandomSeed->Text(), "000000AB");
        EXPECT_EQ(form->edPid->Text(), "0010");
        // VID, the two-plane reserve, the fixed code and the strings below are not set above, so
        // they come from the defaults record.
        EXPECT_EQ(form->edVid->Text(), "9E4B");
        EXPECT_EQ(form->ed1PRsvBlk->Text(), "-5");
        EXPECT_EQ(form->ed2PRsvBlk->Text(), "60");
        EXPECT_EQ(form->edScanCycle->Text(), "7");
        EXPECT_EQ(form->edFixed19Code->Text(), "0001");
        EXPECT_EQ(form->edVendorStr->Text(), "Tavo");
        EXPECT_EQ(form->edProdStr->Text(), "KV740 PENDRIVE");
        EXPECT_EQ(form->edProdVerStr->Text(), "1.0");
        EXPECT_EQ(form->edCDROMFileStr->Text(), "tavo.iso");
        EXPECT_EQ(form->edFileNameStr->Text(), "qm206.bin");
        EXPECT_EQ(form->edDataCompareFunctionName->Text(), "ZQXBurnIn.exe");
        EXPECT_EQ(form->edVolLabel->Text(), "LABEL");
        EXPECT_EQ(form->cbIdleLed->Text(), "ON");
        EXPECT_EQ(form->cbBusyLed->Text(), "OFF");
        EXPECT_EQ(form->cbFailLed->ItemIndex(), -1);
        EXPECT_EQ(form->cbSpPattern->Text(), "Random");
        EXPECT_TRUE(form->cbSpPattern->Visible());
        EXPECT_FALSE(form->cbTestPattern->Visible());
        EXPECT_TRUE(form->cbLoadDynamicCode->Checked());
        ClickButton(form->btnOk);
    });
    TOptionSettings out = Taken();
    EXPECT_EQ(out.TestPattern, 1);
    // Shown as "00FF" and stored back as the same 255.
    EXPECT_EQ(out.StartValue, 255u);
    EXPECT_EQ(out.FailLed, 255);   // no item selected
    // The signed display does not change the stored bits: -5 goes back as the same unsigned value.
    EXPECT_EQ(out.SinglePlaneRsvBlk, static_cast<uint32_t>(-5));
    // "ff" typed is taken and shows as 00FF next time.
    s.SerialMode = 1;
    // Serial mode 1 enables edStartVal (see the serial-mode test), so the typed value can reach
    // it.
    SetFieldText(s.First11Code, "A");
    Run(s, [&] {
        // Lower-case hex is accepted: "ff" becomes 0xFF.
        Type(form->edStartVal, "ff");
        ClickButton(form->btnOk);
    });
    out = Taken();
    EXPECT_EQ(out.StartValue, 0xFFu);
    // Showing the stored record again normalises the typed "ff" to upper case and four digits.
    Run(out, [&] { EXPECT_EQ(form->edStartVal->Text(), "00FF"); });
}

TEST_F(OptionShowStore, TheTestModeDecidesThePatternListAndTheReserveBadBlockBox)
{
    // One row for each FlashTest mode, giving the controls' state after that mode is chosen.
    struct Row {
        int Mode;
        bool SpPattern;     // cbSpPattern shown instead of cbTestPattern
        bool RsvChecked, RsvEnabled, ScanCycle, TestPlane;
    } rows[] = {
        {1, false, false, true, true, true},  {4, false, true, false, false, false},
        {2, true, false, true, true, true},   {5, false, true, false, false, false},
        {3, false, false, true, true, true},  {0, false, false, false, true, false},   // scan cycles unchanged
    };
    // The modes are chosen in the order 1, 4, 2, 5, 3, 0, so scan-like modes alternate with 4 and
    // 5. Each row also checks that leaving 4 or 5 unchecks cbRsvBadBlk and enables it again.
    Run(defaults, [&] {
        for (const Row& r : rows) {
            SCOPED_TRACE(r.Mode);
            Choose(form->rgFlashTest, r.Mode);
            EXPECT_EQ(form->cbSpPattern->Visible(), r.SpPattern);
            EXPECT_EQ(form->cbTestPattern->Visible(), !r.SpPattern);
            // cbTestPattern stays enabled in every mode, even while hidden.
            EXPECT_TRUE(form->cbTestPattern->Enabled());
            EXPECT_EQ(form->cbRsvBadBlk->Checked(), r.RsvChecked);
            EXPECT_EQ(form->cbRsvBadBlk->Enabled(), r.RsvEnabled);
            EXPECT_EQ(form->edScanCycle->Enabled(), r.ScanCycle);
            EXPECT_EQ(form->cbTestPlane->Enabled(), r.TestPlane);
        }
        // After a scan the operator may check the box again, and it is stored.
        Choose(form->rgFlashTest, 1);
        // Mode 1 leaves the box unchecked and enabled, so this click checks it.
        Click(form->cbRsvBadBlk);
        ClickButton(form->btnOk);
    });
    TOptionSettings out = Taken();
    EXPECT_EQ(out.FlashTest, 1);
    EXPECT_EQ(out.RsvBadBlkTable, 1);

    // A stored high-level format shows its stored box state, locked.
    TOptionSettings s = defaults;
    // The defaults keep their high-level FlashTest and only the box is cleared. Choosing mode 4 or
    // 5 checks the box, but showing a stored one keeps the stored state.
    s.RsvBadBlkTable = 0;
    Run(s, [&] {
        EXPECT_FALSE(form->cbRsvBadBlk->Checked());
        EXPECT_FALSE(form->cbRsvBadBlk->Enabled());
    });
}

TEST_F(OptionShowStore, TheSerialModeEnablesItsEditsAndAChangeIsReported)
{
    Run(defaults, [&] {
        // Indexed by serial mode; the columns are start value, first 11 code and fixed 19 code.
        const bool rows[3][3] = {{false, false, false}, {true, true, false}, {false, false, true}};
        // The mode ends at 0, where all three edits are disabled.
        for (int mode : {1, 2, 0}) {
            Choose(form->rgSerialNo, mode);
            EXPECT_EQ(form->edStartVal->Enabled(), rows[mode][0]) << mode;
            EXPECT_EQ(form->edFirst11Code->Enabled(), rows[mode][1]) << mode;
            EXPECT_EQ(form->edFixed19Code->Enabled(), rows[mode][2]) << mode;
        }
    });
    // Each case starts a fresh Run from the defaults, acts, presses OK and expects IsSerialChanged
    // to match Serial.
    struct Case {
        const char* Name;
        std::function<void()> Act;
        bool Serial;
    } cases[] = {
        {"nothing", [] {}, false},
        {"volume label only", [&] { Type(form->edVolLabel, "X"); }, false},
        {"mode", [&] { Choose(form->rgSerialNo, 2); }, true},
        {"fixed codes",
         [&] {
             // Mode 2 enables edFixed19Code so Type can reach it. Going back to mode 0 restores
             // the stored mode, so only the edited code can make IsSerialChanged true.
             Choose(form->rgSerialNo, 2);
             Type(form->edFixed19Code, "0002");
             Choose(form->rgSerialNo, 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Run(defaults, [&] {
                      c.Act();
                      ClickButton(form->btnOk);
                  }),
                  mrOk);
        // Read from the fixture's form after Run, so it reports the OK just pressed.
        EXPECT_EQ(form->IsSerialChanged(), c.Serial);
    }
}

TEST_F(OptionShowStore, WriteProtectIsOfferedByItsHighNibbleAndNeverWithA16BitBus)
{
    // Stored is the record's value, Bus16 the global bus flag, Checked and Enabled the box as
    // shown, Click whether to toggle it, and Out the value OK stores.
    struct Case {
        uint8_t Stored;
        bool Bus16;
        bool Checked, Enabled;
        bool Click;
        uint8_t Out;
    } cases[] = {
        {0x10, false, false, true, true, 0x11},  {0x11, false, true, true, true, 0x10},
        {0x01, false, true, false, false, 0x01}, {0x11, true, false, false, false, 0x00},
    };
    // 0x10 is offered unchecked and a click gives 0x11. 0x11 shows checked and a click gives 0x10.
    // 0x01 has no high nibble, so it is neither offered nor changed. 0x11 on a 16-bit bus is not
    // offered, and OK stores 0x00.
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.Stored));
        // Set before Run so that the dialog sees the bus width when it is shown.
        Bus16Flash = c.Bus16 ? 1 : 0;
        TOptionSettings s = defaults;
        s.WriteProtect = c.Stored;
        Run(s, [&] {
            EXPECT_EQ(form->cbWriteProtect->Checked(), c.Checked);
            EXPECT_EQ(form->cbWriteProtect->Enabled(), c.Enabled);
            if (c.Click)
                Click(form->cbWriteProtect);
            ClickButton(form->btnOk);
        });
        TOptionSettings out = Taken();
        EXPECT_EQ(out.WriteProtect, c.Out);
        // IsChanged is true just where the stored byte differs from the one shown, as in the last
        // case, where OK clears it.
        EXPECT_EQ(form->IsChanged(), c.Stored != c.Out);
    }
}

TEST_F(OptionShowStore, TheCdromAutorunIsOfferedOnlyWhenAllDevicesAreOfOneFamily)
{
    // A real image file for the chooser to return later.
    dir.Write("tavo.iso", std::string(2048, 'i'));
    TOptionSettings s = defaults;
    s.CdromAutorun = 1;
    // With mixed families the stored Autorun 1 is shown off, and OK then stores 0.
    SameFamily = 0;
    Run(s, [&] {
        EXPECT_FALSE(form->cbCDROMAutorunSetup->Checked());
        EXPECT_FALSE(form->cbCDROMAutorunSetup->Enabled());
        EXPECT_FALSE(form->edCDROMFileStr->Enabled());
        EXPECT_FALSE(form->btnCDROMFileBrowse->Enabled());
        ClickButton(form->btnOk);
    });
    TOptionSettings out = Taken();
    EXPECT_EQ(out.CdromAutorun, 0);

    SameFamily = 1;
    Run(s, [&] {
        EXPECT_TRUE(form->cbCDROMAutorunSetup->Checked());
        EXPECT_TRUE(form->edCDROMFileStr->Enabled());
        // The first click clears Autorun and disables its edit and button; the second turns them
        // back on.
        Click(form->cbCDROMAutorunSetup);
        EXPECT_FALSE(form->edCDROMFileStr->Enabled());
        EXPECT_FALSE(form->btnCDROMFileBrowse->Enabled());
        Click(form->cbCDROMAutorunSetup);
        EXPECT_TRUE(form->btnCDROMFileBrowse->Enabled());
        // The chooser's path replaces the edit's text; the working directory is kept.
        ScopedOpenDialogHandler choose([&](TOpenDialog& d) {
            EXPECT_EQ(d.Filter(), "ISO9660 files (*.iso)|*.iso|All files (*.*)|*.*");
            // Moves the working directory inside the chooser; the check after Run shows that the
            // dialog puts it back.
            SetCurrentDir("/");
            d.SetFileName((dir.Path() / "tavo.iso").string());
            return true;
        });
        ClickButton(form->btnCDROMFileBrowse);
        ClickButton(form->btnOk);
    });
    EXPECT_EQ(std::filesystem::current_path(), dir.Path());
    // The hidden file name has the same kind of chooser, for binary files.
    {
        ScopedOpenDialogHandler choose([&](TOpenDialog& d) {
            EXPECT_EQ(d.Filter(), "Binary files (*.bin)|*.bin|All files (*.*)|*.*");
            d.SetFileName("/srv/qm207.bin");
            return true;
        });
        // Browse is hidden, so it is clicked through its Click method instead of the mouse.
        form->Browse->Click();
        EXPECT_EQ(form->edFileNameStr->Text(), "/srv/qm207.bin");
    }
    // Taken holds the record from the earlier OK; the hidden file-name change came after it.
    out = Taken();
    EXPECT_EQ(out.CdromAutorun, 1);
    EXPECT_EQ(FieldText(out.CdromFile), (dir.Path() / "tavo.iso").string());
}

TEST_F(OptionShowStore, ThePreloadListAddsRemovesAndStoresInOrder)
{
    std::vector<std::string> chooser;   // the answers of the file chooser, in turn
    // Counts how often the chooser opens, to tell refusals made before it opens from those made
    // after.
    int opened = 0;
    ScopedOpenDialogHandler choose([&](TOpenDialog& d) {
        ++opened;
        // The preload chooser has no filter, unlike the CD-ROM and binary choosers.
        EXPECT_EQ(d.Filter(), "");
        SetCurrentDir("/");   // a chooser may move the working directory
        // An empty queue answers as a cancelled chooser.
        if (chooser.empty())
            return false;
        d.SetFileName(chooser.front());
        chooser.erase(chooser.begin());
        return true;
    });
    const std::string longest = "/" + std::string(198, 'a');   // 199 characters: fits a slot
    // 200 characters, one more than a slot takes.
    const std::string tooLong = longest + "b";
    Run(defaults, [&] {
        chooser = {"/srv/a.bin", "/srv/b.bin", "/srv/c.bin", longest, tooLong};
        // Five presses: four paths are added, and the fifth is refused with the byte-limit
        // message.
        for (int i = 0; i < 5; i++)
            ClickButton(form->btnAdd);
        // Each chooser moved the directory to "/", yet the dialog restored it after every press.
        EXPECT_EQ(std::filesystem::current_path(), dir.Path());
        EXPECT_EQ(form->lbFile->Items()->Items(),
                  (std::vector<std::string>{"/srv/a.bin", "/srv/b.bin", "/srv/c.bin", longest}));
        EXPECT_EQ(Shown(), std::vector<std::string>{"The PreLoad File Name is 199 Bytes Limited"});
        // The horizontal scroll width is the widest path's text width plus 20.
        EXPECT_EQ(form->lbFile->ScrollWidth(), form->lbFile->Canvas()->TextWidth(longest) + 20);
        ClickButton(form->btnAdd);   // the chooser is cancelled: nothing added
        EXPECT_EQ(form->lbFile->Count(), 4);

        ClickButton(form->btnRemove);   // nothing selected: nothing removed
        EXPECT_EQ(form->lbFile->Count(), 4);
        // Selects item 1 with a real mouse click on the list's viewport, at the item's centre.
        auto* list = static_cast<QListWidget*>(form->lbFile->Widget());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
        ASSERT_EQ(form->lbFile->ItemIndex(), 1);
        // Removes "/srv/b.bin", so the stored order is a, c, longest.
        ClickButton(form->btnRemove);
        ClickButton(form->btnOk);
    });
    // Five adds plus the cancelled one; neither Remove nor OK opens the chooser.
    EXPECT_EQ(opened, 6);
    TOptionSettings out = Taken();
    EXPECT_EQ(out.PreloadCount, 3u);
    EXPECT_EQ(FieldText(out.PreloadNames[0]), "/srv/a.bin");
    EXPECT_EQ(FieldText(out.PreloadNames[1]), "/srv/c.bin");
    EXPECT_EQ(FieldText(out.PreloadNames[2]), longest);

    // Forty paths fill the list: a 41st is refused before the chooser opens.
    TOptionSettings full = defaults;
    // A full list: the limit check comes before the chooser, so opened stays 0.
    full.PreloadCount = 40;
    for (int i = 0; i < 40; i++)
        SetFieldText(full.PreloadNames[i], "/p" + std::to_string(i));
    // Clears earlier messages so that Shown reports only this run's.
    sink.Clear();
    opened = 0;
    Run(full, [&] {
        chooser = {"/srv/41.bin"};
        ClickButton(form->btnAdd);
        EXPECT_EQ(form->lbFile->Count(), 40);
    });
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(Shown(), std::vector<std::string>{"The PreLoad Files are 40 Files Limited"});
}

TEST_F(OptionShowStore, EditsTakeNoMoreThanTheirLimitTypedOrPasted)
{
    Run(defaults, [&] {
        Type(form->edVendorStr, "ABCDEFGHIJ");
        EXPECT_EQ(form->edVendorStr->Text(), "ABCDEFGH");
        Type(form->edProdVerStr, "");
        QGuiApplication::clipboard()->setText("12345");
        // Pasting five characters into a four-character edit is refused as a whole.
        QTest::keyClick(Line(form->edProdVerStr), Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(form->edProdVerStr->Text(), "");   // refused whole, not cut
        QGuiApplication::clipboard()->setText("1234");
        QTest::keyClick(Line(form->edProdVerStr), Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(form->edProdVerStr->Text(), "1234");
        ClickButton(form->btnOk);
    });
    TOptionSettings out = Taken();
    EXPECT_EQ(FieldText(out.VendorStr), "ABCDEFGH");
    EXPECT_EQ(FieldText(out.ProductRev), "1234");
}

TEST_F(OptionShowStore, ValuesOnlyALoadedFileCanBringAreShownWholeAndKeptUnlessEdited)
{
    TOptionSettings s = defaults;
    // 45 names for 40 slots: the list shows 40, and the stored count becomes 40.
    s.PreloadCount = 45;   // more than the 40 slots
    for (int i = 0; i < kMaxPreloadNames; i++)
        SetFieldText(s.PreloadNames[i], "/p" + std::to_string(i));
    // FillField leaves no NUL, so the list shows the whole 200-byte slot. Each filled field shows
    // one character more than its edit's limit, e.g. 12 for the 11-character First11Code.
    FillField(s.PreloadNames[0], 'n');   // a slot without its NUL
    s.SerialMode = 2;
    FillField(s.First11Code, 'c');
    FillField(s.Fixed19Code, 'f');
    FillField(s.VolumeLabel, 'v');
    SetFieldText(s.VendorStr, "A Vendor Name");
    FillField(s.ProductStr, 'p');
    FillField(s.ProductRev, 'r');
    FillField(s.FileName, 'b');
    FillField(s.CdromFile, 'i');
    FillField(s.CompareProgram, 'z');
    // Five hex digits, beyond the four-character VID and PID edits, still shown whole.
    s.Pid = 0x12345;
    s.Vid = 0xABCDE;
    EXPECT_EQ(Run(s, [&] {
                  EXPECT_EQ(form->lbFile->Count(), 40);
                  EXPECT_EQ(form->lbFile->Items()->Strings(0), std::string(200, 'n'));
                  EXPECT_EQ(form->edFirst11Code->Text(), std::string(12, 'c'));
                  EXPECT_EQ(form->edFixed19Code->Text(), std::string(20, 'f'));
                  EXPECT_EQ(form->edVolLabel->Text(), std::string(12, 'v'));
                  EXPECT_EQ(form->edVendorStr->Text(), "A Vendor Name");
                  EXPECT_EQ(form->edProdStr->Text(), std::string(21, 'p'));
                  EXPECT_EQ(form->edProdVerStr->Text(), std::string(5, 'r'));
                  EXPECT_EQ(form->edCDROMFileStr->Text(), std::string(201, 'i'));
                  EXPECT_EQ(form->edDataCompareFunctionName->Text(), std::string(21, 'z'));
                  EXPECT_EQ(form->edPid->Text(), "12345");
                  EXPECT_EQ(form->edVid->Text(), "ABCDE");
                  // Typing cannot make them longer.
                  form->edVolLabel->SetFocus();
                  // The cursor is put at the end so that the typed "x" would add, not replace.
                  Line(form->edVolLabel)->end(false);
                  QTest::keyClicks(Line(form->edVolLabel), "x");
                  EXPECT_EQ(form->edVolLabel->Text(), std::string(12, 'v'));
                  ClickButton(form->btnOk);
              }),
              mrOk);
    // No message appears: values that were not edited are not checked against their limits.
    EXPECT_TRUE(Shown().empty());
    TOptionSettings out = Taken();
    TOptionSettings expected = s;
    // Apart from the clipped preload count, OK stores every over-long value byte for byte.
    expected.PreloadCount = 40;
    EXPECT_EQ(Image(out), Image(expected));

    // An edited one is checked: shortened below its limit it is taken.
    Run(s, [&] {
        Type(form->edVendorStr, "ACME");
        ClickButton(form->btnOk);
    });
    out = Taken();
    EXPECT_EQ(FieldText(out.VendorStr), "ACME");
}

TEST_F(OptionShowStore, EveryAcceptedChangeReachesOptionCfgAndLoadsBackByteForByte)
{
    dir.Write("cd.iso", std::string(4096, 'c'));
    for (int i = 0; i < 3; i++)
        FeatureAvailable[i] = 1;
    ScopedOpenDialogHandler choose([&](TOpenDialog& d) {
        // The chooser is told apart by its filter: empty for a preload add, otherwise the CD-ROM
        // image.
        d.SetFileName(d.Filter().empty() ? "/srv/preload/readme.txt" : (dir.Path() / "cd.iso").string());
        return true;
    });
    EXPECT_EQ(Run(defaults, [&] {
                  Choose(form->cbFixChannel, 2);
                  Choose(form->rgFlashTest, 1);
                  Choose(form->cbTestPattern, 2);
                  Click(form->cbRsvBadBlk);
                  Choose(form->cbEccBits, 3);
                  Choose(form->cbScanSpeed, 2);
                  Choose(form->rgFlashTypeSel, 1);
                  Choose(form->rgSerialNo, 1);
                  // Lower-case hex "1a2b" becomes 0x1A2B.
                  Type(form->edStartVal, "1a2b");
                  Type(form->edFirst11Code, "ABC123");
                  Choose(form->rgFatSetup, 0);
                  // The defaults' write-protect is offered unchecked, and the click sets the low
                  // bit, giving 0x11.
                  Click(form->cbWriteProtect);
                  Type(form->edVolLabel, "MYDISK");
                  Choose(form->cbIdleLed, 0);
                  Choose(form->cbBusyLed, 3);
                  Choose(form->cbFailLed, 4);
                  ClickButton(form->btnAdd);
                  Click(form->cbCDROMAutorunSetup);
                  ClickButton(form->btnCDROMFileBrowse);
                  Type(form->edDataCompareFunctionName, "cmp.exe /q");
                  Type(form->edVendorStr, "ACME");
                  Type(form->edProdStr, "ACME STICK");
                  Type(form->edProdVerStr, "2.1");
                  Type(form->edVid, "1234");
                  Type(form->edPid, "abcd");
                  // The unlock gesture must come first, or the cache-program box and the reserve
                  // and seed edits stay disabled.
                  Press(form->GroupBox6, form->GroupBox6->Width() - 1, 0);
                  Click(form->cbCacheProg);
                  Type(form->ed1PRsvBlk, "40");
                  Type(form->ed2PRsvBlk, "80");
                  Type(form->edRandomSeed, "deadbeef");
                  // The defaults check this box, so the click stores 0.
                  Click(form->cbLoadDynamicCode);
                  ClickButton(form->btnOk);
              }),
              mrOk);
    EXPECT_TRUE(Shown().empty());
    ASSERT_TRUE(form->IsChanged());
    // The serial mode and the first code both changed.
    EXPECT_TRUE(form->IsSerialChanged());

    TOptionSettings expected = defaults;
    expected.FixChannel = 2;
    expected.FlashTest = 1;
    expected.TestPattern = 2;
    expected.RsvBadBlkTable = 1;
    expected.EccBits = 3;
    expected.ScanSpeed = 2;
    expected.FlashTypeSel = 1;
    expected.SerialMode = 1;
    expected.StartValue = 0x1A2B;
    SetFieldText(expected.First11Code, "ABC123");
    expected.FatType = 0;
    expected.WriteProtect = 0x11;
    SetFieldText(expected.VolumeLabel, "MYDISK");
    expected.IdleLed = 0;
    expected.BusyLed = 3;
    expected.FailLed = 4;
    expected.PreloadCount = 1;
    SetFieldText(expected.PreloadNames[0], "/srv/preload/readme.txt");
    expected.CdromAutorun = 1;
    SetFieldText(expected.CdromFile, (dir.Path() / "cd.iso").string());
    SetFieldText(expected.CompareProgram, "cmp.exe /q");
    SetFieldText(expected.VendorStr, "ACME");
    SetFieldText(expected.ProductStr, "ACME STICK");
    SetFieldText(expected.ProductRev, "2.1");
    expected.Vid = 0x1234;
    expected.Pid = 0xABCD;
    expected.AdvancedUnlock = 1;
    expected.SinglePlaneCacheProg = 1;
    expected.SinglePlaneRsvBlk = 40;
    expected.TwoPlaneRsvBlk = 80;
    expected.RandomSeed = 0xDEADBEEF;
    expected.LoadDynamicCode = 0;
    TOptionSettings settings = Taken();
    EXPECT_EQ(Image(settings), Image(expected));

    // Saved and loaded back: the file holds the accepted record, with the fixed channel and
    // the unlock that last only while the program runs cleared.
    SaveOptions(settings, 77, false);
    // Value-initialised so that every byte LoadOptions leaves alone is zero in the comparison.
    TOptionSettings loaded{};
    uint32_t counter = 0;
    LoadOptions("Tavo", loaded, counter);
    expected.FixChannel = 0;
    expected.AdvancedUnlock = 0;
    // The counter passed to SaveOptions comes back in the record and through LoadOptions' out
    // parameter.
    expected.SerialCounter = 77;
    EXPECT_EQ(counter, 77u);
    EXPECT_EQ(Image(loaded), Image(expected));
    const std::vector<uint8_t> file = ReadFileBytes("option.cfg", 1 << 20);
    // The file is exactly the record's byte image, with nothing around it.
    EXPECT_EQ(file, Image(expected));
    // A few fields read straight from the file's bytes.
    EXPECT_EQ(file[112] | file[113] << 8, 0x1234);   // VID
    EXPECT_EQ(file[108] | file[109] << 8, 0xABCD);   // PID
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[116]), 5), std::string("ACME\0", 5));
    EXPECT_EQ(file[8599], 2);   // TestPattern
}

} // namespace

namespace {

// The README's option.cfg script, as printed there (the lines of its here-document).
std::string ReadmeOptionScript()
{
    // Reads README.md from the source tree, so the test checks the script as it is printed there.
    std::istringstream readme(ReadFileText(std::string(MASTREL_SOURCE_DIR) + "/README.md"));
    std::string script;
    bool inside = false;
    for (std::string line; std::getline(readme, line);) {
        if (!inside) {
            // The start line is the indented ISO=... python3 - ... <<'EOF' command; it is not
            // itself part of the script.
            inside = line.rfind("    ISO=", 0) == 0 && line.find("python3 - ") != std::string::npos &&
                     line.find("<<'EOF'") != std::string::npos;
            continue;
        }
        // The indented EOF ends the here-document and returns what has been gathered.
        if (line == "    EOF")
            return script;
        // Strips the four-space indent; lines without it, such as blank ones, are kept as they
        // are.
        script += (line.rfind("    ", 0) == 0 ? line.substr(4) : line) + "\n";
    }
    // No start or closing EOF found: the empty result makes the test's ASSERT fail with its
    // message.
    return "";
}

// Single quotes for the shell; this holds because none of the names passed here contain a quote.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

} // namespace

// The README's script writes the record the options dialog stores, also for names that are not
// ASCII: it sized each text by its characters, so "Grüße café.txt" grew the file by three bytes
// and moved every field after it.
TEST_F(OptionShowStore, TheReadmesScriptWritesTheRecordTheDialogStores)
{
    const std::string script = ReadmeOptionScript();
    ASSERT_FALSE(script.empty()) << "no option.cfg script in the README";
    // Accented, CJK and plain ASCII names, so the record's byte sizes differ from the character
    // counts.
    const std::vector<std::string> names = {"/srv/préload/Grüße café.txt", "/srv/文件名.txt", "/srv/plain.bin"};
    // The image path has a space and CJK characters, which also tests the quoting.
    const std::string iso = (dir.Path() / "光盘 image.iso").string();
    dir.Write("光盘 image.iso", std::string(4096, 'c'));

    // The dialog: the files added through its chooser, Autorun on with the image chosen, OK.
    std::vector<std::string> chooser = names;
    // A non-empty filter means the CD-ROM chooser, which always gets the image; otherwise the next
    // preload name is taken in turn.
    ScopedOpenDialogHandler choose([&](TOpenDialog& d) {
        if (!d.Filter().empty()) {
            d.SetFileName(iso);
            return true;
        }
        d.SetFileName(chooser.front());
        chooser.erase(chooser.begin());
        return true;
    });
    ASSERT_EQ(Run(defaults, [&] {
                  for (size_t i = 0; i < names.size(); i++)
                      ClickButton(form->btnAdd);
                  Click(form->cbCDROMAutorunSetup);
                  ClickButton(form->btnCDROMFileBrowse);
                  ClickButton(form->btnOk);
              }),
              mrOk);
    EXPECT_TRUE(Shown().empty());
    // The dialog's record is written with counter 0, the value the script's file is compared
    // against.
    WriteOptionsFile(Taken(), 0, false);
    const std::vector<uint8_t> stored = ReadFileBytes("option.cfg", 1 << 20);

    // The script, run as the README runs it: python3 reading it from standard input.
    dir.Write("script.py", script);
    std::filesystem::create_directory(dir.Path() / "by-script");
    // ISO travels in the environment, python3 reads the script from standard input, by-script is
    // the output directory, and the names follow as arguments.
    std::string command = "ISO=" + Quoted(iso) + " python3 - by-script";
    for (const std::string& n : names)
        command += " " + Quoted(n);
    const testsupport::CommandRun r = testsupport::RunCommand(command + " < script.py");
    ASSERT_EQ(r.Code, 0) << r.Out;
    const std::vector<uint8_t> written = ReadFileBytes("by-script/option.cfg", 1 << 20);
    // A wrong size would mean every later field had moved, so it is asserted before the bytes are
    // compared.
    ASSERT_EQ(written.size(), kOptionSettingsSize);
    EXPECT_EQ(written, stored);
    // And the station reads the names back as they were chosen.
    TOptionSettings loaded{};
    // Decodes the script's bytes the way the station does, to show the UTF-8 names survive the
    // round trip.
    SettingsFromBytes(loaded, written.data(), written.size());
    ASSERT_EQ(PreloadNameCount(loaded), 3u);
    for (size_t i = 0; i < names.size(); i++)
        EXPECT_EQ(FieldText(loaded.PreloadNames[i]), names[i]);
    EXPECT_EQ(FieldText(loaded.CdromFile), iso);
}
