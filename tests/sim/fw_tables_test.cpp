// The firmware's decoding of the packed map records, the packed map index and the map-table
// page header, on records packed from the formats' tables (tests/sim/support/hand_made.h);
// the flash image form that the fuzzer drives the reader with.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "platform/bytes.h"
#include "sim/fw_tables.h"
#include "tests/sim/support/hand_made.h"

using namespace simtest;

namespace {

// All ones marks an entry never written, both in raw maps and as a missing base.
constexpr uint32_t None = 0xFFFFFFFF;

// One map group of 128 entries, all None except those given as (entry, flash page) pairs.
std::vector<uint32_t> Group(std::initializer_list<std::pair<int, uint32_t>> entries)
{
    std::vector<uint32_t> raw(128, None);
    for (auto [i, page] : entries)
        raw[i] = page;
    return raw;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace

TEST(FwTables, TwoWrittenEntriesClearBothNibblesOfByte64)
{
    // A packed record is 256 bytes. Bytes 0..3 hold the base, big-endian. Bytes 64..127 hold one
    // flag nibble per entry, two entries per byte, 0 for written and F for not. Entry i's low
    // address byte sits at 128 + i.
    auto rec = PackMap(Group({{0, 0x1280}, {1, 0x1281}}));
    ASSERT_EQ(256u, rec.size());
    EXPECT_EQ(0x00, rec[64]);
    for (int i = 65; i < 128; ++i)
        EXPECT_EQ(0xFF, rec[i]) << i;
    EXPECT_EQ(0x1280u, platform::GetBe32(rec.data()));
    EXPECT_EQ(0x80, rec[128]);
    EXPECT_EQ(0x81, rec[129]);

    sim::FwMap::Group g;
    // The decoder takes the record, its group number 7 and the data area 0x1200..0x2000; an empty
    // string means accepted.
    ASSERT_EQ("", sim::DecodeMapRecord(rec.data(), 7, 0x1200, 0x2000, g));
    EXPECT_EQ(7u, g.Index);
    EXPECT_EQ(2u, g.Written.count());
    sim::FwMap map;
    map.Add(g);
    // Group 7 covers logical pages 896..1023. Pages 896 and 897 give the two entries; 898 was
    // never written, and group 6 was never added.
    EXPECT_EQ(0x1280u, map.Lookup(7 * 128 + 0).value());
    EXPECT_EQ(0x1281u, map.Lookup(7 * 128 + 1).value());
    EXPECT_FALSE(map.Lookup(7 * 128 + 2));
    EXPECT_FALSE(map.Lookup(6 * 128));
}

TEST(FwTables, AnEntryOfAnOddBlockKeepsItsLowByteUpTo0xFF)
{
    std::vector<uint32_t> raw(128, None);
    for (int i = 0; i < 128; ++i)
        raw[i] = 0x1380 + i;   // the second block of a 256-page pair: low bytes 0x80..0xFF
    auto rec = PackMap(raw);
    sim::FwMap::Group g;
    ASSERT_EQ("", sim::DecodeMapRecord(rec.data(), 0, 0x1200, 0x2000, g));
    sim::FwMap map;
    map.Add(g);
    // Entry 127's low byte 0xFF under the base's high byte 0x13 gives 0x13FF.
    EXPECT_EQ(0x13FFu, map.Lookup(127).value());
}

TEST(FwTables, TheTwoPlaneBaseGoesToTheFirstOddGroupWithoutAFirstEntry)
{
    // Groups 0 and 1 written from the start, group 2 (even) written, groups 3 and 5 (odd) not.
    std::vector<uint32_t> raw(6 * 128, None);
    raw[0] = 0x1200;
    raw[128] = 0x1280;
    raw[256] = 0x1300;
    // true packs for two planes: group 3, odd and without entry 0, borrows group 2's base, and
    // later groups do not.
    auto packed = PackMap(raw, true);
    EXPECT_EQ(0x1300u, platform::GetBe32(&packed[3 * 256]));   // borrowed from group 2
    EXPECT_EQ(None, platform::GetBe32(&packed[5 * 256]));      // later ones keep none
    for (int k = 0; k < 6; ++k) {
        sim::FwMap::Group g;
        // All six records decode, the borrowed base included; only groups 0..2 have a written
        // entry.
        EXPECT_EQ("", sim::DecodeMapRecord(&packed[k * 256], k, 0x1200, 0x2000, g)) << k;
        EXPECT_EQ(k < 3 ? 1u : 0u, g.Written.count()) << k;
    }
}

TEST(FwTables, InconsistentMapRecordsAreRefused)
{
    struct Case {
        const char* Name;
        std::function<void(std::vector<uint8_t>&)> Spoil;
        const char* Why;
    } cases[] = {
        {"a flag that is neither 0 nor F", [](auto& r) { r[64 + 3] = 0x5F; }, "has the flag 5"},
        {"an unwritten entry with a low byte", [](auto& r) { r[128 + 40] = 0x12; }, "flagged unwritten"},
        {"written entries without a base", [](auto& r) { platform::PutBe32(r.data(), None); }, "base is not"},
        {"entry 0 against the base", [](auto& r) { r[128] = 0x10; }, "entry 0 holds"},
        {"an entry outside the data area", [](auto& r) { platform::PutBe32(r.data(), 0x3000); r[128] = 0x00; },
         "outside"},
        {"bytes between base and flags", [](auto& r) { r[20] = 0; }, "bytes 4..63"},
    };
    // Each spoil starts from a good record with entries 0, 1 and 5 written, so the decoder meets
    // one fault at a time.
    const auto good = PackMap(Group({{0, 0x1280}, {1, 0x1281}, {5, 0x1285}}));
    for (const Case& c : cases) {
        auto rec = good;
        c.Spoil(rec);
        sim::FwMap::Group g;
        std::string why = sim::DecodeMapRecord(rec.data(), 0, 0x1200, 0x2000, g);
        EXPECT_TRUE(Has(why, c.Why)) << c.Name << ": " << why;
    }
}

TEST(FwTables, ASingleMapPageAtABlockStartIsMarkedWithCountOne)
{
    // An index record is 64 bytes. Byte 0 is a marker, bytes 1 and 2 hold the pages' high address
    // byte (both 0x08 here), byte 4 is the count, and one low byte per page follows from byte 16.
    auto ix = PackIndex({0x0800});
    EXPECT_EQ(0x01, ix[0]);
    EXPECT_EQ(0x08, ix[1]);
    EXPECT_EQ(0x08, ix[2]);
    EXPECT_EQ(0x01, ix[4]);
    EXPECT_EQ(0x00, ix[16]);
    std::vector<int32_t> pages;
    // The decoded list ends with -1 after the last page.
    ASSERT_EQ("", sim::DecodeIndex(ix.data(), pages));
    EXPECT_EQ(0x0800, pages[0]);
    EXPECT_EQ(-1, pages[1]);
}

TEST(FwTables, ThirtyThreeMapPagesFillOneBlockAndStartTheNext)
{
    std::vector<uint16_t> raw;
    for (uint16_t j = 0; j < 33; ++j)
        raw.push_back(static_cast<uint16_t>(j < 32 ? 0x0800 + j : 0x0900));   // block 0x0880 was bad
    auto ix = PackIndex(raw);
    // The marker is the first low byte plus the count: 0x00 + 32 = 0x20 here, and 0x80 + 3 = 0x83
    // in the next test.
    EXPECT_EQ(0x20, ix[0]);   // 32 pages from low byte 0x00
    EXPECT_EQ(32, ix[4]);
    // A record holds at most 32 pages, so the 33rd page, 0x0900, starts the second record at byte
    // 64 with marker 0x01 and high byte 0x09.
    EXPECT_EQ(0x01, ix[64]);
    EXPECT_EQ(0x09, ix[65]);
    std::vector<int32_t> pages;
    ASSERT_EQ("", sim::DecodeIndex(ix.data(), pages));
    for (int j = 0; j < 33; ++j)
        EXPECT_EQ(raw[j], pages[j]) << j;
    EXPECT_EQ(-1, pages[33]);
}

TEST(FwTables, APageBlockFromLowByte0x80CountsItsPages)
{
    auto ix = PackIndex({0x0880, 0x0881, 0x0882});
    EXPECT_EQ(0x83, ix[0]);
    EXPECT_EQ(3, ix[4]);
    std::vector<int32_t> pages;
    ASSERT_EQ("", sim::DecodeIndex(ix.data(), pages));
    EXPECT_EQ(0x0882, pages[2]);
}

TEST(FwTables, InconsistentIndexesAreRefused)
{
    struct Case {
        const char* Name;
        std::function<void(std::array<uint8_t, 1024>&)> Spoil;
        const char* Why;
    } cases[] = {
        {"a count of 0", [](auto& x) { x[4] = 0; }, "counts 0"},
        {"a count of 33", [](auto& x) { x[4] = 33; }, "counts 33"},
        {"two high bytes", [](auto& x) { x[2] = 0x09; }, "two high address bytes"},
        {"a marker past the pages", [](auto& x) { x[0] = 0x07; }, "marker"},
        {"pages out of order", [](auto& x) { x[16 + 2] = 0x09; }, "does not follow"},
        {"a low byte beyond the count", [](auto& x) { x[16 + 20] = 0x14; }, "beyond its"},
        {"a record after an empty one", [](auto& x) { std::copy_n(x.begin(), 64, x.begin() + 128); }, "follows an empty"},
        {"an empty record with bytes", [](auto& x) { x[64 + 30] = 0; }, "neither used nor empty"},
        {"a reserved byte", [](auto& x) { x[8] = 0; }, "outside its fields"},
    };
    // Four pages 0x0800..0x0803 give marker 0x04, so marker 0x07 runs past the pages, and low byte
    // 0x14 in slot 20 lies beyond a count of 4.
    const auto good = PackIndex({0x0800, 0x0801, 0x0802, 0x0803});
    for (const Case& c : cases) {
        auto ix = good;
        c.Spoil(ix);
        std::vector<int32_t> pages;
        std::string why = sim::DecodeIndex(ix.data(), pages);
        EXPECT_TRUE(Has(why, c.Why)) << c.Name << ": " << why;
    }
}

TEST(FwTables, MapPageHeaders)
{
    // Bytes 2 and 3 hold the map page number big-endian, and byte 52 is a check byte. The checker
    // must refuse another page number, a flipped check bit and a data page's header.
    auto h = MapPageHeader(0x0123);
    EXPECT_EQ(0xF7, h[1]);
    EXPECT_EQ(0x01, h[2]);
    EXPECT_EQ(0x23, h[3]);
    EXPECT_EQ(0xF7, h[4]);
    EXPECT_EQ(0x24, h[52]);
    EXPECT_EQ("", sim::CheckMapPageHeader(h.data(), 0x0123));
    EXPECT_TRUE(Has(sim::CheckMapPageHeader(h.data(), 0x0124), "map page number"));
    h[52] ^= 1;
    EXPECT_TRUE(Has(sim::CheckMapPageHeader(h.data(), 0x0123), "check byte"));
    auto d = DataPageHeader(0x10);
    EXPECT_TRUE(Has(sim::CheckMapPageHeader(d.data(), 0), "not a map-table page"));
}

namespace {

// A page of 0xFF bytes that begins with a mark: small in the image form.
std::vector<uint8_t> Marked(size_t bytes, uint8_t mark)
{
    std::vector<uint8_t> p(bytes, 0xFF);
    p[0] = p[1] = mark;
    return p;
}

} // namespace

TEST(FwImage, AFlashImageInTheFuzzersFormReadsBackAsTheSameDisk)
{
    // 8-sector pages and two chip enables of 12 MB each, so the second zone starts at sector 12 *
    // 2048 = 24576.
    HandMadeDevice hm(HandMadeOptions{8, 2, 12, 0, 0});
    for (uint32_t q : {0u, 1u, 2u, 7u})
        hm.Put(q * 8, Marked(8 * 512, static_cast<uint8_t>(0x30 + q)));
    hm.Put(12 * 2048, Marked(8 * 512, 0x77));   // the second chip enable
    hm.PutCd(Marked(5 * 4096, 0x43));
    sim::MemoryFlash flash;
    hm.WriteTo(flash);
    const auto bytes = sim::FlashImageBytes(flash, hm.Restart());
    EXPECT_LT(bytes.size(), 20000u);   // small enough for the fuzzer's inputs
    sim::FlashImage image = sim::ParseFlashImage(bytes.data(), bytes.size());
    ASSERT_TRUE(image.Restart);
    // The view is derived twice, from the flash alone and through the parsed restart hint.
    // FromRestart must tell which, and the disk and CD must come out the same either way.
    for (const auto& restart : {std::optional<sim::RestartHint>{}, image.Restart}) {
        sim::FirmwareView v = sim::DeriveFirmwareView(image.Flash, restart);
        ASSERT_TRUE(v.Disk) << v.Summary();
        ASSERT_TRUE(v.Cd) << v.Summary();
        EXPECT_EQ(restart.has_value(), v.FromRestart);
        EXPECT_EQ(hm.DiskSectors(), v.Disk->Sectors);
        EXPECT_EQ(2u, v.Disk->Zones.size());
        std::vector<uint8_t> out(8 * 512);
        // Sectors 56..63 are logical page 7, marked 0x37 = 0x30 + 7.
        ASSERT_TRUE(sim::ReadDiskSectors(*v.Disk, image.Flash, 7 * 8, 8, out.data(), nullptr));
        EXPECT_EQ(Marked(8 * 512, 0x37), out);
        ASSERT_TRUE(sim::ReadDiskSectors(*v.Disk, image.Flash, 12 * 2048, 8, out.data(), nullptr));
        EXPECT_EQ(Marked(8 * 512, 0x77), out);
        std::vector<uint8_t> cd(2 * 2048);
        ASSERT_TRUE(sim::ReadCdSectors(*v.Cd, image.Flash, 0, 2, cd.data(), nullptr));
        // The first two 2048-byte CD sectors are the first 4096 bytes of the 20480-byte CD data,
        // whose only marks are bytes 0 and 1.
        EXPECT_EQ(Marked(4096, 0x43), cd);
        EXPECT_EQ(std::vector<std::string>{}, sim::CompareDiskRoutes(*v.Disk, image.Flash, 4));
    }
}
