// The worker thread of one port: carries the port's device through one production run and
// reports progress to the console's handler in the main thread.
//
// The console creates it suspended, sets FreeOnTerminate, calls AttachPort and
// AllocFileSlots, assigns OnProgress and resumes it. The handler sees Progress 100 exactly
// once, as the last report; it then calls Terminate and closes the device handle, and the
// thread ends and frees itself.
#pragma once
#include "engine/flash_engine.h"
#include "platform/thread.h"

class IniFlashThrd : public TThread, public TFlashEngine {
public:
    explicit IniFlashThrd(bool CreateSuspended);
    ~IniFlashThrd() override;

    // The console's progress handler (Sender: this thread); runs in the main thread.
    TNotifyEvent OnProgress;

protected:
    void Execute() override;
    void RunSynchronized(const std::function<void()>& fn) override;
    void ReportProgress() override;

private:
    void DoProgress();
    // Records the failure of a run that a step left by an exception.
    void FailOnException();
};
