/*
 * Checks that the VCL-style control wrappers over Qt widgets read back properties exactly as set
 * and run their event handlers only when they should. Each test builds controls on a FormFixture
 * form and drives them first through property setters, then through simulated mouse and key input
 * sent with QTest to the Qt widget that Widget() returns. Handlers count calls or record the value
 * they see, which separates changes made by code from changes made by the operator. Selection
 * tests cover clamping, out-of-range indexes, and item insertion or deletion moving the selection
 * with its item. Tests that simulate input show the form first.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>

#include "gui_support.h"
#include "platform/forms/extctrls.h"
#include "platform/forms/gauges.h"
#include "platform/forms/stdctrls.h"
#include "platform/messages.h"

namespace {

using guitest::Flush;
using guitest::FormFixture;

// The loop stops at the first index where ButtonWidget gives null, so there is one entry per
// button in item order. For example, three items with the first selected give {true, false,
// false}.
std::vector<bool> CheckedButtons(TRadioGroup* group)
{
    std::vector<bool> checked;
    for (int i = 0; group->ButtonWidget(i); ++i)
        checked.push_back(static_cast<QRadioButton*>(group->ButtonWidget(i))->isChecked());
    return checked;
}

// SetChecked runs OnClick only when the state actually changes, and the handler already sees the
// new state. A real mouse click on the box also runs it once.
TEST(CheckBox, ASetStateThatChangesRunsOnClickOnce)
{
    FormFixture form;
    auto* box = new TCheckBox(form.form);
    box->SetCaption("Reserve Bad Block Table");
    int clicks = 0;
    bool seenInHandler = false;
    box->OnClick = [&](TObject* sender) {
        ++clicks;
        seenInHandler = static_cast<TCheckBox*>(sender)->Checked();
    };
    // The handler runs inside SetChecked after the new state is stored, which is why seenInHandler
    // reads true.
    box->SetChecked(true);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(seenInHandler);
    EXPECT_TRUE(static_cast<QAbstractButton*>(box->Widget())->isChecked());
    box->SetChecked(true);   // no change, no click
    EXPECT_EQ(clicks, 1);
    box->SetChecked(false);
    EXPECT_EQ(clicks, 2);

    form->Show();
    // x = 6 puts the press at the left end, where the indicator sits, and y is the vertical
    // middle. The box goes from unchecked to checked, which is the third click.
    QTest::mouseClick(box->Widget(), Qt::LeftButton, {}, QPoint(6, box->Height() / 2));
    EXPECT_EQ(clicks, 3);
    EXPECT_TRUE(box->Checked());
}

// The table drives SetItemIndex with a change, a repeat, a negative value and out-of-range values.
// The handler records ItemIndex at each click, so both the number of clicks and the index seen
// inside the handler are checked.
TEST(RadioGroup, ASelectionChangeRunsOnClickOnceWhoeverMakesIt)
{
    FormFixture form;
    auto* group = new TRadioGroup(form.form);
    group->SetBounds(8, 8, 200, 120);
    for (const char* item : {"Auto", "Inc.", "Fixed"})
        group->Items()->Add(item);
    std::vector<int> clicks;
    group->OnClick = [&](TObject*) { clicks.push_back(group->ItemIndex()); };

    struct Step {
        int set;
        int index;
        std::vector<int> clicks;
    };
    // Expected clicks accumulate across steps. With three items, 5 clamps to 2 and -7 clamps to
    // -1. Going from 1 to -1 is a change but records no click, so only a change that selects an
    // item clicks.
    const Step steps[] = {
        {1, 1, {1}},      // a change: one click, the handler sees the new index
        {1, 1, {1}},      // the same item again: nothing
        {-1, -1, {1}},    // no selection: no click
        {5, 2, {1, 2}},   // clamped to the last item
        {-7, -1, {1, 2}}, // clamped to none
        {0, 0, {1, 2, 0}},
    };
    for (const Step& s : steps) {
        group->SetItemIndex(s.set);
        EXPECT_EQ(group->ItemIndex(), s.index) << s.set;
        EXPECT_EQ(clicks, s.clicks) << s.set;
    }
    // After the last step index 0 is selected, so only the first Qt button is checked.
    EXPECT_EQ(CheckedButtons(group), (std::vector<bool>{true, false, false}));

    form->Show();
    QWidget* fixed = group->ButtonWidget(2);
    // An operator click on the third button is a change from 0 to 2 and records 2. The second
    // click on the already selected button records nothing, so four entries remain.
    QTest::mouseClick(fixed, Qt::LeftButton, {}, QPoint(6, fixed->height() / 2));
    EXPECT_EQ(group->ItemIndex(), 2);
    EXPECT_EQ(clicks, (std::vector<int>{1, 2, 0, 2}));
    QTest::mouseClick(fixed, Qt::LeftButton, {}, QPoint(6, fixed->height() / 2));   // already selected
    EXPECT_EQ(clicks.size(), 4u);
    EXPECT_EQ(CheckedButtons(group), (std::vector<bool>{false, false, true}));
}

// Deleting, adding and clearing items can move ItemIndex, but none of these moves runs OnClick;
// clicks stays at 1 until SetItemIndex selects again.
TEST(RadioGroup, ItemChangesMoveTheSelectionWithoutAClick)
{
    FormFixture form;
    auto* group = new TRadioGroup(form.form);
    group->SetBounds(8, 8, 200, 160);
    for (const char* item : {"Erase", "Scan", "Scan(Fast)", "Low Level Format", "High Level Format (Default)",
                             "High Level Format (Fast)"})
        group->Items()->Add(item);
    int clicks = 0;
    group->OnClick = [&](TObject*) { ++clicks; };
    group->SetItemIndex(5);
    ASSERT_EQ(clicks, 1);

    // With six items and index 5 selected, deleting item 5 leaves five items, and the selection
    // moves to the new last index, 4.
    group->Items()->Delete(5);   // the selected last item goes: the new last is selected
    EXPECT_EQ(group->ItemIndex(), 4);
    EXPECT_EQ(CheckedButtons(group), (std::vector<bool>{false, false, false, false, true}));
    group->Items()->Add("High Level Format (Fast)");   // adding selects nothing new
    EXPECT_EQ(group->ItemIndex(), 4);
    // After Clear, items added later stay unselected, as the all-false button check below shows.
    group->Items()->Clear();   // no items, no selection
    EXPECT_EQ(group->ItemIndex(), -1);
    for (const char* item : {"自动", "递增", "固定"})
        group->Items()->Add(item);
    EXPECT_EQ(group->ItemIndex(), -1);
    EXPECT_EQ(CheckedButtons(group), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(static_cast<QRadioButton*>(group->ButtonWidget(1))->text().toStdString(), "递增");
    group->SetItemIndex(1);   // the first showing selects again, and that is a change
    EXPECT_EQ(clicks, 2);
}

// With width 310 and three columns, each column is (310 - 10) / 3 = 100 wide. The third button
// therefore sits at 8 + 2 * 100 = 208, and buttons in one row share the same y.
TEST(RadioGroup, ArrangesItsButtonsInColumns)
{
    FormFixture form;
    auto* group = new TRadioGroup(form.form);
    group->SetBounds(0, 0, 310, 45);
    group->SetColumns(3);
    for (const char* item : {"Auto", "Inc.", "Fixed"})
        group->Items()->Add(item);
    QWidget* first = group->ButtonWidget(0);
    QWidget* third = group->ButtonWidget(2);
    EXPECT_EQ(first->x(), 8);
    EXPECT_EQ(third->x(), 8 + 2 * ((310 - 10) / 3));
    EXPECT_EQ(first->y(), third->y());
}

// In csDropDownList style an index past the items selects none instead of clamping. Deletions keep
// the selection on its own item or clear it, and only operator input runs OnChange and OnClick.
TEST(ComboBox, AListComboSelectsNoneOutsideItsItems)
{
    FormFixture form;
    auto* combo = new TComboBox(form.form);
    combo->SetStyle(csDropDownList);
    for (const char* item : {"Auto Detect", "0", "1", "2", "3"})
        combo->Items()->Add(item);
    int events = 0;
    combo->OnChange = [&](TObject*) { ++events; };
    combo->OnClick = [&](TObject*) { ++events; };
    combo->SetItemIndex(2);
    EXPECT_EQ(combo->Text(), "1");
    combo->SetItemIndex(9);   // out of range: none selected, no clamping
    EXPECT_EQ(combo->ItemIndex(), -1);
    EXPECT_EQ(combo->Text(), "");
    combo->SetItemIndex(4);
    // Index 4 is selected, so deleting item 4 removes the selected item and ItemIndex becomes -1.
    combo->Items()->Delete(4);   // the selected item goes: none selected
    EXPECT_EQ(combo->ItemIndex(), -1);
    combo->SetItemIndex(3);
    combo->Items()->Delete(0);   // an item before it goes: the selection stays on its item
    // Index 3 held "2"; once item 0 is removed, that same text sits at index 2.
    EXPECT_EQ(combo->ItemIndex(), 2);
    EXPECT_EQ(combo->Text(), "2");
    EXPECT_EQ(events, 0);   // changes made by the program run no handler

    form->Show();
    combo->SetFocus();
    // Starting from index 2, Key_Up moves to index 1, whose text is "1". The one key press runs
    // both handlers, taking events from 0 to 2, and the QComboBox's own currentIndex agrees.
    QTest::keyClick(combo->Widget(), Qt::Key_Up);   // the operator moves to the item above
    EXPECT_EQ(combo->ItemIndex(), 1);
    EXPECT_EQ(combo->Text(), "1");
    EXPECT_EQ(events, 2);   // OnClick and OnChange
    EXPECT_EQ(static_cast<QComboBox*>(combo->Widget())->currentIndex(), 1);
}

// In the default csDropDown style ItemIndex follows the text. A text matching no item gives -1,
// and a match ignores case while Text keeps the case as set.
TEST(ComboBox, AnEditableComboFollowsItsText)
{
    FormFixture form;
    auto* combo = new TComboBox(form.form);
    ASSERT_EQ(combo->Style(), csDropDown);
    for (const char* item : {"Very Fast", "Fast", "Normal"})
        combo->Items()->Add(item);
    combo->SetItemIndex(0);
    EXPECT_EQ(combo->Text(), "Very Fast");
    combo->SetText("Slow");
    EXPECT_EQ(combo->ItemIndex(), -1);
    EXPECT_EQ(combo->Text(), "Slow");
    // "fast" selects item 1 ("Fast") although the case differs.
    combo->SetText("fast");
    EXPECT_EQ(combo->ItemIndex(), 1);
    EXPECT_EQ(combo->Text(), "fast");

    form->Show();
    int changes = 0;
    combo->OnChange = [&](TObject*) { ++changes; };
    // Typing goes to the line edit inside the combo. selectAll first makes the first typed key
    // replace "fast".
    QLineEdit* line = static_cast<QComboBox*>(combo->Widget())->lineEdit();
    line->selectAll();
    QTest::keyClicks(line, "Nor");
    EXPECT_EQ(combo->Text(), "Nor");   // no completion from the items
    EXPECT_EQ(combo->ItemIndex(), -1);
    // After "mal" the text is "Normal", equal to item 2, so the index moves to 2. The "X" below
    // makes it "NormalX", and the index returns to -1.
    QTest::keyClicks(line, "mal");
    EXPECT_EQ(combo->ItemIndex(), 2);
    QTest::keyClicks(line, "X");
    EXPECT_EQ(combo->ItemIndex(), -1);
    QTest::keyClick(line, Qt::Key_Return);   // Enter adds no item
    EXPECT_EQ(combo->Items()->Count(), 3);
    EXPECT_EQ(combo->Text(), "NormalX");
    // The handler is set after the SetText calls, so it counts only the seven typed characters N,
    // o, r, m, a, l, X; Return adds nothing.
    EXPECT_EQ(changes, 7);
}

// OnDropDown runs before the popup opens, so items added there already show in that opening. The
// handler fills only while one item exists, so later drop-downs leave three items.
TEST(ComboBox, OnDropDownRunsBeforeTheListOpens)
{
    FormFixture form;
    auto* combo = new TComboBox(form.form);
    combo->SetStyle(csDropDownList);
    combo->Items()->Add("Auto Detect");
    combo->SetItemIndex(0);
    int drops = 0;
    combo->OnDropDown = [&](TObject*) {
        ++drops;
        if (combo->Items()->Count() == 1)
            for (const char* name : {"K9F1G08 ", "HY27UF08 "})
                combo->Items()->Add(name);
    };
    form->Show();
    auto* qcombo = static_cast<QComboBox*>(combo->Widget());
    QTest::keyClick(qcombo, Qt::Key_F4);   // the operator opens the list
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(qcombo->count(), 3);
    // Adding items inside the handler leaves the selection on "Auto Detect" at index 0.
    EXPECT_EQ(combo->ItemIndex(), 0);
    qcombo->hidePopup();
    // A DropDown call from code also runs OnDropDown, taking drops to 2. The handler then finds
    // three items and adds none.
    combo->DropDown();
    EXPECT_EQ(drops, 2);
    EXPECT_EQ(qcombo->count(), 3);   // filled once
    qcombo->hidePopup();
}

// The sink is declared before the fixture, so it outlives the form and collects what the form
// reports. A double-click below the items runs OnDblClick with ItemIndex -1, Strings(-1) throws,
// and the exception arrives as one Exception message; the test continues.
TEST(ListBox, SelectionFollowsItsItemAndADoubleClickOnNothingReportsTheBadIndex)
{
    platform::RecordingMessageSink sink;
    platform::ScopedMessageSink scoped(sink);
    FormFixture form;
    auto* list = new TListBox(form.form);
    list->SetBounds(16, 32, 369, 85);
    for (const char* drive : {"E:", "F:", "G:"})
        list->Items()->Add(drive);
    std::vector<std::string> opened;
    list->OnDblClick = [&](TObject*) { opened.push_back(list->Items()->Strings(list->ItemIndex())); };
    int clicks = 0;
    list->OnClick = [&](TObject*) { ++clicks; };

    // Index 7 with three items selects none, where TRadioGroup would clamp.
    list->SetItemIndex(7);
    EXPECT_EQ(list->ItemIndex(), -1);
    form->Show();
    Flush();
    auto* qlist = static_cast<QListWidget*>(list->Widget());
    QWidget* viewport = qlist->viewport();
    // y = 80 in an 85-pixel-high list lies below the three lines, so no item is hit.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(150, 80));   // below the items
    EXPECT_TRUE(opened.empty());
    ASSERT_EQ(sink.Messages().size(), 1u);
    EXPECT_EQ(sink.Messages()[0].Kind, platform::MessageKind::Exception);
    EXPECT_EQ(sink.Messages()[0].Text, "List index out of bounds (-1)");

    // The centre of the second line's drawn rectangle, used for both the click and the
    // double-click.
    QPoint second = qlist->visualItemRect(qlist->item(1)).center();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, second);
    // A single click selects "F:" at index 1 and runs OnClick once.
    EXPECT_EQ(list->ItemIndex(), 1);
    EXPECT_EQ(clicks, 1);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, second);   // the program goes on
    EXPECT_EQ(opened, (std::vector<std::string>{"F:"}));

    list->Items()->Delete(0);   // before the selection: it stays on "F:"
    EXPECT_EQ(list->ItemIndex(), 0);
    // Inserting "D:" at 0 pushes the selected "F:" down to index 1.
    list->Items()->Insert(0, "D:");
    EXPECT_EQ(list->ItemIndex(), 1);
    list->Items()->Delete(1);   // the selected line: none selected
    EXPECT_EQ(list->ItemIndex(), -1);
    EXPECT_TRUE(qlist->selectedItems().isEmpty());
    // None of the item inserts or deletes ran OnClick.
    EXPECT_EQ(clicks, 1);
}

TEST(ListBox, ScrollWidthFollowsTheTextWidthOfItsLines)
{
    // The preload list: the scroll width grows to a new path's text width plus 20.
    FormFixture form;
    auto* list = new TListBox(form.form);
    std::string shortPath = "/a.bin";
    std::string longPath = "/srv/production/preload/a very long folder name/autorun.inf";
    int shortWidth = list->Canvas()->TextWidth(shortPath);
    int longWidth = list->Canvas()->TextWidth(longPath);
    EXPECT_GT(shortWidth, 0);
    EXPECT_GT(longWidth, shortWidth);
    // The long path is added first, so the short path's width + 20 is below ScrollWidth and
    // changes nothing. The result is longWidth + 20.
    for (const std::string& path : {longPath, shortPath}) {
        list->Items()->Add(path);
        int w = list->Canvas()->TextWidth(path) + 20;
        if (list->ScrollWidth() < w)
            list->SetScrollWidth(w);
    }
    EXPECT_EQ(list->ScrollWidth(), longWidth + 20);
}

// MaxLength limits only typing. "ABCDEF" stops at "ABCD", SetText keeps a longer text whole, and
// later keystrokes may shorten that text but not lengthen it.
TEST(Edit, MaxLengthLimitsTypingOnlyAndOnChangeFollowsTheText)
{
    FormFixture form;
    auto* edit = new TEdit(form.form);
    edit->SetMaxLength(4);
    std::vector<std::string> changes;
    edit->OnChange = [&](TObject*) { changes.push_back(edit->Text()); };
    form->Show();
    auto* line = static_cast<QLineEdit*>(edit->Widget());
    // Each accepted keystroke runs OnChange once, giving four entries; the rejected "E" and "F"
    // give none.
    QTest::keyClicks(line, "ABCDEF");
    EXPECT_EQ(edit->Text(), "ABCD");
    edit->SetText("VendorName");   // a longer text from a settings file is kept whole
    EXPECT_EQ(edit->Text(), "VendorName");
    edit->SetText("VendorName");   // the same text: no change event
    // The cursor goes after the tenth character, so a typed "X" would be appended at the end.
    line->setCursorPosition(10);
    QTest::keyClicks(line, "X");   // typing cannot make it longer
    EXPECT_EQ(edit->Text(), "VendorName");
    QTest::keyClick(line, Qt::Key_Backspace);   // shortening is allowed
    EXPECT_EQ(edit->Text(), "VendorNam");
    // The repeated SetText and the rejected "X" add no entry; only "VendorName" and the backspace
    // do.
    EXPECT_EQ(changes, (std::vector<std::string>{"A", "AB", "ABC", "ABCD", "VendorName", "VendorNam"}));
    EXPECT_EQ(edit->MaxLength(), 4);
}

// In a caption, "&&" is shown as one "&", and a single "&" marks an accelerator that is not shown.
// The label's width follows the shown text until a width is set.
TEST(Label, ShowsOneAmpersandForTwoAndSizesToItsText)
{
    FormFixture form;
    auto* label = new TLabel(form.form);
    label->SetLeft(12);
    label->SetCaption("Flash Test && Format");
    // Caption returns the stored text with both ampersands, while the QLabel displays one.
    EXPECT_EQ(label->Caption(), "Flash Test && Format");
    EXPECT_EQ(static_cast<QLabel*>(label->Widget())->text().toStdString(), "Flash Test & Format");
    EXPECT_EQ(label->Width(), label->Canvas()->TextWidth("Flash Test & Format"));
    EXPECT_EQ(label->Left(), 12);
    label->SetCaption("记忆体测试 && 格式化");
    label->Font()->SetCharset(GB2312_CHARSET);
    label->SetWidth(200);
    EXPECT_EQ(label->Width(), 200);
    EXPECT_EQ(label->DisplayText(), "记忆体测试 & 格式化");
    label->SetCaption("&START");
    // The single ampersand in "&START" is an accelerator mark and is hidden. With ShowAccelChar
    // off, the caption is shown as written.
    EXPECT_EQ(label->DisplayText(), "START");
    label->SetShowAccelChar(false);
    EXPECT_EQ(label->DisplayText(), "&START");
}

TEST(Colors, ReadBackExactlyAsSet)
{
    // The port states the station reads back from its shapes.
    EXPECT_EQ(RGB(255, 255, 255), clWhite);
    EXPECT_EQ(RGB(128, 128, 128), clGray);
    EXPECT_EQ(RGB(128, 0, 128), clPurple);
    EXPECT_EQ(RGB(0, 0, 255), clBlue);
    EXPECT_EQ(RGB(255, 0, 0), clRed);
    EXPECT_EQ(RGB(0, 255, 0), clLime);
    EXPECT_EQ(clSilver, 0xC0C0C0);
    EXPECT_EQ(static_cast<uint32_t>(clBtnFace), 0xFF00000Fu);
    // RGB(0, 0, 255) equals clBlue, yet ColorToRGB gives 0xFF0000, so TColor holds red in the low
    // byte and blue in the high byte.
    EXPECT_EQ(ColorToRGB(clBlue), 0xFF0000);

    FormFixture form;
    auto* shape = new TShape(form.form);
    EXPECT_EQ(shape->Brush()->Color(), clWhite);
    // Every brush colour reads back unchanged, including the arbitrary RGB(1, 2, 3).
    for (TColor c : {clGray, clPurple, clBlue, clRed, clWhite, RGB(1, 2, 3)}) {
        shape->Brush()->SetColor(c);
        EXPECT_EQ(shape->Brush()->Color(), c);
    }
    auto* memo = new TMemo(form.form);
    memo->SetColor(cl3DLight);
    EXPECT_EQ(memo->Color(), cl3DLight);
    auto* label = new TLabel(form.form);
    // A new label follows its parent's colour: first clBtnFace, then the form's clSilver. Setting
    // its own colour clears ParentColor, so the later change back on the form leaves it yellow.
    EXPECT_TRUE(label->ParentColor());
    EXPECT_EQ(label->Color(), clBtnFace);
    form->SetColor(clSilver);
    EXPECT_EQ(label->Color(), clSilver);
    label->SetColor(clYellow);
    EXPECT_FALSE(label->ParentColor());
    form->SetColor(clBtnFace);
    EXPECT_EQ(label->Color(), clYellow);
}

// Form font defaults are read first. A control given its own font height stops following its
// parent, while controls that keep ParentFont, including one nested in a group box, take the
// form's charset change.
TEST(Font, NameHeightAndCharsetAreStoredAndFollowTheParent)
{
    FormFixture form;
    EXPECT_EQ(form->Font()->Name(), "MS Sans Serif");
    EXPECT_EQ(form->Font()->Height(), -11);
    EXPECT_EQ(form->Font()->Size(), 8);
    auto* box = new TGroupBox(form.form);
    auto* inBox = new TLabel(box);
    auto* own = new TLabel(form.form);
    // Setting a font property on the control clears ParentFont, which is why own keeps
    // DEFAULT_CHARSET below.
    own->Font()->SetHeight(-16);
    EXPECT_FALSE(own->ParentFont());

    form->Font()->SetCharset(GB2312_CHARSET);   // the form's font, which its controls follow
    EXPECT_EQ(box->Font()->Charset(), GB2312_CHARSET);
    EXPECT_EQ(inBox->Font()->Charset(), GB2312_CHARSET);
    EXPECT_TRUE(inBox->ParentFont());
    EXPECT_EQ(own->Font()->Charset(), DEFAULT_CHARSET);
    EXPECT_EQ(own->Font()->Height(), -16);
    // The negative height -16 reaches the Qt widget as a pixel size of 16.
    EXPECT_EQ(own->Widget()->font().pixelSize(), 16);

    auto* memo = new TMemo(form.form);
    memo->Font()->SetName("Courier New");
    memo->Font()->SetHeight(-11);
    memo->Font()->SetCharset(ANSI_CHARSET);
    EXPECT_EQ(memo->Font()->Name(), "Courier New");
    EXPECT_EQ(memo->Font()->Charset(), ANSI_CHARSET);
    EXPECT_EQ(memo->Widget()->font().families().value(0).toStdString(), "Courier New");
    TFont f;
    f.SetSize(12);
    // This matches the form's size 8 and height -11: height is minus the size scaled by 96/72 and
    // rounded, so 12 gives -16.
    EXPECT_EQ(f.Height(), -16);
}

// OnMouseDown gets the sender, the button, a shift state holding both modifier keys and the
// pressed button, and coordinates relative to the group box.
TEST(GroupBox, OnMouseDownGetsTheButtonShiftStateAndItsOwnCoordinates)
{
    FormFixture form;
    auto* box = new TGroupBox(form.form);
    box->SetBounds(40, 60, 225, 150);
    box->SetCaption("Advanced Settings");
    struct Press {
        TMouseButton button;
        TShiftState shift;
        int x, y;
    };
    std::vector<Press> presses;
    box->OnMouseDown = [&](TObject* sender, TMouseButton b, TShiftState s, int x, int y) {
        EXPECT_EQ(sender, box);
        presses.push_back({b, s, x, y});
    };
    form->Show();
    QTest::mousePress(box->Widget(), Qt::RightButton, Qt::ShiftModifier, QPoint(218, 3));
    QTest::mouseRelease(box->Widget(), Qt::RightButton, Qt::ShiftModifier, QPoint(218, 3));
    QTest::mousePress(box->Widget(), Qt::LeftButton, {}, QPoint(20, 100));
    QTest::mouseRelease(box->Widget(), Qt::LeftButton, {}, QPoint(20, 100));
    // Only presses run OnMouseDown, so two press-and-release pairs give two entries.
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_EQ(presses[0].button, mbRight);
    EXPECT_TRUE(presses[0].shift.Contains(ssShift));
    EXPECT_TRUE(presses[0].shift.Contains(ssRight));
    EXPECT_FALSE(presses[0].shift.Contains(ssCtrl));
    EXPECT_EQ(presses[0].x, 218);
    EXPECT_EQ(presses[0].y, 3);
    EXPECT_EQ(presses[1].button, mbLeft);
    EXPECT_TRUE(presses[1].shift.Contains(ssLeft));
    EXPECT_EQ(presses[1].x, 20);
    EXPECT_EQ(presses[1].y, 100);
}

// An enabled label takes its own press and the box gets none. Once the label is disabled, the same
// press reaches the group box's handler.
TEST(GroupBox, APressOnALabelInsideIsTheLabelsUnlessTheLabelIsDisabled)
{
    FormFixture form;
    auto* box = new TGroupBox(form.form);
    box->SetBounds(10, 10, 225, 150);
    auto* label = new TLabel(box);
    label->SetBounds(20, 40, 0, 0);
    label->SetCaption("SinglePlane Reserve Block");
    int boxPresses = 0, labelPresses = 0;
    box->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { ++boxPresses; };
    label->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { ++labelPresses; };
    form->Show();
    QTest::mousePress(label->Widget(), Qt::LeftButton, {}, QPoint(3, 3));
    QTest::mouseRelease(label->Widget(), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(labelPresses, 1);
    EXPECT_EQ(boxPresses, 0);
    label->SetEnabled(false);
    QTest::mousePress(label->Widget(), Qt::LeftButton, {}, QPoint(3, 3));
    QTest::mouseRelease(label->Widget(), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(boxPresses, 1);
}

// SetProgress clamps into MinValue..MaxValue, PercentDone is scaled to the range, and narrowing
// the range pulls the progress in.
TEST(Gauge, ProgressIsClampedToItsRange)
{
    FormFixture form;
    auto* gauge = new TCGauge(form.form);
    gauge->SetBounds(60, 72, 180, 20);
    gauge->SetForeColor(clBlue);
    EXPECT_EQ(gauge->MinValue(), 0);
    EXPECT_EQ(gauge->MaxValue(), 100);
    struct Case {
        int set, progress;
    };
    // With range 0..100, 140 becomes 100 and -3 becomes 0.
    for (const Case& c : {Case{40, 40}, Case{140, 100}, Case{-3, 0}, Case{100, 100}}) {
        gauge->SetProgress(c.set);
        EXPECT_EQ(gauge->Progress(), c.progress) << c.set;
    }
    gauge->SetMaxValue(200);
    gauge->SetProgress(50);
    // 50 in a range of 0..200 is 50 * 100 / 200 = 25 percent.
    EXPECT_EQ(gauge->PercentDone(), 25);
    gauge->SetMaxValue(40);   // the progress comes into the new range
    EXPECT_EQ(gauge->Progress(), 40);
    // A minimum of 41 above the maximum of 40 is refused with EInvalidOperation.
    EXPECT_THROW(gauge->SetMinValue(41), EInvalidOperation);
    EXPECT_EQ(gauge->ForeColor(), clBlue);
}

TEST(Controls, EnabledVisibleAndTagReadBackAsSet)
{
    FormFixture form;
    auto* box = new TGroupBox(form.form);
    auto* edit = new TEdit(box);
    edit->SetTag(101);
    edit->SetBounds(10, 20, 495, 21);
    // Disabling the box leaves the edit's own Enabled true, but its Qt widget is disabled with it.
    box->SetEnabled(false);
    EXPECT_TRUE(edit->Enabled());              // its own property
    EXPECT_FALSE(edit->Widget()->isEnabled());   // but it cannot be used inside a disabled box
    box->SetEnabled(true);
    EXPECT_TRUE(edit->Widget()->isEnabled());
    edit->SetVisible(false);
    EXPECT_FALSE(edit->Visible());
    form->Show();
    // A control hidden before the form is shown stays hidden when the form appears.
    EXPECT_FALSE(edit->Widget()->isVisible());
    edit->SetVisible(true);
    EXPECT_TRUE(edit->Widget()->isVisible());
    EXPECT_EQ(edit->Tag(), 101);
    EXPECT_EQ(edit->Widget()->geometry(), QRect(10, 20, 495, 21));
    edit->SetFocus();
    EXPECT_TRUE(edit->Focused());
    // With the box disabled again, the edit inside it cannot take focus, so the second SetFocus
    // below leaves the focus on other.
    box->SetEnabled(false);
    auto* other = new TEdit(form.form);
    other->SetFocus();
    edit->SetFocus();   // cannot take the focus: nothing happens
    EXPECT_TRUE(other->Focused());
}

TEST(Memo, ShowsItsLines)
{
    FormFixture form;
    auto* memo = new TMemo(form.form);
    memo->SetReadOnly(true);
    memo->SetScrollBars(ssVertical);
    memo->Lines()->Add(":) TavoKV740 U盘. ");
    memo->Lines()->Add(":) 容量: 1023 MB ");
    // Text joins lines with "\r\n", while the QPlainTextEdit holds them joined with "\n".
    EXPECT_EQ(memo->Text(), ":) TavoKV740 U盘. \r\n:) 容量: 1023 MB ");
    EXPECT_EQ(static_cast<QPlainTextEdit*>(memo->Widget())->toPlainText().toStdString(),
              ":) TavoKV740 U盘. \n:) 容量: 1023 MB ");
    memo->Clear();
    EXPECT_EQ(memo->Lines()->Count(), 0);
    EXPECT_TRUE(static_cast<QPlainTextEdit*>(memo->Widget())->toPlainText().isEmpty());
}

} // namespace
