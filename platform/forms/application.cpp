#include "platform/forms/application.h"

#include <QApplication>
#include <QFileInfo>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "platform/forms/qt_dispatcher.h"
#include "platform/forms/qt_fdwatch.h"
#include "platform/forms/qt_message_sink.h"
#include "platform/forms/qt_support.h"
#include "platform/mainthread.h"
#include "platform/messages.h"
#include "platform/thread.h"

TApplication* Application = nullptr;

struct TApplication::Impl {
    Impl(int& argc, char** argv) : app(argc, argv) {}
    QApplication app;
    platform::QtMainThreadDispatcher dispatcher;
    platform::QtMessageSink sink;
    platform::QtFdWatchRegistry fdWatches;
    platform::IMainThreadDispatcher* previousDispatcher = nullptr;
    platform::IFdWatchRegistry* previousWatches = nullptr;
};

TApplication::TApplication(int& argc, char** argv) : TComponent(nullptr)
{
    if (Application)
        throw EInvalidOperation("Only one application can exist");
    platform::MarkMainThread();
    impl_ = std::make_unique<Impl>(argc, argv);
    impl_->app.setQuitOnLastWindowClosed(false);
    title_ = argc > 0 && argv && argv[0] ? platform::forms::FromQ(QFileInfo(QString::fromLocal8Bit(argv[0])).completeBaseName())
                                         : std::string("Application");
    impl_->previousDispatcher = platform::MainThreadDispatcher();
    platform::SetMainThreadDispatcher(&impl_->dispatcher);
    platform::SetMessageSink(&impl_->sink);
    impl_->previousWatches = platform::FdWatchRegistry();
    platform::SetFdWatchRegistry(&impl_->fdWatches);
    Application = this;
}

TApplication::~TApplication()
{
    // Threads first: none of them may wait for the main thread or still use a form.
    impl_->dispatcher.Shutdown();
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* form = dynamic_cast<TForm*>(Components(i)))
            form->Hide();
    if (!platform::TerminateAllThreads(ThreadEndLimit)) {
        std::fprintf(stderr, "%s: worker threads did not end; leaving without cleaning up\n", title_.c_str());
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    DestroyComponents();
    platform::SetFdWatchRegistry(impl_->previousWatches);
    platform::SetMessageSink(nullptr);
    platform::SetMainThreadDispatcher(impl_->previousDispatcher);
    Application = nullptr;
    impl_.reset();
}

void TApplication::Run()
{
    if (mainForm_ == nullptr)
        return;
    if (!mainForm_->Visible())
        mainForm_->Show();
    while (!terminated_)
        QApplication::exec();
}

void TApplication::Terminate()
{
    terminated_ = true;
    QCoreApplication::exit(0);
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void TApplication::ShowException(const std::exception& e) { ::ShowException(e); }

void TApplication::HandleException(TObject*)
{
    try {
        throw;
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowExceptionMessage("");
    }
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, uint32_t flags)
{
    return ApplicationMessageBox(text, caption, flags);
}
