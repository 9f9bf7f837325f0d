// The packed map and map index: golden records from the format's table, and pack-then-read
// round trips on seeded random maps (empty, full and single-entry groups among them). The
// reader here is written from the record layout, not from the packer.
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "engine/flash_engine.h"
#include "engine/layout/map_table.h"
#include "tests/engine/layout_golden.h"

using namespace enginetest;

namespace {

uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void SetEntry(std::vector<uint8_t>& map, size_t i, uint32_t page)
{
    PutBe32At(map, 4 * i, page);
}

// One group's record read back: which entries are written, each entry's low byte, the base.
struct TGroupRead {
    uint32_t Base = 0xFFFFFFFF;
    bool Written[128] = {};
    uint8_t Low[128] = {};
};

TGroupRead ReadRecord(const uint8_t* record)
{
    TGroupRead r;
    r.Base = Be32(record);
    for (size_t i = 0; i < 128; i++) {
        const uint8_t nibble = (i % 2 == 0) ? (record[64 + i / 2] & 0x0F) : (record[64 + i / 2] >> 4);
        r.Written[i] = nibble == 0;
        r.Low[i] = record[128 + i];
    }
    return r;
}

TEST(MapLayout, RecordOfTwoWrittenEntries)
{
    std::vector<uint8_t> map = Filled(512, 0xFF);
    SetEntry(map, 0, 0x00012345);
    SetEntry(map, 1, 0x00012346);
    PackMap(map.data(), 1, false);
    std::vector<uint8_t> record = Filled(256, 0xFF);
    Put(record, 0, {0x00, 0x01, 0x23, 0x45});
    record[64] = 0x00;   // entry 0 the low nibble, entry 1 the high nibble
    Put(record, 128, {0x45, 0x46});
    EXPECT_EQ(Slice(map.data(), 256), record);
    EXPECT_EQ(Slice(map.data() + 256, 256), Filled(256, 0xFF));
}

TEST(MapLayout, TwoPlaneBaseGoesToTheFirstOddGroupWithoutFirstEntry)
{
    // Groups: 0 written from entry 0; 1 without its first entry (takes group 0's base);
    // 2 written; 3 without its first entry (keeps 0xFFFFFFFF: only the first such group).
    std::vector<uint8_t> map = Filled(4 * 512, 0xFF);
    SetEntry(map, 0, 0x00001000);
    SetEntry(map, 128 + 5, 0x00001085);
    SetEntry(map, 256, 0x00002000);
    SetEntry(map, 384 + 7, 0x00002087);
    std::vector<uint8_t> plain = map;
    PackMap(map.data(), 4, true);
    PackMap(plain.data(), 4, false);
    EXPECT_EQ(Be32(map.data() + 0), 0x00001000u);
    EXPECT_EQ(Be32(map.data() + 256), 0x00001000u);
    EXPECT_EQ(Be32(map.data() + 512), 0x00002000u);
    EXPECT_EQ(Be32(map.data() + 768), 0xFFFFFFFFu);
    EXPECT_EQ(Be32(plain.data() + 256), 0xFFFFFFFFu);
    // An even group first without its first entry disarms the rule.
    std::vector<uint8_t> even = Filled(2 * 512, 0xFF);
    SetEntry(even, 3, 0x00003003);
    SetEntry(even, 128 + 3, 0x00003083);
    PackMap(even.data(), 2, true);
    EXPECT_EQ(Be32(even.data() + 256), 0xFFFFFFFFu);
}

// Raw maps the way the writers leave them: the logical pages of a group land in one block,
// so every written entry shares the upper bytes of the group's block.
TEST(MapLayout, PackThenReadRoundTrips)
{
    std::mt19937 rng(20240614);
    for (int round = 0; round < 20; round++) {
        const size_t groups = 1 + rng() % 64;
        std::vector<uint8_t> raw = Filled(groups * 512, 0xFF);
        std::vector<std::vector<int64_t>> expected(groups, std::vector<int64_t>(128, -1));
        for (size_t k = 0; k < groups; k++) {
            const uint32_t block = (0x1000 + uint32_t(rng() % 0x3E000)) & ~0xFFu;
            const int kind = rng() % 4;   // 0 empty, 1 full, 2 single entry, 3 random subset
            const size_t single = rng() % 128;
            for (size_t i = 0; i < 128; i++) {
                const bool write = kind == 1 || (kind == 2 && i == single) || (kind == 3 && rng() % 2 == 0);
                if (!write)
                    continue;
                const uint32_t page = block + ((i + k) & 0xFF);
                SetEntry(raw, 128 * k + i, page);
                expected[k][i] = page;
            }
        }
        std::vector<uint8_t> map = raw;
        PackMap(map.data(), groups, false);
        for (size_t k = 0; k < groups; k++) {
            SCOPED_TRACE(::testing::Message() << "round " << round << " group " << k);
            const TGroupRead r = ReadRecord(map.data() + 256 * k);
            EXPECT_EQ(r.Base, Be32(raw.data() + 512 * k));
            for (size_t i = 0; i < 128; i++) {
                ASSERT_EQ(r.Written[i], expected[k][i] >= 0) << i;
                if (expected[k][i] < 0) {
                    EXPECT_EQ(r.Low[i], 0xFF) << i;
                    continue;
                }
                EXPECT_EQ(r.Low[i], static_cast<uint8_t>(expected[k][i])) << i;
                if (r.Base != 0xFFFFFFFF) {
                    EXPECT_EQ((r.Base & ~0xFFu) | r.Low[i], static_cast<uint32_t>(expected[k][i])) << i;
                }
            }
        }
        // The raw bytes behind the records are 0xFF.
        for (size_t b = 256 * groups; b < map.size(); b++)
            ASSERT_EQ(map[b], 0xFF) << b;
    }
}

TEST(MapLayout, IndexOfASinglePageBlock)
{
    uint8_t index[kPackedIndexBytes];
    std::memset(index, 0xFF, sizeof index);
    index[0] = 0x0C;   // map page 0 at page 0x0C00
    index[1] = 0x00;
    uint8_t packed[kPackedIndexBytes];
    PackedIndexOf(index, packed);
    std::vector<uint8_t> record = Filled(64, 0xFF);
    Put(record, 0, {0x01, 0x0C, 0x0C, 0xFF, 0x01});
    Put(record, 16, {0x00, 0x00});   // the single entry was copied into the second
    EXPECT_EQ(Slice(packed, 64), record);
    EXPECT_EQ(Slice(packed + 64, 1024 - 64), Filled(1024 - 64, 0xFF));
    // The raw index is left as it was.
    EXPECT_EQ(index[0], 0x0C);
    EXPECT_EQ(index[2], 0xFF);
}

// Map pages placed 32 to a block in the blocks' first pages, blocks skipped at random: the
// packed index reads back as the pages, through the count marker, the block's high byte and
// the low bytes.
TEST(MapLayout, IndexPackThenReadRoundTrips)
{
    std::mt19937 rng(77);
    for (int round = 0; round < 30; round++) {
        const uint32_t pages = rng() % 513;   // 0 .. 512 map pages
        std::vector<uint32_t> placed;
        uint32_t block = 0x800 + 128 * (rng() % 8);
        uint32_t inBlock = 0;
        for (uint32_t j = 0; j < pages; j++) {
            if (inBlock == 32) {
                block += 128 * (1 + rng() % 3);
                inBlock = 0;
            }
            placed.push_back(block + inBlock++);
        }
        uint8_t index[kPackedIndexBytes];
        std::memset(index, 0xFF, sizeof index);
        for (uint32_t j = 0; j < pages; j++) {
            index[2 * j] = static_cast<uint8_t>(placed[j] >> 8);
            index[2 * j + 1] = static_cast<uint8_t>(placed[j]);
        }
        uint8_t packed[kPackedIndexBytes];
        PackedIndexOf(index, packed);
        std::vector<uint32_t> read;
        for (size_t g = 0; g < 16; g++) {
            const uint8_t* r = packed + 64 * g;
            if (r[0] == 0xFF)
                continue;
            ASSERT_EQ(r[1], r[2]);
            const uint32_t count = r[4];
            for (uint32_t i = 0; i < count; i++)
                read.push_back(uint32_t(r[1]) << 8 | r[16 + i]);
        }
        EXPECT_EQ(read, placed) << "round " << round;
    }
}

TEST(MapLayout, MapTablePageHeaderAndData)
{
    std::vector<uint8_t> packed(0x103 * 4096);   // through map page 0x102
    for (size_t i = 0; i < packed.size(); i++)
        packed[i] = static_cast<uint8_t>(i / 16);
    TPageBuffer page;
    EncodeMapTablePage(packed.data(), 0x0102, 8, page);
    std::vector<uint8_t> header = Filled(512, 0xFF);
    Put(header, 1, {0xF7, 0x01, 0x02, 0xF7});
    Put(header, 50, {0x01, 0x02, 0x03});
    EXPECT_EQ(Slice(page.data(), 512), header);
    TPageBuffer second;
    EncodeMapTablePage(packed.data(), 2, 8, second);
    EXPECT_EQ(Slice(second.data() + 512, 4096), Slice(packed.data() + 2 * 4096, 4096));
}

TEST(MapLayout, MapPageCountsAndFit)
{
    EXPECT_EQ(MapPageCount(0, 4), 1u);
    EXPECT_EQ(MapPageCount(480, 4), 241u);
    EXPECT_EQ(MapPageCount(480, 8), 61u);
    EXPECT_EQ(MapPageCount(480, 16), 16u);
    // A raw map of 1 MiB packs at most 1024 pages' worth of sectors per page.
    EXPECT_TRUE(MapPackFits(256, 4, 0x100000));
    EXPECT_FALSE(MapPackFits(257, 4, 0x100000));
    EXPECT_TRUE(MapPackFits(64, 16, 0x100000));
    EXPECT_FALSE(MapPackFits(65, 16, 0x100000));
}

} // namespace
