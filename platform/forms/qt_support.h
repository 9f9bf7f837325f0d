// Internal to the forms library: conversions between the station's values and Qt's, and the
// guard every event handler runs under.
#pragma once
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QObject>
#include <QPalette>
#include <QSize>
#include <QString>
#include <Qt>
#include <functional>
#include <string>

#include "platform/forms/controls.h"
#include "platform/forms/graphics.h"

struct TIcon::Data {
    QIcon icon;
    QSize size;
};

namespace platform::forms {

// Texts are UTF-8 in the station's strings.
inline QString ToQ(const std::string& text) { return QString::fromStdString(text); }
inline std::string FromQ(const QString& text) { return text.toStdString(); }

QColor ToQColor(TColor color);
QFont ToQFont(const TFont& font);

// Gives a palette role the colour the forms set, for the enabled state only (active and
// inactive window). The disabled state keeps the platform's colour for the role, so a
// disabled control is drawn as the platform draws one (greyed text) whatever colours the
// forms set for it.
void SetEnabledColor(QPalette& palette, QPalette::ColorRole role, const QColor& color, const QWidget* widget);

// The text a label or panel shows for a caption: "&&" shows one "&", a single "&" marks the
// accelerator and is not shown.
std::string AccelDisplayText(const std::string& caption);
// The accelerator character of a caption (upper case), or 0.
char AccelChar(const std::string& caption);

TShiftState ShiftFromQt(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons, bool doubleClick = false);
TMouseButton ButtonFromQt(Qt::MouseButton button);

// Runs an event handler. An exception that escapes it is shown in the application's
// exception box and the program goes on.
void RunHandler(const std::function<void()>& handler) noexcept;

// Paints the window now, in the middle of a handler (TControl::Update): the window system's
// events and painting run, nothing else. With waitForExposure (the first paint after the
// window was shown) it waits a moment for the window system to map the window.
void PaintWindow(QWidget* window, bool waitForExposure);
// True while PaintWindow runs the events: the event sources that would run station code
// (timers, the main-thread queue, fd watches, the close box) hand their work to
// RunWhenNotPainting then.
bool PaintOnly();
// Runs the work now, or, while PaintWindow runs, from the event loop once it has returned
// (dropped if `context` is destroyed first).
void RunWhenNotPainting(QObject* context, const std::function<void()>& work);

} // namespace platform::forms
