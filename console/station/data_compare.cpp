#include "console/station/data_compare.h"

#include <cstring>

#include "console/station/port_texts.h"
#include "console/texts/station_texts.h"
#include "device/discovery.h"
#include "device/xram.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "records/flash_desc.h"

void SetCompareTiming(TPortRecord& record, const std::string& path)
{
    // A port whose flash matches no row gets the bits of an unknown timing code.
    uint8_t timingCode = 0;
    for (const TFlashDesc& row : FlashTable())
        if (std::memcmp(row.Id, record.FlashId, 4) == 0) {
            timingCode = row.TimingCode;
            break;
        }
    // The read and the write back are one run of commands: no other program's in between.
    record.Device = OpenDeviceExclusive(path);
    if (record.Device == INVALID_HANDLE_VALUE && DeviceInUse()) {
        ShowMessage(TextHead(path) + Texts().DeviceInUse);
        return;
    }
    uint8_t value = 0;
    if (!ReadExternalRam(record.Device, xram::FlashTiming, 1, &value)) {
        ShowMessage(Texts().CompareReadError);
    } else {
        value = static_cast<uint8_t>((value & 0xFC) | CompareTimingBits(timingCode));
        if (!WriteExternalRam(record.Device, xram::FlashTiming, 1, &value))
            ShowMessage(Texts().CompareWriteError);
    }
    CloseHandle(record.Device);
    record.Device = HANDLE::None();
}

void RunDataCompare(const TOptionSettings& settings)
{
    uint32_t error = 0;
    if (!platform::StartProcess(FieldText(settings.CompareProgram), error))
        ShowMessage(Texts().CompareStartFailed + std::to_string(error));
}
