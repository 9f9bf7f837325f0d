// The application: the Qt application, the main-thread dispatcher that Synchronize and the
// messages of worker threads go through, the message boxes, the file-descriptor watches of
// the main loop, the forms it owns and the run loop.
//
//   int main(int argc, char** argv) {
//       TApplication app(argc, argv);
//       try {
//           app.CreateForm(fmMain);     // the first form made is the main form
//           app.Run();                  // until the main form closes
//       } catch (const std::exception& e) { app.ShowException(e); }
//   }
//
// At the end (the destructor): the dispatcher shuts down (a worker in Synchronize gets
// platform::EThreadShutdown), every running TThread is terminated and waited for, then the
// forms are destroyed, the last made first, each running its OnDestroy.
#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "platform/forms/forms.h"

class TApplication : public TComponent {
public:
    // Makes the Qt application, marks this thread as the main thread and installs the Qt
    // dispatcher, the message-box sink and the fd watch registry. One at a time.
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // Makes a form owned by the application; the first one becomes the main form.
    template <class TFormClass>
    void CreateForm(TFormClass*& reference)
    {
        reference = new TFormClass(this);
        if (mainForm_ == nullptr)
            mainForm_ = reference;
    }

    // Shows the main form and runs the event loop until Terminate (closing the main form
    // terminates). Without a main form it returns at once.
    void Run();
    void Terminate();
    bool Terminated() const { return terminated_; }
    TForm* MainForm() const { return mainForm_; }
    // Runs the events that are waiting and returns.
    void ProcessMessages();

    // The caption of the message boxes (the program's name unless set).
    const std::string& Title() const { return title_; }
    void SetTitle(const std::string& title) { title_ = title; }

    // The exception box (through the message sink), as for an exception that escaped an
    // event handler.
    void ShowException(const std::exception& e);
    // Shows the exception being handled (call inside a catch block).
    void HandleException(TObject* Sender);
    int MessageBox(const std::string& text, const std::string& caption, uint32_t flags);

    // How long the end of the program waits for worker threads before it gives up on them
    // (it then ends the process at once instead of destroying what they may still use).
    std::chrono::milliseconds ThreadEndLimit{std::chrono::seconds(30)};

    // Internal: a form is going away.
    void FormDestroyed(TForm* form)
    {
        if (mainForm_ == form)
            mainForm_ = nullptr;
    }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    TForm* mainForm_ = nullptr;
    bool terminated_ = false;
    std::string title_;
};

extern TApplication* Application;
