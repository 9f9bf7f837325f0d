#include "platform/forms/qt_dispatcher.h"

#include <QObject>

#include "platform/forms/qt_support.h"

namespace platform {

QtMainThreadDispatcher::QtMainThreadDispatcher()
    : receiver_(std::make_unique<QObject>()),
      queue_([receiver = receiver_.get(), this] {
          // Any thread: the event loop of the main thread runs the queue soon (not while a
          // window paints in the middle of a handler: the handler's own thread is busy).
          QMetaObject::invokeMethod(
              receiver, [this, receiver] { forms::RunWhenNotPainting(receiver, [this] { queue_.Pump(); }); },
              Qt::QueuedConnection);
          std::lock_guard<std::mutex> lock(postedMutex_);
          posted_++;
          postedChanged_.notify_all();
      })
{
}

bool QtMainThreadDispatcher::AwaitPosted(uint64_t count, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(postedMutex_);
    return postedChanged_.wait_for(lock, limit, [&] { return posted_ >= count; });
}

QtMainThreadDispatcher::~QtMainThreadDispatcher() = default;

} // namespace platform
