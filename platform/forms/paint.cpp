// Painting in the middle of a handler: a handler that works for seconds (identifying devices,
// preparing a run) lets its window paint as it goes, without taking the operator's input and
// without running other station code, which waits for the event loop as it would on the
// platform the station was written for (whose window painting runs no other message).
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <utility>
#include <vector>

#include "platform/forms/qt_support.h"

namespace platform::forms {

namespace {

// How long the first paint after a window is shown waits for the window system to map it.
constexpr int kExposureWaitMs = 1000;

int paintDepth = 0;
std::vector<std::pair<QPointer<QObject>, std::function<void()>>> deferred;

void PostDeferred()
{
    auto work = std::move(deferred);
    deferred.clear();
    for (auto& [context, fn] : work) {
        if (!context)
            continue;   // its object is gone, and the work with it
        QObject* target = context.data();
        QMetaObject::invokeMethod(
            target, [target, fn = std::move(fn)] { RunWhenNotPainting(target, fn); }, Qt::QueuedConnection);
    }
}

bool Exposed(QWidget* window)
{
    QWindow* handle = window->windowHandle();
    return handle != nullptr && handle->isExposed();
}

} // namespace

bool PaintOnly() { return paintDepth > 0; }

void RunWhenNotPainting(QObject* context, const std::function<void()>& work)
{
    if (paintDepth == 0) {
        work();
        return;
    }
    deferred.emplace_back(context, work);
}

void PaintWindow(QWidget* window, bool waitForExposure)
{
    if (window == nullptr || !window->isVisible() || QCoreApplication::instance() == nullptr)
        return;
    // Painting and the window system's own events (exposure, activation) run; the operator's
    // input waits in its queue, fd watches are not looked at, and timers, the work of other
    // threads and the close box wait (PaintOnly) until the handler has returned.
    const QEventLoop::ProcessEventsFlags flags =
        QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers;
    ++paintDepth;
    QCoreApplication::processEvents(flags);
    if (waitForExposure && !Exposed(window)) {
        QDeadlineTimer limit(kExposureWaitMs);
        QTimer wake;   // ends the wait when the window system never answers
        wake.setSingleShot(true);
        wake.start(kExposureWaitMs);
        while (!Exposed(window) && !limit.hasExpired() && window->isVisible())
            QCoreApplication::processEvents(flags | QEventLoop::WaitForMoreEvents);
    }
    if (Exposed(window))
        window->repaint();
    --paintDepth;
    if (paintDepth == 0)
        PostDeferred();
}

} // namespace platform::forms
