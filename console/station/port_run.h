// One port's share of START and of the final progress report, without any window: the
// record prepared, the firmware images loaded, the device opened and a suspended worker
// attached (StartPortWorker); at the report of 100 the worker terminated and the result read
// (FinishPortRun), then the result LED through the run's own handle, which closes it
// (ProgramResultLed, result_led.h). The main window and the headless runner both go through
// these.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "engine/ini_flash_thrd.h"
#include "records/option_settings.h"
#include "records/port_record.h"

// Makes the worker object (a test or tool may make a derived one).
using TWorkerFactory = std::function<IniFlashThrd*()>;

// START for port `port` up to the resume. The device is opened first, for the run alone
// (OpenDeviceExclusive: no other program's commands until the result LED closes the
// handle). One that another program holds gets nothing, not even a serial number: the
// answer is nullptr, the record unchanged but for Device (none), and the caller shows
// the port as failed with the text DeviceInUse. Otherwise PreparePortRecord, LoadModules,
// Passed 1 and ErrorCode 0xFF, then a suspended FreeOnTerminate worker with the record
// attached, its file slots allocated and OnProgress set, which the caller resumes. Any other
// failure to open is not tested here: the invalid handle fails the run at its first command.
// A firmware image that cannot be loaded raises its file error; the device is closed again
// and no worker made.
IniFlashThrd* StartPortWorker(uint8_t port, TPortRecord& record, const std::string& path,
                              const TOptionSettings& settings, uint32_t& serialCounter, bool mixedFlash,
                              TNotifyEvent onProgress, const TWorkerFactory& makeWorker = {});

// The gauge value of a report: the worker's Progress held within 0..100.
int32_t GaugeValue(int32_t progress);

// What a finished port shows.
struct TPortResult {
    bool Passed = false;       // the pass flag: caption "Pass", else "Fail"
    bool Red = false;          // red shape (failed, or passed without a matching bin)
    std::string Text;          // the result text after the text head
};

// The end of a port's run at its report of 100: Terminate the worker, read the result, then
// BinResult := 0x11 and BadBlockCount := 0. The device stays open (record.Device) for the
// result LED, which addresses the device that ran and closes the handle.
TPortResult FinishPortRun(IniFlashThrd* worker, TPortRecord& record);
