/*
 * Before START sends anything to a real device, this checks that the settings' LED code and each
 * port's module and code bank are not placeholder images. The files are checked in the order the
 * loaders later load them, so the first refusal names the same file they would meet first.
 */
#include "console/station/start_images.h"

#include <string>

#include "device/flash_params.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "workdir/firmware_images.h"
#include "workdir/image_file.h"

namespace {

// The file the station means by that name; a name it cannot resolve is the loader's to report.
void Refuse(const std::string& stationName)
{
    std::string path;
    try {
        // When WorkPath rejects a name with EStreamError, the check skips it, so the loader
        // reports that name in its own turn.
        path = WorkPath(stationName);
    } catch (const EStreamError&) {
        return;
    }
    RefusePlaceholderFile(path);
}

} // namespace

void RefusePlaceholderImages(const TOptionSettings& settings, const std::vector<const TPortRecord*>& ports,
                             bool mixedFlash)
{
    if (platform::Drives().Simulated())
        return;
    Refuse(LedCodeFileName(settings.IdleLed, settings.BusyLed));
    for (const TPortRecord* record : ports) {
        // A null entry stands for a port that is not started and has nothing to check.
        if (record == nullptr)
            continue;
        // The module and code bank are chosen from the chip revision, cell type, page size and
        // two-plane choice.
        const TModuleFiles files = ModuleFiles(record->ChipRev, record->CellType, record->Flash.PageSize,
                                               ModuleTwoPlane(*record, mixedFlash, settings.FlashTypeSel));
        Refuse(files.Module);
        Refuse(files.CodeBank);
    }
}
