// The preload files' names, entries, clusters and chains as the volume carries them. Whole
// volumes are judged by fsck.fat and mtools in the end-to-end tests; these pin the rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/layout/preload_layout.h"
#include "platform/bytes.h"

namespace {

std::string Text(const TShortName& name) { return std::string(name.begin(), name.end()); }

// Every volume is 64 MB with 64 FAT sectors and 30000 clusters, so tests differ only in FAT kind
// and in page and cluster size in sectors.
TFatVolume Volume(TFatKind kind, uint8_t pageSectors, uint8_t clusterSectors)
{
    TFatVolume v;
    v.Kind = kind;
    v.CapacityMB = 64;
    v.PageSectors = pageSectors;
    v.ClusterSectors = clusterSectors;
    v.FatSectors = 64;
    v.Clusters = 30000;
    return v;
}

// The long name goes through PreloadLongName, so test entries get the same conversion and
// character replacement as real preload files; all of them share one packed date.
TPreloadEntry File(const std::string& name, uint32_t size)
{
    TPreloadEntry f;
    f.LongName = PreloadLongName(name);
    f.Size = size;
    f.FileDate = 0x5A215C43;
    return f;
}

// The numeric tail is the list place plus one, so index 9 gives "~10" and the base is cut shorter
// to keep eight characters. Names that fit 8.3 unchanged ("a.txt", "license") get no tail.
// Characters not allowed in a short name become '_'. Only the last dot starts the extension, and
// the extension is cut to three characters ("html" gives "HTM").
TEST(PreloadNames, ShortNamesFollowTheListPlace)
{
    struct Case {
        std::string base;
        size_t index;
        std::string expected;
    } cases[] = {
        {"readme.txt", 0, "README~1TXT"},
        {"setup_program.exe", 2, "SETUP_~3EXE"},
        {"a.txt", 0, "A       TXT"},
        {"license", 0, "LICENSE    "},
        {"notes_archive.txt", 9, "NOTES~10TXT"},
        {"abcd.html", 4, "ABCD  ~5HTM"},
        {"a+b=c.t;t", 0, "A_B_C ~1T_T"},
        {"my.file.txt", 1, "MY_FIL~2TXT"},
        {".profile", 0, "_       PRO"},
        {" x", 0, "_X         "},
    };
    for (const Case& c : cases) {
        // Padding to eleven with spaces lets the cases above be written without trailing blanks.
        std::string expected = c.expected;
        expected.resize(11, ' ');
        EXPECT_EQ(Text(BuildShortName(c.base, c.index)), expected) << c.base;
    }
    // The mark of a deleted entry is stored as 0x05; the other bytes stay.
    const TShortName cjk = BuildShortName("\xE5\x8F\xB0\xE7\x81\xA3.txt", 0);
    // Only the first byte is rewritten; the second raw UTF-8 byte, 0x8F, is kept unconverted.
    EXPECT_EQ(cjk[0], 0x05);
    EXPECT_EQ(cjk[1], 0x8F);
}

// Names are built for one directory together, so a name taken by an earlier entry, or by the label
// passed in, forces a different tail. "abcdef~3" is kept as written, "a_b.txt" would repeat the
// "A_B     TXT" already made from "a+b.txt", and "notes" would repeat the label.
TEST(PreloadNames, ShortNamesOfOneDirectoryNeverCollide)
{
    TShortName label;
    std::memcpy(label.data(), "NOTES      ", 11);
    const std::vector<std::string> bases = {"abcdef~3", "a+b.txt", "abcdefghi", "a_b.txt", "notes"};
    const std::vector<TShortName> names = BuildShortNames(bases, &label);
    ASSERT_EQ(names.size(), bases.size());
    EXPECT_EQ(Text(names[0]), "ABCDEF~3   ");
    EXPECT_EQ(Text(names[1]), "A_B     TXT");
    EXPECT_EQ(Text(names[2]), "ABCDEF~1   ");   // its own number 3 is taken
    EXPECT_EQ(Text(names[3]), "A_B   ~1TXT");
    EXPECT_EQ(Text(names[4]), "NOTES ~1   ");   // not the label's name either
    // The pairwise loop compares each name with every earlier one, so a duplicate reports both
    // indices.
    for (size_t i = 0; i < names.size(); i++)
        for (size_t j = 0; j < i; j++)
            EXPECT_NE(names[i], names[j]) << i << " " << j;
}

// PreloadBaseName keeps only what follows the last '/'. The same two characters are expected from
// a UTF-8 and from a Big5 byte string, and a character outside the 16-bit range becomes a
// surrogate pair of two units.
TEST(PreloadNames, LongNamesFromUtf8OrBig5)
{
    EXPECT_EQ(PreloadBaseName("dir/sub/readme.txt"), "readme.txt");
    EXPECT_EQ(PreloadBaseName("plain"), "plain");
    EXPECT_EQ(PreloadLongName("readme.txt"), u"readme.txt");
    EXPECT_EQ(PreloadLongName("\xE6\xB8\xAC\xE8\xA9\xA6.txt"), u"\u6E2C\u8A66.txt");   // UTF-8
    EXPECT_EQ(PreloadLongName("\xB4\xFA\xB8\xD5.txt"), u"\u6E2C\u8A66.txt");           // Big5
    EXPECT_EQ(PreloadLongName("a:b?.txt"), u"a_b_.txt");
    EXPECT_EQ(PreloadLongName("\xF0\x9F\x98\x80"), u"\U0001F600");
    // A 300-character name is cut to kMaxLongNameUnits units.
    EXPECT_EQ(PreloadLongName(std::string(300, 'x')).size(), kMaxLongNameUnits);
    // SameLongName ignores case, including for letters beyond ASCII, but the whole names must
    // match: a longer name or a different character is a different name.
    EXPECT_TRUE(SameLongName(u"README.TXT", u"readme.txt"));
    EXPECT_TRUE(SameLongName(u"\u00C4rger", u"\u00E4RGER"));
    EXPECT_FALSE(SameLongName(u"readme.txt", u"readme.txt.bak"));
    EXPECT_FALSE(SameLongName(u"a1", u"a2"));
}

// A long-name entry holds 13 UTF-16 units. A 13-unit name fills one entry exactly and gets no
// terminator. A 14-unit name needs two entries: ordinal 1 holds the first 13 units, and ordinal 2
// holds 'n', one 0x0000 terminator, and 0xFFFF in every slot after it.
TEST(PreloadNames, LongNameEntriesEndWithOneTerminatorThenFill)
{
    const TShortName shortName = BuildShortName("abcdefghijklm", 0);
    const uint8_t sum = ShortNameChecksum(shortName);
    uint8_t entry[32];
    const std::u16string thirteen = u"abcdefghijklm";
    ASSERT_EQ(LongNameEntries(thirteen.size()), 1u);
    EncodeLongNameEntry(thirteen, 1, sum, entry);
    // 0x41 is ordinal 1 with the 0x40 flag that marks the last long entry of a name. Byte 11 holds
    // the long-name attribute, and byte 13 holds the short name's checksum.
    EXPECT_EQ(entry[0], 0x41);
    EXPECT_EQ(entry[11], 0x0F);
    EXPECT_EQ(entry[13], sum);
    EXPECT_EQ(platform::GetLe16(entry + 30), u'm');   // the 13th unit, no terminator

    const std::u16string fourteen = u"abcdefghijklmn";
    ASSERT_EQ(LongNameEntries(fourteen.size()), 2u);
    EncodeLongNameEntry(fourteen, 2, sum, entry);
    EXPECT_EQ(entry[0], 0x42);
    EXPECT_EQ(platform::GetLe16(entry + 1), u'n');
    EXPECT_EQ(platform::GetLe16(entry + 3), 0x0000);
    // These are the name slots after the terminator. Offset 26 is left out because long-name
    // entries keep the cluster field there.
    const size_t fill[] = {5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (size_t at : fill)
        EXPECT_EQ(platform::GetLe16(entry + at), 0xFFFF) << at;
    EncodeLongNameEntry(fourteen, 1, sum, entry);
    EXPECT_EQ(entry[0], 0x01);
    EXPECT_EQ(platform::GetLe16(entry + 30), u'm');
}

// 0x20 is the archive attribute. The packed value lands whole at offsets 14 and 22. Only its high
// half, 0x5A21, goes into the date-only field at 18. The cluster 0x12345 is split into a high word
// 0x0001 at 20 and a low word 0x2345 at 26.
TEST(PreloadNames, ShortEntryCarriesDateClusterAndSize)
{
    uint8_t entry[32];
    EncodeShortEntry(BuildShortName("a.txt", 0), 0x5A215C43, 0x12345, 5000, entry);
    EXPECT_EQ(entry[11], 0x20);
    EXPECT_EQ(platform::GetLe32(entry + 14), 0x5A215C43u);
    EXPECT_EQ(platform::GetLe16(entry + 18), 0x5A21);
    EXPECT_EQ(platform::GetLe16(entry + 20), 0x0001);
    EXPECT_EQ(platform::GetLe32(entry + 22), 0x5A215C43u);
    EXPECT_EQ(platform::GetLe16(entry + 26), 0x2345);
    EXPECT_EQ(platform::GetLe32(entry + 28), 5000u);
    // A date the packed form cannot hold becomes 1980-01-01 00:00, never month 15 day 31.
    EncodeShortEntry(BuildShortName("a.txt", 0), -1, 0, 0, entry);
    EXPECT_EQ(platform::GetLe32(entry + 22), 0x00210000u);
}

// With 4-sector (2 KB) clusters, 5000 bytes need clusters 2..4. The empty file gets cluster 0 and
// no chain. The 3000-byte file takes 5..6, which makes 7 the first free cluster. Entries 0 and 1
// hold the reserved marks, and entry 7 stays zero.
TEST(PreloadClusters, Fat16ChainsAreConsecutiveRuns)
{
    const TFatVolume v = Volume(TFatKind::Fat16, 4, 4);
    const TPreloadLayout l = PlanPreloadLayout(v, {File("one.bin", 5000), File("empty.bin", 0), File("two.bin", 3000)},
                                               false);
    EXPECT_EQ(l.Files[0].FirstCluster, 2u);
    EXPECT_EQ(l.Files[1].FirstCluster, 0u);
    EXPECT_EQ(l.Files[2].FirstCluster, 5u);
    EXPECT_EQ(l.EndCluster, 7u);
    std::vector<uint8_t> page(2048);
    EncodeFatPage(v, l, 0, page.data());
    const uint16_t expected[] = {0xFFF8, 0xFFFF, 3, 4, 0xFFFF, 6, 0xFFFF, 0};
    for (size_t n = 0; n < std::size(expected); n++)
        EXPECT_EQ(platform::GetLe16(page.data() + 2 * n), expected[n]) << n;
    // File data: the second file begins at the first sector of cluster 5.
    const TSectorSource src = PreloadSectorSource(v, l, ClusterSector(v, 5));
    EXPECT_EQ(src.File, 2);
    EXPECT_EQ(src.Offset, 0u);
    // Cluster 4 is the first file's third cluster and starts at its eighth sector, so the sector
    // after it is the file's tenth and holds the last 392 bytes.
    EXPECT_EQ(PreloadSectorSource(v, l, ClusterSector(v, 4) + 1).Bytes, 392u);   // 5000 - 9 x 512
    // A sector past the end of the file inside its last cluster carries no file bytes.
    EXPECT_EQ(PreloadSectorSource(v, l, ClusterSector(v, 4) + 2).Bytes, 0u);     // slack
}

TEST(PreloadClusters, AChainThatEndsOnAPageEdgeGoesOnWithTheNextFile)
{
    // 1024 entries per FAT16 page of 4 sectors; 2 KB clusters: a file of 1022 clusters ends on
    // the page's last entry.
    const TFatVolume v = Volume(TFatKind::Fat16, 4, 4);
    // The 1022 clusters run from 2 to 1023, ending on page 0's last entry. The 4096-byte file then
    // takes clusters 1024 and 1025, the first two entries of page 1.
    const TPreloadLayout l = PlanPreloadLayout(v, {File("big.bin", 1022 * 2048), File("next.bin", 4096)}, false);
    std::vector<uint8_t> page(2048);
    EncodeFatPage(v, l, 0, page.data());
    EXPECT_EQ(platform::GetLe16(page.data() + 2 * 1023), 0xFFFF);
    EncodeFatPage(v, l, 1, page.data());
    EXPECT_EQ(platform::GetLe16(page.data()), 1025);      // entry 1024 -> 1025, no second F8 FF
    EXPECT_EQ(platform::GetLe16(page.data() + 2), 0xFFFF);
    // Entry 1026 is free, so the second chain has exactly two clusters.
    EXPECT_EQ(platform::GetLe16(page.data() + 4), 0);
}

// On FAT32, the root directory takes cluster 2 before any file, so the 5000-byte file takes 3..5.
// FAT32 entries keep the top four bits clear, which is why the end marks are 0x0FFFFFFF.
TEST(PreloadClusters, Fat32RootDirectoryComesFirst)
{
    const TFatVolume v = Volume(TFatKind::Fat32, 4, 4);
    const TPreloadLayout l = PlanPreloadLayout(v, {File("f.bin", 5000)}, false);
    EXPECT_EQ(l.RootClusters, 1u);
    EXPECT_EQ(l.Files[0].FirstCluster, 3u);
    std::vector<uint8_t> page(2048);
    EncodeFatPage(v, l, 0, page.data());
    const uint32_t expected[] = {0x0FFFFFF8, 0x0FFFFFFF, 0x0FFFFFFF, 4, 5, 0x0FFFFFFF, 0};
    for (size_t n = 0; n < std::size(expected); n++)
        EXPECT_EQ(platform::GetLe32(page.data() + 4 * n), expected[n]) << n;
}

// Each name of 74 units needs six long entries (6 x 13 = 78) plus its 8.3 entry, so ten files take
// 70 entries and the label makes 71. A 2048-byte page holds 64 entries, so the root needs two
// pages, two 2 KB clusters (2 and 3), and the first file starts at cluster 4.
TEST(PreloadDirectory, LabelAndTenLongNamesTakeTwoPages)
{
    const TFatVolume v = Volume(TFatKind::Fat32, 4, 4);
    std::vector<TPreloadEntry> files;
    for (int k = 0; k < 10; k++)
        files.push_back(File(std::string(70, char('a' + k)) + ".bin", 100));   // 74 units: 6 entries
    const TPreloadLayout l = PlanPreloadLayout(v, files, true);
    EXPECT_EQ(l.Entries, 71u);
    EXPECT_EQ(l.DirPages, 2u);
    EXPECT_EQ(l.RootClusters, 2u);
    EXPECT_EQ(l.Files[0].FirstCluster, 4u);
    uint8_t label[32] = {'L', 'A', 'B', 'E', 'L', ' ', ' ', ' ', ' ', ' ', ' ', 0x08};
    std::vector<uint8_t> page(2048);
    EncodeDirectoryPage(v, l, label, 0, page.data());
    EXPECT_EQ(std::memcmp(page.data(), label, 32), 0);
    // 0x46 is ordinal 6 with the last-entry flag, because long entries are stored from the last
    // ordinal down. Entry 7 is file 0's 8.3 entry with attribute 0x20.
    EXPECT_EQ(page[32], 0x46);   // file 0: ordinals 6..1, then its 8.3 entry
    EXPECT_EQ(page[32 * 7 + 11], 0x20);
    EncodeDirectoryPage(v, l, label, 1, page.data());
    // File 9 holds entries 64..70, which are entries 0..6 of page 1. The zero first byte at entry
    // 7 marks the end of the directory.
    EXPECT_EQ(page[0], 0x46);    // entry 64: the last file's entries begin the second page
    EXPECT_EQ(page[32 * 6 + 11], 0x20);
    EXPECT_EQ(page[32 * 7], 0x00);
    // The FAT16 root directory holds 512 entries.
    const TFatVolume v16 = Volume(TFatKind::Fat16, 4, 4);
    std::vector<TPreloadEntry> many;
    for (int k = 0; k < 10; k++)
        many.push_back(File(std::string(200, char('a' + k)), 1));
    // Each 200-character name takes 16 long entries plus one 8.3 entry. Ten of them come to 170
    // entries, which fits the 512-entry FAT16 root. With only 9 clusters, the ten one-byte files,
    // needing one cluster each, no longer fit, and a problem text is returned.
    EXPECT_EQ(PreloadLayoutProblem(v16, PlanPreloadLayout(v16, many, false)), nullptr);
    TFatVolume tiny = v16;
    tiny.Clusters = 9;
    EXPECT_NE(PreloadLayoutProblem(tiny, PlanPreloadLayout(tiny, many, false)), nullptr);
}

TEST(PreloadClusters, ClustersSmallerThanAPageShareIt)
{
    // 8-sector pages, 4-sector clusters: two small files share the first data page.
    const TFatVolume v = Volume(TFatKind::Fat16, 8, 4);
    // The 1000-byte file fits one 4-sector cluster (2). Its second sector holds 1000 - 512 = 488
    // bytes. The 600-byte file starts at cluster 3, four sectors later, and its second sector
    // holds 88 bytes. The data ends where cluster 4 would begin.
    const TPreloadLayout l = PlanPreloadLayout(v, {File("a", 1000), File("b", 600)}, false);
    const uint32_t first = ClusterSector(v, 2);
    EXPECT_EQ(PreloadSectorSource(v, l, first).File, 0);
    EXPECT_EQ(PreloadSectorSource(v, l, first + 1).Bytes, 488u);
    EXPECT_EQ(PreloadSectorSource(v, l, first + 2).Bytes, 0u);
    const TSectorSource b = PreloadSectorSource(v, l, first + 4);
    EXPECT_EQ(b.File, 1);
    EXPECT_EQ(b.Offset, 0u);
    EXPECT_EQ(PreloadSectorSource(v, l, first + 5).Bytes, 88u);
    EXPECT_EQ(l.DataEndSector(v), ClusterSector(v, 4));
}

} // namespace
