#include "console/station/shared_files.h"

#include <memory>
#include <string>
#include <vector>

#include "console/station/preload_file.h"
#include "console/texts/station_texts.h"
#include "engine/flash_engine.h"
#include "engine/layout/preload_layout.h"
#include "engine/shared_state.h"
#include "platform/files.h"
#include "workdir/firmware_images.h"
#include "workdir/iso_image.h"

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

// Raises the refusal of an image that is no whole ISO 9660 volume, naming the file and why;
// a descriptor that is in the file but cannot be read is a read error of the file.
void CheckCdromImage(TPreloadFile& image)
{
    const TIsoImageCheck check =
        CheckIsoImage(image.GetSize(), [&image](int64_t offset, uint8_t* buffer, int64_t length) -> int64_t {
            return image.Read(offset, buffer, static_cast<int32_t>(length));
        });
    const TStationTexts& t = Texts();
    const std::string named = std::string(t.IsoNotIso9660) + image.GetFileName();
    switch (check.Fault) {
    case TIsoImageFault::None:
        return;
    case TIsoImageFault::Empty:
        throw EStreamError(named + t.IsoEmptyTail);
    case TIsoImageFault::NoVolumeDescriptor:
        throw EStreamError(named + t.IsoNoDescriptorTail);
    case TIsoImageFault::ShorterThanVolume:
        throw EStreamError(named + t.IsoShortTail + std::to_string(image.GetSize()) + t.IsoShortOf +
                           std::to_string(check.VolumeBytes) + t.IsoShortBytes);
    case TIsoImageFault::Unreadable:
        throw EReadError(image.GetFileName());
    }
}

} // namespace

void OpenPreloadFiles(const TOptionSettings& settings)
{
    FreePreloadFiles();
    // A slot within the count without a path is no file to open, and no name to show in the
    // refusal: the list is shorter than its count, which is said so.
    if (const uint32_t named = NamedPreloadFiles(settings); named < PreloadNameCount(settings))
        throw EStreamError(std::string(Texts().PreloadListShort) + std::to_string(named) + Texts().PreloadListShortOf +
                           std::to_string(settings.PreloadCount) + Texts().PreloadListShortTail);
    uint32_t n = PreloadNameCount(settings);
    if (n > static_cast<uint32_t>(kPreloadFileSlots))
        n = kPreloadFileSlots;
    for (uint32_t i = 0; i < n; i++) {
        preloadObjects[i] = std::make_unique<TPreloadFile>(FieldText(settings.PreloadNames[i]));
        PreloadFiles[i] = preloadObjects[i].get();
    }
    // Two files the disk would hold under one name: the second would hide the first.
    std::vector<std::u16string> names;
    for (uint32_t i = 0; i < n; i++) {
        const std::string& path = preloadObjects[i]->GetFileName();
        names.push_back(PreloadLongName(PreloadBaseName(path)));
        for (uint32_t j = 0; j < i; j++)
            if (SameLongName(names[j], names[i]))
                throw EStreamError(std::string(Texts().SameNameFiles) + preloadObjects[j]->GetFileName() +
                                   Texts().SameNameAnd + path + Texts().SameNameTail);
    }
    PreloadCount = static_cast<int32_t>(n);
}

std::string PreloadLeftOutText(const TOptionSettings& settings)
{
    const uint32_t n = PreloadNameCount(settings);
    std::string names;
    for (uint32_t i = kPreloadFileSlots; i < n; i++)
        names += (names.empty() ? "" : ", ") + FieldText(settings.PreloadNames[i]);
    return names.empty() ? "" : Texts().PreloadLeftOut + names + Texts().PreloadLeftOutTail;
}

void CloseCdromImage()
{
    CdromImage = nullptr;
    cdromObject.reset();
}

void OpenCdromImage(const TOptionSettings& settings)
{
    CloseCdromImage();
    auto image = std::make_unique<TPreloadFile>(FieldText(settings.CdromFile));
    if (!CdImageFitsAnyFlash(static_cast<uint64_t>(image->GetSize())))
        throw EStreamError(std::string(Texts().IsoTooLarge) + image->GetFileName() + " (" +
                           std::to_string(image->GetSize()) + Texts().IsoTooLargeTail);
    CheckCdromImage(*image);
    cdromObject = std::move(image);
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
