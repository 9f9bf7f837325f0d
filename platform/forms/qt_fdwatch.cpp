#include "platform/forms/qt_fdwatch.h"

#include <QSocketNotifier>

#include "platform/forms/qt_support.h"

namespace platform {

QtFdWatchRegistry::QtFdWatchRegistry() = default;

QtFdWatchRegistry::~QtFdWatchRegistry()
{
    for (auto& [id, notifier] : watches_)
        delete notifier;
}

int QtFdWatchRegistry::Watch(int fd, std::function<void()> onReadable)
{
    int id = nextId_++;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [this, id, notifier, onReadable = std::move(onReadable)] {
                         if (forms::PaintOnly()) {
                             // A window paints in the middle of a handler: the descriptor
                             // stays readable and is looked at again from the event loop.
                             notifier->setEnabled(false);
                             forms::RunWhenNotPainting(notifier, [this, id, notifier] {
                                 if (watches_.count(id))
                                     notifier->setEnabled(true);
                             });
                             return;
                         }
                         if (watches_.count(id))   // not unwatched earlier in this round
                             forms::RunHandler(onReadable);
                     });
    watches_[id] = notifier;
    return id;
}

void QtFdWatchRegistry::Unwatch(int watchId)
{
    auto it = watches_.find(watchId);
    if (it == watches_.end())
        return;
    QSocketNotifier* notifier = it->second;
    watches_.erase(it);
    notifier->setEnabled(false);
    notifier->deleteLater();   // it may be in the middle of its own signal
}

} // namespace platform
