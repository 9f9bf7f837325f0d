// Waiting in a GUI test for what the event loop brings about, and looking at what a grab of a
// form shows.
#pragma once
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QWidget>
#include <functional>

#include "platform/forms/forms.h"   // TForm::Widget, TControl::ParentForm

namespace guitest {

// Runs the event loop until the condition holds; false when `ms` passed first.
inline bool RunUntil(const std::function<bool()>& condition, int ms = 300000)
{
    QDeadlineTimer limit(ms);
    while (!condition()) {
        if (limit.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Delivers what is posted and handles the events that are waiting, without waiting for more.
inline void Flush()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Dark pixels of a grab of the control's form within the control's area: its text was drawn.
// `grey`: the grey level (0..255) a pixel must be below; greyed (disabled) text is lighter
// than the default's.
inline int DarkPixels(const QImage& image, const TControl* c, int grey = 100)
{
    const QPoint at = c->Widget()->mapTo(c->ParentForm()->Widget(), QPoint(0, 0));
    int dark = 0;
    for (int y = at.y(); y < at.y() + c->Height() && y < image.height(); ++y)
        for (int x = at.x(); x < at.x() + c->Width() && x < image.width(); ++x)
            dark += qGray(image.pixel(x, y)) < grey ? 1 : 0;
    return dark;
}

// The control's text was drawn greyed, as a disabled control's is: it is there, and nothing of
// it is dark.
inline ::testing::AssertionResult DrawnGreyed(const QImage& image, const TControl* c)
{
    const int drawn = DarkPixels(image, c, 220);
    const int dark = DarkPixels(image, c);
    if (drawn > 20 && dark == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << c->Name() << ": " << drawn << " pixels drawn, " << dark << " of them dark";
}

} // namespace guitest
