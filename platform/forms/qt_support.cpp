/*
 * Helpers of the forms library's Qt layer. They colour palettes while leaving the disabled look to
 * the platform, read accelerator markers in captions, and translate Qt's modifier and mouse-button
 * values into the forms' shift state and button. They also provide the exception guard that keeps
 * a failing handler from ending the program.
 */
#include "platform/forms/qt_support.h"

#include <QApplication>
#include <QWidget>
#include <cctype>

#include "platform/forms/application.h"
#include "platform/messages.h"

namespace platform::forms {

void SetEnabledColor(QPalette& palette, QPalette::ColorRole role, const QColor& color, const QWidget* widget)
{
    palette.setColor(QPalette::Active, role, color);
    palette.setColor(QPalette::Inactive, role, color);
    // The disabled colour comes from the application palette for this widget, not from the palette
    // being edited, so earlier edits to it cannot leak into the disabled look.
    palette.setColor(QPalette::Disabled, role, QApplication::palette(widget).color(QPalette::Disabled, role));
}

std::string AccelDisplayText(const std::string& caption)
{
    std::string shown;
    for (size_t i = 0; i < caption.size(); ++i) {
        // For example, "Save && &Quit" shows as "Save & Quit"; a lone trailing "&" is dropped.
        if (caption[i] == '&') {
            if (i + 1 < caption.size() && caption[i + 1] == '&') {
                shown += '&';
                ++i;
            }
            continue;
        }
        shown += caption[i];
    }
    return shown;
}

char AccelChar(const std::string& caption)
{
    // The loop stops one short of the end, so a final "&" marks nothing and yields 0, and each
    // "&&" pair is skipped as a literal; "Save && &quit" gives 'Q'.
    for (size_t i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != '&')
            continue;
        if (caption[i + 1] == '&') {
            ++i;
            continue;
        }
        return static_cast<char>(std::toupper(static_cast<unsigned char>(caption[i + 1])));
    }
    return 0;
}

TShiftState ShiftFromQt(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons, bool doubleClick)
{
    TShiftState s;
    if (modifiers & Qt::ShiftModifier)
        s << ssShift;
    if (modifiers & Qt::AltModifier)
        s << ssAlt;
    if (modifiers & Qt::ControlModifier)
        s << ssCtrl;
    if (buttons & Qt::LeftButton)
        s << ssLeft;
    if (buttons & Qt::RightButton)
        s << ssRight;
    if (buttons & Qt::MiddleButton)
        s << ssMiddle;
    if (doubleClick)
        s << ssDouble;
    return s;
}

TMouseButton ButtonFromQt(Qt::MouseButton button)
{
    switch (button) {
    case Qt::RightButton: return mbRight;
    case Qt::MiddleButton: return mbMiddle;
    // Any other button, including none, is reported as the left one.
    default: return mbLeft;
    }
}

void RunHandler(const std::function<void()>& handler) noexcept
{
    try {
        try {
            handler();
        } catch (const std::exception& e) {
            if (Application)
                Application->ShowException(e);
            else
                ShowException(e);
        } catch (...) {
            // A thrown value that is not a std::exception carries no text, so the box is given an
            // empty message.
            ShowExceptionMessage("");
        }
    } catch (...) {
        // The exception box itself failed (the program is ending); nothing more to show.
    }
}

} // namespace platform::forms
