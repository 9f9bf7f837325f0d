// Update: a handler that works for a while paints its form as it goes, and nothing else runs
// meanwhile (the operator's input, timers, the work of other threads, fd watches and the
// close box wait until the handler has returned).
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QObject>
#include <thread>
#include <unistd.h>

#include "gui_support.h"
#include "tests/support/gui/event_loop.h"
#include "platform/fdwatch.h"
#include "platform/forms/extctrls.h"
#include "platform/forms/qt_dispatcher.h"
#include "platform/forms/stdctrls.h"
#include "platform/mainthread.h"

namespace {

using guitest::Flush;
using guitest::FormFixture;
using guitest::Later;

// The texts a line edit showed each time it was painted.
class PaintedTexts : public QObject {
public:
    explicit PaintedTexts(QWidget* widget) : widget_(widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == widget_ && event->type() == QEvent::Paint)
            texts.push_back(static_cast<QLineEdit*>(widget_)->text().toStdString());
        return false;
    }
    std::vector<std::string> texts;

private:
    QWidget* widget_;
};

TEST(Update, PaintsTheFormInTheMiddleOfAHandler)
{
    FormFixture form(200, 60);
    auto* edit = new TEdit(form.form);
    edit->SetBounds(10, 10, 150, 21);
    form->Show();
    Flush();
    PaintedTexts painted(edit->Widget());

    bool handled = false;
    Later([&] {
        edit->SetText("D DISK: KV740 V1.2B");
        EXPECT_TRUE(painted.texts.empty());
        edit->Update();   // a control's Update paints its whole form
        ASSERT_FALSE(painted.texts.empty());
        EXPECT_EQ(painted.texts.back(), "D DISK: KV740 V1.2B");
        edit->SetText("E DISK: KV740 V1.2C");
        form->Update();
        EXPECT_EQ(painted.texts.back(), "E DISK: KV740 V1.2C");
        handled = true;
    });
    Flush();
    EXPECT_TRUE(handled);
}

TEST(Update, RunsNoTimerNoWorkOfAnotherThreadNoFdWatchAndNoCloseBoxUntilTheHandlerReturns)
{
    FormFixture form(200, 60);
    auto* timer = new TTimer(form.form);
    timer->SetInterval(100000);
    int ticks = 0;
    timer->OnTimer = [&](TObject*) { ticks++; };
    int closeQueries = 0;
    form->OnCloseQuery = [&](TObject*, bool& canClose) {
        closeQueries++;
        canClose = false;
    };
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    int reads = 0;
    const int watch = platform::FdWatchRegistry()->Watch(fds[0], [&] {
        char c;
        if (::read(fds[0], &c, 1) == 1)
            reads++;
    });
    auto* dispatcher = dynamic_cast<platform::QtMainThreadDispatcher*>(platform::MainThreadDispatcher());
    ASSERT_NE(dispatcher, nullptr);
    form->Show();
    Flush();

    bool workRan = false;
    std::thread worker;
    bool handled = false;
    Later([&] {
        // Everything that would run a handler is waiting in the event loop's queue.
        timer->Trigger();
        QCoreApplication::postEvent(form->Widget(), new QCloseEvent);
        ASSERT_EQ(::write(fds[1], "x", 1), 1);
        worker = std::thread([&] { platform::RunOnMainThread([&] { workRan = true; }); });
        ASSERT_TRUE(dispatcher->AwaitPosted(1));
        for (int i = 0; i < 3; i++)
            form->Update();
        EXPECT_EQ(ticks, 0);
        EXPECT_EQ(closeQueries, 0);
        EXPECT_EQ(reads, 0);
        EXPECT_FALSE(workRan);
        handled = true;
    });
    Flush();
    ASSERT_TRUE(handled);
    // After the handler, the event loop brings each of them once.
    EXPECT_TRUE(guitest::RunUntil([&] { return ticks == 1 && closeQueries == 1 && reads == 1 && workRan; }, 10000));
    worker.join();
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(closeQueries, 1);
    EXPECT_TRUE(form->Visible());   // the form refused to close
    platform::FdWatchRegistry()->Unwatch(watch);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(Update, DoesNothingForAHiddenForm)
{
    FormFixture form(200, 60);
    auto* timer = new TTimer(form.form);
    timer->SetInterval(100000);
    int ticks = 0;
    timer->OnTimer = [&](TObject*) { ticks++; };
    timer->Trigger();
    form->Update();   // not shown: no event is looked at
    EXPECT_EQ(ticks, 0);
    Flush();
    EXPECT_EQ(ticks, 1);
}

} // namespace
