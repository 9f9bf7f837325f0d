/*
 * Combo box control that keeps its state in itemIndex_ (a negative value for no item) and
 * editText_, and shows them through ShowState with the widget's signals blocked. User choices and
 * typing reach UserChose and UserTyped, while items_ reports its edits through the observer
 * methods StringInserted, StringDeleted, StringChanged and StringsCleared. csDropDown keeps typed
 * text that matches no item; csDropDownList only ever holds an item's text or nothing.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QPalette>
#include <QSignalBlocker>

#include "platform/forms/qt_support.h"
#include "platform/forms/stdctrls.h"

using namespace platform::forms;

namespace {

class ComboWidget : public QComboBox {
public:
    explicit ComboWidget(TComboBox* combo) : combo_(combo)
    {
        connect(this, &QComboBox::activated, [this](int index) { combo_->UserChose(index); });
    }

    void showPopup() override
    {
        combo_->BeforePopup();
        QComboBox::showPopup();
    }

private:
    TComboBox* combo_;
};

} // namespace

TComboBox::TComboBox(TWinControl* AParent) : TWinControl(AParent, new ComboWidget(this))
{
    // The item list reports each insertion, deletion, change and clearing to this control.
    items_.SetObserver(this);
    SetStyle(csDropDown);
    SetBounds(0, 0, 145, 21);
    InitControl(clWindow, false);
}

// From here on the list reports nothing to a control that is being destroyed.
TComboBox::~TComboBox() { items_.SetObserver(nullptr); }

void TComboBox::SetStyle(TComboBoxStyle value)
{
    style_ = value;
    auto* combo = static_cast<QComboBox*>(Widget());
    bool wasEditable = combo->isEditable();
    combo->setEditable(value == csDropDown);
    // setEditable(true) gives the widget a new line edit, so textEdited is connected only when the
    // box was not editable before; a second call with csDropDown leaves the connection alone.
    if (value == csDropDown && !wasEditable) {
        // The edit keeps what is typed: no completion, no items made from it.
        combo->setCompleter(nullptr);
        combo->setInsertPolicy(QComboBox::NoInsert);
        QObject::connect(combo->lineEdit(), &QLineEdit::textEdited,
                         [this](const QString& text) { UserTyped(FromQ(text)); });
    } else if (value == csDropDownList) {
        // Switching to a list keeps only text that names an item; other text is dropped.
        itemIndex_ = MatchText(editText_);
        editText_ = itemIndex_ >= 0 ? items_[itemIndex_] : "";
    }
    ShowState();
}

int TComboBox::MatchText(const std::string& text) const { return items_.IndexOf(text); }

void TComboBox::ShowState()
{
    auto* combo = static_cast<QComboBox*>(Widget());
    QSignalBlocker block(combo);
    combo->setCurrentIndex(itemIndex_);
    if (QLineEdit* line = combo->lineEdit()) {
        QSignalBlocker blockLine(line);
        line->setText(ToQ(editText_));
    }
}

void TComboBox::SetItemIndex(int value)
{
    // An index out of range deselects. With 3 items, SetItemIndex(5) gives itemIndex_ -1 and empty
    // text.
    if (value < 0 || value >= items_.Count())
        value = -1;
    itemIndex_ = value;
    editText_ = value >= 0 ? items_[value] : "";
    ShowState();
}

std::string TComboBox::Text() const
{
    if (style_ == csDropDown)
        return editText_;
    return itemIndex_ >= 0 ? items_[itemIndex_] : "";
}

void TComboBox::SetText(const std::string& value)
{
    itemIndex_ = MatchText(value);
    // csDropDown keeps the value even when no item matches it; csDropDownList keeps the matching
    // item's text, or "".
    editText_ = style_ == csDropDown ? value : (itemIndex_ >= 0 ? items_[itemIndex_] : "");
    ShowState();
}

void TComboBox::Clear() { items_.Clear(); }

void TComboBox::DropDown() { static_cast<QComboBox*>(Widget())->showPopup(); }

void TComboBox::BeforePopup()
{
    // OnDropDown runs before Qt shows the list, so the handler can still fill the items.
    if (OnDropDown)
        RunHandler([this] { OnDropDown(this); });
}

void TComboBox::UserChose(int index)
{
    // Choosing the item that is already selected runs neither Click nor OnChange.
    if (index < 0 || index >= items_.Count() || index == itemIndex_) {
        ShowState();   // Qt may have put the item's text over what was typed
        return;
    }
    itemIndex_ = index;
    editText_ = items_[index];
    ShowState();
    RunHandler([this] { Click(); });
    if (OnChange)
        RunHandler([this] { OnChange(this); });
}

void TComboBox::UserTyped(const std::string& text)
{
    editText_ = text;
    itemIndex_ = MatchText(text);
    {
        auto* combo = static_cast<QComboBox*>(Widget());
        QSignalBlocker block(combo);
        combo->setCurrentIndex(itemIndex_);
        QSignalBlocker blockLine(combo->lineEdit());
        // The line is rewritten only when setCurrentIndex changed it, so text the user is still
        // editing is left untouched.
        if (combo->lineEdit()->text() != ToQ(editText_))
            combo->lineEdit()->setText(ToQ(editText_));
    }
    if (OnChange)
        RunHandler([this] { OnChange(this); });
}

void TComboBox::StringInserted(int index)
{
    auto* combo = static_cast<QComboBox*>(Widget());
    {
        QSignalBlocker block(combo);
        combo->insertItem(index, ToQ(items_[index]));
    }
    // An insertion at or before the selection moves it: with itemIndex_ 2, inserting at 1 makes it
    // 3. With no selection (-1) the index never moves.
    if (itemIndex_ >= index)
        ++itemIndex_;
    ShowState();
}

void TComboBox::StringDeleted(int index)
{
    auto* combo = static_cast<QComboBox*>(Widget());
    {
        QSignalBlocker block(combo);
        combo->removeItem(index);
    }
    // Deleting the selected item deselects; csDropDown keeps the typed text, and a list loses it.
    if (index == itemIndex_) {
        itemIndex_ = -1;
        if (style_ == csDropDownList)
            editText_.clear();
    } else if (index < itemIndex_) {
        --itemIndex_;
    }
    ShowState();
}

void TComboBox::StringChanged(int index)
{
    // As the form library does it: the item is deleted and inserted again.
    auto* combo = static_cast<QComboBox*>(Widget());
    {
        QSignalBlocker block(combo);
        combo->setItemText(index, ToQ(items_[index]));
    }
    if (index == itemIndex_) {
        itemIndex_ = -1;
        if (style_ == csDropDownList)
            editText_.clear();
    }
    ShowState();
}

void TComboBox::StringsCleared()
{
    auto* combo = static_cast<QComboBox*>(Widget());
    {
        QSignalBlocker block(combo);
        combo->clear();
    }
    itemIndex_ = -1;
    editText_.clear();
    ShowState();
}

// Unlike TControl::ApplyColor, this sets the Base role, which is what the field is filled with.
void TComboBox::ApplyColor()
{
    QWidget* w = Widget();
    QPalette p = w->palette();
    // The field keeps its colour when disabled (only its text is greyed).
    p.setColor(QPalette::Base, ToQColor(Color()));
    w->setPalette(p);
}
