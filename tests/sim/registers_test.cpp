// The flash registers the host sets are what the controller drives the chip with: a page
// command, an erase or a program whose registers do not fit the chip fails its status.
#include <gtest/gtest.h>

#include <functional>

#include "tests/sim/support/host.h"

using namespace simtest;
using sim::DeviceConfig;
using sim::Revision;

namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

// A part of 8 KB pages, 16-bit bus, flash mode 9, fast timing.
sim::FlashPart Mode9Part()
{
    sim::FlashPart p = Part(16, 2048);
    p.BusWidth = 16;
    p.FlashMode = 9;
    p.TimingCode = 0x21;
    return p;
}

} // namespace

TEST(SimRegisters, ACommandWhoseRegistersDoNotFitTheChipFailsItsStatus)
{
    struct Case {
        const char* What;
        Revision Rev;
        sim::FlashPart Part;
        std::function<void(Host&)> After;   // after the station's own register values
        bool Passes;
        const char* Note;
    };
    auto write = [](uint16_t address, uint8_t value) {
        return [=](Host& h) { ASSERT_TRUE(h.WriteRam(address, {value})); };
    };
    const Case cases[] = {
        {"as the station sets them", Revision::C, Part(), [](Host&) {}, true, ""},
        {"as the station sets them, revision A", Revision::A, Part(), [](Host&) {}, true, ""},
        {"as the station sets them, mode 9", Revision::B, Mode9Part(), [](Host&) {}, true, ""},
        {"other sectors per page", Revision::C, Part(), write(0xA400, 8), false, "register A400 = 08"},
        {"sectors per page at another revision's address", Revision::A, Part(),
         [](Host& h) { ASSERT_TRUE(h.WriteRam(0xA402, {0})); ASSERT_TRUE(h.WriteRam(0xA400, {4})); }, false,
         "register A402 = 00"},
        {"a 16-bit bus for an 8-bit chip", Revision::C, Part(), write(0xFE02, 1), false, "register FE02 = 01"},
        {"an 8-bit bus for a 16-bit chip", Revision::B, Mode9Part(), write(0xFE02, 0), false, "register FE02 = 00"},
        {"the mode-9 code for a mode-6 chip", Revision::C, Part(), write(0xA460, 0x16), false, "register A460 = 16"},
        {"the mode code at another revision's address", Revision::B, Mode9Part(), write(0xA452, 0), false,
         "register A452 = 00"},
        {"the mode-9 sequence for a mode-6 chip", Revision::C, Part(), write(0xFE03, 0x40), false,
         "register FE03 = 40"},
        {"a mode-9 chip without the mode-9 sequence", Revision::B, Mode9Part(), write(0xFE03, 0x1F), true, ""},
        {"timing as fast as the chip", Revision::C, Part(), write(0xFE00, 0xF1), true, ""},
        {"timing faster than the chip", Revision::C, Part(), write(0xFE00, 0x02), false, "register FE00 = 02"},
        {"the fastest timing for a fast chip", Revision::B, Mode9Part(), write(0xFE00, 0x02), true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const DeviceConfig cfg = DeviceConfig::Standard("dev", c.Rev, c.Part, 1);
        sim::Device d(cfg);
        Host h(d);
        ASSERT_TRUE(SetFlashRegisters(h, cfg));
        const uint32_t dataBytes = c.Part.PageBytes();
        ASSERT_TRUE(h.WritePage(300, Bytes(dataBytes, 0x5A), Bytes(512, 0xFF)));
        ASSERT_EQ(1, h.Status());
        c.After(h);
        ASSERT_TRUE(h.WritePage(301, Bytes(dataBytes, 0x5A), Bytes(512, 0xFF)));
        EXPECT_EQ(c.Passes ? 1 : 0, h.Status());
        EXPECT_NE(std::string::npos, d.Trace().at(d.Trace().size() - 2).Note.find(c.Note));
        EXPECT_EQ(c.Passes, d.IsProgrammed(0, 301)) << "a page written with the wrong registers";
        std::vector<uint8_t> page;
        ASSERT_TRUE(h.ReadPage(300, c.Part.SectorsPerPage, page));
        EXPECT_EQ(c.Passes ? 1 : 0, h.Status());
        EXPECT_EQ(c.Passes ? 0x5A : 0xFF, page[0]);
        ASSERT_TRUE(h.Erase(300));
        EXPECT_EQ(c.Passes ? 1 : 0, h.Status());
        EXPECT_EQ(!c.Passes, d.IsProgrammed(0, 300));
    }
}

// The programs drive the flash through the same registers; the firmware keeps its own.
TEST(SimRegisters, ProgramsUseTheRegistersTheFirmwareDoesNot)
{
    const DeviceConfig cfg = DeviceConfig::Standard("dev", Revision::C, Part(), 1);
    sim::Device d(cfg);
    Host h(d);
    ASSERT_TRUE(SetFlashRegisters(h, cfg));
    ASSERT_TRUE(h.WritePage(128, Bytes(2048, 0), Bytes(512, 0)));
    ASSERT_TRUE(h.WriteRam(0xA400, {8}));
    // The erase program erases nothing and reports both blocks failed.
    ASSERT_TRUE(RunProgram(h, 10, Block16({0, 0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF})));
    EXPECT_EQ(0x00, h.ReadRam(0xA505, 1)[0] & 0x03);
    EXPECT_TRUE(d.IsProgrammed(0, 128));
    // A restart reads the flash as the firmware does, whatever the host's registers say.
    ASSERT_TRUE(h.Restart(0, 128));
    EXPECT_EQ(0, h.Status());   // no ID page there, but the page was read
    EXPECT_EQ(std::string::npos, d.Trace().back().Note.find("register"));
}
