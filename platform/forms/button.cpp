/*
 * Push button control: a QPushButton subclass passes mouse clicks and accelerator presses to
 * TButton::Click through RunHandler, and Click hands the button's modal result to its form before
 * running OnClick.
 */
#include <QPushButton>
#include <QShortcutEvent>

#include "platform/forms/qt_support.h"
#include "platform/forms/stdctrls.h"

using namespace platform::forms;

namespace {

class ButtonWidget : public QPushButton {
public:
    explicit ButtonWidget(TButton* button) : button_(button)
    {
        // Keeps Qt from making this button a default that Enter presses.
        setAutoDefault(false);
        connect(this, &QPushButton::clicked, [this] { RunHandler([this] { button_->Click(); }); });
    }

protected:
    bool event(QEvent* event) override
    {
        // The accelerator clicks at once (Qt would animate the click on a timer).
        if (event->type() == QEvent::Shortcut) {
            setFocus(Qt::ShortcutFocusReason);
            // An ambiguous accelerator, shared by several controls, only moves the focus;
            // returning true keeps Qt from also handling it.
            if (!static_cast<QShortcutEvent*>(event)->isAmbiguous())
                RunHandler([this] { button_->Click(); });
            return true;
        }
        return QPushButton::event(event);
    }

private:
    TButton* button_;
};

} // namespace

TButton::TButton(TWinControl* AParent) : TWinControl(AParent, new ButtonWidget(this))
{
    SetBounds(0, 0, 75, 25);
    InitControl(clBtnFace, false);
}

void TButton::ApplyText() { static_cast<QPushButton*>(Widget())->setText(ToQ(text_)); }

void TButton::Click()
{
    // Only a modal result other than mrNone is set on the form, and it is set before OnClick runs.
    if (modalResult_ != mrNone)
        if (TForm* form = ParentForm())
            form->SetModalResult(modalResult_);
    TControl::Click();
}
