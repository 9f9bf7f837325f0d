// A whole scan of a gigabyte device through the drive backend, batch by batch as the host
// runs the programs: the results are right, the symbolic page store stays small and the
// state is written back once, at the close.
#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>

#include "platform/bytes.h"
#include "sim/backend.h"
#include "sim/simdir.h"
#include "tests/sim/support/host.h"

using namespace simtest;
using sim::DeviceConfig;
using sim::Revision;

namespace {

// Runs one batch program over a chip enable as the host does, keeping the bitmap (1 = good).
// perBatch blocks per batch; the bit field starts at `fieldAt` (bytes).
void RunOver(Host& h, uint8_t proc, std::vector<uint8_t>& bitmap, uint32_t pages, uint32_t perBatch, int fieldAt,
             uint8_t pattern = 0)
{
    uint32_t page = 0;
    bool first = true;
    while (page < pages) {
        uint32_t n = std::min(perBatch, (pages - page) / 128);
        std::vector<uint8_t> b = fieldAt == 7 ? Block16({0, uint8_t(page >> 16), uint8_t(page >> 8), uint8_t(page),
                                                         uint8_t(n), pattern, uint8_t(first)})
                                              : Block16({0, uint8_t(page >> 16), uint8_t(page >> 8), uint8_t(page), uint8_t(n)});
        const int fieldBytes = fieldAt == 7 ? 1 : 4;
        for (int i = 0; i < fieldBytes; ++i)
            b[fieldAt + i] = 0xFF;
        for (uint32_t i = 0; i < n; ++i)
            if (!((bitmap[(page / 128 + i) / 8] >> ((page / 128 + i) % 8)) & 1))
                b[fieldAt + i / 8] &= uint8_t(~(1u << (i % 8)));
        ASSERT_TRUE(h.WriteRam(0xA500, b));
        if (first)
            ASSERT_TRUE(RunProgram(h, proc, {}));
        else
            ASSERT_TRUE(h.Jump(0xA000));
        first = false;
        auto back = h.ReadRam(0xA500, 16);
        uint32_t next = platform::GetBe24(&back[1]);
        ASSERT_EQ(page + n * 128, next);
        for (uint32_t i = 0; i < n; ++i)
            if (!((back[fieldAt + i / 8] >> (i % 8)) & 1))
                bitmap[(page / 128 + i) / 8] &= uint8_t(~(1u << ((page / 128 + i) % 8)));
        page = next;
    }
}

size_t Size(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

} // namespace

TEST(SimScan, AGigabyteScanThroughTheBackend)
{
    TempDir tmp;
    sim::SimDir dir(tmp.Path());
    auto cfg = DeviceConfig::Standard("dev1", Revision::C, Part(4, 512), 2);
    cfg.Channels[0].FactoryBad = {17, 1000};
    cfg.Channels[1].FactoryBad = {3};
    cfg.Faults.Rules.push_back(sim::ParseFaultRule("program-fail 1 2047"));
    cfg.Faults.Rules.push_back(sim::ParseFaultRule("read-fail 0 5 page 700"));
    dir.CreateDevice(cfg);
    char letter = dir.Plug("dev1");
    auto backend = sim::MakeDriveBackend(tmp.Path());
    const auto start = std::chrono::steady_clock::now();
    auto handle = backend->Open(platform::DevicePath(letter));
    ASSERT_FALSE(handle.IsNone());
    Host h(*backend, handle);
    ASSERT_TRUE(SetFlashRegisters(h, cfg));
    const uint32_t pages = 0x40000; // 512 MB of 2 KB pages per chip enable
    std::vector<std::vector<uint8_t>> bitmaps(2, std::vector<uint8_t>(256, 0xFF));
    std::vector<uint8_t> chunks(5 * 512);
    for (size_t i = 0; i < chunks.size(); ++i)
        chunks[i] = uint8_t(i * 131);
    ASSERT_TRUE(h.WriteRam(0xB200, chunks));
    ASSERT_TRUE(h.WriteRam(0xFE71, {1, 2, 3, 4, 5, 6}));
    // Level 1: pattern 6, then erase and pattern 7, 0 and 8; each verified.
    for (int c = 0; c < 2; ++c) {
        ASSERT_TRUE(h.Select(uint8_t(c)));
        RunOver(h, 10, bitmaps[c], pages, 32, 5);
    }
    for (uint8_t pattern : {6, 7, 0, 8}) {
        const uint8_t proc = pattern == 7 ? 13 : pattern == 6 ? 14 : 12;
        for (int c = 0; c < 2; ++c) {
            ASSERT_TRUE(h.Select(uint8_t(c)));
            if (pattern != 6)
                RunOver(h, 10, bitmaps[c], pages, 32, 5);
            RunOver(h, proc, bitmaps[c], pages, 8, 7, pattern);
        }
        for (int c = 0; c < 2; ++c) {
            ASSERT_TRUE(h.Select(uint8_t(c)));
            RunOver(h, 3, bitmaps[c], pages, 32, 5);
        }
    }
    for (int c = 0; c < 2; ++c) {
        ASSERT_TRUE(h.Select(uint8_t(c)));
        RunOver(h, 10, bitmaps[c], pages, 32, 5);
    }
    backend->Close(handle);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "[ info ] scan of 1 GB in " << seconds << " s, " << Size(dir.DeviceFolder("dev1") + "/chip0")
              << " + " << Size(dir.DeviceFolder("dev1") + "/chip1") << " bytes of page store, trace "
              << Size(dir.DeviceFolder("dev1") + "/trace.log") << " bytes\n";

    auto bad = [](const std::vector<uint8_t>& bm) {
        std::vector<uint32_t> out;
        for (uint32_t b = 0; b < 2048; ++b)
            if (!((bm[b / 8] >> (b % 8)) & 1))
                out.push_back(b);
        return out;
    };
    EXPECT_EQ((std::vector<uint32_t>{5, 17, 1000}), bad(bitmaps[0]));
    EXPECT_EQ((std::vector<uint32_t>{3, 2047}), bad(bitmaps[1]));
    // All erased again: nothing but the factory marks is left, so the store is nearly empty.
    EXPECT_LT(Size(dir.DeviceFolder("dev1") + "/chip0"), 4096u);
    auto d = dir.Open("dev1");
    EXPECT_FALSE(d->IsProgrammed(0, 0x20000));
    EXPECT_TRUE(d->IsProgrammed(1, 2047 * 128)); // the block whose programs fail holds what failed
}
