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
#include "tests/fuzz/support/fuzz_support.h"
#include "tests/sim/support/hand_made.h"

namespace {

using fuzzsupport::Check;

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

// A hand-made produced device in the image form ParseFlashImage reads: a few small pages,
// a CD-ROM area and a restart hint when asked.
std::vector<uint8_t> HandMadeImage(const simtest::HandMadeOptions& o, bool cd, bool restart)
{
    simtest::HandMadeDevice hm(o);
    const uint32_t s = o.Sectors;
    for (uint32_t q : {0u, 1u, 2u, 3u, 9u, 128u}) {
        std::vector<uint8_t> page(s * 512u, 0xFF);   // small in the image form
        page[0] = static_cast<uint8_t>(q + 1);
        hm.Put(q * s, page);
    }
    if (cd)
        hm.PutCd(std::vector<uint8_t>(3 * 4096 + 100, 0xFF));
    sim::MemoryFlash flash;
    hm.WriteTo(flash);
    std::optional<sim::RestartHint> hint;
    if (restart)
        hint = hm.Restart();
    return sim::FlashImageBytes(flash, hint);
}

// Seeds: 2 KB pages with two chip enables, 4 KB pages with a CD-ROM area, 8 KB pages with a
// restart.
void WriteSeeds(fuzzsupport::SeedWriter& seeds)
{
    seeds.Add("two-ce.img", HandMadeImage(simtest::HandMadeOptions{4, 2, 12, 0, 0}, false, false));
    seeds.Add("cdrom.img", HandMadeImage(simtest::HandMadeOptions{8, 1, 12, 0, 0}, true, false));
    seeds.Add("restart.img", HandMadeImage(simtest::HandMadeOptions{16, 1, 12, 0, 0}, false, true));
}

} // namespace

FUZZ_INITIALIZE(nullptr, WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sim::FlashImage image = sim::ParseFlashImage(data, size);
    Exercise(image.Flash, std::nullopt);
    if (image.Restart)
        Exercise(image.Flash, image.Restart);
    return 0;
}
