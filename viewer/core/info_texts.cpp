/*
 * Builds every text the viewer shows from one of two constant tables, one per Chinese script.
 * Texts picks the table from a flag that the form works out with UsesTraditionalTexts.
 * InfoCaptionTexts and InfoLine serve the form's ShowInfo codes. ProductionInfoLines turns each
 * production-record field into one line by matching it against the values it may hold. The tables
 * hold only pointers to string literals, so every returned string is built fresh.
 */
#include "viewer/core/info_texts.h"

#include "platform/language.h"
#include "viewer/core/device_text.h"

namespace viewer {

namespace {

// One language's texts.
struct TViewerTexts {
    const char* Label2;
    const char* Label3;
    // Index 0 stays null because code 0 is served by InfoCaptionTexts, and InfoLine's switch never
    // reaches it.
    const char* Info[9];            // codes 1..8 (the fixed part before the text)
    const char* CapacitySuffix;     // after the number of code 3
    const char* ChipRev[3];         // record value 2, 3, 4
    const char* ChipRevError;
    const char* CeCountError;       // 0 or 255
    const char* CeCountPrefix;
    const char* BusWidth[2];        // 0, 1
    const char* BusWidthError;
    const char* CellType[4];        // 0..3
    const char* CellTypeError;
    const char* PageSize[3];        // 4, 8, 16 sectors
    const char* PageSizeError;
    const char* FlashForm[2];       // 0, 1
    const char* FlashFormError;
    const char* TestLevelError;     // 255
    const char* TestLevelPrefix;
    const char* EccBitsError;       // 255
    const char* EccBitsPrefix;
    const char* FormatMode[3];      // 3, 4, 5
    const char* FormatModeError;
    const char* Timing[3];          // 4, 8, 12
    const char* TimingError;
};

// Aggregate initialisation fills the fields in declaration order, so each entry here must sit in
// the same place as its field in TViewerTexts, or it lands on the wrong field.
const TViewerTexts Traditional = {
    "連線設備",
    "雙擊連線設備資訊",
    {nullptr, ":( 無效U盤! ", ":) TavoKV740 U盤. ", ":) 容量: ", ":( 容量錯誤! ", ":) IC韌體版本: ",
     ":) 量產工具版本: ", ":) 量產日期時間: ", ":( 量產工具版本無記錄! "},
    " MB ",
    {":) 量產韌體版本: V1.2 A ", ":) 量產韌體版本: V1.2 B ", ":) 量產韌體版本: V1.2 C "},
    ":( 量產韌體版本錯誤! ",
    ":( 記憶體通道錯誤! ",
    ":) 記憶體通道: ",
    {":) 記憶體匯流排寬度: 08bit", ":) 記憶體匯流排寬度: 16bit"},
    ":( 記憶體匯流排寬度錯誤! ",
    {":) 記憶體類型: SLC", ":) 記憶體類型: MLC", ":) 記憶體類型: AGAND", ":) 記憶體類型: SLC_BASE_ON_MLC"},
    ":( 記憶體類型錯誤! ",
    {":) 記憶體每頁大小: 2k ", ":) 記憶體每頁大小: 4k ", ":) 記憶體每頁大小: 8k "},
    ":( 記憶體每頁大小錯誤! ",
    {":) 記憶體型式選擇: Normal Flash", ":) 記憶體型式選擇: DownGrade Flash"},
    ":( 記憶體型式選擇錯誤! ",
    ":( 記憶體測試等級錯誤! ",
    ":) 記憶體測試等級: Level ",
    ":( 錯誤檢查和糾正數目錯誤! ",
    ":) 錯誤檢查和糾正數目: ",
    {":) 記憶體測試: LowLevel", ":) 記憶體測試: HighLevel", ":) 記憶體測試: HighLevelFast"},
    ":( 記憶體測試錯誤! ",
    {":) 記憶體讀寫速度: 33ns", ":) 記憶體讀寫速度: 50ns", ":) 記憶體讀寫速度: 66ns"},
    ":( 記憶體讀寫速度錯誤! ",
};

// Same layout as Traditional, entry for entry, so one index gives the same finding in both tables.
const TViewerTexts Simplified = {
    "连线设备",
    "双击连线设备资讯",
    {nullptr, ":( 无效U盘! ", ":) TavoKV740 U盘. ", ":) 容量: ", ":( 容量错误! ", ":) IC韧体版本: ",
     ":) 量产工具版本: ", ":) 量产日期时间: ", ":( 量产工具版本无记录! "},
    " MB ",
    {":) 量产韧体版本: V1.2 A ", ":) 量产韧体版本: V1.2 B ", ":) 量产韧体版本: V1.2 C "},
    ":( 量产韧体版本错误! ",
    ":( 记忆体通道错误! ",
    ":) 记忆体通道: ",
    {":) 记忆体汇流排宽度: 08bit", ":) 记忆体汇流排宽度: 16bit"},
    ":( 记忆体汇流排宽度错误! ",
    {":) 记忆体类型: SLC", ":) 记忆体类型: MLC", ":) 记忆体类型: AGAND", ":) 记忆体类型: SLC_BASE_ON_MLC"},
    ":( 记忆体类型错误! ",
    {":) 记忆体每页大小: 2k ", ":) 记忆体每页大小: 4k ", ":) 记忆体每页大小: 8k "},
    ":( 记忆体每页大小错误! ",
    {":) 记忆体型式选择: Normal Flash", ":) 记忆体型式选择: DownGrade Flash"},
    ":( 记忆体型式选择错误! ",
    ":( 记忆体测试等级错误! ",
    ":) 记忆体测试等级: Level ",
    ":( 错误检查和纠正数目错误! ",
    ":) 错误检查和纠正数目: ",
    {":) 记忆体测试: LowLevel", ":) 记忆体测试: HighLevel", ":) 记忆体测试: HighLevelFast"},
    ":( 记忆体测试错误! ",
    {":) 记忆体读写速度: 33ns", ":) 记忆体读写速度: 50ns", ":) 记忆体读写速度: 66ns"},
    ":( 记忆体读写速度错误! ",
};

const TViewerTexts& Texts(bool traditional) { return traditional ? Traditional : Simplified; }

// The text of `value` among `count` known values, or the error text.
template <size_t N>
std::string Choose(uint8_t value, const int (&known)[N], const char* const (&texts)[N], const char* error)
{
    // Searches `known` linearly, and the first equal value wins. N ties both arrays to one length
    // at compile time, so each known value has its text. Example: ChipRev 3 matches index 1 and
    // gives the "V1.2 B" line, while 5 matches nothing and gives ChipRevError.
    for (size_t i = 0; i < N; ++i)
        if (value == known[i])
            return texts[i];
    return error;
}

// 0 gives ":) <name> OFF", 1 gives ":) <name> ON", and any other byte gives ":( <name> false ! ".
// The name is passed in English and is the same for both languages.
std::string Switch(uint8_t value, const char* name)
{
    std::string prefix = std::string(":) ") + name;
    if (value == 0)
        return prefix + " OFF";
    if (value == 1)
        return prefix + " ON";
    return std::string(":( ") + name + " false ! ";
}

} // namespace

TInfoCaptions InfoCaptionTexts(bool traditional)
{
    const TViewerTexts& t = Texts(traditional);
    return {t.Label2, t.Label3};
}

std::string InfoLine(bool traditional, int code, const std::string& text)
{
    const TViewerTexts& t = Texts(traditional);
    switch (code) {
    // The capacity text sits between the fixed part and the " MB " suffix, so "1024" gives the
    // prefix, then "1024", then " MB ".
    case InfoCapacity: return t.Info[code] + text + t.CapacitySuffix;
    case InfoFirmwareVersion:
    case InfoToolVersion:
    case InfoProductionTime: return t.Info[code] + text;
    case InfoInvalidDevice:
    case InfoControllerDevice:
    case InfoCapacityError:
    // These codes ignore `text`.
    case InfoNoToolVersion: return t.Info[code];
    // Code 0 and unknown codes give an empty string, which ShowInfo does not add to the memo.
    default: return {};
    }
}

std::vector<std::string> ProductionInfoLines(bool traditional, const TProductionRecord& r)
{
    const TViewerTexts& t = Texts(traditional);
    std::vector<std::string> lines;
    // Record values 2, 3 and 4 give the V1.2 A, B and C lines.
    lines.push_back(Choose(r.ChipRev, {2, 3, 4}, t.ChipRev, t.ChipRevError));
    // 0 and 255 both give the error line. Any other byte is shown in decimal, because to_string
    // receives the byte promoted to an integer, not as a character.
    lines.push_back(r.CeCount == 0 || r.CeCount == 255 ? std::string(t.CeCountError)
                                                        : t.CeCountPrefix + std::to_string(r.CeCount));
    lines.push_back(Choose(r.BusWidth, {0, 1}, t.BusWidth, t.BusWidthError));
    lines.push_back(Choose(r.CellType, {0, 1, 2, 3}, t.CellType, t.CellTypeError));
    // Sector counts 4, 8 and 16 give the 2k, 4k and 8k lines.
    lines.push_back(Choose(r.PageSectors, {4, 8, 16}, t.PageSize, t.PageSizeError));
    lines.push_back(Choose(r.FlashForm, {0, 1}, t.FlashForm, t.FlashFormError));
    // The level is stored zero-based and shown one-based: 0 reads "Level 1" and 254 reads "Level
    // 255". Only 255 gives the error line.
    lines.push_back(r.TestLevel == 255 ? std::string(t.TestLevelError)
                                       : t.TestLevelPrefix + std::to_string(r.TestLevel + 1));
    // ECC bits are shown as stored, and only 255 is refused, so a stored 0 shows as 0.
    lines.push_back(r.EccBits == 255 ? std::string(t.EccBitsError) : t.EccBitsPrefix + std::to_string(r.EccBits));
    lines.push_back(Choose(r.FormatMode, {3, 4, 5}, t.FormatMode, t.FormatModeError));
    lines.push_back(Choose(r.TimingCode, {4, 8, 12}, t.Timing, t.TimingError));
    // 44 dashes separate the record's settings from the three feature switches.
    lines.push_back(std::string(44, '-'));
    lines.push_back(Switch(r.CacheProg, "Single plane CacheProg"));
    lines.push_back(Switch(r.TwoPlane, "Two plane"));
    lines.push_back(Switch(r.TwoPlaneCacheProg, "Two plane CacheProg"));
    // A first byte of 0xFF or 0 gives the "None" line. Otherwise the name is cut at its first NUL
    // within kRecDynamicCodeNameWidth bytes and passed through DeviceText.
    const uint8_t first = r.DynamicCodeName[0];
    if (first != 0xFF && first != 0)
        lines.push_back(":) Dynamic_Code: " +
                        DeviceText(FieldBytes(r.DynamicCodeName, kRecDynamicCodeNameWidth), traditional));
    else
        lines.push_back(":( Dynamic_Code: None");
    return lines;
}

// The fixed title is followed by whatever VerLanguageName gives for the id.
std::string ViewerCaption(uint16_t langId) { return "GetMastrelInfo v1.5 " + VerLanguageName(langId); }

// Every other language id, other Chinese ones included, gets the Simplified texts.
bool UsesTraditionalTexts(uint16_t langId) { return langId == platform::LANGID_CHINESE_TAIWAN; }

} // namespace viewer
