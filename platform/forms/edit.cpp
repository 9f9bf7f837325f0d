#include <QLineEdit>
#include <QPalette>
#include <QValidator>

#include "platform/forms/qt_support.h"
#include "platform/forms/stdctrls.h"

using namespace platform::forms;

namespace {

// MaxLength as the form library has it: an edit that would make the text longer than the
// limit is refused, unless the text was longer already and does not grow.
class MaxLengthValidator : public QValidator {
public:
    MaxLengthValidator(TEdit* edit, QObject* parent) : QValidator(parent), edit_(edit) {}
    State validate(QString& input, int&) const override
    {
        return edit_->EditAllowed(static_cast<int>(input.size())) ? Acceptable : Invalid;
    }

private:
    TEdit* edit_;
};

} // namespace

TEdit::TEdit(TWinControl* AParent) : TWinControl(AParent, new QLineEdit)
{
    auto* line = static_cast<QLineEdit*>(Widget());
    line->setValidator(new MaxLengthValidator(this, line));
    QObject::connect(line, &QLineEdit::textChanged, [this](const QString& text) {
        lengthBeforeEdit_ = static_cast<int>(text.size());
        if (OnChange)
            RunHandler([this] { OnChange(this); });
    });
    SetBounds(0, 0, 121, 21);
    InitControl(clWindow, false);
}

std::string TEdit::Text() const { return FromQ(static_cast<QLineEdit*>(Widget())->text()); }

void TEdit::SetText(const std::string& value)
{
    // The limit is the operator's: a text set by the program is taken whole.
    settingText_ = true;
    auto* line = static_cast<QLineEdit*>(Widget());
    line->setText(ToQ(value));
    // A text set by the program shows its beginning (the caret goes to its start, as the
    // platform's edit puts it); a long text is not scrolled to its end.
    line->setCursorPosition(0);
    settingText_ = false;
}

bool TEdit::EditAllowed(int newLength) const
{
    return settingText_ || maxLength_ == 0 || newLength <= maxLength_ || newLength <= lengthBeforeEdit_;
}

void TEdit::SetMaxLength(int value) { maxLength_ = value < 0 ? 0 : value; }

bool TEdit::ReadOnly() const { return static_cast<QLineEdit*>(Widget())->isReadOnly(); }

void TEdit::SetReadOnly(bool value) { static_cast<QLineEdit*>(Widget())->setReadOnly(value); }

void TEdit::SelectAll() { static_cast<QLineEdit*>(Widget())->selectAll(); }

void TEdit::ApplyColor()
{
    QWidget* w = Widget();
    QPalette p = w->palette();
    // The field keeps its colour when disabled (only its text is greyed).
    p.setColor(QPalette::Base, ToQColor(Color()));
    w->setPalette(p);
}
