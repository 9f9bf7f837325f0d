// The standard controls: buttons, edits, labels, check boxes, combo boxes, list boxes, memos
// and group boxes.
#pragma once
#include "platform/forms/controls.h"
#include "platform/forms/forms.h"
#include "platform/tstrings.h"

// A push button. '&' in the caption marks the accelerator (Alt+letter clicks it, also when
// the button lies outside the form's client area); "&&" shows one '&'.
class TButton : public TWinControl {
public:
    explicit TButton(TWinControl* AParent);
    // Hands ModalResult (when set) to the form, then runs OnClick.
    void Click() override;
    TModalResult ModalResult() const { return modalResult_; }
    void SetModalResult(TModalResult value) { modalResult_ = value; }

protected:
    void ApplyText() override;

private:
    TModalResult modalResult_ = mrNone;
};

// A single-line edit. OnChange runs whenever the text changes (typed or set).
// MaxLength limits what the operator types; setting Text never cuts it.
class TEdit : public TWinControl {
public:
    explicit TEdit(TWinControl* AParent);
    std::string Text() const override;
    void SetText(const std::string& value) override;
    void Clear() { SetText(""); }
    int MaxLength() const { return maxLength_; }
    void SetMaxLength(int value);   // 0: no limit
    bool ReadOnly() const;
    void SetReadOnly(bool value);
    void SelectAll();

    TNotifyEvent OnChange;

    // Internal: whether an edit of the operator that gives a text of this length is allowed.
    bool EditAllowed(int newLength) const;

protected:
    std::string GetText() const override { return Text(); }
    void ApplyColor() override;

private:
    int maxLength_ = 0;
    int lengthBeforeEdit_ = 0;
    bool settingText_ = false;
};

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// A label. With ShowAccelChar (the default) "&&" shows one '&' and a single '&' is not
// shown. With AutoSize (the default) it takes the size of its text.
class TLabel : public TControl {
public:
    explicit TLabel(TWinControl* AParent);
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool value);
    bool ShowAccelChar() const { return showAccelChar_; }
    void SetShowAccelChar(bool value);
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment value);
    bool Transparent() const { return ParentColor(); }
    // The text as shown.
    std::string DisplayText() const;

protected:
    void ApplyText() override;
    void FontChanged() override;

private:
    void AdjustSize();
    bool autoSize_ = true;
    bool showAccelChar_ = true;
    TAlignment alignment_ = taLeftJustify;
};

// A check box. Setting Checked to another state runs OnClick, as a click of the operator
// does; setting the same state runs nothing.
class TCheckBox : public TWinControl {
public:
    explicit TCheckBox(TWinControl* AParent);
    bool Checked() const { return checked_; }
    void SetChecked(bool value);

    // Internal: the operator toggled the box.
    void UserToggled(bool checked);

protected:
    void ApplyText() override;

private:
    bool checked_ = false;
};

enum TComboBoxStyle { csDropDown, csDropDownList };

// A combo box: csDropDown (an edit with a list, the default) or csDropDownList. ItemIndex
// outside the items selects none (-1). In csDropDown the index follows the text: the item
// whose text it equals (ignoring case), or -1. OnDropDown runs before the list opens, so
// the handler can still fill it. OnClick and OnChange run for the operator's choices.
class TComboBox : public TWinControl, private TStrings::Observer {
public:
    explicit TComboBox(TWinControl* AParent);
    ~TComboBox() override;
    TComboBoxStyle Style() const { return style_; }
    void SetStyle(TComboBoxStyle value);
    TStrings* Items() { return &items_; }
    int ItemIndex() const { return itemIndex_; }
    void SetItemIndex(int value);
    std::string Text() const override;
    void SetText(const std::string& value) override;
    void Clear();
    // Opens the list as the operator does.
    void DropDown();

    TNotifyEvent OnChange;
    TNotifyEvent OnDropDown;

    // Internal: events of the Qt widget.
    void UserChose(int index);
    void UserTyped(const std::string& text);
    void BeforePopup();

protected:
    std::string GetText() const override { return Text(); }
    void ApplyColor() override;

private:
    void StringInserted(int index) override;
    void StringDeleted(int index) override;
    void StringChanged(int index) override;
    void StringsCleared() override;
    void ShowState();
    int MatchText(const std::string& text) const;

    TStrings items_;
    TComboBoxStyle style_ = csDropDown;
    int itemIndex_ = -1;
    std::string editText_;
};

// A list box. ItemIndex outside the items selects none; deleting the selected item leaves
// none selected, the selection otherwise stays on its item. OnClick runs when the operator
// selects another item, OnDblClick on every double click (also on the empty area).
class TListBox : public TWinControl, private TStrings::Observer {
public:
    explicit TListBox(TWinControl* AParent);
    ~TListBox() override;
    TStrings* Items() { return &items_; }
    int ItemIndex() const { return itemIndex_; }
    void SetItemIndex(int value);
    int Count() const { return items_.Count(); }
    void Clear() { items_.Clear(); }
    // The horizontal extent in pixels that the list scrolls over.
    int ScrollWidth() const { return scrollWidth_; }
    void SetScrollWidth(int value);

    // Internal: the operator selected row.
    void UserSelected(int row);

protected:
    void ApplyColor() override;

private:
    void StringInserted(int index) override;
    void StringDeleted(int index) override;
    void StringChanged(int index) override;
    void StringsCleared() override;
    void ShowSelection();

    TStrings items_;
    int itemIndex_ = -1;
    int scrollWidth_ = 0;
};

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

// A multi-line edit whose lines are Lines.
class TMemo : public TWinControl, private TStrings::Observer {
public:
    explicit TMemo(TWinControl* AParent);
    ~TMemo() override;
    TStrings* Lines() { return &lines_; }
    // The lines, each ended by CR LF but the last.
    std::string Text() const override;
    void SetText(const std::string& value) override;
    void Clear() { lines_.Clear(); }
    bool ReadOnly() const;
    void SetReadOnly(bool value);
    TScrollStyle ScrollBars() const { return scrollBars_; }
    void SetScrollBars(TScrollStyle value);
    bool WordWrap() const { return wordWrap_; }
    void SetWordWrap(bool value);

    TNotifyEvent OnChange;

    // Internal: the operator edited the text.
    void UserEdited();

protected:
    std::string GetText() const override { return Text(); }
    void ApplyColor() override;

private:
    void StringInserted(int) override { ShowLines(); }
    void StringDeleted(int) override { ShowLines(); }
    void StringChanged(int) override { ShowLines(); }
    void StringsCleared() override { ShowLines(); }
    void ShowLines();

    TStrings lines_;
    TScrollStyle scrollBars_ = ssNone;
    bool wordWrap_ = true;
    bool showing_ = false;
};

// A group box: a frame with a caption that holds controls. OnMouseDown gets the presses the
// box itself receives, in its own pixels (its top-left corner is 0, 0).
class TGroupBox : public TWinControl {
public:
    explicit TGroupBox(TWinControl* AParent);

protected:
    void ApplyText() override;
};
