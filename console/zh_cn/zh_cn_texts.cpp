/*
 * Builds the Simplified Chinese tables once: each function copies the English table into a
 * function-local static on its first call, overwrites the translated fields, and returns a
 * reference to that same object on every later call.
 */
#include "console/zh_cn/zh_cn_texts.h"

const TStationTexts& SimplifiedChineseTexts()
{
    // The language initialises this static once, on the first call, even when several threads call
    // at once.
    static const TStationTexts texts = [] {
        TStationTexts t = EnglishTexts;
        t.Stop = "中止";
        t.Pass = "成功";
        t.Fail = "失败";
        t.DieIdsDiffer = "此颗多晶元芯片的晶元型号并不全相同 !";
        // No trailing blank on the second, unlike the English "Increased Serial No. ".
        t.SerialPanel[0] = "自动序号设定";
        t.SerialPanel[1] = "递增序号设定";
        t.SerialPanel[2] = "固定序号设定";
        t.NormalFlash = "正片: ";
        t.DowngradeFlash = "黑片: ";
        t.ModeNames[0] = "抹除";
        t.ModeNames[1] = "扫描";
        t.ModeNames[2] = "扫描(快速)";
        t.ModeNames[3] = "低阶格式化";
        t.ModeNames[4] = "高阶格式化(预设)";
        t.ModeNames[5] = "高阶格式化(快速)";
        return t;
    }();
    return texts;
}

const TOptionFormTexts& SimplifiedChineseOptionFormTexts()
{
    static const TOptionFormTexts texts = [] {
        // The option-form table comes from a function call, not from a global object like
        // EnglishTexts.
        TOptionFormTexts t = EnglishOptionFormTexts();
        t.FastFormatItem = "高阶格式化(快速)";
        t.ReserveBlockWarning = "警告！！保留区数目小于原厂测试可稳定读写数值，请恢复成原厂设定，以免发生错误。"
                                "若不恢复原厂设定，后果请自行负责。";
        return t;
    }();
    return texts;
}
