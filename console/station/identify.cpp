/*
 * Identifies one port's device and fills its record: chip revision, family flag, port index, flash
 * detection, the port text and the block bitmaps. It then settles whether the port is Ready or
 * Unusable, with the texts built by port_texts and the detection done by the device code.
 */
#include "console/station/identify.h"

#include <cstring>

#include "console/station/port_texts.h"
#include "console/texts/station_texts.h"
#include "device/detect_flash.h"
#include "device/discovery.h"
#include "platform/lasterror.h"
#include "platform/messages.h"

TIdentifyOutcome IdentifyPort(uint8_t port, const std::string& path, const std::string& brand, TPortRecord& record)
{
    TIdentifyOutcome out;
    // The last error is cleared first so that nothing left by earlier calls carries into this
    // identification's checks.
    SetLastError(0);
    record.ChipRev = GetChipVersion(path);
    out.InUse = record.ChipRev == ChipRevUnknown && DeviceInUse();
    record.FamilyFlag = record.ChipRev == 2 ? 0 : 1;
    record.PortIndex = port;
    // Revision 5 is never probed for flash and counts as DetectNoFlash.
    out.Detect = record.ChipRev == 5 ? DetectNoFlash : DetectFlash(path, record);
    if (out.Detect != DetectNoFlash) {
        if (out.Detect == DetectMixedIds)
            ApplicationMessageBox(Texts().DieIdsDiffer, Texts().WarningCaption, MB_ICONERROR);
        bool ready = false;
        out.Text = PortInfoText(path, brand, record, ready);
        record.Ready = ready ? 1 : 0;
        for (TBlockBitmap& bitmap : record.Bitmaps)
            std::memset(bitmap.Bits, 0xFF, sizeof bitmap.Bits);
    } else if (out.InUse) {
        // Not a failure of the device: it got no command at all.
        out.Text = TextHead(path) + Texts().DeviceInUse;
    } else {
        out.Text = IdentifyFailureText(path, brand, record);
    }
    // Example: a record with Ready 1 but revision 5 still ends Unusable with Ready cleared; only
    // revisions 2..4 turn Ready.
    if (record.Ready == 1 && record.ChipRev >= 2 && record.ChipRev <= 4) {
        out.State = TPortState::Ready;
    } else {
        out.State = TPortState::Unusable;
        record.Ready = 0;
    }
    return out;
}
