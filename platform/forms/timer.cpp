#include <QTimer>

#include "platform/forms/extctrls.h"
#include "platform/forms/qt_support.h"

using namespace platform::forms;

struct TTimer::Impl {
    QTimer timer;
};

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner), impl_(std::make_unique<Impl>())
{
    QObject::connect(&impl_->timer, &QTimer::timeout, [this] { Expired(); });
    Update();
}

TTimer::~TTimer() = default;

void TTimer::SetEnabled(bool value)
{
    enabled_ = value;
    Update();
}

void TTimer::SetInterval(unsigned value)
{
    interval_ = value;
    Update();
}

bool TTimer::Running() const { return impl_->timer.isActive(); }

void TTimer::Update()
{
    // Every change starts the interval again, as the form library's timer does.
    if (enabled_ && interval_ > 0)
        impl_->timer.start(static_cast<int>(std::min(interval_, 0x7FFFFFFFu)));
    else
        impl_->timer.stop();
}

void TTimer::Expired()
{
    // A window painting in the middle of a handler runs no timer; the timer repeats, so its
    // next interval brings the event.
    if (PaintOnly())
        return;
    if (enabled_ && interval_ > 0 && OnTimer)
        RunHandler([this] { OnTimer(this); });
}

void TTimer::Trigger()
{
    QMetaObject::invokeMethod(
        &impl_->timer, [this] { RunWhenNotPainting(&impl_->timer, [this] { Expired(); }); }, Qt::QueuedConnection);
}
