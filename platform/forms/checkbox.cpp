/*
 * Check box control whose state lives in checked_. A user click reaches UserToggled through the
 * widget's clicked signal; code and accelerators go through SetChecked, which sets the widget with
 * its signals blocked. Both paths change checked_ only when the value differs, then run Click, so
 * OnClick runs once per real change.
 */
#include <QCheckBox>
#include <QShortcutEvent>
#include <QSignalBlocker>

#include "platform/forms/qt_support.h"
#include "platform/forms/stdctrls.h"

using namespace platform::forms;

namespace {

class CheckBoxWidget : public QCheckBox {
public:
    explicit CheckBoxWidget(TCheckBox* box) : box_(box)
    {
        connect(this, &QCheckBox::clicked, [this](bool checked) { box_->UserToggled(checked); });
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::Shortcut) {
            setFocus(Qt::ShortcutFocusReason);
            if (!static_cast<QShortcutEvent*>(event)->isAmbiguous())
                RunHandler([this] { box_->SetChecked(!box_->Checked()); });
            return true;
        }
        return QCheckBox::event(event);
    }

private:
    TCheckBox* box_;
};

} // namespace

TCheckBox::TCheckBox(TWinControl* AParent) : TWinControl(AParent, new CheckBoxWidget(this))
{
    SetBounds(0, 0, 97, 17);
    InitControl(clBtnFace, true);
}

void TCheckBox::ApplyText() { static_cast<QCheckBox*>(Widget())->setText(ToQ(text_)); }

void TCheckBox::SetChecked(bool value)
{
    if (value == checked_)
        return;
    checked_ = value;
    {
        // The widget's signals stay blocked while code sets it, so this change does not come back
        // through them.
        QSignalBlocker block(Widget());
        static_cast<QCheckBox*>(Widget())->setChecked(value);
    }
    Click();
}

void TCheckBox::UserToggled(bool checked)
{
    // Qt has already drawn the new state; only checked_ and OnClick follow it.
    if (checked == checked_)
        return;
    checked_ = checked;
    RunHandler([this] { Click(); });
}
