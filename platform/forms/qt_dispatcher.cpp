#include "platform/forms/qt_dispatcher.h"

#include <QObject>

namespace platform {

QtMainThreadDispatcher::QtMainThreadDispatcher()
    : receiver_(std::make_unique<QObject>()),
      queue_([receiver = receiver_.get(), this] {
          // Any thread: the event loop of the main thread runs the queue soon.
          QMetaObject::invokeMethod(receiver, [this] { queue_.Pump(); }, Qt::QueuedConnection);
      })
{
}

QtMainThreadDispatcher::~QtMainThreadDispatcher() = default;

} // namespace platform
