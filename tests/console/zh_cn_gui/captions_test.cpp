// Every caption and item of the three forms in both editions, against a table of what each
// edition shows, written here independently of the product: the Chinese captions with their
// character set and widths, and everything else English in both. A control with a caption
// that no row names fails too.
#include <gtest/gtest.h>

#include <QLabel>
#include <map>
#include <string>
#include <vector>

#include "console/dialogs/bin_form.h"
#include "console/dialogs/option_form.h"
#include "console/main/main_form.h"
#include "edition.h"
#include "platform/registry.h"
#include "tests/console/support/station_world.h"

namespace {

using namespace zhtest;
using stationtest::StationWorld;

// What a form shows in one control.
struct Shown {
    enum Kind { Captioned, Items, Other } Kind = Other;
    std::string Caption;
    std::vector<std::string> ItemTexts;
    int ItemIndex = -1;
    TFontCharset Charset = DEFAULT_CHARSET;
    int Width = 0;
};
using Snapshot = std::map<std::string, Shown>;   // by control name; "" is the form

std::vector<std::string> Texts(TStrings* items)
{
    std::vector<std::string> texts;
    for (int i = 0; i < items->Count(); i++)
        texts.push_back(items->Strings(i));
    return texts;
}

// Records what the form shows: the form itself under the empty name with its caption, character
// set and width, then each component that is a TControl under its own name. Other components are
// skipped. A control of a kind not handled below keeps an empty caption, so the sweep at the end
// of Compare never flags it.
Snapshot Take(TForm* form)
{
    Snapshot shot;
    // The form is stored as Captioned so its caption row can be compared like any control's, and
    // its character set is what Compare checks first for every unmarked control.
    shot[""] = Shown{Shown::Captioned, form->Caption(), {}, -1, form->Font()->Charset(), form->Width()};
    for (int i = 0; i < form->ComponentCount(); i++) {
        auto* c = dynamic_cast<TControl*>(form->Components(i));
        if (c == nullptr)
            continue;
        Shown s;
        s.Charset = c->Font()->Charset();
        s.Width = c->Width();
        // A radio group keeps its caption as well as its items. A list row for a radio group
        // therefore also requires an empty caption in the Chinese edition, which Compare checks.
        if (auto* group = dynamic_cast<TRadioGroup*>(c)) {
            s.Kind = Shown::Items;
            s.Caption = group->Caption();
            s.ItemTexts = Texts(group->Items());
            s.ItemIndex = group->ItemIndex();
        } else if (auto* combo = dynamic_cast<TComboBox*>(c)) {
            s.Kind = Shown::Items;
            s.ItemTexts = Texts(combo->Items());
        } else if (dynamic_cast<TLabel*>(c) || dynamic_cast<TButton*>(c) || dynamic_cast<TCheckBox*>(c) ||
                   dynamic_cast<TGroupBox*>(c) || dynamic_cast<TPanel*>(c) || dynamic_cast<TEdit*>(c)) {
            s.Kind = Shown::Captioned;
            s.Caption = c->Caption();
        }
        // emplace keeps the first control of a name and the later one is dropped, so the
        // expectation fails without hiding which entry survived.
        EXPECT_TRUE(shot.emplace(c->Name(), s).second) << "two controls named " << c->Name();
    }
    return shot;
}

// One control's caption in both editions. In the Chinese edition: whether its own font gets
// the GB2312 character set, and the width it gets (0: as in the English edition; a label
// without a width sizes itself to its caption).
struct Caption {
    std::string Name;
    std::string English;
    // A null Chinese caption makes Compare expect the English caption in the Chinese edition too.
    const char* Chinese = nullptr;   // nullptr: the English caption in both
    bool Gb2312 = false;
    // Width 0 makes Compare expect the English width, except for labels, whose width is not
    // checked at all.
    int Width = 0;
};

struct ItemList {
    std::string Name;
    std::vector<std::string> English;
    // An empty list cannot express a control that has no items in the Chinese edition; it always
    // means the English items.
    std::vector<std::string> Chinese = {};   // empty: the English items in both
    bool Gb2312 = false;
};

// Looks up the first component with this name and reports whether it is a TLabel. It returns false
// when no component matches.
bool IsLabel(TForm* form, const std::string& name)
{
    for (int i = 0; i < form->ComponentCount(); i++)
        if (form->Components(i)->Name() == name)
            return dynamic_cast<TLabel*>(form->Components(i)) != nullptr;
    return false;
}

// Checks every caption row, then every list row, then sweeps both snapshots. Each row marks its
// name in named, and only unnamed entries must have an empty caption. zhForm serves only to tell
// labels apart for the width rule.
void Compare(const Snapshot& en, const Snapshot& zh, TForm* zhForm, const std::vector<Caption>& captions,
             const std::vector<ItemList>& lists)
{
    std::map<std::string, bool> named;
    for (const Caption& row : captions) {
        SCOPED_TRACE(row.Name.empty() ? "the form" : row.Name);
        named[row.Name] = true;
        // ASSERT returns from Compare, so a missing control also skips every later row and the
        // final sweep.
        ASSERT_TRUE(en.count(row.Name) && zh.count(row.Name)) << "no such control";
        const Shown& e = en.at(row.Name);
        const Shown& z = zh.at(row.Name);
        EXPECT_EQ(e.Caption, row.English);
        EXPECT_EQ(z.Caption, row.Chinese != nullptr ? std::string(row.Chinese) : row.English);
        // When the Chinese form carries a different character set, an unmarked control may follow
        // the form's set, so its character set is not checked at all.
        if (row.Gb2312) {
            EXPECT_EQ(z.Charset, GB2312_CHARSET);
        } else if (zh.at("").Charset == en.at("").Charset) {
            // The form keeps its font, so a control the edition gives no character set keeps
            // the English edition's.
            EXPECT_EQ(z.Charset, e.Charset);
        }
        if (row.Width != 0) {
            EXPECT_EQ(z.Width, row.Width);
        } else if (!IsLabel(zhForm, row.Name)) {
            EXPECT_EQ(z.Width, e.Width);
        }
    }
    for (const ItemList& row : lists) {
        SCOPED_TRACE(row.Name);
        named[row.Name] = true;
        ASSERT_TRUE(en.count(row.Name) && zh.count(row.Name)) << "no such control";
        EXPECT_EQ(en.at(row.Name).ItemTexts, row.English);
        // An empty Chinese list in the row means the English items are expected in the Chinese
        // edition too.
        EXPECT_EQ(zh.at(row.Name).ItemTexts, row.Chinese.empty() ? row.English : row.Chinese);
        EXPECT_EQ(zh.at(row.Name).Caption, "");
        if (row.Gb2312) {
            EXPECT_EQ(zh.at(row.Name).Charset, GB2312_CHARSET);
        }
        // List controls must keep the English width in the Chinese edition; there is no per-row
        // width for them.
        EXPECT_EQ(zh.at(row.Name).Width, en.at(row.Name).Width);
    }
    // Nothing the table leaves out shows a caption, and the English edition has no Chinese
    // character set anywhere.
    for (const Snapshot* shot : {&en, &zh})
        for (const auto& [name, s] : *shot) {
            if (!named.count(name)) {
                EXPECT_EQ(s.Caption, "") << name << " has a caption no row gives";
            }
            // GB2312 is forbidden for every English entry, named or not. Chinese entries are only
            // checked row by row.
            if (shot == &en) {
                EXPECT_NE(s.Charset, GB2312_CHARSET) << name;
            }
        }
}

// Each test points the registry store at the world's work directory and resets it to the empty
// path afterwards.
class EditionCaptions : public ::testing::Test {
protected:
    void SetUp() override { platform::SetRegistryStorePath(world.Work() + "/state/registry"); }
    void TearDown() override { platform::SetRegistryStorePath(""); }

    // Each form made in each edition; the Chinese one is kept for the caller's looks.
    template <class Form>
    void Make(Snapshot& en, Snapshot& zh, Form*& chinese)
    {
        // The English form is made first and freed; the Chinese one survives its ScopedEdition.
        // The caller must Free it after its own checks.
        for (Edition e : {Edition::English, Edition::Chinese}) {
            ScopedEdition edition(e);
            auto* form = new Form(nullptr);
            (e == Edition::English ? en : zh) = Take(form);
            if (e == Edition::Chinese)
                chinese = form;
            else
                form->Free();
        }
    }

    StationWorld world{0};
};

TEST_F(EditionCaptions, TheMainWindow)
{
    // Rows without a Chinese caption show the same text in both editions. cbHalfCap, for example,
    // shows its single caption in English and Chinese alike.
    std::vector<Caption> captions = {
        {"", "TAVO KV740 Production Tool"},
        {"Label11", "Version:", "版本:", true, 60},
        {"Label12", "Serial NO:", "序号:", true, 60},
        {"Label13", "Format:", "格式化:", true, 80},
        {"Label22", "Function:", "功能:", true, 80},
        {"Label23", "Total Time:", "总时间:", true, 80},
        {"btnStart", "&START", "开始", true},
        {"btnOption", "&OPTION", "选项", true},
        {"btnQuit", "&QUIT", "关闭", true},
        {"btnEjectAll", "&Eject All", "退出装置"},
        {"btnClear", "Clear", "清除"},
        {"GroupBox1", "Data Compare", "资料比对"},
        {"btnRefresh", "REFRESH", "刷新"},
        {"btnDataCompare", "&COMPARE", "比对"},
        {"cbBCodeSupSanDisk", "SanDisk Flash"},
        {"lbVersion", "Version : 3.35  2009/07/22 1428"},
        {"cbHalfCap", "容量1/4"},
        {"lbAdlConf", "ADLConf (0~0x0F,default: 0x0F)"},
        {"lbNoiseCount", "NoiseCount"},
        {"cbByPassSetEccErrBlk", "ByPassEccErr_SetBadBlk"},
        {"edAdlConf", "0x0F"},
        {"edNoiseCount", "0xFF"},
    };
    // Ports are numbered from 1 to kPortCount inclusive. Port 3, for example, adds lbPort3
    // captioned "3" and Button3 captioned "Stop".
    for (int p = 1; p <= kPortCount; p++) {
        captions.push_back({"lbPort" + std::to_string(p), std::to_string(p)});
        captions.push_back({"Button" + std::to_string(p), "Stop", "中止"});
    }
    Snapshot en, zh;
    TfmMain* chinese = nullptr;
    Make(en, zh, chinese);
    // The main window has no list rows, so every control not named above must show no caption.
    Compare(en, zh, chinese, captions, {});
    // The Chinese captions carry no accelerator.
    for (TButton* b : {chinese->btnStart, chinese->btnOption, chinese->btnQuit, chinese->btnEjectAll,
                       chinese->btnDataCompare})
        EXPECT_EQ(b->Caption().find('&'), std::string::npos) << b->Name();
    // Frees the Chinese form that Make kept alive.
    chinese->Free();
}

TEST_F(EditionCaptions, TheOptionsDialog)
{
    // Loaded before Make so that both editions of the dialog find the brand's icon.
    StationWorld::LoadStationFiles();   // the brand, whose icon the dialog loads
    // Label8's caption holds a doubled ampersand. The check near the end confirms the widget shows
    // it as a single one.
    const std::vector<Caption> captions = {
        {"", "Option", "选项", true},
        {"GroupBox1", "Flash Settings", "记忆体设定"},
        {"GroupBox2", "Serial Number Settings", "序号设定"},
        {"GroupBox3", "U-Disk Settings", "U盘设定"},
        {"GroupBox4", "PreLoad Files", "档案预载"},
        {"GroupBox5", "Vendor Settings", "供應商设定"},
        {"GroupBox6", "Advanced Settings", "进阶设定"},
        {"GroupBox7", "Input Data Compare Function Name", "比对程式名称"},
        {"GroupBox9", "LED Signal"},
        {"Label33", "Flash ID Select", "记忆体代码设定"},
        {"Label25", "Flash Channel  Select", "记忆体通道设定"},
        {"Label8", "Flash Test && Format", "记忆体测试 && 格式化", true, 200},
        {"Label23", "Test Pattern Select", "测试等级"},
        {"Label34", "ECC Bits", "错误检查和纠正数目"},
        {"Label32", "Flash Type Select", "记忆体型式选择"},
        {"Label37", "Test Plane"},
        {"Label5", "Start Value", "起始值", true, 75},
        {"Label3", "(Hex)"},
        {"Label6", "First 11 Codes", "头11码", true, 75},
        {"Label9", "(Hex)"},
        {"Label7", "Fixed 19 Codes", "固定19码", true, 100},
        {"Label11", "(Hex)"},
        {"Label18", "Format Type", "格式化型式", true, 100},
        {"Label10", "Fixed Volume(Dec, default :0 not fixed)", "固定容量", true, 100},
        {"Label13", "MB"},
        {"Label12", "Volume Label :", "磁盘卷标:"},
        {"Label27", "Idle"},
        {"Label29", "Busy"},
        {"Label36", "MP Fail"},
        {"Label1", "Vendor String", "供应商", true, 100},
        {"Label14", "(8 bytes max)"},
        {"Label16", "Product String", "产品序号", true, 75},
        {"Label15", "(20 bytes max)"},
        {"Label17", "Product Rev.", "产品版本", true, 100},
        {"Label19", "(4 bytes max)"},
        {"Label28", "VID", "供应商代码", true, 100},
        {"Label20", "(Hex)"},
        {"Label31", "PID", "产品代码", true},
        {"Label21", "(Hex)"},
        {"Label4", "SinglePlane Reserve Block", "单通道保留区数目", true, 100},
        {"Label22", "default: 30"},
        {"Label35", "TwoPlane Reserve Block", "双通道保留区数目"},
        {"Label24", "default: 60"},
        {"Label2", "RandomPattern RandomSeed:", "随机种子", true, 100},
        {"Label26", "(HEX)"},
        {"Label38", "Scan Cycles"},
        {"Label39", "(Dec)"},
        {"Label30", "File Name", "档名", true, 50},
        {"Label40", "U_Disk Setup"},
        {"btnOk", "&OK", "确认", true},
        {"btnCancel", "&CANCEL", "取消", true},
        {"btnAdd", "Add", "新增", true},
        {"btnRemove", "Remove", "移除", true},
        {"btnBinConfig", "Bin Configure"},
        {"btnCDROMFileBrowse", "Browse"},
        {"Browse", "Browse", "浏览", true},
        {"cbRsvBadBlk", "Reserve Bad Block Table", "保留坏轨纪录"},
        {"cbWriteProtect", "Write Protect"},
        {"cbCDROMAutorunSetup", "Enable Autorun Setup"},
        {"cbCacheProg", "SinglePlaneCacheProg"},
        {"cb2Plane", "TwoPlane"},
        {"cb2PlaneCacheProg", "TwoPlaneCacheProg"},
        {"cbLoadDynamicCode", "Load Dynamic Code"},
    };
    // Only the three radio groups change items in the Chinese edition, and only two of them are
    // marked for GB2312. The combos and rgFatSetup list the same items in both editions.
    const std::vector<ItemList> lists = {
        {"rgFlashTest",
         {"Erase", "Scan", "Scan(Fast)", "Low Level Format", "High Level Format (Default)", "High Level Format (Fast)"},
         {"抹除", "扫描", "扫描(快速)", "低阶格式化", "高阶格式化(预设)", "高阶格式化(快速)"},
         true},
        {"rgSerialNo", {"Auto", "Inc.", "Fixed"}, {"自动", "递增", "固定"}, true},
        {"rgFlashTypeSel", {"Normal Flash", "Down Grade Flash"}, {"正片", "黑片"}},
        {"rgFatSetup", {"FAT16", "FAT32"}},
        {"cbFlashType", {"Auto Detect"}},
        {"cbFixChannel", {"Auto Detect", "0", "1", "2", "3"}},
        {"cbTestPattern", {"Level 1", "Level 2", "Level 3", "Level 4", "Level 5", "Level 6"}},
        {"cbSpPattern", {"Level1", "Random"}},
        {"cbEccBits", {"0", "1", "2", "3", "4"}},
        {"cbScanSpeed", {"Very Fast", "Fast", "Normal"}},
        {"cbTestPlane", {"Normal", "Auto Detect", "Plane0", "Plane1"}},
        {"cbIdleLed", {"ON", "OFF"}},
        {"cbBusyLed", {"1Hz", "2Hz", "4Hz", "8Hz", "16Hz", "OFF"}},
        {"cbFailLed", {"1Hz", "2Hz", "4Hz", "8Hz", "16Hz"}},
    };
    Snapshot en, zh;
    TfmOption* chinese = nullptr;
    Make(en, zh, chinese);
    Compare(en, zh, chinese, captions, lists);
    // The three refilled groups leave the constructor with no item selected; the group boxes
    // follow the form's Chinese character set.
    for (const char* group : {"rgFlashTest", "rgSerialNo", "rgFlashTypeSel"})
        EXPECT_EQ(zh.at(group).ItemIndex, -1) << group;
    EXPECT_EQ(en.at("rgFlashTypeSel").ItemIndex, 0);
    // GroupBox5 has no GB2312 mark in its row, so Compare left its character set unchecked.
    EXPECT_EQ(chinese->GroupBox5->Font()->Charset(), GB2312_CHARSET);
    // Reads the displayed text from the underlying QLabel, where the caption's doubled ampersand
    // appears once.
    EXPECT_EQ(static_cast<QLabel*>(chinese->Label8->Widget())->text().toStdString(), "记忆体测试 & 格式化");
    chinese->Free();
}

// No row gives a Chinese caption, so every caption must match the English one.
TEST_F(EditionCaptions, TheBinDialogIsEnglishInBoth)
{
    StationWorld::LoadStationFiles();
    std::vector<Caption> captions = {
        {"", "Volume Bin Settings"},
        {"Label1", "Fixed Vlume(Dec, default:0 not fixed, MB)"},
        {"btnOK", "OK"},
        {"btnCancel", "Cancel"},
    };
    // Bins 1 to 8 give lbBin01 to lbBin08. The prefix "Bin0" works only while the number has one
    // digit.
    for (int bin = 1; bin <= 8; bin++)
        captions.push_back({"lbBin0" + std::to_string(bin), "Bin0" + std::to_string(bin)});
    Snapshot en, zh;
    TfmBinSet* chinese = nullptr;
    Make(en, zh, chinese);
    Compare(en, zh, chinese, captions, {});
    // Stricter than Compare, which skips the character-set check for unmarked rows whenever the
    // form's set differs: no control of the Chinese dialog may carry GB2312.
    for (const auto& [name, s] : zh)
        EXPECT_NE(s.Charset, GB2312_CHARSET) << name;
    chinese->Free();
}

} // namespace
