// Shared by the GUI tests: the application they run in and small helpers.
#pragma once
#include <QApplication>
#include <QCoreApplication>
#include <QWidget>
#include <functional>

#include "platform/forms/application.h"
#include "tests/support/gui/captioned_shot.h"
#include "tests/support/gui/event_loop.h"   // guitest::Flush, RunUntil

namespace guitest {

// Runs f from the event loop, i.e. inside whatever loop runs next (a modal one included).
inline void Later(std::function<void()> f)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(f), Qt::QueuedConnection);
}

// Runs f from the event loop once window is the active window (the window system's events
// that activate a window just shown arrive through the loop).
inline void WhenActive(QWidget* window, std::function<void()> f)
{
    Later([window, f = std::move(f)]() mutable {
        if (QApplication::activeWindow() == window)
            f();
        else
            WhenActive(window, std::move(f));
    });
}

// A picture of a form for the docs: its client area under a strip with the window caption.
inline QImage ScreenshotWithCaption(TForm* form) { return CaptionedShot(form->Widget(), form->Caption()); }

// A form for one test, destroyed (with OnDestroy) at the end of the test.
class FormFixture {
public:
    explicit FormFixture(int width = 400, int height = 300) : form(new TForm(nullptr))
    {
        form->SetClientWidth(width);
        form->SetClientHeight(height);
    }
    ~FormFixture() { form->Free(); }
    FormFixture(const FormFixture&) = delete;
    FormFixture& operator=(const FormFixture&) = delete;
    TForm* operator->() const { return form; }
    TForm* form;
};

} // namespace guitest
