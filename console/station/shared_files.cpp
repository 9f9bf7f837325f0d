#include "console/station/shared_files.h"

#include <memory>

#include "console/data/firmware_images.h"
#include "console/station/preload_file.h"
#include "engine/shared_state.h"

namespace {

std::unique_ptr<TPreloadFile> preloadObjects[kPreloadFileSlots];
std::unique_ptr<TPreloadFile> cdromObject;

void FreePreloadFiles()
{
    PreloadCount = 0;
    for (int i = 0; i < kPreloadFileSlots; i++) {
        PreloadFiles[i] = nullptr;
        preloadObjects[i].reset();
    }
}

} // namespace

void OpenPreloadFiles(const TOptionSettings& settings)
{
    FreePreloadFiles();
    uint32_t n = PreloadNameCount(settings);
    if (n > static_cast<uint32_t>(kPreloadFileSlots))
        n = kPreloadFileSlots;
    for (uint32_t i = 0; i < n; i++) {
        preloadObjects[i] = std::make_unique<TPreloadFile>(FieldText(settings.PreloadNames[i]));
        PreloadFiles[i] = preloadObjects[i].get();
    }
    PreloadCount = static_cast<int32_t>(n);
}

void CloseCdromImage()
{
    CdromImage = nullptr;
    cdromObject.reset();
}

void OpenCdromImage(const TOptionSettings& settings)
{
    CloseCdromImage();
    cdromObject = std::make_unique<TPreloadFile>(FieldText(settings.CdromFile));
    CdromImage = cdromObject.get();
}

void CloseSharedFiles()
{
    FreePreloadFiles();
    CloseCdromImage();
}

void OpenStartFiles(const TOptionSettings& settings)
{
    OpenPreloadFiles(settings);
    LoadLedCode(settings);
    if (settings.CdromAutorun == 1)
        OpenCdromImage(settings);
}
