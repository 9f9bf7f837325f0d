// The models of the controller-resident programs, each against its parameter block at
// 0xA500: one batch per jump, results where the host reads them, malformed blocks refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/bytes.h"
#include "sim/bytes.h"
#include "sim/image.h"
#include "tests/sim/support/host.h"

using namespace simtest;
using sim::DeviceConfig;
using sim::Revision;

namespace {

// Erase and verify block: 00, page, n, four bit-field bytes, FF...
std::vector<uint8_t> BatchBlock(uint32_t page, uint8_t n, uint32_t bits)
{
    // Bytes 1..3 carry the page big-endian and bytes 5..8 the bit field little-endian, so
    // BatchBlock(0x280, 5, 0b11101) starts 00 00 02 80 05 1D 00 00 00. The erase and verify
    // programs read bit i as block i of the batch and clear it on failure.
    return Block16({0x00, uint8_t(page >> 16), uint8_t(page >> 8), uint8_t(page), n, uint8_t(bits), uint8_t(bits >> 8),
                    uint8_t(bits >> 16), uint8_t(bits >> 24)});
}

// Same page and count layout as BatchBlock, then the pattern at byte 5, the first-batch flag at
// byte 6 and a one-byte bit field at byte 7. The program clears failed blocks' bits in byte 7,
// which the tests read back as the result.
std::vector<uint8_t> PatternBlock(uint32_t page, uint8_t n, uint8_t pattern, uint8_t bits, uint8_t first = 1)
{
    return Block16({0x00, uint8_t(page >> 16), uint8_t(page >> 8), uint8_t(page), n, pattern, first, bits});
}

std::vector<uint8_t> Fill(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

// The key stream the fills are documented with.
void XorStream(const uint8_t seed[6], uint32_t page, uint8_t* out, size_t n)
{
    // Folds the six seed bytes big-endian into a 48-bit value: {9, 8, 7, 6, 5, 4} gives
    // 0x090807060504.
    uint64_t s = 0;
    for (int i = 0; i < 6; ++i)
        s = (s << 8) | seed[i];
    // Makes one 64-bit word per eight output bytes, mixed from the seed, the page shifted past bit
    // 24 and the word index. The same page therefore always gives the same stream, and different
    // pages differ. The 2560-byte pages here take exactly 320 words.
    for (size_t w = 0; w * 8 < n; ++w) {
        uint64_t z = s ^ (uint64_t(page) << 24) ^ (w * 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // Word bytes are used low byte first, and the bound stops at n for lengths that are not a
        // multiple of eight. Because the stream is XORed in, applying it to plain data gives the
        // expected written bytes.
        for (size_t b = 0; b < 8 && w * 8 + b < n; ++b)
            out[w * 8 + b] ^= uint8_t(z >> (8 * b));
    }
}

// Dev is declared before H, so it is built first and H is given a device that already exists.
// Swapping the two members would hand H an unbuilt device. A failed register set-up is an EXPECT,
// so the test still runs and reports it.
struct Rig {
    explicit Rig(DeviceConfig cfg) : Dev(cfg), H(Dev) { EXPECT_TRUE(SetFlashRegisters(H, cfg)); }
    // Defaults to a two-channel revision C device. Rig(4, 128) gives 512 blocks of 128 pages,
    // which is 0x10000 pages.
    explicit Rig(uint8_t sectors = 4, uint32_t ceMB = 256, uint8_t cell = 1)
        : Rig(DeviceConfig::Standard("dev", Revision::C, Part(sectors, ceMB, cell), 2)) {}
    sim::Device Dev;
    Host H;
    // Reads back the parameter block at 0xA500: 16 bytes by default, and 36 for the factory scan's
    // bit map.
    std::vector<uint8_t> Block(uint8_t n = 16) { return H.ReadRam(0xA500, n); }
    // Asks about the currently selected channel, so a Select changes what it reports.
    bool Written(uint32_t page) { return Dev.IsProgrammed(Dev.SelectedChannel(), page); }
    // Relies on the device having traced at least one command.
    std::string LastNote() { return Dev.Trace().back().Note; }
};

} // namespace

TEST(SimPrograms, EraseDoesOneBatchAndReportsFailedBlocks)
{
    auto cfg = DeviceConfig::Standard("dev", Revision::C, Part(), 1);
    cfg.Channels[0].FactoryBad = {2};
    // The rule that fails block 3's erase on channel 0. Its bit must end up cleared alongside the
    // factory-bad block 2.
    cfg.Faults.Rules.push_back(sim::ParseFaultRule("erase-fail 0 3"));
    Rig r(cfg);
    // Page 5 of each block 0..5 is written first, so an erase shows as that page reading
    // unprogrammed again.
    for (uint32_t b = 0; b < 6; ++b)
        ASSERT_TRUE(r.H.WritePage(b * 128 + 5, Fill(2048, 0), Fill(512, 0)));
    // Blocks 0..4 asked for, block 1 sent as bad.
    ASSERT_TRUE(RunProgram(r.H, 10, BatchBlock(0, 5, 0b11101)));
    auto b = r.Block();
    // 0x280 is 5 × 128: five blocks of 128 pages past page 0.
    EXPECT_EQ(0x000280u, platform::GetBe24(&b[1]));     // the next batch starts after block 4
    // Of the asked-for bits 0, 2, 3 and 4, only 0 and 4 survive, giving 0b10001.
    EXPECT_EQ(0b10001, b[5] & 0x1F);               // 1 sent bad, 2 factory bad, 3 failed
    EXPECT_FALSE(r.Written(5));
    EXPECT_TRUE(r.Written(128 + 5));               // not asked for: untouched
    EXPECT_TRUE(r.Written(3 * 128 + 5));
    EXPECT_FALSE(r.Written(4 * 128 + 5));
    EXPECT_TRUE(r.Written(5 * 128 + 5));           // beyond the batch
}

TEST(SimPrograms, EraseOverAChipTakesOneJumpPerBatch)
{
    Rig r(4, 128); // 512 blocks
    // The block is written before the image, and the image is loaded only once. Each loop pass
    // after that only rewrites the block and jumps.
    ASSERT_TRUE(r.H.WriteRam(0xA500, BatchBlock(0, 32, 0xFFFFFFFF)));
    ASSERT_TRUE(r.H.WriteRam(0xA000, ProgramImage(10)));
    uint32_t page = 0, jumps = 0;
    while (page < 0x10000) {
        ASSERT_TRUE(r.H.WriteRam(0xA500, BatchBlock(page, 32, 0xFFFFFFFF)));
        ASSERT_TRUE(r.H.Jump(0xA000));
        ++jumps;
        page = platform::GetBe24(&r.Block()[1]);
    }
    // Each batch advances 32 × 128 = 0x1000 pages, so 16 batches reach 0x10000, the chip's 512
    // blocks.
    EXPECT_EQ(0x10000u, page);
    EXPECT_EQ(16u, jumps);
    // Only the loop's jumps are counted, so loading the image adds none.
    EXPECT_EQ(16u, r.Dev.CommandCounters()["jump"].Count);
}

TEST(SimPrograms, VerifyFailsBlocksThatDoNotReadBack)
{
    auto cfg = DeviceConfig::Standard("dev", Revision::C, Part(), 1);
    // Page 300 lies in block 2, which spans pages 256..383. It is page 44 of that block.
    cfg.Faults.Rules.push_back(sim::ParseFaultRule("read-fail 0 2 page 300"));
    Rig r(cfg);
    // Blocks 0..2 get pattern 0 in full; block 3 only its first four pages.
    ASSERT_TRUE(RunProgram(r.H, 12, PatternBlock(0, 3, 0, 0xFF)));
    for (uint32_t p = 3 * 128; p < 3 * 128 + 4; ++p)
        ASSERT_TRUE(r.H.WritePage(p, Fill(2048, 1), Fill(512, 0xFF)));
    // Procedure 3 checks whole blocks. Blocks 0 and 1 read back, giving 0b00011.
    ASSERT_TRUE(RunProgram(r.H, 3, BatchBlock(0, 5, 0b11111)));
    auto b = r.Block();
    EXPECT_EQ(0b00011, b[5] & 0x1F); // 2: read failure, 3: partly written, 4: never written
    // The four-page verify looks at the first four pages only.
    ASSERT_TRUE(RunProgram(r.H, 4, BatchBlock(0, 5, 0b11111)));
    // The four-page check skips block 2's failing page 44 and passes block 3's four written pages.
    // Only block 4, never written, fails: 0b01111.
    EXPECT_EQ(0b01111, r.Block()[5] & 0x1F);
}

TEST(SimPrograms, PatternWritesRenderExactBytes)
{
    Rig r;
    // 5 × 512 = 2560 bytes: 2048 of data and 512 of spare, one whole page.
    std::vector<uint8_t> chunks(5 * 512);
    for (size_t i = 0; i < chunks.size(); ++i)
        chunks[i] = uint8_t(i * 31 + 7);
    const uint8_t seed[6] = {9, 8, 7, 6, 5, 4};
    ASSERT_TRUE(r.H.WriteRam(0xB200, chunks));
    // The seed sits at 0xFE71, where procedure 14 and the random write take it from.
    ASSERT_TRUE(r.H.WriteRam(0xFE71, std::vector<uint8_t>(seed, seed + 6)));
    struct Case {
        uint8_t Proc, Pattern;
        uint32_t Block;
    } cases[] = {{12, 0, 0}, {12, 8, 1}, {13, 7, 2}, {14, 6, 3}, {14, 9, 4}};
    for (const Case& c : cases) {
        ASSERT_TRUE(RunProgram(r.H, c.Proc, PatternBlock(c.Block * 128, 1, c.Pattern, 0xFF))) << r.LastNote();
        // 0xFF means no block of the one-block batch failed.
        EXPECT_EQ(0xFF, r.Block()[7]);
        const uint32_t page = c.Block * 128 + 77;
        std::vector<uint8_t> expect(5 * 512);
        // Procedure 12 fills the data with 0x55 for pattern 0 and 0xAA otherwise, leaving the
        // spare 0xFF. Procedures 13 and 14 copy the chunks, and 14 also XORs them with the page's
        // stream.
        if (c.Proc == 12) {
            std::fill(expect.begin(), expect.begin() + 2048, c.Pattern == 0 ? 0x55 : 0xAA);
            std::fill(expect.begin() + 2048, expect.end(), 0xFF);
        } else {
            expect = chunks;
            if (c.Proc == 14)
                XorStream(seed, page, expect.data(), expect.size());
        }
        // Whatever the procedure, the first 16 spare bytes read back 0xFF.
        std::fill(expect.begin() + 2048, expect.begin() + 2048 + 16, 0xFF);
        std::vector<uint8_t> got;
        ASSERT_TRUE(r.H.ReadPage(page, 4, got));
        EXPECT_EQ(expect, got) << "procedure " << int(c.Proc) << " pattern " << int(c.Pattern);
        // The block's last page is written too, so the pattern covered the whole block.
        EXPECT_TRUE(r.Written(c.Block * 128 + 127));
    }
}

TEST(SimPrograms, PatternWriteFailuresClearTheirBits)
{
    auto cfg = DeviceConfig::Standard("dev", Revision::C, Part(), 1);
    cfg.Faults.Rules.push_back(sim::ParseFaultRule("program-fail 0 1"));
    Rig r(cfg);
    ASSERT_TRUE(r.H.WritePage(2 * 128 + 9, Fill(2048, 0), Fill(512, 0xFF))); // block 2 not erased
    // Block 1 fails by rule and block 2 is refused for not being erased, so bits 1 and 2 clear:
    // 0b1001.
    ASSERT_TRUE(RunProgram(r.H, 12, PatternBlock(0, 4, 8, 0b1111)));
    EXPECT_EQ(0b1001, r.Block()[7]);
    // A later batch sends back what it read, with byte 6 cleared.
    auto next = r.Block();
    // Byte 6 cleared marks a continuing batch. Bytes 1..3 keep the page where the first batch
    // ended, 0x200 after four blocks. Two more blocks of 128 pages give the expected 0x300.
    next[6] = 0;
    next[4] = 2;
    next[7] = 0xFF;
    ASSERT_TRUE(r.H.WriteRam(0xA500, next));
    // No reload is needed: the image RunProgram placed at 0xA000 is still there.
    ASSERT_TRUE(r.H.Jump(0xA000));
    EXPECT_EQ(0x000300u, platform::GetBe24(&r.Block()[1]));
}

TEST(SimPrograms, MalformedBlocksAreRefused)
{
    struct Case {
        const char* What;
        uint8_t Proc;
        std::vector<uint8_t> Block;
    } cases[] = {
        {"erase of 33 blocks", 10, BatchBlock(0, 33, 0xFFFFFFFF)},
        {"erase of no block", 10, BatchBlock(0, 0, 0xFFFFFFFF)},
        {"erase inside a block", 10, BatchBlock(5, 1, 1)},
        {"erase past the chip", 10, BatchBlock(0x1FF80, 2, 3)},
        {"erase with byte 0 set", 10, Block16({0x01, 0, 0, 0, 1, 1})},
        {"verify with byte 12 set", 3, Block16({0, 0, 0, 0, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0})},
        {"pattern 7 for pr_write00", 12, PatternBlock(0, 1, 7, 1)},
        {"pattern 0 for pr_write02", 14, PatternBlock(0, 1, 0, 1)},
        {"pattern write of 9 blocks", 12, PatternBlock(0, 9, 0, 0xFF)},
        {"pattern write with first byte 2", 12, PatternBlock(0, 1, 0, 1, 2)},
        {"fast write of 55 blocks", 15, Block16({0, 0, 0, 0, 55, 9})},
        {"fast write with byte 6 set", 16, Block16({0, 0, 0, 0, 56, 9, 0})},
        {"random write without 80 at byte 8", 23, Block16({0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0, 0x00, 0, 0xFF})},
        {"random write of a part block", 23, Block16({0x00, 0x00, 0x00, 0x40, 0, 0, 0, 0, 0x80, 0, 0xFF})},
        {"random write past the chip", 23, Block16({0x00, 0x10, 0x00, 0x00, 0, 0, 0, 0, 0x80, 0, 0xFF})},
        {"factory scan of 241 blocks", 1, Block16({0, 0, 0, 0, 241})},
        {"factory scan with a bit field", 2, Block16({0, 0, 0, 0, 8, 0x0F})},
        {"flash ID code of six FF", 21, Block16({})},
    };
    // A fresh device per case, so one refusal cannot affect the next.
    for (const auto& c : cases) {
        Rig r;
        ASSERT_TRUE(r.H.WriteRam(0xA500, c.Block));
        const auto before = r.Block();
        // The block was written just above and none is passed here. The check further down then
        // shows a refusal leaves the host's block exactly as written.
        EXPECT_FALSE(RunProgram(r.H, c.Proc, {})) << c.What;
        // Every malformed block is refused with the same error code, 31.
        EXPECT_EQ(31u, r.H.LastError()) << c.What;
        EXPECT_FALSE(r.Dev.Trace().back().Ok);
        EXPECT_NE(std::string::npos, r.LastNote().find("refused")) << c.What << ": " << r.LastNote();
        EXPECT_EQ(before, r.Block()) << c.What;
        EXPECT_FALSE(r.Written(0)) << c.What;
    }
}

// A controller started on anything but a whole program of its own, at the program's area,
// runs whatever bytes lie there: it stops answering until it is plugged again, and the trace
// says why.
TEST(SimPrograms, WhatIsNoWholeProgramOfTheControllerCrashesIt)
{
    struct Case {
        const char* What;
        std::function<void(Rig&)> Load;
        uint16_t At;
        const char* Why;
    };
    // A header of module kind, not program kind, so its placeholder image must be turned away as
    // "is no program".
    sim::ImageHeader module;
    module.Kind = sim::ImageKind::Module;
    module.Size = 4096;
    module.FileName = "kv740_module_mlc_2k_1p.bin";
    const Case cases[] = {
        {"nothing loaded", [](Rig&) {}, 0xA000, "no program image"},
        {"a damaged header",
         [](Rig& r) {
             auto img = ProgramImage(10);
             // Flips one bit inside the header, which is then no longer recognised as a program
             // image.
             img[0x20] ^= 1;
             ASSERT_TRUE(r.H.WriteRam(0xA000, img));
         },
         0xA000, "no program image"},
        {"a module image",
         [&](Rig& r) { ASSERT_TRUE(r.H.WriteRam(0xA000, sim::MakePlaceholderImage(module))); }, 0xA000,
         "is no program"},
        {"only the header",
         [](Rig& r) {
             auto img = ProgramImage(10);
             // Keeps only the 64-byte header of the 512-byte image.
             img.resize(64);
             ASSERT_TRUE(r.H.WriteRam(0xA000, img));
         },
         0xA000, "only 64 of the 512 bytes"},
        {"the image less its last byte",
         [](Rig& r) {
             auto img = ProgramImage(10);
             img.pop_back();
             ASSERT_TRUE(r.H.WriteRam(0xA000, img));
         },
         0xA000, "only 511 of the 512 bytes"},
        {"a byte of the body changed",
         [](Rig& r) {
             auto img = ProgramImage(10);
             // Changes one body byte. The crash text names its offset.
             img[300] = 0x5A;
             ASSERT_TRUE(r.H.WriteRam(0xA000, img));
         },
         0xA000, "byte 300"},
        {"a program at the other area",
         [](Rig& r) { ASSERT_TRUE(r.H.WriteRam(0xA200, ProgramImage(10))); }, 0xA200, "runs at A000"},
        {"the channel check at the first area",
         [](Rig& r) { ASSERT_TRUE(r.H.WriteRam(0xA000, ProgramImage(22))); }, 0xA000, "runs at A200"},
        {"a program of another revision",
         [](Rig& r) { ASSERT_TRUE(r.H.WriteRam(0xA000, ProgramImage(10, 'B'))); }, 0xA000,
         "built for revision B"},
        {"revision B's LED-speed program on revision C",
         [](Rig& r) { ASSERT_TRUE(r.H.WriteRam(0xA000, ProgramImage(sim::ProcLedSpeed, 'B'))); }, 0xA000,
         "built for revision B"},
        {"the set-up code one byte off",
         [](Rig& r) {
             std::vector<uint8_t> off(sim::SetupStub, sim::SetupStub + 13);
             // The 13-byte set-up stub with one byte changed. Unchanged, the same stub runs in
             // SetupCodeRuns.
             off[7] = 0x45;
             ASSERT_TRUE(r.H.WriteRam(0xA000, off));
         },
         0xA000, "no program image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Rig r;
        // A valid block is written, so each crash comes from the loaded bytes and not from the
        // parameters.
        ASSERT_TRUE(r.H.WriteRam(0xA500, BatchBlock(0, 1, 1)));
        c.Load(r);
        EXPECT_FALSE(r.H.Jump(c.At));
        // A crash reports error 121, and so does every command after it until PowerOn.
        EXPECT_EQ(121u, r.H.LastError());
        EXPECT_NE(std::string::npos, r.LastNote().find(c.Why)) << r.LastNote();
        EXPECT_NE(std::string::npos, r.Dev.Crash().find(c.Why));
        // Every later command fails at the transport, and says why.
        EXPECT_FALSE(r.H.Select(0));
        EXPECT_EQ(121u, r.H.LastError());
        EXPECT_NE(std::string::npos, r.LastNote().find("stopped answering"));
        std::array<uint8_t, 32> info{};
        EXPECT_FALSE(r.H.ChipInfo(info));
        // Plugged again, it answers.
        r.Dev.PowerOn(1);
        EXPECT_TRUE(r.Dev.Crash().empty());
        EXPECT_TRUE(r.H.ChipInfo(info));
    }
}

// What the host wrote before a power-on is gone with it: an image the RAM holds from
// power-on was never loaded.
TEST(SimPrograms, OnlyWhatWasWrittenSincePowerOnRuns)
{
    auto cfg = DeviceConfig::Standard("dev", Revision::C, Part(), 1);
    // The image is in RAM from power-on, but the jump counts only bytes the host wrote since then:
    // "only 0 of the 512 bytes".
    cfg.RamInit.push_back({0xA000, ProgramImage(10)});
    Rig r(cfg);
    ASSERT_TRUE(r.H.WriteRam(0xA500, BatchBlock(0, 1, 1)));
    EXPECT_FALSE(r.H.Jump(0xA000));
    EXPECT_NE(std::string::npos, r.Dev.Crash().find("only 0 of the 512 bytes"));
    r.Dev.PowerOn(1);
    // The registers are set again after the power-on, before the program is run.
    ASSERT_TRUE(SetFlashRegisters(r.H, cfg));
    ASSERT_TRUE(RunProgram(r.H, 10, BatchBlock(0, 1, 1)));
    // A program the simulator has no model of is refused; the controller still answers.
    EXPECT_FALSE(RunProgram(r.H, 20, {}));
    EXPECT_NE(std::string::npos, r.LastNote().find("procedure 20"));
    EXPECT_TRUE(r.Dev.Crash().empty());
    EXPECT_TRUE(r.H.Select(0));
}

TEST(SimPrograms, FastWriteProgramsFourPagesOf56Blocks)
{
    Rig r(4, 128); // 512 blocks: 9 batches of 56 and one of 8
    std::vector<uint8_t> chunks(5 * 512, 0x3C);
    ASSERT_TRUE(r.H.WriteRam(0xB200, chunks));
    ASSERT_TRUE(RunProgram(r.H, 16, Block16({0, 0, 0, 0, 56, 9})));
    // 56 blocks × 128 pages = 7168 is where the next batch starts.
    EXPECT_EQ(56u * 128, platform::GetBe24(&r.Block()[1]));
    EXPECT_TRUE(r.Written(55 * 128 + 3));
    // Only pages 0..3 of each block are programmed: page 3 of block 55 is written, page 4 is not.
    EXPECT_FALSE(r.Written(55 * 128 + 4));
    EXPECT_FALSE(r.Written(56 * 128));
    std::vector<uint8_t> page;
    ASSERT_TRUE(r.H.ReadPage(128 + 2, 4, page));
    EXPECT_EQ(0x3C, page[100]);
    // Page 0x00FC00 is block 504. Only 8 of the 512 blocks remain, so the batch stops at 0x10000
    // despite asking for 56.
    ASSERT_TRUE(r.H.WriteRam(0xA500, Block16({0, 0x00, 0xFC, 0x00, 56, 9})));
    ASSERT_TRUE(r.H.Jump(0xA000));
    EXPECT_EQ(0x10000u, platform::GetBe24(&r.Block()[1])); // the last batch stops at the chip's end
    // Procedure 15 writes its own fixed pattern.
    Rig f(4, 128);
    ASSERT_TRUE(RunProgram(f.H, 15, Block16({0, 0, 0, 0, 56, 9})));
    ASSERT_TRUE(f.H.ReadPage(0, 4, page));
    EXPECT_EQ(0xA5, page[0]);
}

TEST(SimPrograms, RandomWriteAsksForSeedsAndSaysWhenDone)
{
    // 256 MB with four sectors gives 0x20000 pages, two units of 65536.
    Rig r(4, 256); // 0x20000 pages: two units of 65536 pages
    std::vector<uint8_t> data(2048);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i);
    std::vector<uint8_t> seed = {1, 2, 3, 4, 5, 0};
    ASSERT_TRUE(r.H.WriteRam(0xFE71, seed));
    ASSERT_TRUE(r.H.WriteRam(0xB200, data));
    // Bytes 1..3 hold 0x020000, the whole chip, and byte 8 carries the 0x80 the program requires.
    ASSERT_TRUE(RunProgram(r.H, 23, Block16({0x00, 0x02, 0x00, 0x00, 0, 0, 0, 0, 0x80, 0x00})));
    int jumps = 1, seedRequests = 0;
    for (;;) {
        auto b = r.Block();
        // Byte 7 set to 0x80 signals completion. Byte 10 set to 1 asks for a new seed at 0xFE71,
        // and bytes 4..5 give the unit now in progress.
        if (b[7] == 0x80)
            break;
        ASSERT_LT(jumps, 20);
        if (b[10] == 1) {
            ++seedRequests;
            EXPECT_EQ(1, platform::GetBe16(&b[4])); // working in unit 1 now
            seed[5] += 1;
            ASSERT_TRUE(r.H.WriteRam(0xFE71, seed));
        }
        ASSERT_TRUE(r.H.Jump(0xA000));
        ++jumps;
    }
    // 0x20000 / 0x8000 = 4 batches in all, with the one seed request coming between the two units.
    EXPECT_EQ(4, jumps);          // two batches of 0x8000 pages per unit
    EXPECT_EQ(1, seedRequests);
    EXPECT_TRUE(r.Written(0));
    EXPECT_TRUE(r.Written(0x1FFFF));
    // Unit 0 with the first seed, unit 1 with the seed the program asked for.
    for (uint32_t page : {5u, 0x10005u}) {
        // The seed's last byte is 0 for unit 0 and, after the one increment, 1 for unit 1.
        uint8_t s[6] = {1, 2, 3, 4, 5, uint8_t(page < 0x10000 ? 0 : 1)};
        std::vector<uint8_t> expect(data);
        XorStream(s, page, expect.data(), expect.size());
        // Only the 2048 data bytes are keyed; the 512 spare bytes read back 0xFF.
        expect.resize(2560, 0xFF);
        std::vector<uint8_t> got;
        ASSERT_TRUE(r.H.ReadPage(page, 4, got));
        EXPECT_EQ(expect, got) << page;
    }
}

TEST(SimPrograms, FactoryScanFindsMarksAndMissingBlocks)
{
    auto cfg = DeviceConfig::Standard("dev", Revision::C, Part(), 1);
    cfg.Channels[0].FactoryBad = {3, 10};
    cfg.Faults.Rules.push_back(sim::ParseFaultRule("read-fail 0 7"));
    Rig r(cfg);
    // The bad-block mark the station writes: marker 00 in pages 0, 1, 126, 127 ...
    auto mark = Fill(512, 0xFF);
    mark[0] = 0x00;
    for (uint32_t p : {0u, 1u, 126u, 127u})
        ASSERT_TRUE(r.H.WritePage(5 * 128 + p, Fill(2048, 0), mark));
    // ... and a stray one only at page 64 of block 6, which only the SLC program reads.
    ASSERT_TRUE(r.H.WritePage(6 * 128 + 64, Fill(2048, 0), mark));
    ASSERT_TRUE(RunProgram(r.H, 1, Block16({0, 0, 0, 0, 12})));
    auto b = r.Block(36);
    EXPECT_EQ(12u * 128, platform::GetBe24(&b[1]));
    // Bad: 3, 5, 7, 10.
    EXPECT_EQ(0xFF & ~((1 << 3) | (1 << 5) | (1 << 7)), b[5]);
    // Byte 6 covers blocks 8..15, and block 10 is bit 2. Byte 34 lies past the 12 scanned blocks
    // and stays 0xFF.
    EXPECT_EQ(0xFF & ~(1 << 2), b[6]);
    EXPECT_EQ(0xFF, b[34]);
    ASSERT_TRUE(r.H.WriteRam(0xA500, Block16({0, 0, 0, 0, 12})));
    ASSERT_TRUE(RunProgram(r.H, 2, {}));
    // Procedure 2 also reads page 64, so block 6 is now found bad too.
    EXPECT_EQ(0xFF & ~((1 << 3) | (1 << 5) | (1 << 6) | (1 << 7)), r.Block(36)[5]);

    // A group A part has no blocks in its odd zones.
    auto part = Part(4, 1024);
    const uint8_t groupA[4] = {0x45, 0xC7, 0x95, 0x32};
    std::memcpy(part.Id, groupA, 4);
    Rig g(DeviceConfig::Standard("dev", Revision::C, part, 1));
    // Page 0x03FF00 is block 2046, the last two blocks of zone 0. Both are present, so byte 5
    // stays 0xFF.
    ASSERT_TRUE(RunProgram(g.H, 1, Block16({0, 0x03, 0xFF, 0x00, 2}))); // blocks 2046, 2047 of zone 0
    EXPECT_EQ(0xFF, g.Block(36)[5]);
    // Page 0x040000 is block 2048, the start of zone 1. Its 240 blocks fill bytes 5..34, and all
    // of them are zero as missing.
    ASSERT_TRUE(g.H.WriteRam(0xA500, Block16({0, 0x04, 0x00, 0x00, 240})));
    ASSERT_TRUE(g.H.Jump(0xA000));
    auto z1 = g.Block(36);
    EXPECT_EQ(std::vector<uint8_t>(30, 0x00), std::vector<uint8_t>(z1.begin() + 5, z1.begin() + 35));
}

TEST(SimPrograms, FlashIdCodeAndChannelCheck)
{
    Rig r(DeviceConfig::Standard("dev", Revision::A, Part(), 2));
    // The six bytes become the device's assigned flash ID. The program is built for revision A and
    // runs at 0xA000.
    ASSERT_TRUE(RunProgram(r.H, 21, {0xEC, 0xD3, 0x51, 0x95, 0x00, 0x00}, 0xA000, 'A'));
    EXPECT_EQ((std::vector<uint8_t>{0xEC, 0xD3, 0x51, 0x95, 0, 0}), r.Dev.AssignedFlashId());
    // The revision-C channel check runs on this revision-A device too.
    for (uint8_t ch : {0, 1, 2}) {
        ASSERT_TRUE(r.H.Select(ch));
        ASSERT_TRUE(RunProgram(r.H, 22, {}, 0xA200, 'C'));
        // The device has channels 0 and 1, so the check writes 1 for them and 0 for channel 2.
        EXPECT_EQ(ch < 2 ? 1 : 0, r.H.ReadRam(0xA500, 1)[0]) << int(ch);
    }
}

TEST(SimPrograms, ResultLedPrograms)
{
    struct Case {
        Revision Rev;
        std::vector<uint8_t> Block;
        bool Ok;
        std::string Shows;
    } cases[] = {
        {Revision::C, {0x01, 0xFF, 0x13, 0xFF}, true, "pass (idle off, busy rate 19)"},
        {Revision::C, {0x00, 0xFF, 0x00, 0xFF}, true, "pass (idle on, busy rate 0)"},
        {Revision::C, {0xFF, 0x0C, 0xFF, 0x03}, true, "fail (period 12, rate 3)"},
        {Revision::C, {0x02, 0xFF, 0x13, 0xFF}, false, "nothing"},
        {Revision::B, {0x01, 0xFF}, true, "pass"},
        {Revision::B, {0xFF, 0xC8}, true, "fail (period 200)"},
        {Revision::B, {0x00, 0xFF}, false, "nothing"},
    };
    for (const auto& c : cases) {
        // Revision C runs the speed program at 0xA200 with the timer at 0xA000. Revision B has
        // only the speed program, at 0xA000.
        Rig r(DeviceConfig::Standard("dev", c.Rev, Part(), 1));
        ASSERT_TRUE(r.H.WriteRam(0xA500, c.Block));
        bool ok;
        if (c.Rev == Revision::C) {
            ASSERT_TRUE(r.H.WriteRam(0xA000, ProgramImage(sim::ProcLedTimer, 'C')));
            ASSERT_TRUE(r.H.WriteRam(0xA200, ProgramImage(sim::ProcLedSpeed, 'C')));
            ok = r.H.Jump(0xA200);
        } else {
            ASSERT_TRUE(r.H.WriteRam(0xA000, ProgramImage(sim::ProcLedSpeed, 'B')));
            ok = r.H.Jump(0xA000);
        }
        EXPECT_EQ(c.Ok, ok) << sim::HexBytes(c.Block.data(), c.Block.size());
        // The LED text shows how the block was read: 0x13 is busy rate 19 and 0x0C is period 12. A
        // refused block leaves "nothing".
        EXPECT_EQ(c.Shows, r.Dev.Led().Text());
    }
    // Revision C's speed program needs the timer program at 0xA000.
    Rig r;
    ASSERT_TRUE(r.H.WriteRam(0xA500, {0x01, 0xFF, 0x13, 0xFF}));
    ASSERT_TRUE(r.H.WriteRam(0xA200, ProgramImage(sim::ProcLedSpeed, 'C')));
    // With nothing at 0xA000, the jump is refused, and the note names the missing timer.
    EXPECT_FALSE(r.H.Jump(0xA200));
    EXPECT_NE(std::string::npos, r.LastNote().find("timer"));
}

TEST(SimPrograms, SetupCodeRuns)
{
    Rig r;
    ASSERT_TRUE(r.H.WriteRam(0xA000, std::vector<uint8_t>(sim::SetupStub, sim::SetupStub + 13)));
    ASSERT_TRUE(r.H.Jump(0xA000));
    auto core = r.Dev.Core();
    EXPECT_FALSE(core.Timer0Run);
    EXPECT_FALSE(core.Timer0Interrupt);
    // The stub sets bit 3 of internal RAM at 0x7C and bit 1 of Port1. SetupRuns shows it ran once.
    EXPECT_EQ(0x08, core.InternalRam[0x7C] & 0x08);
    EXPECT_EQ(0x02, core.Port1 & 0x02);
    EXPECT_EQ(1u, core.SetupRuns);
    // One byte off is not the set-up code.
    std::vector<uint8_t> off(sim::SetupStub, sim::SetupStub + 13);
    off[7] = 0x45;
    ASSERT_TRUE(r.H.WriteRam(0xA000, off));
    // The altered copy is not taken for the stub, and the jump fails.
    EXPECT_FALSE(r.H.Jump(0xA000));
}
