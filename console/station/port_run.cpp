/*
 * Starts and ends one port's run without any window. StartPortWorker opens the device, prepares
 * the record, loads the images and returns a suspended worker for the caller to resume.
 * FinishPortRun stops it, reads the result and resets the record's bin fields, leaving the handle
 * open for the result LED.
 */
#include "console/station/port_run.h"

#include "console/station/port_prep.h"
#include "console/station/port_texts.h"
#include "device/discovery.h"
#include "device/flash_params.h"
#include "engine/error_codes.h"
#include "workdir/firmware_images.h"

IniFlashThrd* StartPortWorker(uint8_t port, TPortRecord& record, const std::string& path,
                              const TOptionSettings& settings, uint32_t& serialCounter, bool mixedFlash,
                              TNotifyEvent onProgress, const TWorkerFactory& makeWorker)
{
    record.Device = OpenDeviceExclusive(path);
    if (record.Device == INVALID_HANDLE_VALUE && DeviceInUse())
        return nullptr;
    try {
        PreparePortRecord(record, settings, serialCounter);
        LoadModules(port, record, ModuleTwoPlane(record, mixedFlash, settings.FlashTypeSel));
    } catch (...) {
        CloseHandle(record.Device);
        record.Device = INVALID_HANDLE_VALUE;
        throw;
    }
    record.Passed = 1;
    record.ErrorCode = ErrNone;
    IniFlashThrd* worker = makeWorker ? makeWorker() : new IniFlashThrd(true);
    worker->FreeOnTerminate = true;
    worker->AttachPort(&record);
    worker->AllocFileSlots();
    worker->OnProgress = std::move(onProgress);
    return worker;
}

// Example: -5 gives 0, 130 gives 100, and 42 stays 42.
int32_t GaugeValue(int32_t progress) { return progress < 0 ? 0 : progress > 100 ? 100 : progress; }

TPortResult FinishPortRun(IniFlashThrd* worker, TPortRecord& record)
{
    if (worker != nullptr)
        worker->Terminate();
    TPortResult result;
    result.Passed = record.Passed == 1;
    if (result.Passed) {
        result.Text = PassText(record);
        result.Red = ResultMode(record) >= 3 && record.BinResult == 0x33;
    } else {
        result.Text = FailText(record);
        result.Red = true;
    }
    // The reset comes only after PassText has read BinResult above.
    record.BinResult = 0x11;
    record.BadBlockCount = 0;
    return result;
}
