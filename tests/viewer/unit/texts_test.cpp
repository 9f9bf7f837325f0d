// The viewer's texts: captions, status lines and production lines in both languages, every
// value of every record field, and the code pages the texts belong to.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <set>
#include <unistd.h>

#include "platform/codepage.h"
#include "platform/language.h"
#include "tests/viewer/support/fake_device.h"
#include "viewer/core/info_texts.h"

using namespace viewertest;
using viewer::InfoLine;
using viewer::ProductionInfoLines;

namespace {

// These are the fifteen production lines of GoldenRecord with Traditional labels.
const std::vector<std::string> GoldenTraditional = {
    ":) 量產韌體版本: V1.2 C ",
    ":) 記憶體通道: 2",
    ":) 記憶體匯流排寬度: 08bit",
    ":) 記憶體類型: MLC",
    ":) 記憶體每頁大小: 4k ",
    ":) 記憶體型式選擇: Normal Flash",
    ":) 記憶體測試等級: Level 4",
    ":) 錯誤檢查和糾正數目: 4",
    ":) 記憶體測試: LowLevel",
    ":) 記憶體讀寫速度: 50ns",
    "--------------------------------------------",
    ":) Single plane CacheProg ON",
    ":) Two plane OFF",
    ":) Two plane CacheProg ON",
    ":) Dynamic_Code: KV740C_DYN8K",
};

// These carry the same values as the Traditional lines; only the script of the labels differs.
const std::vector<std::string> GoldenSimplified = {
    ":) 量产韧体版本: V1.2 C ",
    ":) 记忆体通道: 2",
    ":) 记忆体汇流排宽度: 08bit",
    ":) 记忆体类型: MLC",
    ":) 记忆体每页大小: 4k ",
    ":) 记忆体型式选择: Normal Flash",
    ":) 记忆体测试等级: Level 4",
    ":) 错误检查和纠正数目: 4",
    ":) 记忆体测试: LowLevel",
    ":) 记忆体读写速度: 50ns",
    "--------------------------------------------",
    ":) Single plane CacheProg ON",
    ":) Two plane OFF",
    ":) Two plane CacheProg ON",
    ":) Dynamic_Code: KV740C_DYN8K",
};

TEST(ViewerTexts, TheGoldenRecordGivesItsFifteenLinesInBothLanguages)
{
    EXPECT_EQ(ProductionInfoLines(true, GoldenRecord()), GoldenTraditional);
    EXPECT_EQ(ProductionInfoLines(false, GoldenRecord()), GoldenSimplified);
}

TEST(ViewerTexts, StatusLinesAndCaptions)
{
    // Codes 3, 5, 6 and 7 append the text. The other valid codes ignore it. Codes outside 1..8
    // give an empty line.
    struct Case {
        int Code;
        std::string Text;
        std::string Traditional;
        std::string Simplified;
    } cases[] = {
        {1, "x", ":( 無效U盤! ", ":( 无效U盘! "},
        {2, "x", ":) TavoKV740 U盤. ", ":) TavoKV740 U盘. "},
        {3, "1024", ":) 容量: 1024 MB ", ":) 容量: 1024 MB "},
        {4, "x", ":( 容量錯誤! ", ":( 容量错误! "},
        {5, "TAVO PENDRIVE V1.2C", ":) IC韌體版本: TAVO PENDRIVE V1.2C", ":) IC韧体版本: TAVO PENDRIVE V1.2C"},
        {6, "3.35a", ":) 量產工具版本: 3.35a", ":) 量产工具版本: 3.35a"},
        {7, "2026/01/02 03:04:05", ":) 量產日期時間: 2026/01/02 03:04:05", ":) 量产日期时间: 2026/01/02 03:04:05"},
        {8, "x", ":( 量產工具版本無記錄! ", ":( 量产工具版本无记录! "},
        {0, "x", "", ""},
        {9, "x", "", ""},
        {-1, "x", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InfoLine(true, c.Code, c.Text), c.Traditional) << c.Code;
        EXPECT_EQ(InfoLine(false, c.Code, c.Text), c.Simplified) << c.Code;
    }
    EXPECT_EQ(viewer::InfoCaptionTexts(true).Label2, "連線設備");
    EXPECT_EQ(viewer::InfoCaptionTexts(true).Label3, "雙擊連線設備資訊");
    EXPECT_EQ(viewer::InfoCaptionTexts(false).Label2, "连线设备");
    EXPECT_EQ(viewer::InfoCaptionTexts(false).Label3, "双击连线设备资讯");
}

// One field of the record set to a value: the line it gives (the other lines stay).
struct FieldCase {
    uint8_t TProductionRecord::*Field;
    uint8_t Value;
    size_t Line;
    std::string Simplified;
    std::string Traditional;   // checked when not empty
};

TEST(ViewerTexts, EveryRecordValueGivesItsLine)
{
    using R = TProductionRecord;
    // CeCount 1..254 is shown as its value. TestLevel is shown plus one, so 254 gives Level 255
    // and 255 is an error. PageSectors counts 512-byte sectors, so 4 gives 2k and 16 gives 8k. An
    // invalid switch value gives "false !" instead of ON or OFF.
    const FieldCase cases[] = {
        {&R::ChipRev, 2, 0, ":) 量产韧体版本: V1.2 A ", ":) 量產韌體版本: V1.2 A "},
        {&R::ChipRev, 3, 0, ":) 量产韧体版本: V1.2 B ", ""},
        {&R::ChipRev, 5, 0, ":( 量产韧体版本错误! ", ":( 量產韌體版本錯誤! "},
        {&R::ChipRev, 0xFF, 0, ":( 量产韧体版本错误! ", ""},
        {&R::CeCount, 0, 1, ":( 记忆体通道错误! ", ":( 記憶體通道錯誤! "},
        {&R::CeCount, 255, 1, ":( 记忆体通道错误! ", ""},
        {&R::CeCount, 1, 1, ":) 记忆体通道: 1", ""},
        {&R::CeCount, 254, 1, ":) 记忆体通道: 254", ""},
        {&R::BusWidth, 1, 2, ":) 记忆体汇流排宽度: 16bit", ":) 記憶體匯流排寬度: 16bit"},
        {&R::BusWidth, 2, 2, ":( 记忆体汇流排宽度错误! ", ":( 記憶體匯流排寬度錯誤! "},
        {&R::CellType, 0, 3, ":) 记忆体类型: SLC", ":) 記憶體類型: SLC"},
        {&R::CellType, 2, 3, ":) 记忆体类型: AGAND", ""},
        {&R::CellType, 3, 3, ":) 记忆体类型: SLC_BASE_ON_MLC", ":) 記憶體類型: SLC_BASE_ON_MLC"},
        {&R::CellType, 4, 3, ":( 记忆体类型错误! ", ":( 記憶體類型錯誤! "},
        {&R::PageSectors, 4, 4, ":) 记忆体每页大小: 2k ", ":) 記憶體每頁大小: 2k "},
        {&R::PageSectors, 16, 4, ":) 记忆体每页大小: 8k ", ":) 記憶體每頁大小: 8k "},
        {&R::PageSectors, 2, 4, ":( 记忆体每页大小错误! ", ":( 記憶體每頁大小錯誤! "},
        {&R::FlashForm, 1, 5, ":) 记忆体型式选择: DownGrade Flash", ":) 記憶體型式選擇: DownGrade Flash"},
        {&R::FlashForm, 2, 5, ":( 记忆体型式选择错误! ", ":( 記憶體型式選擇錯誤! "},
        {&R::TestLevel, 0, 6, ":) 记忆体测试等级: Level 1", ":) 記憶體測試等級: Level 1"},
        {&R::TestLevel, 254, 6, ":) 记忆体测试等级: Level 255", ""},
        {&R::TestLevel, 255, 6, ":( 记忆体测试等级错误! ", ":( 記憶體測試等級錯誤! "},
        {&R::EccBits, 0, 7, ":) 错误检查和纠正数目: 0", ""},
        {&R::EccBits, 255, 7, ":( 错误检查和纠正数目错误! ", ":( 錯誤檢查和糾正數目錯誤! "},
        {&R::FormatMode, 4, 8, ":) 记忆体测试: HighLevel", ":) 記憶體測試: HighLevel"},
        {&R::FormatMode, 5, 8, ":) 记忆体测试: HighLevelFast", ":) 記憶體測試: HighLevelFast"},
        {&R::FormatMode, 1, 8, ":( 记忆体测试错误! ", ":( 記憶體測試錯誤! "},   // a Scan run's record
        {&R::TimingCode, 4, 9, ":) 记忆体读写速度: 33ns", ":) 記憶體讀寫速度: 33ns"},
        {&R::TimingCode, 12, 9, ":) 记忆体读写速度: 66ns", ":) 記憶體讀寫速度: 66ns"},
        {&R::TimingCode, 0, 9, ":( 记忆体读写速度错误! ", ":( 記憶體讀寫速度錯誤! "},
        {&R::CacheProg, 0, 11, ":) Single plane CacheProg OFF", ":) Single plane CacheProg OFF"},
        {&R::CacheProg, 2, 11, ":( Single plane CacheProg false ! ", ":( Single plane CacheProg false ! "},
        {&R::TwoPlane, 1, 12, ":) Two plane ON", ""},
        {&R::TwoPlane, 0xFF, 12, ":( Two plane false ! ", ""},
        {&R::TwoPlaneCacheProg, 0, 13, ":) Two plane CacheProg OFF", ""},
        {&R::TwoPlaneCacheProg, 7, 13, ":( Two plane CacheProg false ! ", ""},
    };
    // Each case starts from the golden record. Comparing the whole list checks that only the one
    // line changed.
    for (const FieldCase& c : cases) {
        TProductionRecord r = GoldenRecord();
        r.*c.Field = c.Value;
        std::vector<std::string> simplified = ProductionInfoLines(false, r);
        std::vector<std::string> expected = GoldenSimplified;
        expected[c.Line] = c.Simplified;
        EXPECT_EQ(simplified, expected) << "line " << c.Line << " value " << int(c.Value);
        if (!c.Traditional.empty()) {
            EXPECT_EQ(ProductionInfoLines(true, r)[c.Line], c.Traditional) << "line " << c.Line;
        }
    }
}

TEST(ViewerTexts, DynamicCode)
{
    TProductionRecord r = GoldenRecord();
    // A name of all 0xFF bytes and a name of all zero bytes both count as no name.
    std::memset(r.DynamicCodeName, 0xFF, sizeof r.DynamicCodeName);
    EXPECT_EQ(ProductionInfoLines(true, r).back(), ":( Dynamic_Code: None");
    std::memset(r.DynamicCodeName, 0, sizeof r.DynamicCodeName);
    EXPECT_EQ(ProductionInfoLines(false, r).back(), ":( Dynamic_Code: None");
    // A name that fills its 16 bytes stops there; bytes that are no text show as "?".
    std::memcpy(r.DynamicCodeName, "ABCDEFGHIJKLMNOP", 16);
    EXPECT_EQ(ProductionInfoLines(false, r).back(), ":) Dynamic_Code: ABCDEFGHIJKLMNOP");
    // The 0x01 and the twelve 0xFF bytes after "DYN" give thirteen "?". Inside a name, 0xFF
    // neither ends it nor makes it None.
    std::memcpy(r.DynamicCodeName, "DYN\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 16);
    EXPECT_EQ(ProductionInfoLines(false, r).back(), ":) Dynamic_Code: DYN?????????????");
}

TEST(ViewerTexts, TheCaptionNamesTheLanguageAndOnlyTaiwanIsTraditional)
{
    // 0x0404 and 0x0409 are the Windows language IDs for Chinese (Taiwan) and English (United
    // States).
    EXPECT_EQ(viewer::ViewerCaption(0x0404), "GetMastrelInfo v1.5 Chinese (Taiwan)");
    EXPECT_EQ(viewer::ViewerCaption(0x0409), "GetMastrelInfo v1.5 English (United States)");
    EXPECT_TRUE(viewer::UsesTraditionalTexts(platform::LanguageIdOfLocale("zh_TW.UTF-8")));
    // Hong Kong and Singapore Chinese, like every other locale here, get the Simplified texts.
    for (const char* locale : {"zh_HK.UTF-8", "zh_CN.UTF-8", "zh_SG", "en_US.UTF-8", "C", "", "de_DE", "xx"})
        EXPECT_FALSE(viewer::UsesTraditionalTexts(platform::LanguageIdOfLocale(locale))) << locale;
}

// Every text of a language: captions, status lines and the lines of every value of every field.
std::set<std::string> AllTexts(bool traditional)
{
    // Setting each of the thirteen byte fields to all 256 values reaches every line the record can
    // give. The set removes the duplicates.
    std::set<std::string> texts;
    texts.insert(viewer::InfoCaptionTexts(traditional).Label2);
    texts.insert(viewer::InfoCaptionTexts(traditional).Label3);
    // A text of "0" is enough, because only the label parts of these lines matter for the code
    // page.
    for (int code = 1; code <= 8; ++code)
        texts.insert(InfoLine(traditional, code, "0"));
    using R = TProductionRecord;
    for (uint8_t R::*field : {&R::ChipRev, &R::CeCount, &R::BusWidth, &R::CellType, &R::PageSectors, &R::FlashForm,
                              &R::TestLevel, &R::EccBits, &R::CacheProg, &R::TwoPlane, &R::TwoPlaneCacheProg,
                              &R::FormatMode, &R::TimingCode})
        for (int v = 0; v < 256; ++v) {
            R r = GoldenRecord();
            r.*field = static_cast<uint8_t>(v);
            for (const std::string& line : ProductionInfoLines(traditional, r))
                texts.insert(line);
        }
    return texts;
}

// Runs the iconv program on the texts; true when it converted all of them.
bool IconvAccepts(const std::set<std::string>& texts, const std::string& codePage)
{
    // iconv exits with 0 only when every line of the file converted, so the status alone answers
    // the question. Its output is thrown away.
    char name[] = "/tmp/viewer_textsXXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        return false;
    // Only the name is needed, so the descriptor is closed and the file is reopened by name.
    close(fd);
    {
        // The inner scope flushes and closes the stream before iconv reads the file.
        std::ofstream out(name, std::ios::binary);
        for (const std::string& t : texts)
            out << t << "\n";
    }
    std::string command = "iconv -f UTF-8 -t " + codePage + " " + name + " > /dev/null 2>&1";
    int status = std::system(command.c_str());
    // The temporary file is removed whatever iconv returned.
    std::remove(name);
    return status == 0;
}

TEST(ViewerTexts, TraditionalTextsAreBig5AndSimplifiedTextsAreGbk)
{
    const std::set<std::string> traditional = AllTexts(true);
    const std::set<std::string> simplified = AllTexts(false);
    // A lower bound keeps an empty set from passing every check below.
    EXPECT_GT(traditional.size(), 60u);
    std::string out;
    for (const std::string& t : traditional)
        EXPECT_TRUE(platform::EncodeText(t, platform::CP_BIG5, out)) << t;
    for (const std::string& t : simplified)
        EXPECT_TRUE(platform::EncodeText(t, platform::CP_GBK, out)) << t;
    // The texts of each set are of their own script: "量產" is no Simplified text, "量产" no
    // Big5 one.
    EXPECT_FALSE(platform::EncodeText(":) 量产工具版本: ", platform::CP_BIG5, out));
    // And the real tool agrees.
    EXPECT_TRUE(IconvAccepts(traditional, "CP950"));
    EXPECT_TRUE(IconvAccepts(simplified, "GBK"));
    // Simplified characters that Big5 lacks make CP950 refuse the set, so the two code pages
    // really differ.
    EXPECT_FALSE(IconvAccepts(simplified, "CP950"));
}

} // namespace
