/*
 * Checks the station kit's flash description file. It counts the lines that should become rows
 * with its own scan, then requires ParseFlashDescriptions to return exactly that many rows. Each
 * row's name and ID must appear together in the built-in table, no earlier row's ID may match it,
 * and its codes must fall in fixed sets. Across the file, the rows must cover every page size,
 * both bus widths and both flash modes, and end with the catch-all entry.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "platform/files.h"
#include "platform/strings.h"
#include "records/flash_desc.h"

namespace {

// The station's built-in flash part table: the IDs a description row may carry.
struct BuiltIn {
    const char* Name;
    // How many leading Id bytes count in a match. Entries with 2 hold 0xFF in the unused bytes.
    int IdLength;
    uint8_t Id[4];
};
// Two entries share the name HY27UF082G2X with different IDs, so a row with either ID passes.
const BuiltIn kBuiltIn[] = {
    {"K9F1208U0M", 4, {0xEC, 0x76, 0xA5, 0xC0}},   {"K9K1G08U0M", 4, {0xEC, 0x79, 0xA5, 0xC0}},
    {"K9F1G08U0X", 4, {0xEC, 0xF1, 0x80, 0x15}},   {"K9K2G08U0M", 4, {0xEC, 0xDA, 0xC1, 0x15}},
    {"K9F2G08U0M", 4, {0xEC, 0xDA, 0x80, 0x15}},   {"K9F2G08U0A", 4, {0xEC, 0xDA, 0x10, 0x95}},
    {"K9K4G08U0X", 4, {0xEC, 0xDC, 0xC1, 0x15}},   {"K9F4G08U0X", 4, {0xEC, 0xDC, 0x10, 0x95}},
    {"K9K8G08U0X", 4, {0xEC, 0xD3, 0x51, 0x95}},   {"K9G4G08U0X", 4, {0xEC, 0xDC, 0x14, 0x25}},
    {"K9L8G08U0X", 4, {0xEC, 0xD3, 0x55, 0x25}},   {"K9G8G08U0X", 4, {0xEC, 0xD3, 0x14, 0x25}},
    {"K9LAG08U0X", 4, {0xEC, 0xD5, 0x55, 0x25}},   {"MT29F2G08AAX", 4, {0x2C, 0xDA, 0x80, 0x15}},
    {"MT29F4G08BAX", 4, {0x2C, 0xDC, 0x80, 0x15}}, {"HY27UA081G1X", 4, {0xAD, 0x79, 0xA5, 0x00}},
    {"HY27UF081G2X", 4, {0xAD, 0xF1, 0x80, 0x15}}, {"HY27UF082G2X", 4, {0xAD, 0xDA, 0x80, 0x15}},
    {"HY27UF082G2X", 4, {0xAD, 0xDA, 0x80, 0x1D}}, {"HY27UG084G2X", 4, {0xAD, 0xDC, 0x80, 0x15}},
    {"HY27UH088G2X", 4, {0xAD, 0xD3, 0x80, 0x15}}, {"HY27UT084G2X", 4, {0xAD, 0xDC, 0x84, 0x25}},
    {"HY27UF084G2X", 4, {0xAD, 0xDC, 0x80, 0x95}}, {"NAND01GW3B", 4, {0x20, 0xF1, 0x80, 0x15}},
    {"NAND02GW3B", 4, {0x20, 0xDA, 0x80, 0x15}},   {"NAND04GW3B", 4, {0x20, 0xDC, 0x80, 0x15}},
    {"NAND08GW3B", 4, {0x20, 0xD3, 0x80, 0x15}},   {"HN29V1G91T", 4, {0x07, 0x01, 0x07, 0x01}},
    {"R1FV04G13R", 4, {0x07, 0x29, 0x07, 0x29}},   {"TC58DVM92AX", 4, {0x98, 0x76, 0xA5, 0xC0}},
    {"TC58DVG02AX", 4, {0x98, 0x79, 0xA5, 0xC0}},  {"TH58NVG0S3X", 2, {0x98, 0xF1, 0xFF, 0xFF}},
    {"TH58NVG1S3X", 4, {0x98, 0xDA, 0x81, 0x95}},  {"TH58NVG2S3X", 2, {0x98, 0xDC, 0xFF, 0xFF}},
    {"TH58NVG3S3X", 2, {0x98, 0xD3, 0xFF, 0xFF}},  {"TC58NVG0D4X", 2, {0x98, 0xF1, 0xFF, 0xFF}},
    {"TC58NVG1D4X", 4, {0x98, 0xDA, 0x84, 0xA5}},  {"TC58NVG2D4X", 2, {0x98, 0xDC, 0xFF, 0xFF}},
    {"TC58NVG3D4X", 2, {0x98, 0xD3, 0xFF, 0xFF}},  {"UNKNOWN FLASH TYPE", 4, {0xFF, 0xFF, 0xFF, 0xFF}},
};

// Strips trailing spaces only, so the padded row names compare equal to these table names.
std::string Trimmed(const char* name)
{
    std::string s(name);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// Compares only the first IdLength bytes of the earlier row. A 2-byte row therefore matches every
// ID that starts with the same two bytes.
bool IdMatches(const TFlashDesc& row, const uint8_t* id)
{
    return std::memcmp(row.Id, id, static_cast<size_t>(row.IdLength)) == 0;
}

TEST(KitFlashDescriptions, EveryLineMakesASaneRow)
{
    const std::string text = ReadFileText(std::string(MASTREL_SOURCE_DIR) + "/kit/740flash.des");
    size_t descriptionLines = 0;
    bool inBlock = false;
    int blockLine = 0;
    for (const std::string& line : SplitLines(text)) {
        if (inBlock) {
            // The bracket line sets blockLine to 0. The next three lines each raise it, to 1, 2
            // and 3, and are skipped. The third sets inBlock false, so the fourth line is scanned
            // again.
            inBlock = ++blockLine < 3;
            continue;
        }
        // Keeps only the text before both a "//" and a ";". When ";" lies past the "//" cut, the
        // second substr keeps the whole cut.
        const std::string cut = line.substr(0, line.find("//")).substr(0, line.find(';'));
        if (Contains(cut, "[")) {
            inBlock = true;
            blockLine = 0;
        } else if (Contains(cut, "|")) {
            descriptionLines++;
        }
    }
    const std::vector<TFlashDesc> rows = ParseFlashDescriptions(text);
    ASSERT_EQ(rows.size(), descriptionLines) << "a line was abandoned or skipped";
    ASSERT_GE(rows.size(), 10u);

    std::set<int> pages, cells, buses, modes;
    std::set<std::string> names;
    for (size_t i = 0; i < rows.size(); i++) {
        const TFlashDesc& r = rows[i];
        const std::string name = Trimmed(r.Name);
        SCOPED_TRACE(name);
        EXPECT_GE(std::strlen(r.Name), 18u);
        // Uniqueness is judged on the first 18 bytes of the raw name, trailing spaces included.
        EXPECT_TRUE(names.insert(std::string(r.Name, 18)).second) << "names must differ in their first 18 characters";

        // The ID is one of the built-in table's, under the same part name.
        bool known = false;
        for (const BuiltIn& b : kBuiltIn)
            known |= b.IdLength == r.IdLength && std::memcmp(b.Id, r.Id, static_cast<size_t>(r.IdLength)) == 0 && name == b.Name;
        EXPECT_TRUE(known);
        // No earlier row takes this row's ID away.
        for (size_t j = 0; j < i; j++)
            EXPECT_FALSE(IdMatches(rows[j], r.Id)) << "shadowed by " << rows[j].Name;

        EXPECT_TRUE(r.CellType == 1 || r.CellType == 2 || r.CellType == 3);
        EXPECT_TRUE(r.PageSize == 2 || r.PageSize == 4 || r.PageSize == 8);
        EXPECT_TRUE(r.FlashMode == 6 || r.FlashMode == 9);
        EXPECT_TRUE(r.TimingCode == 0x21 || r.TimingCode == 0x32 || r.TimingCode == 0x42);
        // A power of two has no bits in common with its predecessor. For example, 1024 & 1023 is
        // 0, while 1536 & 1535 is 1024.
        EXPECT_TRUE(r.CeSizeMB >= 64 && r.CeSizeMB <= 8192 && (r.CeSizeMB & (r.CeSizeMB - 1)) == 0) << r.CeSizeMB;
        bool params = false;
        // A parameter block of all zero bytes counts as missing.
        for (uint8_t b : r.ParamBlock)
            params |= b != 0;
        EXPECT_TRUE(params) << "no parameter block";
        pages.insert(r.PageSize);
        cells.insert(r.CellType);
        buses.insert(r.BusWidth);
        modes.insert(r.FlashMode);
    }
    // These checks run once over all rows, so each allowed value must occur in at least one row.
    EXPECT_EQ(pages, (std::set<int>{2, 4, 8}));
    EXPECT_TRUE(cells.count(1) && cells.count(3));
    EXPECT_EQ(buses, (std::set<int>{0, 1}));
    EXPECT_EQ(modes, (std::set<int>{6, 9}));
    EXPECT_EQ(Trimmed(rows.back().Name), "UNKNOWN FLASH TYPE");
}

} // namespace
