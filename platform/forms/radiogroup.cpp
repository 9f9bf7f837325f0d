/*
 * A radio group: a Qt group box holding one GroupButton per item, rebuilt whenever the items list
 * reports a change through the observer set in the constructor. The selected index lives in
 * itemIndex_, and CheckSelected mirrors it onto the buttons. User clicks and accelerator shortcuts
 * go through UserChose, while program changes go through SetItemIndex. ArrangeButtons lays the
 * buttons out again after a change of size, columns, font or items.
 */
#include <QFontMetrics>
#include <QGroupBox>
#include <QRadioButton>
#include <QShortcutEvent>
#include <QSignalBlocker>

#include "platform/forms/extctrls.h"
#include "platform/forms/qt_support.h"

using namespace platform::forms;

namespace {

class GroupButton : public QRadioButton {
public:
    GroupButton(TRadioGroup* group, QWidget* parent) : QRadioButton(parent), group_(group)
    {
        // The index is looked up on every click by searching the group's buttons, not stored in
        // the button.
        connect(this, &QRadioButton::clicked, [this] { group_->UserChose(Index()); });
    }

protected:
    bool event(QEvent* event) override
    {
        // An accelerator always moves the focus here, but only an unambiguous one selects the
        // item; when several captions share the key, it only moves the focus.
        if (event->type() == QEvent::Shortcut) {
            setFocus(Qt::ShortcutFocusReason);
            if (!static_cast<QShortcutEvent*>(event)->isAmbiguous())
                group_->UserChose(Index());
            return true;
        }
        return QRadioButton::event(event);
    }

private:
    int Index() const
    {
        // The scan ends where ButtonWidget returns null past the last button; -1, which UserChose
        // ignores, means this button is not in the group.
        for (int i = 0; group_->ButtonWidget(i); ++i)
            if (group_->ButtonWidget(i) == this)
                return i;
        return -1;
    }
    TRadioGroup* group_;
};

} // namespace

TRadioGroup::TRadioGroup(TWinControl* AParent) : TWinControl(AParent, new QGroupBox)
{
    items_.SetObserver(this);
    SetBounds(0, 0, 185, 105);
    InitControl(clBtnFace, true);
}

// Clearing the observer stops the items list from calling ItemsChanged on a group that is being
// destroyed.
TRadioGroup::~TRadioGroup() { items_.SetObserver(nullptr); }

QWidget* TRadioGroup::ButtonWidget(int index) const
{
    if (index < 0 || index >= static_cast<int>(buttons_.size()))
        return nullptr;
    return buttons_[static_cast<size_t>(index)];
}

void TRadioGroup::ApplyText() { static_cast<QGroupBox*>(Widget())->setTitle(ToQ(text_)); }

void TRadioGroup::FontChanged() { ArrangeButtons(); }

void TRadioGroup::SetBounds(int left, int top, int width, int height)
{
    TWinControl::SetBounds(left, top, width, height);
    ArrangeButtons();
}

void TRadioGroup::SetColumns(int value)
{
    // Columns stay between 1 and 16, so the divisions in ArrangeButtons never divide by zero.
    columns_ = std::clamp(value, 1, 16);
    ArrangeButtons();
}

void TRadioGroup::SetItemIndex(int value)
{
    // Out-of-range values are clamped: with 3 items, 7 selects item 2 and -5 clears the selection,
    // and with no items every value gives -1.
    value = std::clamp(value, -1, items_.Count() - 1);
    if (value == itemIndex_)
        return;
    itemIndex_ = value;
    CheckSelected();
    // Selecting an item is a click, whoever does it; clearing the selection is none.
    if (itemIndex_ >= 0)
        Click();
}

void TRadioGroup::UserChose(int index)
{
    if (index < 0 || index >= items_.Count())
        return;
    // Clicking the already selected button checks it again but fires no Click.
    if (index == itemIndex_) {
        CheckSelected();
        return;
    }
    itemIndex_ = index;
    CheckSelected();
    // Unlike SetItemIndex, a user's choice runs Click under RunHandler, so an exception from it is
    // shown and event handling goes on.
    RunHandler([this] { Click(); });
}

void TRadioGroup::ItemsChanged()
{
    UpdateButtons();
    // Removing items pulls a selection past the end back to the last item, or to -1 when no items
    // are left.
    if (itemIndex_ >= items_.Count())
        itemIndex_ = items_.Count() - 1;
    CheckSelected();
    ArrangeButtons();
}

void TRadioGroup::UpdateButtons()
{
    size_t count = static_cast<size_t>(items_.Count());
    while (buttons_.size() > count) {
        delete buttons_.back();
        buttons_.pop_back();
    }
    while (buttons_.size() < count) {
        auto* b = new GroupButton(this, Widget());
        b->setEnabled(true);
        b->show();
        buttons_.push_back(b);
    }
    for (size_t i = 0; i < count; ++i)
        static_cast<QRadioButton*>(buttons_[i])->setText(ToQ(items_[static_cast<int>(i)]));
}

void TRadioGroup::CheckSelected()
{
    for (size_t i = 0; i < buttons_.size(); ++i) {
        auto* b = static_cast<QRadioButton*>(buttons_[i]);
        // Signals are blocked and auto-exclusivity is off while checking, so unchecking the old
        // button emits no clicked and is not blocked by Qt's exclusive group rule.
        QSignalBlocker block(b);
        b->setAutoExclusive(false);
        b->setChecked(static_cast<int>(i) == itemIndex_);
        b->setAutoExclusive(true);
    }
}

void TRadioGroup::ArrangeButtons()
{
    // The form library's arrangement: columns of equal width, the rows spread over the
    // height below the caption.
    int count = static_cast<int>(buttons_.size());
    if (count == 0)
        return;
    // Buttons fill each column from top to bottom; for example, 5 items in 2 columns give 3 per
    // column, and a width of 185 makes each column 87 wide.
    int perColumn = (count + columns_ - 1) / columns_;
    int buttonWidth = (width_ - 10) / columns_;
    int textHeight = QFontMetrics(ToQFont(*Font())).height();
    // For example, a height of 105 with a text height of 16 leaves a space of 84, rows of 28 for 3
    // per column, and a topMargin of 17.
    int space = std::max(0, height_ - textHeight - 5);
    int buttonHeight = space / perColumn;
    int topMargin = textHeight + 1 + (space % perColumn) / 2;
    for (int i = 0; i < count; ++i)
        buttons_[static_cast<size_t>(i)]->setGeometry((i / perColumn) * buttonWidth + 8,
                                                       (i % perColumn) * buttonHeight + topMargin,
                                                       std::max(0, buttonWidth), std::max(0, buttonHeight));
}
