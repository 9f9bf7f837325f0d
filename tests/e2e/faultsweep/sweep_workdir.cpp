/*
 * Lays out the sweep's shared working directory once. It holds the kit's files and option settings
 * whose CD-ROM autorun names the sweep's image, built from the isotree with seeded data. A
 * simulation directory holds each extra device, created from a row of the flash description file
 * and plugged in.
 */
#include "tests/e2e/faultsweep/sweep_workdir.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "kit/layout.h"
#include "platform/files.h"
#include "records/flash_desc.h"
#include "records/option_settings.h"
#include "sim/config.h"
#include "sim/flash_part.h"
#include "sim/simdir.h"
#include "tests/e2e/faultplans/readback.h"
#include "tests/e2e/faultsweep/sweep_case.h"

namespace faultsweep {

namespace {

// 5u << 20 is 5 MiB of seeded image data, 5,242,880 bytes.
constexpr size_t kIsoDataBytes = 5u << 20;
constexpr uint8_t kExtraId[] = {0xEC, 0xD3, 0x51, 0x95};

// The extra device's flash: the description file's row of flash EC D3 51 95.
sim::FlashPart ExtraPart(const std::string& dir)
{
    // Searches the laid-out copy of the description file, so LayOutWorkingDirectory must run
    // first. The first row whose Id starts with these four bytes is used.
    for (const TFlashDesc& row : ParseFlashDescriptions(ReadFileText(dir + "/740flash.des")))
        if (std::equal(std::begin(kExtraId), std::end(kExtraId), row.Id))
            return sim::PartFromFlashDesc(row);
    throw std::runtime_error(dir + "/740flash.des names no flash EC D3 51 95");
}

} // namespace

void LayOut(const std::string& dir)
{
    // Laying out a second time over an existing simulation throws instead of mixing the two.
    if (std::filesystem::exists(dir + "/sim"))
        throw std::runtime_error(dir + " holds a simulation already");
    kit::KitOptions options;
    options.FlashDes = MASTREL_SOURCE_DIR "/kit/740flash.des";
    std::ostringstream log;
    kit::LayOutWorkingDirectory(dir, options, log);

    TOptionSettings settings;
    uint32_t counter = 0;
    // Settings start from the brand's defaults with no image (null, size 0); then autorun and the
    // CD-ROM file are set.
    OptionsFromImage(options.Brand, nullptr, 0, settings, counter);
    settings.CdromAutorun = 1;
    SetFieldText(settings.CdromFile, kIsoName);
    faultplans::MakeIso(dir + "/isotree", dir + "/" + kIsoName, faultplans::SeededBytes(42, kIsoDataBytes));
    faultplans::WriteSettings(dir, settings);

    for (const Subject& s : Subjects())
        if (s.Extra) {
            sim::SimDir sims(dir + "/sim");
            sims.CreateDevice(sim::DeviceConfig::Standard(s.Name, sim::Revision::B, ExtraPart(dir), 1));
            sims.Plug(s.Name, s.Letter);
        }
}

} // namespace faultsweep
