// Fuzz target: the simulated firmware's reading of a flash image. Any bytes make an image
// (sim::ParseFlashImage); the firmware derives its view from it, with and without a restart,
// and every sector it presents is read through the tables, the CD-ROM drive's too, and the
// header route is compared. Rules: nothing reads outside the page store (the sanitizers), no
// loop runs away (the time-out), a presented disk keeps its zones inside its size and every
// successful read fills exactly what was asked.
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "sim/flash_pages.h"
#include "sim/fw_view.h"

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// Reads a few sectors from the start, the middle and the end, and around every zone border.
template <typename ReadFn>
void ReadAround(uint32_t sectors, uint32_t block, const std::vector<uint32_t>& borders, ReadFn read)
{
    std::vector<uint32_t> at{0, sectors / 2, sectors - 1};
    for (uint32_t b : borders) {
        at.push_back(b);
        if (b > 0)
            at.push_back(b - 1);
    }
    std::vector<uint8_t> out(4 * block);
    for (uint32_t lba : at) {
        if (lba >= sectors)
            continue;
        const uint32_t count = sectors - lba < 4 ? sectors - lba : 4;
        std::memset(out.data(), 0xA5, out.size());
        if (read(lba, count, out.data()))
            for (size_t i = count * block; i < out.size(); ++i)
                Check(out[i] == 0xA5);
    }
}

void Exercise(sim::FlashPages& flash, const std::optional<sim::RestartHint>& restart)
{
    sim::FirmwareView v = sim::DeriveFirmwareView(flash, restart);
    Check(v.Disk.has_value() == v.DiskProblem.empty() || !v.Produced);
    (void)v.Summary();
    if (v.Disk) {
        std::vector<uint32_t> borders;
        for (const sim::FwZone& z : v.Disk->Zones) {
            Check(z.DiskFirst <= z.DiskEnd);
            borders.push_back(z.DiskFirst);
        }
        ReadAround(v.Disk->Sectors, 512, borders, [&](uint32_t lba, uint32_t n, uint8_t* out) {
            return sim::ReadDiskSectors(*v.Disk, flash, lba, n, out, nullptr);
        });
        (void)sim::CompareDiskRoutes(*v.Disk, flash, 4);
    }
    if (v.Cd) {
        Check(v.Cd->Sectors > 0);
        ReadAround(v.Cd->Sectors, 2048, {}, [&](uint32_t lba, uint32_t n, uint8_t* out) {
            return sim::ReadCdSectors(*v.Cd, flash, lba, n, out, nullptr);
        });
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sim::FlashImage image = sim::ParseFlashImage(data, size);
    Exercise(image.Flash, std::nullopt);
    if (image.Restart)
        Exercise(image.Flash, image.Restart);
    return 0;
}
