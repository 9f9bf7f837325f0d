#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "gui_support.h"
#include "platform/forms/stdctrls.h"
#include "platform/thread.h"

namespace {

// The whole life of a program, in a child process of its own (it ends the application):
// Run shows the main form, closing the main form ends Run, and the end of the application
// releases a worker waiting in Synchronize, waits for it and then destroys the forms.
struct MainForm : TForm {
    explicit MainForm(TComponent* owner) : TForm(owner)
    {
        quit = new TButton(this);
        quit->SetCaption("&QUIT");
        quit->OnClick = [this](TObject*) { Close(); };
        OnShow = [this](TObject*) {
            ++shown;
            guitest::Later([this] { quit->Click(); });
        };
        OnDestroy = [this](TObject*) { destroyedWithButton = quit->Caption() == "&QUIT"; };
    }
    TButton* quit;
    int shown = 0;
    static inline bool destroyedWithButton = false;
};

struct Worker : TThread {
    Worker() : TThread(true) {}
    void Execute() override
    {
        entered = true;
        try {
            for (;;)
                Synchronize([] {});   // the main thread is busy elsewhere or gone
        } catch (const platform::EThreadShutdown&) {
            released = true;
        }
        WaitUntilTerminated();
    }
    static inline std::atomic<bool> entered{false};
    static inline std::atomic<bool> released{false};
};

void RunProgram()
{
    MainForm* form = nullptr;
    Application->CreateForm(form);
    int bad = 0;
    if (Application->MainForm() != form)
        bad |= 1;
    auto* worker = new Worker;
    worker->FreeOnTerminate = true;
    worker->Resume();
    // A thread terminated before it reaches Execute never runs it: on a loaded machine the
    // application could end before the worker starts, so it is waited for here.
    while (!Worker::entered)
        std::this_thread::yield();
    Application->Run();
    if (form->shown != 1 || !Application->Terminated())
        bad |= 2;
    delete Application;   // the end of the program
    if (!Worker::released || platform::RunningThreadCount() != 0)
        bad |= 4;
    if (!MainForm::destroyedWithButton)
        bad |= 8;
    std::_Exit(bad);
}

TEST(Application, RunsUntilTheMainFormClosesAndEndsItsThreadsBeforeItsForms)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunProgram(), ::testing::ExitedWithCode(0), "");
}

} // namespace
