#include "engine/ini_flash_thrd.h"

#include "engine/error_codes.h"

IniFlashThrd::IniFlashThrd(bool CreateSuspended) : TThread(CreateSuspended) {}

IniFlashThrd::~IniFlashThrd()
{
    // Execute uses the engine's fields, which go before the thread base: an owner that
    // deletes a started thread waits here for it (a thread that frees itself has ended).
    if (!Suspended() && !FreeOnTerminate.load() && !Finished()) {
        Terminate();
        try {
            WaitFor();
        } catch (...) {
        }
    }
}

void IniFlashThrd::RunSynchronized(const std::function<void()>& fn)
{
    Synchronize(fn);
}

void IniFlashThrd::ReportProgress()
{
    if (OnProgress)
        Synchronize([this] { DoProgress(); });
}

void IniFlashThrd::DoProgress()
{
    if (OnProgress)
        OnProgress(static_cast<TThread*>(this));
}

void IniFlashThrd::FailOnException()
{
    // A step that raised has not recorded its failure; one that recorded a code first keeps it.
    if (PortRecord == nullptr)
        return;
    if (PortRecord->Passed != 0 || PortRecord->ErrorCode == ErrNone)
        SetResult(false, ErrFormat);
}

void IniFlashThrd::Execute()
{
    try {
        SetControllerMode(Device, 1);   // its result is not examined: later commands fail instead
        RunProduction();
    } catch (...) {
        FailOnException();
    }
    // The run is over: the console learns it from the one report of 100.
    try {
        if (!FinalReported) {
            Progress = 100;
            FinalReported = true;
            ReportProgress();
        }
    } catch (...) {
        // The program is ending and the main thread takes no more reports.
    }
    // The console calls Terminate from its handler of the final report.
    WaitUntilTerminated();
}
