// Writes seeds for fuzz_flash_image: hand-made produced devices (2 KB pages with two chip
// enables, 4 KB pages with a CD-ROM area, 8 KB pages with a restart) in the image form that
// sim::ParseFlashImage reads. Usage: fuzz_flash_image_seed FOLDER
#include <cstdio>
#include <fstream>
#include <string>

#include "sim/flash_pages.h"
#include "tests/sim/support/hand_made.h"

namespace {

void Seed(const std::string& path, const simtest::HandMadeOptions& o, bool cd, bool restart)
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
    auto bytes = sim::FlashImageBytes(flash, hint);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_flash_image_seed FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    Seed(dir + "/two-ce.img", simtest::HandMadeOptions{4, 2, 12, 0, 0}, false, false);
    Seed(dir + "/cdrom.img", simtest::HandMadeOptions{8, 1, 12, 0, 0}, true, false);
    Seed(dir + "/restart.img", simtest::HandMadeOptions{16, 1, 12, 0, 0}, false, true);
    return 0;
}
