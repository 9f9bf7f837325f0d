#include "platform/forms/application.h"

#include <QApplication>
#include <QFileInfo>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/forms/program_entry.h"
#include "platform/forms/qt_dispatcher.h"
#include "platform/forms/qt_fdwatch.h"
#include "platform/forms/qt_message_sink.h"
#include "platform/forms/qt_support.h"
#include "platform/mainthread.h"
#include "platform/messages.h"
#include "platform/thread.h"

TApplication* Application = nullptr;

namespace {

// While the Qt application starts, its window-system plugin may find no display after all (a
// remote DISPLAY that does not answer, a WAYLAND_DISPLAY without Qt's Wayland platform): Qt then
// ends the process with a fatal message that advises reinstalling. The program says instead what
// a missing display is said with (program_entry.h) and ends with 1. The plugin's warnings on
// the way are the reason; when the start succeeds they are printed as they came.
std::string startingProgram;
std::string startWarnings;
QtMessageHandler previousHandler = nullptr;

void StartMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const bool platformNote = context.category != nullptr && std::strncmp(context.category, "qt.qpa", 6) == 0;
    if (type == QtFatalMsg) {
        const std::string reason =
            "the window system did not start: " +
            (startWarnings.empty() ? message.section(QLatin1Char('\n'), 0, 0).toStdString() : startWarnings);
        std::fputs(platform::forms::NoDisplayMessage(startingProgram, reason).c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    if (platformNote && type != QtDebugMsg) {
        std::string note = message.trimmed().toStdString();
        while (!note.empty() && note.back() == '.')
            note.pop_back();
        startWarnings += (startWarnings.empty() ? "" : "; ") + note;
        return;
    }
    if (previousHandler != nullptr)
        previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

// The handler above for the making of the Qt application, and the previous one back after it.
struct StartGuard {
    explicit StartGuard(char** argv)
    {
        startingProgram = argv != nullptr && argv[0] != nullptr
                              ? QFileInfo(QString::fromLocal8Bit(argv[0])).fileName().toStdString()
                              : std::string("the program");
        startWarnings.clear();
        previousHandler = qInstallMessageHandler(StartMessageHandler);
    }
    ~StartGuard()
    {
        qInstallMessageHandler(previousHandler);
        if (!startWarnings.empty())
            std::fprintf(stderr, "%s\n", startWarnings.c_str());
    }
};

} // namespace

struct TApplication::Impl {
    Impl(int& argc, char** argv) : guard(argv), app(argc, argv) { guard.reset(); }
    std::optional<StartGuard> guard;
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
