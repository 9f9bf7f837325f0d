// Golden bytes of the zone-table block's pages, the group pointer page, the table pointers,
// the places in FirstBlocks and the dynamic code pages, written out from the formats' tables.
#include <cstring>

#include <gtest/gtest.h>

#include "engine/layout/code_pages.h"
#include "engine/layout/system_page.h"
#include "engine/layout/zone_table.h"
#include "tests/engine/layout_golden.h"

using namespace enginetest;

namespace {

// The expected 512-byte header is all 0xFF except byte 4, which holds the page's tag, so any other
// header byte the encoder sets fails the comparison.
std::vector<uint8_t> TagHeader(uint8_t tag)
{
    std::vector<uint8_t> h = Filled(512, 0xFF);
    h[4] = tag;
    return h;
}

std::vector<uint8_t> Header(const TPageBuffer& b)
{
    return Slice(b.data(), 512);
}

// The data area starts right after the 512-byte header, and the default 0x2000 bytes covers all of
// it. The code page tests pass their own page size instead.
std::vector<uint8_t> Data(const TPageBuffer& b, size_t bytes = 0x2000)
{
    return Slice(b.data() + 512, bytes);
}

TEST(ZoneTableLayout, ZoneTablePageIsZeros)
{
    // Unlike the other pages, whose unused data bytes stay 0xFF, the zone table page has an
    // all-zero data area.
    TPageBuffer b;
    EncodeZoneTablePage(b);
    EXPECT_EQ(Header(b), TagHeader(0xF6));
    EXPECT_EQ(Data(b), Filled(0x2000, 0x00));
}

TEST(ZoneTableLayout, ZoneGroupTables)
{
    TPageBuffer one;
    const TGroupSectors disk[1] = {{0, 3998u * 2048}};
    EncodeZoneGroupTablePage(1, disk, 1, one);
    std::vector<uint8_t> d = Filled(0x2000, 0xFF);
    // The count 1 sits big-endian in bytes 0-1 and bytes 2-7 are zero. The group's two values
    // follow as big-endian 32-bit words at 8 and 12, and everything after them stays 0xFF.
    Put(d, 0, {0x00, 0x01, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00});
    PutBe32At(d, 12, 3998u * 2048);
    EXPECT_EQ(Header(one), TagHeader(0xCD));
    EXPECT_EQ(Data(one), d);

    TPageBuffer two;
    const TGroupSectors groups[2] = {{0, 1000u * 2048}, {1000u * 2048, 1960u * 2048}};
    EncodeZoneGroupTablePage(2, groups, 2, two);
    d = Filled(0x2000, 0xFF);
    // Each group takes 8 bytes after the 8-byte head: group 0 at 8..15 and group 1 at 16..23.
    Put(d, 0, {0x00, 0x02, 0, 0, 0, 0, 0, 0});
    PutBe32At(d, 8, 0);
    PutBe32At(d, 12, 1000u * 2048);
    PutBe32At(d, 16, 1000u * 2048);
    PutBe32At(d, 20, 1960u * 2048);
    EXPECT_EQ(Data(two), d);
}

TEST(ZoneTableLayout, PointerTableIsPackedThenZeros)
{
    TSysPointer entries[8 * 16] = {};
    // Entries are indexed chip enable × 16 + zone. Only entries whose first field is true are
    // packed.
    entries[0] = {true, 0, 0x00, 0x0200, 0x0400};
    entries[16 + 1] = {true, 1, 0x04, 0x0281, 0x0480};   // chip enable 1, zone 1
    entries[3 * 16 + 15] = {true, 3, 0x3C, 0x0300, 0x0500};
    uint8_t table[512];
    ASSERT_TRUE(EncodeSysPointerTable(entries, 8 * 16, table));
    std::vector<uint8_t> t = Filled(512, 0x00);
    Put(t, 0, {0x00, 0x00, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00});
    // Traced for entry 17: the two byte fields 01 04 come first, then 0x0281 and 0x0480 as
    // big-endian 16-bit values, then two zero bytes. Entries 0, 17 and 63 land at 0, 8 and 16 with
    // no gaps between them.
    Put(t, 8, {0x01, 0x04, 0x02, 0x81, 0x04, 0x80, 0x00, 0x00});
    Put(t, 16, {0x03, 0x3C, 0x03, 0x00, 0x05, 0x00, 0x00, 0x00});
    EXPECT_EQ(Slice(table, 512), t);

    TPageBuffer page;
    EncodeSysPointerPage(table, page);
    EXPECT_EQ(Header(page), TagHeader(0xCF));
    std::vector<uint8_t> d = Filled(0x2000, 0xFF);
    std::copy(t.begin(), t.end(), d.begin());
    EXPECT_EQ(Data(page), d);

    // More entries than the page holds.
    for (auto& e : entries)
        e = {true, 0, 0, 0x0200, 0x0400};
    // 128 valid entries of 8 bytes need 1024 bytes, twice the 512-byte table, so the encoder
    // reports failure.
    EXPECT_FALSE(EncodeSysPointerTable(entries, 8 * 16, table));
}

TEST(ZoneTableLayout, BitmapCopyPage)
{
    uint8_t slice[256];
    // The bytes count down from 0xFF, so a shifted or reversed copy would not match.
    for (size_t i = 0; i < sizeof slice; i++)
        slice[i] = static_cast<uint8_t>(0xFF - i);
    TPageBuffer page;
    EncodeBitmapCopyPage(slice, page);
    EXPECT_EQ(Header(page), TagHeader(0xF9));
    std::vector<uint8_t> d = Filled(0x2000, 0xFF);
    std::copy(slice, slice + 256, d.begin());
    EXPECT_EQ(Data(page), d);
}

TEST(SystemLayout, GroupPointerPageAndUpdate)
{
    const TGroupPointer entries[2] = {{0, 0x0200}, {0, 0x0200 + 0x80000}};
    TPageBuffer page;
    EncodeGroupPointerPage(2, entries, 2, page);
    EXPECT_EQ(Header(page), TagHeader(0xCE));
    std::vector<uint8_t> d = Filled(0x2000, 0xFF);
    Put(d, 0, {0x00, 0x02, 0, 0, 0, 0, 0, 0});
    // Each 8-byte entry holds the chip enable in byte 0 and the page as a big-endian 24-bit value
    // in bytes 5..7. Traced: 0x080200 gives 08 02 00.
    Put(d, 8, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00});
    Put(d, 16, {0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x02, 0x00});
    EXPECT_EQ(Data(page), d);

    uint8_t* data = page.data() + 512;
    data[8 + 1] = 0x5A;   // the bytes between chip enable and page stay as they are
    // Entry i sits at 8 + 8·i, so index 1 rewrites offsets 16..23 and leaves entry 0's marked byte
    // 9 alone.
    PutGroupPointer(data, 1, {1, 0x00041000});
    EXPECT_EQ(GetGroupPointer(data, 1).Ce, 1);
    EXPECT_EQ(GetGroupPointer(data, 1).Page, 0x00041000u);
    Put(d, 16, {0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x10, 0x00});
    d[9] = 0x5A;
    EXPECT_EQ(Data(page), d);
}

TEST(SystemLayout, TablePointersFillSlotsAndTheGroupsFirstBlocks)
{
    // One zone group, one zone per chip enable, chip enables 0 and 1: slots 0 and 2.
    ASSERT_EQ(SystemSlotIndex(1, 1, 0, 0), 0);
    ASSERT_EQ(SystemSlotIndex(1, 1, 1, 0), 2);
    uint8_t param[512];
    std::memset(param, 0xFF, sizeof param);
    uint32_t slots[16];
    std::fill(std::begin(slots), std::end(slots), 0xFFFFFFFF);
    slots[0] = 0x0200;
    slots[2] = 0x10281;
    uint8_t first[16];
    std::memset(first, 0xFF, sizeof first);
    first[0] = 0x00;
    first[2] = 0x00;
    PutTablePointers(param, slots, first);
    std::vector<uint8_t> s = Filled(512, 0xFF);
    // Each slot has a 4-byte field starting at 0x0C3, so slot 2 starts at 0x0CB. Only the slot's
    // low 16 bits appear, big-endian, in the field's first two bytes: 0x10281 gives 02 81 and the
    // rest stays 0xFF.
    Put(s, 0x0C3, {0x02, 0x00, 0xFF, 0xFF});
    Put(s, 0x0CB, {0x02, 0x81, 0xFF, 0xFF});
    // FirstBlocks entry i lands at 0x1B3 + i, and entries left at 0xFF leave the block's 0xFF in
    // place.
    s[0x1B3] = 0x00;
    s[0x1B5] = 0x00;
    EXPECT_EQ(Slice(param, 512), s);
}

TEST(SystemLayout, PlacesInFirstBlocksAndTheSlots)
{
    struct Case {
        uint8_t Groups, Zones, Ce, Zone;
        int Index;
    };
    // With one group, a chip enable takes max(2, zones) places: (1,1,7,0) gives 7×2 + 0 = 14, and
    // (1,8,1,7) gives 1×8 + 7 = 15. An index past 15 gives -1. With several groups, each group has
    // 16 places and two per chip enable: for (4,4,2,3) zone 3 is group 3, so 3×16 + 2×2 + 0 = 52.
    const Case cases[] = {
        {1, 1, 0, 0, 0},  {1, 1, 7, 0, 14},   {1, 2, 3, 1, 7},     // two per chip enable
        {1, 4, 3, 3, 15}, {1, 4, 4, 0, -1},   // four per chip enable: chip enables 0..3
        {1, 8, 1, 7, 15}, {1, 8, 2, 0, -1},   {1, 16, 0, 15, 15}, {1, 16, 1, 0, -1},
        {2, 4, 0, 1, 1},  {2, 4, 5, 2, 26},   // group 1: 16 + 5 x 2 + 0
        {2, 4, 7, 3, 31}, {4, 4, 2, 3, 52},   // one zone per group
        {2, 8, 0, 2, -1},                      // four zones to a group do not fit two places
        {2, 1, 0, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SystemSlotIndex(c.Groups, c.Zones, c.Ce, c.Zone), c.Index)
            << int(c.Groups) << " " << int(c.Zones) << " " << int(c.Ce) << " " << int(c.Zone);

    uint8_t byCeZone[8][16];
    std::memset(byCeZone, 0xFF, sizeof byCeZone);
    byCeZone[0][0] = 0x00;
    byCeZone[0][1] = 0x04;
    byCeZone[1][0] = 0x00;
    byCeZone[1][1] = 0x04;
    uint8_t table[64];
    EncodeFirstBlocks(byCeZone, 1, 2, table);
    std::vector<uint8_t> t = Filled(64, 0xFF);
    // Each chip enable's zones land at the index SystemSlotIndex gives for one group of two zones:
    // chip enable 1, zone 1 goes to 1×2 + 1 = 3.
    Put(t, 0, {0x00, 0x04, 0x00, 0x04});
    EXPECT_EQ(Slice(table, 64), t);
}

struct CodeCase {
    uint8_t Sectors;
    uint32_t ModulePages, BankPages;
};

TEST(CodePagesLayout, PagesFor2And4And8KB)
{
    uint8_t module[kModuleBytes];
    uint8_t bank[kCodeBankBytes];
    for (size_t i = 0; i < sizeof module; i++)
        module[i] = static_cast<uint8_t>(i * 3 + 1);
    for (size_t i = 0; i < sizeof bank; i++)
        bank[i] = static_cast<uint8_t>(i * 5 + 2);
    // Page bytes are sectors × 512: 2048, 4096 and 8192, which need 2, 1 and 1 module pages and 7,
    // 4 and 2 bank pages.
    const CodeCase cases[] = {{4, 2, 7}, {8, 1, 4}, {16, 1, 2}};
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(int(c.Sectors));
        const size_t p = c.Sectors * 512u;
        ASSERT_EQ(ModulePageCount(c.Sectors), c.ModulePages);
        ASSERT_EQ(CodeBankPageCount(c.Sectors), c.BankPages);
        // The expected bank page numbers follow the module's pages counted from 0x1100.
        // EncodeModulePage receives them as firstBank and lists them inside the module.
        const uint32_t firstBank = 0x1100 + c.ModulePages;
        // The module as written: bytes 0xA00..0xA1D list the bank's pages, then FF FF FF.
        std::vector<uint8_t> written(module, module + sizeof module);
        for (uint32_t i = 0; i < 10; i++) {
            // With 4 sectors, the seven bank pages give 0x1102..0x1108, and the three slots left
            // over are FF FF FF. These values overwrite the module's own bytes there.
            const uint32_t v = i < c.BankPages ? firstBank + i : 0xFFFFFF;
            Put(written, 0xA00 + 3 * i, {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                                         static_cast<uint8_t>(v)});
        }
        // Padding to whole pages with 0xFF lets page k be compared to bytes k·p up to k·p + p.
        written.resize(c.ModulePages * p, 0xFF);
        for (uint32_t k = 0; k < c.ModulePages; k++) {
            TPageBuffer page;
            EncodeModulePage(module, k, c.Sectors, firstBank, c.BankPages, page);
            EXPECT_EQ(Header(page), TagHeader(0xEF));
            EXPECT_EQ(Data(page, p), Slice(written.data() + k * p, p)) << k;
        }
        std::vector<uint8_t> bankBytes(bank, bank + sizeof bank);
        bankBytes.resize(c.BankPages * p, 0xFF);
        for (uint32_t k = 0; k < c.BankPages; k++) {
            TPageBuffer page;
            EncodeCodeBankPage(bank, k, c.Sectors, page);
            EXPECT_EQ(Header(page), TagHeader(0xE0));
            EXPECT_EQ(Data(page, p), Slice(bankBytes.data() + k * p, p)) << k;
        }
    }
    // 8 KB: the module page ends in 4096 bytes of 0xFF; the second bank page carries the last
    // 6144 bytes of the bank, then 0xFF.
    TPageBuffer page;
    EncodeModulePage(module, 0, 16, 0x1101, 2, page);
    EXPECT_EQ(Data(page).size(), 0x2000u);
    EXPECT_EQ(Slice(page.data() + 512 + 4096, 4096), Filled(4096, 0xFF));
    EncodeCodeBankPage(bank, 1, 16, page);
    // Bank page 1 starts at bank offset 1 × 8192.
    EXPECT_EQ(Slice(page.data() + 512, 6144), Slice(bank + 8192, 6144));
    EXPECT_EQ(Slice(page.data() + 512 + 6144, 2048), Filled(2048, 0xFF));

    uint8_t led[kLedCodeBytes];
    std::memset(led, 0x3C, sizeof led);
    EncodeLedCodePage(led, page);
    EXPECT_EQ(Header(page), TagHeader(0xE1));
    std::vector<uint8_t> d = Filled(0x2000, 0xFF);
    // The expectation holds 512 bytes of 0x3C at the start of the data area, then 0xFF.
    std::fill(d.begin(), d.begin() + 512, 0x3C);
    EXPECT_EQ(Data(page), d);
}

} // namespace
