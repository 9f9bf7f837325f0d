/*
 * A multi-line edit on a QPlainTextEdit whose text lives in lines_, a list of strings. ShowLines
 * writes lines_ into the widget, and UserEdited reads the operator's edits back into lines_; the
 * showing_ flag keeps the textChanged signal raised by ShowLines's own update from being taken as
 * a user edit. Both paths then run OnChange, if set, through RunHandler.
 */
#include <QPalette>
#include <QPlainTextEdit>

#include "platform/forms/qt_support.h"
#include "platform/forms/stdctrls.h"

using namespace platform::forms;

TMemo::TMemo(TWinControl* AParent) : TWinControl(AParent, new QPlainTextEdit)
{
    auto* edit = static_cast<QPlainTextEdit*>(Widget());
    QObject::connect(edit, &QPlainTextEdit::textChanged, [this] {
        if (!showing_)
            UserEdited();
    });
    lines_.SetObserver(this);
    SetBounds(0, 0, 185, 89);
    InitControl(clWindow, false);
}

TMemo::~TMemo() { lines_.SetObserver(nullptr); }

std::string TMemo::Text() const
{
    std::string text;
    const auto& lines = lines_.Items();
    for (size_t i = 0; i < lines.size(); ++i) {
        // Text joins the lines with CR LF, while ShowLines gives the widget plain newlines.
        if (i > 0)
            text += "\r\n";
        text += lines[i];
    }
    return text;
}

void TMemo::SetText(const std::string& value) { lines_.SetText(value); }

void TMemo::ShowLines()
{
    QString text;
    const auto& lines = lines_.Items();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += '\n';
        text += ToQ(lines[i]);
    }
    showing_ = true;
    static_cast<QPlainTextEdit*>(Widget())->setPlainText(text);
    showing_ = false;
    if (OnChange)
        RunHandler([this] { OnChange(this); });
}

void TMemo::UserEdited()
{
    QString text = static_cast<QPlainTextEdit*>(Widget())->toPlainText();
    std::vector<std::string> lines;
    // An empty field means no lines at all, not one empty line; otherwise a trailing newline
    // yields a last empty line, so the text a followed by a newline gives two lines, a and an
    // empty one.
    if (!text.isEmpty())
        for (const QString& line : text.split('\n'))
            lines.push_back(FromQ(line));
    lines_.SetItemsQuietly(std::move(lines));
    if (OnChange)
        RunHandler([this] { OnChange(this); });
}

bool TMemo::ReadOnly() const { return static_cast<QPlainTextEdit*>(Widget())->isReadOnly(); }

void TMemo::SetReadOnly(bool value) { static_cast<QPlainTextEdit*>(Widget())->setReadOnly(value); }

void TMemo::SetScrollBars(TScrollStyle value)
{
    scrollBars_ = value;
    auto* edit = static_cast<QPlainTextEdit*>(Widget());
    edit->setVerticalScrollBarPolicy(value == ssVertical || value == ssBoth ? Qt::ScrollBarAlwaysOn
                                                                             : Qt::ScrollBarAlwaysOff);
    edit->setHorizontalScrollBarPolicy(value == ssHorizontal || value == ssBoth ? Qt::ScrollBarAlwaysOn
                                                                                 : Qt::ScrollBarAlwaysOff);
    // Word wrap depends on the horizontal scroll bar, so it is worked out again here.
    SetWordWrap(wordWrap_);
}

void TMemo::SetWordWrap(bool value)
{
    wordWrap_ = value;
    bool horizontal = scrollBars_ == ssHorizontal || scrollBars_ == ssBoth;
    // Lines wrap at the widget's width only when wrapping is on and there is no horizontal scroll
    // bar.
    static_cast<QPlainTextEdit*>(Widget())->setLineWrapMode(value && !horizontal ? QPlainTextEdit::WidgetWidth
                                                                                 : QPlainTextEdit::NoWrap);
}

void TMemo::ApplyColor()
{
    QWidget* w = Widget();
    QPalette p = w->palette();
    // The field keeps its colour when disabled (only its text is greyed).
    p.setColor(QPalette::Base, ToQColor(Color()));
    w->setPalette(p);
}
