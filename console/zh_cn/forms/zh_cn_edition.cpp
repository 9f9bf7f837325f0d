#include "console/zh_cn/forms/zh_cn_edition.h"

#include <initializer_list>

#include "console/dialogs/option_form.h"
#include "console/main/main_form.h"
#include "console/zh_cn/zh_cn_texts.h"

namespace {

enum TCharsetChange { KeepCharset, Gb2312 };
constexpr int kKeepWidth = 0;

// In this order: the caption, the character set, the width (a label sizes itself to its
// caption and font, so the width comes last).
void Set(TControl* control, const char* caption, TCharsetChange charset = KeepCharset, int width = kKeepWidth)
{
    control->SetCaption(caption);
    if (charset == Gb2312)
        control->Font()->SetCharset(GB2312_CHARSET);
    if (width != kKeepWidth)
        control->SetWidth(width);
}

// Cleared (no item selected afterwards, and adding selects none), then filled in index order.
void Refill(TRadioGroup* group, std::initializer_list<const char*> items, TCharsetChange charset)
{
    group->Items()->Clear();
    if (charset == Gb2312)
        group->Font()->SetCharset(GB2312_CHARSET);
    for (const char* item : items)
        group->Items()->Add(item);
}

} // namespace

void SetChineseMainCaptions(TfmMain& f)
{
    Set(f.Label11, "版本:", Gb2312, 60);
    Set(f.Label12, "序号:", Gb2312, 60);
    Set(f.Label13, "格式化:", Gb2312, 80);
    Set(f.Label22, "功能:", Gb2312, 80);
    Set(f.Label23, "总时间:", Gb2312, 80);
    Set(f.btnStart, "开始", Gb2312);
    Set(f.btnOption, "选项", Gb2312);
    Set(f.btnQuit, "关闭", Gb2312);
    Set(f.btnEjectAll, "退出装置");
    Set(f.btnClear, "清除");
    Set(f.GroupBox1, "资料比对");
    Set(f.btnRefresh, "刷新");
    Set(f.btnDataCompare, "比对");
}

void SetChineseOptionCaptions(TfmOption& f)
{
    Set(f.Label2, "随机种子", Gb2312, 100);
    Set(f.Label1, "供应商", Gb2312, 100);
    Set(f.Label4, "单通道保留区数目", Gb2312, 100);
    Set(f.Label5, "起始值", Gb2312, 75);
    Set(f.Label6, "头11码", Gb2312, 75);
    Set(f.Label7, "固定19码", Gb2312, 100);
    Set(f.Label8, "记忆体测试 && 格式化", Gb2312, 200);
    Set(f.Label10, "固定容量", Gb2312, 100);
    Set(f.Label12, "磁盘卷标:");
    Set(f.Label16, "产品序号", Gb2312, 75);
    Set(f.Label17, "产品版本", Gb2312, 100);
    Set(f.Label18, "格式化型式", Gb2312, 100);
    Set(f.Label23, "测试等级");
    Set(f.Label34, "错误检查和纠正数目");
    Set(f.Label28, "供应商代码", Gb2312, 100);
    Set(f.Label30, "档名", Gb2312, 50);
    Set(f.Label31, "产品代码", Gb2312);
    Set(f.Label32, "记忆体型式选择");
    Set(f.Label33, "记忆体代码设定");
    Set(f.Label25, "记忆体通道设定");
    Set(f.Label35, "双通道保留区数目");
    Set(f.btnAdd, "新增", Gb2312);
    Set(f.btnCancel, "取消", Gb2312);
    Set(f.btnOk, "确认", Gb2312);
    Set(f.btnRemove, "移除", Gb2312);
    Set(f.Browse, "浏览", Gb2312);
    // Five modes; the sixth follows the flash type, which still holds its design selection
    // (Normal Flash), so it is appended with the edition's text.
    Refill(f.rgFlashTest, {"抹除", "扫描", "扫描(快速)", "低阶格式化", "高阶格式化(预设)"}, Gb2312);
    f.UpdateFastFormatItem();
    Refill(f.rgSerialNo, {"自动", "递增", "固定"}, Gb2312);
    // The group boxes below follow the form's font.
    f.SetCaption("选项");
    f.Font()->SetCharset(GB2312_CHARSET);
    Set(f.GroupBox1, "记忆体设定");
    Set(f.GroupBox2, "序号设定");
    Set(f.GroupBox4, "档案预载");
    Set(f.GroupBox5, "供應商设定");   // with the traditional 應, as the edition has always shown it
    Set(f.GroupBox3, "U盘设定");
    Set(f.GroupBox6, "进阶设定");
    Set(f.GroupBox7, "比对程式名称");
    Refill(f.rgFlashTypeSel, {"正片", "黑片"}, KeepCharset);
    Set(f.cbRsvBadBlk, "保留坏轨纪录");
}

void UseSimplifiedChineseEdition()
{
    UseStationTexts(SimplifiedChineseTexts());
    OptionFormEdition.Texts = &SimplifiedChineseOptionFormTexts();
    OptionFormEdition.Hook = SetChineseOptionCaptions;
    MainFormEdition.Hook = SetChineseMainCaptions;
}
