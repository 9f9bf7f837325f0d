// Choosing the chip enable a step works on: the select command and the flash-ID assignment
// of revision-A controllers.
#include "device/proc.h"
#include "device/xram.h"
#include "engine/error_codes.h"
#include "engine/flash_engine.h"
#include "platform/clock.h"

bool TFlashEngine::AssignFlashIdCode()
{
    bool automatic = true;
    for (uint8_t b : FlashIdSelect)
        if (b != 0xFF)
            automatic = false;
    // Only a revision-A controller takes a forced flash ID from the host.
    if (automatic || PortRecord->ChipRev != 2)
        return true;
    if (!WriteExternalRam(Device, xram::ParamBlock, sizeof FlashIdSelect, FlashIdSelect)) {
        SetResult(false, ErrWriteXram);
        return false;
    }
    if (!RunProc(Device, ProcFixIdCode, PortRecord->ChipRev)) {
        SetResult(false, ErrLoadProgram);
        return false;
    }
    Sleep(10);
    return true;
}

bool TFlashEngine::AssignFlashIdCodeOrFail()
{
    if (AssignFlashIdCode())
        return true;
    SetResult(false, ErrAssignId);
    return false;
}

bool TFlashEngine::SelectChannelOrFail(uint8_t ce)
{
    if (SelectChannel(Device, ce))
        return true;
    SetResult(false, ErrLink);
    return false;
}

bool TFlashEngine::SelectChipEnable(uint8_t ce)
{
    return SelectChannelOrFail(ce) && AssignFlashIdCodeOrFail();
}
