// Golden bytes of the descriptor page, the ID sector and the controller configuration bytes,
// written out from the formats' tables.
#include <cstring>

#include <gtest/gtest.h>

#include "engine/layout/descriptor_page.h"
#include "engine/layout/id_page.h"
#include "tests/engine/layout_golden.h"

using namespace enginetest;

namespace {

// Slots 1..7 end in 55 AA.
void MarkSlots(std::vector<uint8_t>& v)
{
    // The page is treated as 64-byte slots, and slots 1..7 each get 0x55, 0xAA in their last two
    // bytes (slot 2 gets them at bytes 190 and 191). Slot 0 gets no mark.
    for (size_t slot = 1; slot <= 7; slot++)
        Put(v, slot * 64 + 62, {0x55, 0xAA});
}

// Only the two argument pairs vary in this 32-byte set, at indices 22, 23 and 29, 30. The page
// holds it twice with different pairs, so a swapped pair shows up in one slot.
std::vector<uint8_t> ConfigSet(uint8_t packetLow, uint8_t packetHigh)
{
    return {0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0x64,
            0x09, 0x04, 0x00, 0x00, 0x02, 0x08, 0x06, 0x50, 0x00,
            0x07, 0x05, 0x01, 0x02, packetLow, packetHigh, 0x00,
            0x07, 0x05, 0x82, 0x02, packetLow, packetHigh, 0x00};
}

// The expected default page: zero fill, then each field at its slot offset. Each string slot
// starts with a length byte of 2 + 2 * characters followed by 0x03, so the 15-character vendor
// gives 0x20 and the 17-character product gives 0x24.
std::vector<uint8_t> DefaultDescriptorGolden()
{
    std::vector<uint8_t> v = Filled(512, 0x00);
    Put(v, 0x40, {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x4B, 0x9E, 0x03, 0x01, 0x00, 0x00, 0x01, 0x02, 0x03,
                  0x01});
    Put(v, 0x80, {0x20, 0x03});
    PutUtf16(v, 0x82, "Tavo Technology");
    Put(v, 0xC0, {0x24, 0x03});
    PutUtf16(v, 0xC2, "KV740   Pen Drive");
    Put(v, 0x100, {0x0A, 0x03});
    PutUtf16(v, 0x102, "0001");
    Put(v, 0x140, {0x00, 0x80, 0x02, 0x02, 0x1F, 0x00, 0x00, 0x00});
    // Three space-padded fields follow: 8 bytes from 0x148, 16 from 0x150 and 4 from 0x160.
    PutText(v, 0x148, "TAVO    KV740           3.00");
    std::vector<uint8_t> hs = ConfigSet(0x00, 0x02);
    std::copy(hs.begin(), hs.end(), v.begin() + 0x180);
    std::vector<uint8_t> fs = ConfigSet(0x40, 0x00);
    std::copy(fs.begin(), fs.end(), v.begin() + 0x1C0);
    MarkSlots(v);
    return v;
}

// Turns the fixed array into a vector so that it compares against the golden vectors and prints
// its bytes on failure.
std::vector<uint8_t> Encoded(const uint8_t (&page)[kDescPageSize])
{
    return Slice(page, kDescPageSize);
}

TEST(DescriptorLayout, DefaultPageIsTheBuiltInTable)
{
    uint8_t page[kDescPageSize] = {};
    EncodeDefaultDescriptors(page);
    EXPECT_EQ(Encoded(page), DefaultDescriptorGolden());
}

// Each case overlays an identity on the encoded defaults. The expected page is the default golden
// with only the changed fields rewritten, so every byte the overlay must leave alone is checked
// too.
TEST(DescriptorLayout, SettingsOverlayTheDefaults)
{
    struct Case {
        const char* Name;
        std::string Vendor, Product, Serial, Revision;
        std::vector<uint8_t> (*Expected)();
    };
    const Case cases[] = {
        {"short vendor keeps the default tail", "ABCD", "KV740   Pen Drive", "0001", "3.00",
         [] {
             std::vector<uint8_t> v = DefaultDescriptorGolden();
             // VID and PID go in little endian at offset 8 of the slot at 0x40: 0x1234 becomes 34
             // 12 and 0xABCD becomes CD AB.
             Put(v, 0x40 + 8, {0x34, 0x12, 0xCD, 0xAB});
             // Four characters give a length byte of 10. Only the first 8 bytes of the string are
             // rewritten, so the rest of the longer default string stays in the slot.
             Put(v, 0x80, {0x0A, 0x03});
             PutUtf16(v, 0x82, "ABCD");   // bytes 10.. keep " Technology"
             PutText(v, 0x148, "ABCD    ");
             // The 17-character product is cut to the 16-byte field. The revision is unchanged, so
             // bytes 0x160..0x163 keep their default.
             PutText(v, 0x150, "KV740   Pen Driv");
             return v;
         }},
        {"long vendor and a 20-character product", "VENDORNAME12", "PRODUCT-NAME-TWENTY!", "SN123", "1.0",
         [] {
             std::vector<uint8_t> v = DefaultDescriptorGolden();
             Put(v, 0x40 + 8, {0x34, 0x12, 0xCD, 0xAB});
             // Lengths: 12 characters give 0x1A, 20 give 42 and 5 give 0x0C.
             Put(v, 0x80, {0x1A, 0x03});
             PutUtf16(v, 0x82, "VENDORNAME12");
             Put(v, 0xC0, {42, 0x03});
             PutUtf16(v, 0xC2, "PRODUCT-NAME-TWENTY!");
             Put(v, 0x100, {0x0C, 0x03});
             PutUtf16(v, 0x102, "SN123");
             // The vendor is cut to 8 characters and the product to 16, and "1.0" gets one pad
             // space to fill its 4 bytes.
             PutText(v, 0x148, "VENDORNAPRODUCT-NAME-TWE1.0 ");
             return v;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        uint8_t page[kDescPageSize] = {};
        EncodeDefaultDescriptors(page);
        TUsbIdentity id;
        id.Vid = 0x1234;
        id.Pid = 0xABCD;
        // `size() + 1` makes each span include the terminating zero, so the encoder sees the end
        // of the text within the field.
        id.Vendor = {c.Vendor.c_str(), c.Vendor.size() + 1};
        id.Product = {c.Product.c_str(), c.Product.size() + 1};
        id.Serial = {c.Serial.c_str(), c.Serial.size() + 1};
        id.Revision = {c.Revision.c_str(), c.Revision.size() + 1};
        EncodeUsbIdentity(page, id);
        EXPECT_EQ(Encoded(page), c.Expected()) << FirstDifference(Encoded(page), c.Expected());
    }
}

TEST(DescriptorLayout, StringsStopAtTheirFieldAndBeforeTheSlotMark)
{
    // A settings field without its zero byte ends at the field; a longer text never reaches
    // slot bytes 62, 63 or the next slot.
    const char vendor[21] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K',
                             'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U'};
    // 40 characters with no zero byte in the span, more than the product slot can hold.
    const std::string product(40, 'P');
    uint8_t page[kDescPageSize] = {};
    EncodeDefaultDescriptors(page);
    const std::vector<uint8_t> before = Encoded(page);
    TUsbIdentity id;
    id.Vendor = {vendor, sizeof vendor};
    id.Product = {product.c_str(), product.size()};
    id.Serial = {"1", 2};
    id.Revision = {"2", 2};
    EncodeUsbIdentity(page, id);
    // The 21 characters are all taken despite the missing terminator, giving 2 * 21 + 2 = 44.
    EXPECT_EQ(page[0x80], 2 * 21 + 2);
    // Index 40 of the UTF-16 text is the low byte of the 21st character.
    EXPECT_EQ(Slice(page + 0x82, 42)[40], 'U');
    EXPECT_EQ(page[0xC0], 62);   // 30 characters
    // Byte 61 is the zero high byte of the 30th character, the last byte before the slot mark.
    EXPECT_EQ(page[0xC0 + 61], 0x00);
    for (size_t slot = 1; slot <= 7; slot++) {
        EXPECT_EQ(page[slot * 64 + 62], 0x55) << slot;
        EXPECT_EQ(page[slot * 64 + 63], 0xAA) << slot;
    }
    // Serial "1" with its zero rewrites only the length byte, 0x03 and one character, bytes 0..3
    // of the slot.
    EXPECT_EQ(Slice(page + 0x100 + 4, 60), Slice(before.data() + 0x100 + 4, 60));   // serial tail kept
}

TEST(DescriptorLayout, PageCarriesFourCopies)
{
    // Filled with `i * 7` so that a shifted or misordered copy cannot match.
    uint8_t desc[kDescPageSize];
    for (size_t i = 0; i < sizeof desc; i++)
        desc[i] = static_cast<uint8_t>(i * 7);
    TPageBuffer buffer;
    EncodeDescriptorPage(desc, buffer);
    // The header is 512 bytes of 0xFF with 0xF5 at byte 4. Four descriptor copies follow, then
    // 0xFF to the end of the 0x2000-byte area after the header.
    std::vector<uint8_t> header = Filled(512, 0xFF);
    header[4] = 0xF5;
    EXPECT_EQ(Slice(buffer.data(), 512), header);
    for (size_t k = 0; k < 4; k++)
        EXPECT_EQ(Slice(buffer.data() + 512 + 512 * k, 512), Slice(desc, 512)) << k;
    EXPECT_EQ(Slice(buffer.data() + 512 + 2048, 0x2000 - 2048), Filled(0x2000 - 2048, 0xFF));
}

TEST(ControllerConfigLayout, Bytes)
{
    struct Case {
        TControllerConfigInputs In;
        uint8_t B0, B1;
    };
    const Case cases[] = {
        {{256, 8, true, 1, 0xD3}, 0x19, 0xFC},    // 256 MB per chip enable, MLC, class 8, cache on
        {{128, 4, false, 3, 0x75}, 0x84, 0xFC},   // SLC, cache off
        {{512, 12, true, 1, 0xD5}, 0x1E, 0xFC},
        {{1024, 8, true, 2, 0x29}, 0x0B, 0x03},   // AGAND, device code 0x29
        {{2048, 8, false, 2, 0x28}, 0x8B, 0x01},
    };
    // The CE size is streamed with each check so that a failure names its case.
    for (const Case& c : cases) {
        const auto bytes = EncodeControllerConfig(c.In);
        EXPECT_EQ(bytes[0], c.B0) << c.In.CeSizeMB;
        EXPECT_EQ(bytes[1], c.B1) << c.In.CeSizeMB;
    }
}

// The expected 512 bytes: 0xFF fill, then a 13-character text at 0x00, 0x10 and 0x20, each
// followed by a zero. Zones and page sectors are stored with their bitwise complement, so 8 zones
// give 08 F7.
std::vector<uint8_t> IdSectorGolden(uint8_t zones, uint8_t firstBlock0, uint8_t ce1, uint8_t sectors, bool mode9,
                                    bool autoFix)
{
    std::vector<uint8_t> v = Filled(512, 0xFF);
    for (size_t at : {0x00, 0x10, 0x20}) {
        PutText(v, at, "TAVO PENDRIVE");
        v[at + 13] = 0x00;
    }
    // ID codes 0x27 and 0x37 from the inputs sit at 0x46 and 0x48, each followed by its
    // complement, 0xD8 and 0xC8.
    Put(v, 0x40, {0x01, 0xFE, zones, static_cast<uint8_t>(~zones), 0x00, 0xFF, 0x27, 0xD8, 0x37, 0xC8});
    v[0x50] = firstBlock0;
    Put(v, 0x60, {0x00, ce1});
    Put(v, 0x68, {sectors, static_cast<uint8_t>(~sectors)});
    Put(v, 0x70, mode9 ? std::initializer_list<uint8_t>{0x16, 0xE9} : std::initializer_list<uint8_t>{0x0E, 0xF1});
    Put(v, 0x72, {0x03, 0xFC, 0x03, 0x03, 0x03, 0x40});
    v[0x78] = autoFix ? 0xBF : 0x40;
    return v;
}

TEST(IdPageLayout, SectorsForOneAndTwoZoneGroups)
{
    struct Case {
        const char* Name;
        uint8_t Zones;
        uint8_t Ce1;
        uint8_t Sectors;
        bool Mode9, Auto;
    };
    const Case cases[] = {
        {"one group, one chip enable, 2 KB pages, Fix", 1, 0xFF, 4, false, false},
        {"two groups of 16 zones, primary (divided)", 8, 0x01, 8, false, false},
        {"two groups of 16 zones, backup (whole)", 16, 0x01, 8, false, false},
        {"flash mode 9, Auto, 8 KB pages", 2, 0xFF, 16, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TIdSectorInputs in;
        in.ZoneCount = c.Zones;
        in.IdCode1 = 0x27;
        in.IdCode2 = 0x37;
        // Only the first block entry and the first two CE entries differ from 0xFF, so the golden
        // writes just 0x50 and 0x60, 0x61.
        std::memset(in.FirstBlocks, 0xFF, sizeof in.FirstBlocks);
        in.FirstBlocks[0] = 0x00;
        std::memset(in.CeList, 0xFF, sizeof in.CeList);
        in.CeList[0] = 0;
        in.CeList[1] = c.Ce1;
        in.PageSectors = c.Sectors;
        in.FlashMode9 = c.Mode9;
        in.AutoFix = c.Auto;
        in.ControllerConfig0 = 0x19;
        uint8_t sector[kIdSectorSize];
        EncodeIdSector(in, sector);
        const std::vector<uint8_t> golden = IdSectorGolden(c.Zones, 0x00, c.Ce1, c.Sectors, c.Mode9, c.Auto);
        EXPECT_EQ(Slice(sector, 512), golden);

        TPageBuffer page;
        EncodeIdPage(in, page);
        std::vector<uint8_t> header = Filled(512, 0xFF);
        // `ControllerConfig0` (0x19) repeated at header bytes 1..3, then 0xF2, with the four
        // sector copies following as for the descriptor page.
        Put(header, 1, {0x19, 0x19, 0x19, 0xF2});
        EXPECT_EQ(Slice(page.data(), 512), header);
        for (size_t k = 0; k < 4; k++)
            EXPECT_EQ(Slice(page.data() + 512 + 512 * k, 512), golden) << k;
        EXPECT_EQ(Slice(page.data() + 512 + 2048, 0x2000 - 2048), Filled(0x2000 - 2048, 0xFF));
    }
}

} // namespace
