/*
 * Tests how message boxes, exceptions, worker threads, timers and fd watches reach the Qt main
 * thread. A test answers a modal QMessageBox by first queuing a check with AnswerNextBox and then
 * making the blocking call. The box's own loop runs that check: it records what the box shows into
 * a BoxSeen and clicks the chosen button, which lets the call return. Worker tests use TestThread,
 * constructed with true and started by Resume; its body calls Synchronize or message functions
 * that hand work to the main thread.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QEventLoop>
#include <atomic>
#include <unistd.h>

#include "gui_support.h"
#include "platform/fdwatch.h"
#include "platform/forms/extctrls.h"
#include "platform/forms/qt_dispatcher.h"
#include "platform/forms/qt_message_sink.h"
#include "platform/forms/stdctrls.h"
#include "platform/messages.h"
#include "platform/strconv.h"
#include "platform/thread.h"

namespace {

using guitest::Flush;
using guitest::FormFixture;
using guitest::Later;

// Answers the message box that the main thread shows next, from inside its loop.
struct BoxSeen {
    // Filled in by AnswerNextBox; buttons holds the standard-button flags as an int, so it
    // compares directly with OR-ed QMessageBox values.
    std::string title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
};
void AnswerNextBox(BoxSeen& seen, QMessageBox::StandardButton answer)
{
    // seen is captured by reference, so each test keeps it on its stack until the blocking call
    // has returned.
    Later([&seen, answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {   // not up yet: look again on the next turn of the loop
            AnswerNextBox(seen, answer);
            return;
        }
        seen.title = box->windowTitle().toStdString();
        seen.text = box->text().toStdString();
        seen.icon = box->icon();
        seen.buttons = static_cast<int>(box->standardButtons());
        // The click ends the box's loop, and the caller gets the mapped answer; for example, No
        // gives IDNO.
        box->button(answer)->click();
    });
}

class TestThread : public TThread {
public:
    explicit TestThread(std::function<void(TestThread&)> body) : TThread(true), body_(std::move(body)) {}

protected:
    void Execute() override { body_(*this); }

private:
    std::function<void(TestThread&)> body_;
};

TEST(QtMessages, TheMessageBoxShowsTextCaptionIconAndGivesTheAnswer)
{
    BoxSeen seen;
    // This must be queued before the call, because ApplicationMessageBox blocks inside the box's
    // loop and only that loop runs the queued answer.
    AnswerNextBox(seen, QMessageBox::No);
    EXPECT_EQ(ApplicationMessageBox("The Flash ID of each die are not the same !", "Warning!",
                                    MB_YESNO | MB_ICONERROR),
              IDNO);
    EXPECT_EQ(seen.title, "Warning!");
    EXPECT_EQ(seen.text, "The Flash ID of each die are not the same !");
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.buttons, QMessageBox::Yes | QMessageBox::No);

    AnswerNextBox(seen, QMessageBox::Ok);
    ShowMessage("The Volume Label is 11 Bytes Limited");
    // ShowMessage has no caption of its own and takes the application title, which is "gui_tests"
    // in this binary.
    EXPECT_EQ(seen.title, Application->Title());
    EXPECT_EQ(seen.title, "gui_tests");
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);

    AnswerNextBox(seen, QMessageBox::Ok);
    ShowException(std::runtime_error("Cannot open file Tavo.ico"));
    // A period is added to the exception text; the three texts below, ending in a period, ending
    // in a space, or empty, stay as given.
    EXPECT_EQ(seen.text, "Cannot open file Tavo.ico.");
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(platform::ExceptionBoxText("Done."), "Done.");
    EXPECT_EQ(platform::ExceptionBoxText("Bytes Too Over! "), "Bytes Too Over! ");
    EXPECT_EQ(platform::ExceptionBoxText(""), "");

    // An exception that says where it arose shows the place on a line of its own.
    AnswerNextBox(seen, QMessageBox::Ok);
    ShowException(platform::EPlaced<std::runtime_error>("'0xGG' is not a valid integer value", "740flash.des, line 12"));
    // The period goes after the message, and the place follows on a new line; "Stop." already ends
    // in a period and gains none.
    EXPECT_EQ(seen.text, "'0xGG' is not a valid integer value.\n740flash.des, line 12");
    AnswerNextBox(seen, QMessageBox::Ok);
    Application->ShowException(platform::EPlaced<std::runtime_error>("Stop.", "here"));
    EXPECT_EQ(seen.text, "Stop.\nhere");
}

TEST(QtMessages, AnExceptionEscapingAHandlerIsShownAndTheProgramGoesOn)
{
    // The recording sink takes the messages in place of boxes, so nothing here waits in a modal
    // loop.
    platform::RecordingMessageSink sink;
    platform::ScopedMessageSink scoped(sink);
    FormFixture form;
    auto* button = new TButton(form.form);
    auto* timer = new TTimer(form.form);
    timer->SetInterval(1000);
    int clicks = 0;
    button->OnClick = [&](TObject*) {
        // Only the first click throws; the second click still reaching the handler shows that
        // event delivery went on.
        if (++clicks == 1)
            throw EConvertError("'x' is not a valid integer value");
    };
    timer->OnTimer = [&](TObject*) { throw std::logic_error("tick"); };
    form->Show();
    QTest::mouseClick(button->Widget(), Qt::LeftButton);
    QTest::mouseClick(button->Widget(), Qt::LeftButton);
    // Trigger does not wait the 1000 ms interval; the tick runs from the loop during Flush.
    timer->Trigger();
    Flush();
    EXPECT_EQ(clicks, 2);
    // There are two records, the click's EConvertError and the timer's logic_error, because the
    // second click throws nothing.
    ASSERT_EQ(sink.Messages().size(), 2u);
    EXPECT_EQ(sink.Messages()[0].Kind, platform::MessageKind::Exception);
    EXPECT_EQ(sink.Messages()[0].Text, "'x' is not a valid integer value");
    EXPECT_EQ(sink.Messages()[1].Text, "tick");
}

TEST(QtDispatcher, AWorkerSynchronizesWhileTheMainThreadSitsInAModalMessageBox)
{
    std::atomic<bool> insideBox{false};
    std::atomic<bool> workerDone{false};
    int progress = 0;
    // FreeOnTerminate lets the thread object free itself after Execute, so the test never deletes
    // worker.
    auto* worker = new TestThread([&](TestThread& self) {
        for (int p = 10; p <= 30; p += 10)
            self.Synchronize([&, p] {
                progress = p;
                insideBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
            });
        // This is set before the closing Synchronize, so it is already true when ShowMessage
        // returns.
        workerDone = true;
        // The last report closes the box it was shown under.
        self.Synchronize([] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->button(QMessageBox::Ok)->click();
        });
    });
    worker->FreeOnTerminate = true;
    worker->Resume();
    ShowMessage("Please wait");   // a modal box; the worker's calls run inside its loop
    EXPECT_TRUE(workerDone);
    EXPECT_TRUE(insideBox);
    EXPECT_EQ(progress, 30);
}

TEST(QtDispatcher, AWorkerMessageShowsOnTheMainThreadWhileTheWorkerWaits)
{
    BoxSeen seen;
    int answer = 0;
    bool onMain = false;
    // The sink records whether Show ran on the main thread, then lets QtMessageSink show a real
    // box.
    struct ThreadCheckingSink : platform::QtMessageSink {
        explicit ThreadCheckingSink(bool& m) : onMain(m) {}
        int Show(const platform::MessageRequest& r) override
        {
            onMain = platform::IsMainThread();
            return QtMessageSink::Show(r);
        }
        bool& onMain;
    } sink(onMain);
    platform::ScopedMessageSink scoped(sink);
    TestThread worker([&](TestThread&) {
        answer = ApplicationMessageBox("Continue?", "Mastrel", MB_OKCANCEL | MB_ICONQUESTION);
    });
    // The worker asks for the box, but it appears on this thread, whose loop runs while WaitFor
    // waits, and that loop runs the queued answer.
    AnswerNextBox(seen, QMessageBox::Cancel);
    worker.Resume();
    worker.WaitFor();   // runs the worker's box on this thread meanwhile
    EXPECT_TRUE(onMain);
    EXPECT_EQ(answer, IDCANCEL);
    EXPECT_EQ(seen.text, "Continue?");
    EXPECT_EQ(seen.title, "Mastrel");
    EXPECT_EQ(seen.icon, QMessageBox::Question);
}

TEST(QtDispatcher, ShutdownReleasesAWorkerWaitingForTheMainThread)
{
    // The dispatcher made current here by scoped is the one shut down below.
    platform::QtMainThreadDispatcher dispatcher;
    platform::ScopedMainThreadDispatcher scoped(dispatcher);
    std::atomic<bool> ran{false};
    std::atomic<bool> released{false};
    std::atomic<bool> waiting{false};
    TestThread worker([&](TestThread& self) {
        waiting = true;
        try {
            self.Synchronize([&] { ran = true; });
        } catch (const platform::EThreadShutdown&) {
            released = true;
        }
    });
    worker.Resume();
    // This spins until the worker is about to call Synchronize; the call itself may come before or
    // after Shutdown.
    while (!waiting)
        std::this_thread::yield();
    dispatcher.Shutdown();   // the worker may be waiting already or come later: it is released
    worker.WaitFor();
    Flush();
    EXPECT_TRUE(released);
    // After Flush the call is still not run: Shutdown releases the waiter with EThreadShutdown and
    // does not run the queued function later.
    EXPECT_FALSE(ran);
}

TEST(Timer, FiresInsideAModalLoopAndCanBeTriggeredByTests)
{
    FormFixture form;
    auto* timer = new TTimer(form.form);
    EXPECT_TRUE(timer->Enabled());
    EXPECT_EQ(timer->Interval(), 1000u);
    timer->SetEnabled(false);
    timer->SetInterval(500);
    // A disabled timer is not running, and neither is one with interval 0, as checked at the end.
    EXPECT_FALSE(timer->Running());
    int ticks = 0;
    bool modalDuringTick = false;
    timer->OnTimer = [&](TObject* sender) {
        EXPECT_EQ(sender, timer);
        ++ticks;
        modalDuringTick = form->Modal();
        // Setting the modal result ends ShowModal, which returns mrOk.
        form->SetModalResult(mrOk);
    };
    timer->Trigger();   // disabled: nothing runs
    Flush();
    EXPECT_EQ(ticks, 0);
    timer->SetEnabled(true);
    EXPECT_TRUE(timer->Running());
    // The Trigger is queued so that it runs inside ShowModal's loop, which is why Modal() is true
    // during the tick.
    Later([&] { timer->Trigger(); });
    EXPECT_EQ(form->ShowModal(), mrOk);
    EXPECT_EQ(ticks, 1);
    EXPECT_TRUE(modalDuringTick);
    timer->SetInterval(0);
    EXPECT_FALSE(timer->Running());
}

TEST(FdWatch, CallsBackOnTheMainThreadWhenReadable)
{
    platform::IFdWatchRegistry* registry = platform::FdWatchRegistry();
    ASSERT_NE(registry, nullptr);   // installed by the application
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int calls = 0;
    int id = 0;
    // id is assigned before any callback can run, because callbacks come only from the event loop.
    id = registry->Watch(fds[0], [&] {
        EXPECT_TRUE(platform::IsMainThread());
        char c;
        EXPECT_EQ(read(fds[0], &c, 1), 1);
        // Unwatching after the second call leaves the third byte unread, so calls stays at 2.
        if (++calls == 2)
            registry->Unwatch(id);   // allowed inside the callback
    });
    Flush();
    EXPECT_EQ(calls, 0);
    for (int round = 1; round <= 3; ++round) {
        ASSERT_EQ(write(fds[1], "x", 1), 1);
        // Each round writes one byte, then runs a short nested loop quit by a zero-delay timer,
        // then Flush, giving the watch a chance to fire once per byte.
        QEventLoop loop;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
        loop.exec();
        Flush();
    }
    EXPECT_EQ(calls, 2);
    close(fds[0]);
    close(fds[1]);
}

} // namespace
